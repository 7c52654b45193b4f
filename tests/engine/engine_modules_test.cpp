// Contexts over real signed test modules: opening by id, the first load, the
// in-place reload with its hand-overs, the information records.
#include "engine/engine_api.h"
#include "engine/engine_context.h"
#include "engine/host_callback_table.h"
#include "engine/host_dispatch.h"
#include "engine/module_loader.h"
#include "engine/module_notify.h"
#include "engine/module_states.h"
#include "engine/scanner_api.h"
#include "module_fixtures.h"
#include "test_module_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Loads trust the test keys, and the mapping directory (chosen once per
// process) is never a module directory that a test removes.
class TrustedModules
{
public:
    TrustedModules()
    {
        setenv("MODMAPDIR", PELKS_BINARY_DIR, 1);
        ModuleSetTrustedKeysForTests(keys_.List("root"));
    }
    ~TrustedModules() { ModuleSetTrustedKeysForTests(nullptr); }

private:
    TestKeys keys_;
};

// One row of the open test: what is installed, which id is opened, and the result and loaded flags
// expected. The label names both the directory and the test, so it has to be unique and made of
// letters and digits.
struct OpenCase
{
    const char* label;
    const char* variant; // nullptr: no loader file
    uint32_t moduleId;
    bool offerNothing; // a module-selection function offering no module
    uint32_t result;
    uint32_t loaded;
};

// GoogleTest finds this overload by argument lookup and prints the label; otherwise a failing row
// would be shown as raw bytes.
void PrintTo(const OpenCase& c, std::ostream* os)
{
    *os << c.label;
}

class EngineOpenTest : public testing::TestWithParam<OpenCase>
{
protected:
    // A member, so the keys are in place before SetUp and stay until after TearDown.
    TrustedModules trusted_;
    void SetUp() override { saved_ = EngineApplicationSlots; }
    void TearDown() override { EngineApplicationSlots = saved_; }

private:
    EngineApplicationSlotTable saved_{};
};

TEST_P(EngineOpenTest, OpensTheModuleSetOfTheId)
{
    const OpenCase& c = GetParam();
    TempModuleDir dir(std::string("open_") + c.label);
    if (c.variant != nullptr)
        dir.InstallLoader(c.variant);
    // The plus sign makes the lambda a function pointer, which gives both branches of the
    // conditional a common type. Null means that the application has no selection function.
    EngineApplicationSlots.moduleSelection = c.offerNothing ? +[](EngineContext*) { return 0u; } : nullptr;

    // A marker that is not dereferenced. It separates the two kinds of failure: an unknown id
    // leaves the pointer as it was, while a failed load sets it to null.
    EngineContext* context = reinterpret_cast<EngineContext*>(0x10);
    uint32_t result = EngineOpenModule(c.moduleId, &context, dir.Dir().c_str());
    EXPECT_EQ(result, c.result);
    if (result == 7000) {
        EXPECT_EQ(context, reinterpret_cast<EngineContext*>(0x10));
        return;
    }
    if (result != 0) {
        EXPECT_EQ(context, nullptr);
        return;
    }
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(EngineLoadedFlags(context, ~0u), c.loaded);
    // A slot must be filled exactly when the flag of its id is in the loaded mask. For 0x1400
    // these are ids 18 (0x400) and 30 (0x1000), in slots 17 and 29; ids without a flag must have
    // empty slots.
    for (uint32_t id = 1; id <= 50; ++id) {
        bool flagged = (EngineFlagOfModule(id) & c.loaded) != 0;
        EXPECT_EQ(context->modules[id - 1] != nullptr, flagged) << id;
    }
    EngineCloseModule(context);
}

