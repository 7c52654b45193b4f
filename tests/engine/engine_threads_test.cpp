/*
 * Stress tests that call into modules from some threads while another keeps replacing the module
 * states under them. The first goes through the wrapper functions and sorts the results into
 * served, retired and other; the second borrows the core state, calls it and returns it. In both,
 * ModuleReplace puts in states made by FakeModule objects, whose recorded calls show at the end
 * what really arrived.
 */
#include "engine/module_wrappers.h"

#include "fake_module.h"
#include "test_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Callers on several threads while the core and translator slots are swapped
// over and over: every call reaches a state that stays mapped for it, or
// finds the slot's state retired (3101); none reaches a freed one.
TEST(EngineThreads, WrappersRunWhileTheirModulesAreSwapped)
{
    FakeModule first(1);
    FakeModule second(2);
    TestContext context;
    context.Put(2, first.NewState(), ENGINE_FLAG_CORE);
    context.Put(18, first.NewState(), ENGINE_FLAG_TRANSLATOR);

    std::atomic<bool> stop{false};
    std::atomic<int> served{0};
    std::atomic<int> missing{0};
    std::atomic<int> other{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < 4000 && !stop; ++i) {
                uint32_t result = (t % 2 == 0) ? CoreCall4059(context.get(), 1, 2, 3)
                                               : TranslatorSetLang(context.get(), 0x0409);
                if (result == 0)
                    ++served;
                else if (result == 3101)
                    ++missing;
                else
                    ++other;
            }
        });
    }
    std::thread swapper([&] {
        for (int i = 0; i < 300; ++i) {
            const FakeModule& module = i % 2 == 0 ? second : first;
            // Ids count from one and slots from zero, so ids 2 and 18 are swapped at indexes 1 and
            // 17.
            for (uint32_t id : {2u, 18u}) {
                ModuleState* fresh = module.NewState(static_cast<uint32_t>(i));
                ModuleReplace(&context->modules[id - 1], fresh);
                // ModuleReplace leaves the block from NewState to its caller, so each turn frees
                // it here.
                free(fresh);
            }
        }
        stop = true;
    });
    swapper.join();
    for (auto& caller : callers)
        caller.join();

    EXPECT_GT(served.load(), 0);
    EXPECT_EQ(other.load(), 0);
    // A served call must be recorded once by one of the two fakes and a retired one (3101) by
    // neither; a lost or doubled call breaks the sum.
    EXPECT_EQ(static_cast<size_t>(served.load()), first.Calls().size() + second.Calls().size());
}

// Borrowed states (callback 2034's road) outlive the swap that retires them.
TEST(EngineThreads, BorrowedCoreStatesStayUsableAcrossASwap)
{
    FakeModule module;
    TestContext context;
    context.Put(2, module.NewState(), ENGINE_FLAG_CORE);
    std::atomic<bool> stop{false};
    std::thread borrower([&] {
        // Tries a borrow even if the swaps are over before this thread first runs, as the last
        // check needs a recorded call.
        do {
            ModuleState* core = BorrowCoreModule(context.get(), nullptr);
            if (core != nullptr) {
                EXPECT_EQ(ModuleCall(context.get(), core, 4100), 0u);
                ReturnCoreModule(core);
            }
        } while (!stop);
    });
    for (int i = 0; i < 500; ++i) {
        ModuleState* fresh = module.NewState(static_cast<uint32_t>(i));
        ModuleReplace(&context->modules[1], fresh);
        free(fresh);
    }
    stop = true;
    borrower.join();
    EXPECT_GT(module.Calls().size(), 0u);
}

} // namespace
