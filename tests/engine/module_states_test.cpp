/*
 * Checks the life of counted module states in a slot, the clearing of a directory tree, the
 * detection of changed module files and the records read back per module index. The slot tests
 * follow one cycle: a state is copied into a slot, acquired by a user, taken out and retired, and
 * it lasts until that user releases it. Calls recorded by a fake module show which state was
 * reached. The file tests work on real entries in a temporary directory that goes away with its
 * object.
 */
#include "engine/module_states.h"

#include "fake_module.h"
#include "test_context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

uint32_t BuildOf(ModuleState* state)
{
    return ModuleVersionOf(state);
}

// The source state is freed right after ModuleReplace, since the slot holds its own copy. With a
// budget of 0, ModuleRetireAndWait returns although `held` still counts as a user; a new acquire
// then fails, while a call through `held` still reaches the module.
TEST(ModuleStateCounts, ARetiredStateTakesNoNewUsersAndTheLastUserFreesIt)
{
    FakeModule module;
    ModuleState* slot = nullptr;
    ModuleState* fresh = module.NewState(7);
    ASSERT_EQ(ModuleReplace(&slot, fresh), 1);
    free(fresh);

    ModuleState* held = ModuleAcquireSlot(&slot);
    ASSERT_NE(held, nullptr);
    ModuleState* taken = slot;
    // Emptied before retiring, so that a later ModuleAcquireSlot cannot find the state being given
    // up.
    slot = nullptr;

    auto start = std::chrono::steady_clock::now();
    ModuleRetireAndWait(taken, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));

    EXPECT_EQ(ModuleAcquire(held), nullptr);
    // Still mapped for the user who holds it.
    EXPECT_EQ(ModuleCall(nullptr, held, 4100), 0u);
    EXPECT_EQ(module.Calls().size(), 1u);
    ModuleRelease(held);
}

TEST(ModuleStateCounts, AnUnboundedBudgetWaitsForTheOtherUser)
{
    FakeModule module;
    ModuleState* slot = nullptr;
    ModuleState* fresh = module.NewState();
    ModuleReplace(&slot, fresh);
    free(fresh);
    ModuleState* held = ModuleAcquireSlot(&slot);
    std::atomic<bool> released{false};
    std::thread user([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // Set before the release. The other way round, the main thread could return from its wait
        // and read false before the flag was written.
        released = true;
        ModuleRelease(held);
    });
    ModuleState* taken = slot;
    slot = nullptr;
    ModuleRetireAndWait(taken, -1);
    EXPECT_TRUE(released);
    user.join();
}

// Two fake modules tell the states apart: the call through `user` must land in oldModule although
// the slot already holds build 2. ModuleReplace cannot wait without end for the old state's user,
// because that user is this same thread and releases it only later.
TEST(ModuleStateCounts, ReplacePublishesTheCopyAndLeavesTheOldOneToItsUser)
{
    FakeModule oldModule;
    FakeModule newModule;
    ModuleState* slot = nullptr;
    ModuleState* first = oldModule.NewState(1);
    ModuleReplace(&slot, first);
    free(first);
    ModuleState* user = ModuleAcquireSlot(&slot);

    ModuleState* second = newModule.NewState(2);
    EXPECT_EQ(ModuleReplace(&slot, second), 1);
    free(second);

    ModuleState* now = ModuleAcquireSlot(&slot);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(BuildOf(now), 2u);
    EXPECT_EQ(ModuleAcquire(user), nullptr);
    EXPECT_EQ(ModuleCall(nullptr, user, 4100), 0u);
    EXPECT_EQ(oldModule.Calls().size(), 1u);
    ModuleRelease(user);
    ModuleRelease(now);

    ModuleState* last = slot;
    slot = nullptr;
    ModuleRetireAndWait(last, 0);
}

struct NewerCase
{
    uint32_t oldBuild; // 0: empty slot
    uint32_t newBuild;
    bool replaced;
};

TEST(ModuleStateCounts, ReplaceIfNewerPublishesOnlyAHigherBuild)
{
    // An empty slot takes build 1; against build 2 the offers 1 and 2 lose and 3 wins, so an equal
    // build does not replace.
    const NewerCase cases[] = {{0, 1, true}, {2, 1, false}, {2, 2, false}, {2, 3, true}};
    FakeModule module;
    for (const NewerCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.oldBuild) + " -> " + std::to_string(c.newBuild));
        ModuleState* slot = nullptr;
        if (c.oldBuild != 0) {
            ModuleState* old = module.NewState(c.oldBuild);
            ModuleReplace(&slot, old);
            free(old);
        }
        ModuleState* loaded = module.NewState(c.newBuild);
        // Neither 0 nor 1: if the call left it unset, the rows that expect no replacement would
        // fail.
        uint8_t replaced = 7;
        // The result is 1 even when the old state stays; `replaced` tells the two outcomes apart.
        // The caller frees `loaded` either way.
        EXPECT_EQ(ModuleReplaceIfNewer(&slot, loaded, &replaced), 1);
        free(loaded);
        EXPECT_EQ(replaced != 0, c.replaced);
        ModuleState* now = ModuleAcquireSlot(&slot);
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(BuildOf(now), c.replaced ? c.newBuild : c.oldBuild);
        ModuleRelease(now);
        ModuleState* last = slot;
        slot = nullptr;
        ModuleRetireAndWait(last, 0);
    }
}