// The loaded masks show which modules come along: opening 31 gives 0x2400, its own 0x2000 plus the
// translator's 0x400. If the module of the id itself cannot be loaded, the whole open fails with
// 7001.
INSTANTIATE_TEST_SUITE_P(
    Variants, EngineOpenTest,
    testing::Values(OpenCase{"translator", "versions", 18, false, 0, 0x400},
                    OpenCase{"osketWithTranslator", "versions", 30, false, 0, 0x1400},
                    OpenCase{"confengWithoutItsModule", "versions", 31, false, 7001, 0},
                    OpenCase{"confeng2WithoutItsModule", "versions", 38, false, 7001, 0},
                    OpenCase{"protoscanNotOffered", "engine_context", 20, false, 7001, 0},
                    OpenCase{"confeng", "engine_context", 31, false, 0, 0x2400},
                    OpenCase{"confeng2", "engine_context", 38, false, 0, 0x4400},
                    OpenCase{"noVersions", "plain", 18, false, 7001, 0},
                    OpenCase{"refusedStart", "refuse_start", 18, false, 7001, 0},
                    OpenCase{"badFile", "header_b_crc", 30, false, 7001, 0},
                    OpenCase{"noLoaderFile", nullptr, 18, false, 7001, 0},
                    OpenCase{"selectionWithoutTranslator", "versions", 18, true, 7001, 0},
                    // osket comes from the requested flags whatever the selection offers
                    OpenCase{"selectionWithoutTranslatorOsket", "versions", 30, true, 0, 0x1000},
                    OpenCase{"unknownId", "versions", 19, false, 7000, 0}),
    [](const testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.label); });

// The words a loaded copy recorded for an API id, from its control block.
std::vector<std::vector<EngineWord>> Recorded(ModuleState* state, uint32_t apiId)
{
    std::vector<std::vector<EngineWord>> out;
    const auto* data = static_cast<const TestModuleData*>(state->dataBlock);
    // The second bound keeps the read within the first 32 records even if the count is higher. The
    // state must still be loaded, because the records live in the module's data block.
    for (uint32_t i = 0; i < data->recordCount && i < 32; ++i) {
        if (data->records[i].apiId == apiId)
            out.emplace_back(data->records[i].words, data->records[i].words + data->records[i].count);
    }
    return out;
}

// Owns a context together with what it depends on. The destructor destroys the context first; only
// then do the members go, the directory before the trusted keys. Check result() before using get()
// or Slot(), since a failed creation leaves no usable context.
class ContextOverModules
{
public:
    ContextOverModules(const char* variant, uint32_t flags) : dir_(std::string("ctx_") + variant)
    {
        dir_.InstallLoader(variant);
        result_ = CreateModuleInstance(flags, &context_, dir_.Dir().c_str());
    }
    ~ContextOverModules() { EngineDestroy(context_); }
    EngineContext* get() const { return context_; }
    uint32_t result() const { return result_; }
    // Slots are indexed by id - 1, so Slot(18) reads modules[17]. It hands out a bare pointer
    // without taking a reference, so a reload can leave it stale.
    ModuleState* Slot(uint32_t id) const { return context_->modules[id - 1]; }

private:
    TrustedModules trusted_;
    TempModuleDir dir_;
    EngineContext* context_ = nullptr;
    uint32_t result_ = 0;
};

TEST(EngineModules, FirstLoadFillsSlotsInstancesAndRecords)
{
    // Requests ids 2, 18, 21 and 31 by their flags.
    ContextOverModules context("engine_context", 0x1 | 0x400 | 0x200 | 0x2000);
    ASSERT_EQ(context.result(), 0u);
    EngineContext* ctx = context.get();
    EXPECT_EQ(EngineLoadedFlags(ctx, ~0u), 0x1u | 0x400 | 0x200 | 0x2000);
    // Instances use the same id - 1 index as the slots: instances[17] belongs to id 18.
    EXPECT_EQ(ctx->instances[1], 21u);
    EXPECT_EQ(ctx->instances[17], 181u);
    EXPECT_EQ(ctx->instances[30], 311u);
    // 41 is loaded for its record and retired at once.
    EXPECT_EQ(ctx->modules[40], nullptr);
    EXPECT_EQ(ctx->instances[40], 0u);

    ModuleInfoRecord record;
    struct Expect
    {
        uint32_t id;
        const char* name;
        uint32_t build;
    };
    // Id 41 still has its build although its slot is empty again, so the record outlives the
    // module. Id 5 has a name but build 0.
    for (Expect e : {Expect{18, "translator", 1801}, Expect{31, "confeng", 3101}, Expect{41, "ovenu", 4101},
                     Expect{21, "parental", 2101}, Expect{2, "sorinth", 2001}, Expect{5, "heuristic", 0}}) {
        SCOPED_TRACE(e.name);
        ASSERT_EQ(EngineGetModuleInfo(ctx, e.id - 1, &record), 0);
        EXPECT_STREQ(record.name, e.name);
        EXPECT_EQ(record.build, e.build);
    }
    ASSERT_EQ(EngineGetModuleInfo(ctx, 0, &record), 0);
    EXPECT_STREQ(record.name, "loader");
    // Index 0 describes the loader and takes its build from the state in the core slot.
    EXPECT_EQ(record.build, ModuleVersionOf(context.Slot(2)));
    // Index 37 is id 38, whose flag 0x4000 was not requested.
    EXPECT_EQ(EngineGetModuleInfo(ctx, 37, &record), -1);
}

