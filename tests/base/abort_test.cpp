/*
 * Checks how the process ends, and what it prints, on an abort, an exit or a stack guard failure.
 * Each ending runs inside EXPECT_EXIT, which executes the statement in a child process and
 * compares its status and error output. Hooks set in such a statement therefore change the child
 * alone, and the next test starts with the defaults.
 */
#include "base/abort.h"
#include "base/stack_guard.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

TEST(AbortConvention, AbortPrintsOneLineAndRaisesSigabrt)
{
    EXPECT_EXIT(AbortCheck("Src/lib/x/unit", 42), testing::KilledBySignal(SIGABRT),
                "^\\[ABORT: Src/lib/x/unit : 42\\]\n$");
}

TEST(AbortConvention, UnderscoreExitEndsWithItsStatus)
{
    EXPECT_EXIT(ExitCheck_("Src/lib/mem/xvasprintf", 13, 71), testing::ExitedWithCode(71),
                "^\\[_EXIT: Src/lib/mem/xvasprintf : 13\\]\n$");
}

TEST(AbortConvention, ExitRunsExitHandlersWithItsStatus)
{
    // The handler's line must come after the [EXIT] line, which shows that the message is printed
    // before the exit handlers run.
    EXPECT_EXIT(
        {
            std::atexit([] { std::fputs("handler ran\n", stderr); });
            ExitCheck("Src/lib/config/x", 7, 65);
        },
        testing::ExitedWithCode(65), "\\[EXIT: Src/lib/config/x : 7\\]\nhandler ran\n");
}

TEST(AbortConvention, HookReplacesTheLineAndTheProcessStillEnds)
{
    EXPECT_EXIT(
        {
            AbortHook = [](const char* kind, const char* path, int line) {
                std::fprintf(stderr, "hook %s %s %d\n", kind, path, line);
            };
            AbortCheck("a/b", 3);
        },
        testing::KilledBySignal(SIGABRT), "^hook ABORT a/b 3\n$");
}

// Stands for a system without a handler, which sends the guard to its own message and abort.
void* NoHandler(const char*)
{
    return nullptr;
}

// Ends with a status of its own, so 9 can come from nowhere but this handler.
void ExitingHandler()
{
    std::fputs("system handler\n", stderr);
    std::_Exit(9);
}

TEST(StackGuard, WithoutSystemHandlerWritesMessageAndAborts)
{
    EXPECT_EXIT(
        {
            StackGuardLookupHook = NoHandler;
            __stack_chk_fail();
        },
        testing::KilledBySignal(SIGABRT),
        "^\\*\\*\\* stack smashing detected \\*\\*\\*: application terminated\n\\[ABORT: Src/lib/ssp/ssp : "
        "34\\]\n$");
}

TEST(StackGuard, SecondFailureEndsWithoutRepeatingTheMessage)
{
    EXPECT_EXIT(
        {
            StackGuardLookupHook = NoHandler;
            AbortHook = [](const char* kind, const char* path, int line) {
                std::fprintf(stderr, "[%s: %s : %d]\n", kind, path, line);
                // The first report carries 34 and fails the guard again from inside the hook. The
                // nested failure reports 31, which does not match, so the recursion stops after
                // one level and the message appears once.
                if (line == 34)
                    __stack_chk_fail();
            };
            __stack_chk_fail();
        },
        testing::KilledBySignal(SIGABRT),
        "^\\*\\*\\* stack smashing detected \\*\\*\\*: application terminated\n"
        "\\[ABORT: Src/lib/ssp/ssp : 34\\]\n\\[ABORT: Src/lib/ssp/ssp : 31\\]\n$");
}

TEST(StackGuard, SystemHandlerIsUsedWhenPresent)
{
    EXPECT_EXIT(
        {
            StackGuardLookupHook = [](const char* name) -> void* {
                // The failure enters through __stack_chk_fail_local, yet the lookup answers to
                // __stack_chk_fail alone, so both entries must share that name.
                return std::string_view(name) == "__stack_chk_fail" ? reinterpret_cast<void*>(ExitingHandler)
                                                                    : nullptr;
            };
            __stack_chk_fail_local();
        },
        testing::ExitedWithCode(9), "^system handler\n$");
}

TEST(StackGuard, DefaultLookupFindsTheSystemHandler)
{
    // Runs in the test process itself, where the lookup hook still has its default value.
    EXPECT_NE(StackGuardLookupHook("__stack_chk_fail"), nullptr);
}

} // namespace