TEST(ModuleStateCounts, EmptyOrRetiredSlotsGiveNoState)
{
    ModuleState* slot = nullptr;
    EXPECT_EQ(ModuleAcquireSlot(&slot), nullptr);
    EXPECT_EQ(ModuleAcquire(nullptr), nullptr);
    ModuleRelease(nullptr);
    ModuleRetireAndWait(nullptr, 0);

    FakeModule module;
    TestContext context;
    context.Put(2, module.NewState(), ENGINE_FLAG_CORE);
    // The slot index is the module id less one, so id 2 lives in modules[1].
    ModuleState* held = ModuleAcquireSlot(&context->modules[1]);
    ModuleRetireSlot(context.get(), 2);
    EXPECT_EQ(context->modules[1], nullptr);
    uint32_t error = 0;
    EXPECT_EQ(BorrowCoreModule(context.get(), &error), nullptr);
    EXPECT_EQ(error, 3101u);
    ModuleRelease(held);
}

class TempDir
{
public:
    TempDir()
    {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/engine_states_XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void Touch(const fs::path& path)
{
    std::ofstream(path) << "x";
}

// Links to `outside` sit at two levels of the tree: they must go while `precious` stays. The
// second argument decides whether the directory itself is removed as well; the third lists names
// to keep and ends with null.
TEST(RemoveDirectoryContents, RemovesLinksThemselvesAndKeepsWhatIsListed)
{
    TempDir root;
    fs::path target = root.path() / "target";
    fs::path outside = root.path() / "outside";
    fs::create_directories(target / "sub" / "deeper");
    fs::create_directories(outside);
    Touch(outside / "precious");
    Touch(target / "file");
    Touch(target / "keep.me");
    Touch(target / "sub" / "deeper" / "file");
    fs::create_directory_symlink(outside, target / "dirlink");
    fs::create_symlink(outside / "precious", target / "filelink");
    fs::create_directory_symlink(outside, target / "sub" / "nestedlink");
    // A fifo is neither a regular file, a directory nor a link, and the sweep leaves it in place.
    mkfifo((target / "fifo").c_str(), 0600);

    const char* keep[] = {"keep.me", nullptr};
    RemoveDirectoryContents(target.c_str(), 0, keep);

    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(target))
        left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"fifo", "keep.me"}));
    EXPECT_TRUE(fs::exists(outside / "precious"));

    // keep.me is no longer protected, but the fifo stays, and a directory that is not empty cannot
    // be removed. Once the fifo is gone, the next call deletes `target` too.
    RemoveDirectoryContents(target.c_str(), 1, nullptr);
    EXPECT_TRUE(fs::exists(target / "fifo"));
    fs::remove(target / "fifo");
    RemoveDirectoryContents(target.c_str(), 1, nullptr);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::exists(outside / "precious"));
}

TEST(RemoveDirectoryContents, ALinkGivenAsTheDirectoryIsNotFollowed)
{
    TempDir root;
    fs::create_directories(root.path() / "real");
    Touch(root.path() / "real" / "file");
    fs::create_directory_symlink(root.path() / "real", root.path() / "link");
    RemoveDirectoryContents((root.path() / "link").c_str(), 1, nullptr);
    EXPECT_TRUE(fs::exists(root.path() / "real" / "file"));
}