TEST(EngineModules, ReloadInPlaceHandsTheOldInstancesOver)
{
    ContextOverModules context("engine_context", 0x1 | 0x400 | 0x2000 | 0x1000);
    ASSERT_EQ(context.result(), 0u);
    EngineContext* ctx = context.get();
    ModuleState* oldCore = context.Slot(2);
    // Nothing on disk has changed, yet the reload below still replaces the copies; it does not
    // depend on this check.
    EXPECT_EQ(ModulesChanged(ctx), 0);

    EXPECT_EQ(EngineReloadModules(ctx), 0);
    EXPECT_EQ(EngineLoadedFlags(ctx, ~0u), 0x1u | 0x400 | 0x2000 | 0x1000);
    EXPECT_NE(context.Slot(2), oldCore);
    // The new core receives the old instance, 21, through call 4057. The other modules receive
    // theirs through 60001: 181 for the translator and 311 for confeng.
    EXPECT_EQ(Recorded(context.Slot(2), 4057), (std::vector<std::vector<EngineWord>>{{21}}));
    EXPECT_EQ(Recorded(context.Slot(18), 60001), (std::vector<std::vector<EngineWord>>{{181}}));
    EXPECT_EQ(Recorded(context.Slot(31), 60001), (std::vector<std::vector<EngineWord>>{{311}}));
    // Osket takes nothing over.
    EXPECT_TRUE(Recorded(context.Slot(30), 60001).empty());
    // Call 18000 is the fallback for a refused take-over, so it must not appear after a successful
    // one.
    EXPECT_TRUE(Recorded(context.Slot(18), 18000).empty());
}

TEST(EngineModules, ATranslatorThatCannotTakeOverGetsTheRunningLanguage)
{
    ContextOverModules context("engine_context_no_takeover", 0x400 | 0x2000);
    ASSERT_EQ(context.result(), 0u);
    EngineContext* ctx = context.get();
    // The return value is the mask of modules that could not be replaced, here confeng alone.
    EXPECT_EQ(EngineReloadModules(ctx), static_cast<int>(0x2000));
    // confeng's refused take-over clears its flag; its running copy stays.
    EXPECT_EQ(EngineLoadedFlags(ctx, ~0u), 0x400u);
    EXPECT_NE(context.Slot(31), nullptr);
    ModuleState* translator = context.Slot(18);
    // The take-over was tried once and refused; the new translator was then given the language
    // through 18000 and went into service all the same.
    EXPECT_EQ(Recorded(translator, 60001).size(), 1u);
    ASSERT_EQ(Recorded(translator, 18000).size(), 1u);
}

} // namespace

namespace {

// Contexts that use the process-wide dblite module made and destroyed on
// several threads: each holds its reference while it lives, the module is
// dropped with the last of them, and borrowing (callback 1200) never finds a
// freed state.
TEST(EngineThreads, ContextsSharingDbliteComeAndGo)
{
    TrustedModules trusted;
    TempModuleDir dir("dblite_threads");
    dir.InstallLoader("engine_context");
    std::atomic<int> opened{0};
    std::atomic<int> borrowed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 6; ++i) {
                EngineContext* context = nullptr;
                // A failed creation is not reported here; it shows in the totals, which must reach
                // 4 threads * 6 rounds = 24.
                if (CreateModuleInstance(0x800 | 0x400, &context, dir.Dir().c_str()) != 0)
                    continue;
                if (EngineLoadedFlags(context, 0x800) != 0)
                    ++opened;
                // Cannot be null here if the context loaded dblite, because that context still
                // holds its own reference. The borrowed one is returned before the context is
                // destroyed.
                ModuleState* state = GlobalDbliteAcquire();
                if (state != nullptr) {
                    uint32_t version = 0;
                    EXPECT_EQ(ModuleCall(nullptr, state, 3022, GlobalDbliteInstance(), 0, 0, &version, 0,
                                         nullptr, 0),
                              0u);
                    EXPECT_EQ(version, 2301u);
                    GlobalDbliteRelease(state);
                    ++borrowed;
                }
                EngineDestroy(context);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(opened.load(), 24);
    EXPECT_EQ(borrowed.load(), 24);
    // The last context took the module with it.
    EXPECT_EQ(GlobalDbliteAcquire(), nullptr);
}

TEST(EngineModules, DbliteIsSharedAndDroppedWithItsLastContext)
{
    TrustedModules trusted;
    TempModuleDir dir("dblite_shared");
    dir.InstallLoader("engine_context");
    EngineContext* first = nullptr;
    EngineContext* second = nullptr;
    ASSERT_EQ(CreateModuleInstance(0x800, &first, dir.Dir().c_str()), 0u);
    ASSERT_EQ(CreateModuleInstance(0x800, &second, dir.Dir().c_str()), 0u);
    // Both contexts hold the same state, not two copies, in the slot of id 23.
    EXPECT_EQ(first->modules[22], second->modules[22]);
    EXPECT_EQ(GlobalDbliteInstance(), 231u);
    ModuleInfoRecord record;
    // Asked of the second context, which found the module already loaded: it must have the record
    // as well.
    ASSERT_EQ(EngineGetModuleInfo(second, 22, &record), 0);
    EXPECT_STREQ(record.name, "dblite");
    EXPECT_EQ(record.build, 2301u);

    EngineDestroy(first);
    ModuleState* still = GlobalDbliteAcquire();
    EXPECT_NE(still, nullptr);
    // Given back before the second context goes; a reference still held would keep the module
    // alive and the last check would fail.
    GlobalDbliteRelease(still);
    EngineDestroy(second);
    EXPECT_EQ(GlobalDbliteAcquire(), nullptr);
}

} // namespace

namespace {

struct Received
{
    uint32_t id;
    std::vector<EngineWord> words;
};
// Global because the hook is a plain function with no argument for test data.
std::vector<Received> g_received;

uint32_t Receive(uint32_t id, const EngineWord* words, uint32_t count)
{
    g_received.push_back({id, std::vector<EngineWord>(words, words + count)});
    // Puts the id into the result, so that a result delivered to the wrong call is noticed: id
    // 1200 gives 0x5EED04B0. Ids below 0x10000 stay distinct.
    return 0x5EED0000u | id;
}

// Keeps the id and the word count of a table row and drops its other columns. The comma at the end
// belongs to the macro, so the expanded rows form an initializer list.
#define ROW(id, words, ...) std::pair<uint32_t, uint32_t>{id, words},
const std::vector<std::pair<uint32_t, uint32_t>> kCallbackRows = {HOST_CALLBACK_TABLE(ROW, ROW, ROW)};
#undef ROW

// Module code calls every id of up to eight words in both forms, always with
// eight distinct words behind it: the handler side sees exactly the id's
// first words.
TEST(HostDispatchFromModules, EveryIdInBothFormsFromModuleCode)
{
    TrustedModules trusted;
    TempModuleDir dir("dispatch_from_module");
    dir.InstallLoader("plain");
    std::vector<uint16_t> directory = U16(dir.Dir());
    ModuleState state{};
    // The module gets the real HostDispatch as its host function, so its callbacks pass through
    // the code under test before they reach the hook.
    ASSERT_EQ(ModuleLoad(directory.data(), &state, HostDispatch, 0, nullptr, nullptr, nullptr, 0), 0u);
    auto* control = static_cast<TestModuleData*>(state.dataBlock);
    ModuleDispatch dispatch = ModuleDispatchOf(&state);

    std::vector<std::pair<uint32_t, uint32_t>> rows;
    for (auto row : kCallbackRows) {
        if (row.second <= 8)
            rows.push_back(row);
    }
    // Guards against an empty or badly filtered table, with which the loops below would pass
    // without checking anything.
    ASSERT_GT(rows.size(), 200u);
    HostDispatchHook = Receive;
    for (uint32_t vaForm : {0u, 1u}) {
        // An action list takes eight entries here, so the rows go through in groups of eight and
        // the last group may be smaller.
        for (size_t first = 0; first < rows.size(); first += 8) {
            size_t n = std::min<size_t>(8, rows.size() - first);
            control->actionCount = static_cast<uint32_t>(n);
            for (size_t i = 0; i < n; ++i) {
                TestModuleAction& action = control->actions[i];
                memset(&action, 0, sizeof action);
                action.callbackId = rows[first + i].first;
                action.vaForm = vaForm;
                // Eight words are passed even for an id that takes fewer, so a dispatcher that
                // reads too many hands over visible values instead of chance ones.
                action.count = 8;
                // Both halves of a word carry its position and the lower half also the id. For id
                // 1200 and j = 3 the word is 0xC0DE000300004B03, so a cut, swapped or stale word
                // cannot match.
                for (uint32_t j = 0; j < 8; ++j)
                    action.words[j] = (EngineWord{0xC0DE0000u + j} << 32) | (rows[first + i].first * 16 + j);
            }
            // Emptied for each group, so that index i means the same call in g_received, actions
            // and rows.
            g_received.clear();
            EXPECT_EQ(dispatch(EngineWord{TEST_API_RUN_ACTIONS}), 0u);
            ASSERT_EQ(g_received.size(), n);
            for (size_t i = 0; i < n; ++i) {
                uint32_t id = rows[first + i].first;
                SCOPED_TRACE("id " + std::to_string(id) + " form " + std::to_string(vaForm));
                EXPECT_EQ(g_received[i].id, id);
                std::vector<EngineWord> expected(control->actions[i].words,
                                                 control->actions[i].words + rows[first + i].second);
                EXPECT_EQ(g_received[i].words, expected);
                EXPECT_EQ(control->actionResults[i], 0x5EED0000u | id);
            }
        }
    }
    // Taken out again so that later tests in the process do not end up in Receive.
    HostDispatchHook = nullptr;
    ModuleUnload(&state);
}

} // namespace