TEST(ModuleFileTimes, ChangedAndVanishedFilesAreSeen)
{
    TempDir modules;
    std::string directory = modules.path().string() + "/";
    Touch(modules.path() / "qm000_32.dat");
    Touch(modules.path() / "qm049_32.dat");
    Touch(modules.path() / "qm003_64.dat");
    TestContext context(0, directory.c_str());
    ASSERT_NE(context.get(), nullptr);

    EXPECT_EQ(ModuleFileTimesWalk(context.get(), ModuleFileTimeStore), 0);
    EXPECT_EQ(ModulesChanged(context.get()), 0);

    // Leaves the access time alone and sets the modification time to 12345 seconds after the
    // epoch. Such an old time differs from the stored one at any time resolution of the file
    // system, which a quick rewrite might not.
    timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (modules.path() / "qm049_32.dat").c_str(), times, 0), 0);
    EXPECT_EQ(ModulesChanged(context.get()), 1);
    ModuleFileTimesWalk(context.get(), ModuleFileTimeStore);
    EXPECT_EQ(ModulesChanged(context.get()), 0);

    // The 64-bit files count only with the flag.
    ASSERT_EQ(utimensat(AT_FDCWD, (modules.path() / "qm003_64.dat").c_str(), times, 0), 0);
    EXPECT_EQ(ModulesChanged(context.get()), 0);
    // The last store walk ran without this flag, so its record does not cover the new time of
    // qm003_64.dat, and turning the flag on is enough to report a change.
    context->selection.modules64 = 1;
    EXPECT_EQ(ModulesChanged(context.get()), 1);
    ModuleFileTimesWalk(context.get(), ModuleFileTimeStore);

    fs::remove(modules.path() / "qm000_32.dat");
    EXPECT_EQ(ModulesChanged(context.get()), 1);

    EXPECT_EQ(ModulesChanged(nullptr), -1);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_QAL, 2001));
}

TEST(ModuleInfoRecords, IndexRangeValidityAndTheOwnersVersion)
{
    TestContext context;
    ModuleInfoRecord out;
    memset(&out, 0x5A, sizeof out);
    // There are 50 records, so 50 is the first index out of range (code 10); 49 is in range but
    // has no record yet (code 9).
    EXPECT_EQ(EngineGetModuleInfo(context.get(), 50, &out), -1);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_QAL, 10));
    EXPECT_EQ(out.build, 0u);
    EXPECT_EQ(out.name[0], '\0');
    EXPECT_EQ(EngineGetModuleInfo(context.get(), 49, &out), -1);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_QAL, 9));
    EXPECT_EQ(EngineGetModuleInfo(context.get(), 0, nullptr), -1);
    EXPECT_EQ(EngineGetModuleInfo(nullptr, 0, &out), -1);
    EXPECT_EQ(EngineModuleInfoCount(), 50u);

    FakeModule core(0x1234);
    static const uint16_t kVersion[] = {'3', '.', '0', '.', '1', 0};
    // For call 3024, word 0 is the module id asked for, word 1 receives the text pointer, word 3
    // the build and word 4 the packed version. The build depends on the id, 100 + 24 = 124 for id
    // 24, so mixed-up records show.
    core.Respond([](uint32_t api, const EngineWord* w) {
        if (api != 3024)
            return 0u;
        *reinterpret_cast<const uint16_t**>(w[1]) = kVersion;
        *reinterpret_cast<uint32_t*>(w[3]) = 100 + static_cast<uint32_t>(w[0]);
        *reinterpret_cast<uint32_t*>(w[4]) = 0x00010003;
        return 0u;
    });
    ModuleState* state = core.NewState();
    static const char16_t kText[] = u"core description";
    memcpy(state->headerB, kText, sizeof kText);
    // These three form the packed version with the first in the lowest byte: 5, 6, 7 give
    // 0x00070605.
    state->headerB[196] = 5;
    state->headerB[197] = 6;
    state->headerB[198] = 7;
    context.Put(2, state, ENGINE_FLAG_CORE);
    // One call for the core fills several records: index 0 from the state's own header and build,
    // and ids 2, 3, 6 and 24 from the answers to call 3024.
    AddModuleInfo(context.get(), 2);

    ASSERT_EQ(EngineGetModuleInfo(context.get(), 0, &out), 0);
    EXPECT_STREQ(out.name, "loader");
    EXPECT_STREQ(out.versionText, "core description");
    EXPECT_EQ(out.build, 0x1234u);
    EXPECT_EQ(out.packedVersion, 0x00070605u);
    struct Expect
    {
        uint32_t id;
        const char* name;
    };
    for (Expect e : {Expect{2, "sorinth"}, Expect{3, "engine"}, Expect{6, "cleaner"}, Expect{24, "lurvin"}}) {
        ASSERT_EQ(EngineGetModuleInfo(context.get(), e.id - 1, &out), 0);
        EXPECT_STREQ(out.name, e.name);
        EXPECT_STREQ(out.versionText, "3.0.1");
        EXPECT_EQ(out.build, 100 + e.id);
        EXPECT_EQ(out.packedVersion, 0x00010003u);
    }
    // Without its own state the record is valid and empty.
    AddModuleInfo(context.get(), 30);
    ASSERT_EQ(EngineGetModuleInfo(context.get(), 29, &out), 0);
    EXPECT_STREQ(out.name, "osket");
    EXPECT_EQ(out.build, 0u);
    EXPECT_EQ(out.versionText[0], '\0');
}

} // namespace