namespace {

std::atomic<int> g_unmapped{0};

// Destroying a context unloads every state in its slots, also one whose flag
// a failed in-place reload cleared.
TEST(EngineModules, DestroyUnloadsWhatAFailedReloadLeftInItsSlot)
{
    TrustedModules trusted;
    TempModuleDir dir("destroy_left");
    dir.InstallLoader("engine_context_no_takeover");
    EngineContext* context = nullptr;
    ASSERT_EQ(CreateModuleInstance(0x1 | 0x400 | 0x2000, &context, dir.Dir().c_str()), 0u);
    EngineReloadModules(context);
    // Sets the scene for the count below: confeng's flag is gone but its old copy still sits in
    // slot 30.
    ASSERT_EQ(EngineLoadedFlags(context, 0x2000), 0u);
    ASSERT_NE(context->modules[30], nullptr);

    ModuleUnmappedFunction saved = ModuleUnmappedHandler;
    // Installed after the reload, so copies unmapped during the reload are not counted.
    ModuleUnmappedHandler = [](uint32_t, EngineWord) { ++g_unmapped; };
    g_unmapped = 0;
    EngineDestroy(context);
    ModuleUnmappedHandler = saved;
    // Core, translator and confeng. A destroy that went by the loaded flags would miss confeng and
    // give 2.
    EXPECT_EQ(g_unmapped.load(), 3);
}

} // namespace

namespace {

// smon cannot be swapped in place; protoscan keeps running when it answers
// 3104; parental keeps its copy when build and version are the same.
TEST(EngineModules, ReloadKeepsWhatMayNotOrNeedNotBeReplaced)
{
    TrustedModules trusted;
    TempModuleDir dir("reload_services");
    dir.InstallLoader("engine_services");
    EngineContext* context = nullptr;
    uint32_t flags = 0x10 | 0x100 | 0x200 | 0x400;
    ASSERT_EQ(CreateModuleInstance(flags, &context, dir.Dir().c_str()), 0u);
    ASSERT_EQ(EngineLoadedFlags(context, ~0u), flags);
    ModuleInfoRecord record;
    // Index 42 is id 43, which has no loaded flag of its own; its record is filled nevertheless.
    ASSERT_EQ(EngineGetModuleInfo(context, 42, &record), 0);
    EXPECT_STREQ(record.name, "netprot");
    EXPECT_EQ(record.build, 4301u);
    ModuleState* protoscan = context->modules[19];
    ModuleState* parental = context->modules[20];
    ModuleState* translator = context->modules[17];

    // Only smon's flag 0x10 is reported and cleared. Protoscan and parental also keep their old
    // copies, but that counts as success, so their flags stay.
    EXPECT_EQ(EngineReloadModules(context), 0x10);
    EXPECT_EQ(EngineLoadedFlags(context, ~0u), flags & ~0x10u);
    EXPECT_EQ(context->modules[19], protoscan);
    EXPECT_EQ(context->modules[20], parental);
    EXPECT_NE(context->modules[17], translator);
    // Read from the old protoscan copy, which was asked once through 19207 and is still the one in
    // the slot.
    EXPECT_EQ(Recorded(protoscan, 19207).size(), 1u);
    EngineDestroy(context);
}

} // namespace

namespace {

// A core reload while the scanning service runs hands the service over: the
// old copy stops it (11001) and the new one starts it (11000).
TEST(EngineModules, CoreReloadHandsTheScanningServiceOver)
{
    ContextOverModules context("engine_context", 0x1);
    ASSERT_EQ(context.result(), 0u);
    EngineContext* ctx = context.get();
    ASSERT_EQ(ScannerApiStart(ctx), 0);
    // The extra reference keeps the old copy loaded through the reload. Without it the records
    // read from old afterwards would belong to a module that may be gone.
    ModuleState* old = ModuleAcquireSlot(&ctx->modules[1]);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(Recorded(old, 11000).size(), 1u);

    EXPECT_EQ(EngineReloadModules(ctx), 0);
    ModuleState* fresh = context.Slot(2);
    ASSERT_NE(fresh, old);
    EXPECT_EQ(Recorded(old, 11001).size(), 1u);
    EXPECT_EQ(Recorded(fresh, 11000).size(), 1u);
    // The new copy has been started but not stopped; its 11001 must come from the explicit stop at
    // the end.
    EXPECT_TRUE(Recorded(fresh, 11001).empty());
    ModuleRelease(old);
    EXPECT_EQ(ScannerApiStop(ctx), 0);
    EXPECT_EQ(Recorded(fresh, 11001).size(), 1u);
}

} // namespace

namespace {

TEST(EngineModules, OptionalModulesLoadWithoutLoadedFlags)
{
    TrustedModules trusted;
    TempModuleDir dir("optional");
    dir.InstallLoader("engine_context");
    EngineInitSettings* init = EngineInitSettingsCreate();
    strcpy(init->directories[ENGINE_DIR_MODULES], dir.Dir().c_str());
    ModuleSelection* selection = ModuleSelectionCreate("", 0x400 | 0x2000 | 0x800);
    // Creates the context without loading; the modules named by the selection's flags are brought
    // in by LoadOptionalModules below.
    EngineContext* context = EngineCreate(init, selection);
    ASSERT_NE(context, nullptr);

    EXPECT_EQ(LoadOptionalModules(nullptr), -1);
    // The last error holds the code in its upper 32 bits and the error class in the lower ones.
    EXPECT_EQ(QalGetLastError(), (uint64_t{2001} << 32) | QAL_ERRCLASS_QAL);
    ASSERT_EQ(LoadOptionalModules(context), 0);
    // The slots are filled but no flag is set, so code that asks for loaded flags does not see
    // these modules. The core slot stays empty because 0x1 was not requested.
    EXPECT_EQ(EngineLoadedFlags(context, ~0u), 0u);
    EXPECT_NE(context->modules[17], nullptr);
    EXPECT_NE(context->modules[30], nullptr);
    EXPECT_NE(context->modules[22], nullptr);
    EXPECT_EQ(context->modules[1], nullptr);
    ModuleInfoRecord record;
    ASSERT_EQ(EngineGetModuleInfo(context, 30, &record), 0);
    EXPECT_EQ(record.build, 3101u);
    EngineDestroy(context);
    // Destroying the context gives back its dblite reference even though the flag 0x800 was not
    // set.
    EXPECT_EQ(GlobalDbliteAcquire(), nullptr);
    EngineInitSettingsFree(init);
    ModuleSelectionFree(selection);
}

} // namespace
