/*
 * Exercises loader opening, the verifier, module file records, folder scans and the compatibility
 * check against a fake loader and files in a temporary folder. Each fixture test starts with one
 * good loader module in `modules_`, scripts failures by API number through `fake_`, then checks
 * results, list contents and how often an API was called. A scripted failure stays in force until
 * it is set back to 0, so loops must clear theirs before the next row. Every loader that a test
 * opens has to be closed again, because teardown counts what is still loaded.
 */
#include "updater/module_verify.h"

#include "support/fake_loader.h"
#include "updater/nup_test_roots.h"
#include "updater/test_dir.h"
#include "updater/updater_engine_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace {

// Fixture with a module folder whose loader file is valid, so a test only has to add the files it
// is about. The fake is a member and therefore new for each test; call counts and scripted
// failures do not carry over.
class ModuleVerify : public UpdTestDir
{
protected:
    void SetUp() override
    {
        UpdTestDir::SetUp();
        // The trailing slash matters twice: file names are appended directly, and the loader is
        // expected to be told exactly this text.
        modules_ = Path("modules") + "/";
        std::filesystem::create_directories(modules_);
        FakeLoader::WriteModule(modules_ + "qm000_32.dat", {"loader", "1.0.0.1", 100, 0, "L"});
    }
    void TearDown() override
    {
        // Leak check for every test of the fixture. It runs after the locals of the test body are
        // destroyed, so a CModuleVerifier there must have released its loader in its destructor,
        // while the fake, a member, can still be asked.
        EXPECT_EQ(fake_.LoadedStates(), 0) << "a loader was left loaded";
        EXPECT_EQ(fake_.OpenQueries(), 0u) << "a query was left open";
        UpdTestDir::TearDown();
    }
    // Zeroes the whole record first, so flags, platform and version number start at 0 and a value
    // seen later was set by the code under test.
    _COMPONENT_INFO FileRecord(const std::string& path, int32_t level = 0)
    {
        _COMPONENT_INFO record;
        memset(&record, 0, sizeof record);
        snprintf(record.file, sizeof record.file, "%s", path.c_str());
        record.level = level;
        return record;
    }

    FakeLoader fake_;
    std::string modules_;
};

// Uses no fixture, so no fake is alive. The ASSERT stops the test if an earlier one left the table
// set, since the failures expected below depend on its absence.
TEST(ModuleVerifyNoEngine, EveryLoadFailsWithoutTheTable)
{
    ASSERT_EQ(UpdaterEngineOps, nullptr);
    uint16_t dir[] = {'/', 0};
    EXPECT_EQ(UpdaterModuleLoad(dir, nullptr, 0, nullptr, nullptr), kUpdEngineNoFile);
    EXPECT_EQ(UpdaterApi3020(nullptr, 1), kUpdEngineNoFunction);
    EXPECT_EQ(UpdaterModuleStateNew(), nullptr);
    EXPECT_EQ(LoaderModuleOpen("/tmp"), nullptr);

    CModuleVerifier verifier;
    EXPECT_FALSE(verifier.Init("/tmp"));
    EXPECT_FALSE(verifier.VerifyModuleFile("/tmp/qm000_32.dat"));
    ComponentList list;
    EXPECT_FALSE(ScanModuleFiles(&list, "/tmp/", 0));
    EXPECT_EQ(list.GetSize(), 0);
    // An empty list passes this check when a loader can be opened, as the last lines of the
    // compatibility test show. The failure here comes from the loader and not from the list.
    EXPECT_FALSE(ModuleCompatibilityCheck(&list, "/tmp"));
}

TEST_F(ModuleVerify, LoaderOpensOnlyWhereItsFileLoadsAndIsToldItsDirectory)
{
    // The path is given without its final slash, yet the directory passed on by call 3023 must
    // carry one; the comparison with `modules_` checks that it was added.
    void* loader = LoaderModuleOpen(Path("modules").c_str());
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(fake_.LoadedStates(), 1);
    // Must be an ASSERT: with no call recorded, back() on the list of calls would be undefined.
    ASSERT_EQ(fake_.Count(3023), 1);
    EXPECT_EQ(fake_.Calls().back().texts[0], modules_);
    EXPECT_EQ(LoaderModuleClose(loader), 0u);

    EXPECT_EQ(LoaderModuleOpen(Path("elsewhere").c_str()), nullptr);
    // Here the file exists but does not load, while in the previous case there is no such folder.
    // Both must give null.
    Write("junk/qm000_32.dat", "not a module");
    EXPECT_EQ(LoaderModuleOpen(Path("junk").c_str()), nullptr);
    // Cut to its first 1,023 characters this would name the module folder.
    std::string tooLong = modules_ + std::string(1030, '/') + "elsewhere";
    EXPECT_EQ(LoaderModuleOpen(tooLong.c_str()), nullptr);
    fake_.Fail(kFakeLoad, 7001);
    EXPECT_EQ(LoaderModuleOpen(modules_.c_str()), nullptr);
    // Still the one call from the successful open. None of the four failed attempts may get as far
    // as telling a loader its directory.
    EXPECT_EQ(fake_.Count(3023), 1);
}

TEST_F(ModuleVerify, VerifierReplacesItsLoaderAndChecksModuleFiles)
{
    CModuleVerifier verifier;
    EXPECT_FALSE(verifier.IsReady());
    ASSERT_TRUE(verifier.Init(modules_.c_str()));
    // A second Init has to close the loader of the first one. If it merely replaced the pointer,
    // LoadedStates would be 2 here.
    ASSERT_TRUE(verifier.Init(modules_.c_str()));
    EXPECT_EQ(fake_.LoadedStates(), 1);
    EXPECT_TRUE(verifier.IsReady());

    EXPECT_TRUE(verifier.VerifyModuleFile((modules_ + "qm000_32.dat").c_str()));
    Write("modules/qm001_32.dat", "garbage");
    EXPECT_FALSE(verifier.VerifyModuleFile((modules_ + "qm001_32.dat").c_str()));
    EXPECT_FALSE(verifier.VerifyModuleFile((modules_ + "absent.dat").c_str()));

    _COMPONENT_INFO plain = FileRecord(modules_ + "qm000_32.dat");
    // This flag sends VerifyComponent down the module file check, where the loader module itself
    // passes.
    plain.flags = kCompPlainModule;
    EXPECT_TRUE(verifier.VerifyComponent(&plain));
    // Without the plain-module flag the same file must pass as a package.
    plain.flags = 0;
    // Remembers the number of 3018 calls, so the comparison afterwards proves that the package
    // check rejected the file without asking the loader.
    int queries = fake_.Count(3018);
    EXPECT_FALSE(verifier.VerifyComponent(&plain));
    EXPECT_EQ(fake_.Count(3018), queries);
}

TEST_F(ModuleVerify, PackagesPassOnlyTheFullCheckWithTheirSignature)
{
    // TrustTestRoot looks the root up with at(), which throws for a missing name. Checking first
    // gives a readable failure, and it returns before the global hook is set.
    ASSERT_EQ(Roots().count("root"), 1u) << "the fixtures were not made";
    NupTrustedKeyHook = TrustTestRoot;
    g_trusted = "root";
    // Init is never called on this verifier. Package checks use the trusted key and need no
    // loader, so "good" must still pass.
    CModuleVerifier verifier;
    const std::string packages = std::string(UPD_FIXTURES) + "/packages/";
    // The "raw_exact" row tells the full check from a weaker one: that package unpacks when the
    // signature is skipped and fails only when it is checked, so false here means the signature
    // counted.
    struct Case
    {
        const char* name;
        bool passes;
    } cases[] = {{"good", true},           {"bad_crc", false},   {"bad_signature", false},
                 {"other_root", false},    {"raw_exact", false}, {"short_payload", false},
                 {"absent_package", false}};
    for (const Case& c : cases) {
        _COMPONENT_INFO record = FileRecord(packages + c.name + ".nup");
        EXPECT_EQ(verifier.VerifyComponent(&record), c.passes) << c.name;
    }
    // The hook is global and would otherwise keep the test root trusted in later tests of the same
    // process.
    NupTrustedKeyHook = nullptr;
}

// The id is the number in the name plus one, so "qm000" gives 1 and "qm012" gives 13. Only "_64"
// sets the mark; "_16" still yields an id. A name without a number, or an empty one, gives id 0,
// which therefore means "no module".
TEST(ModuleFileNames, NumberAndWidthGiveIdAndMark)
{
    struct Case
    {
        const char* name;
        bool is64;
        uint32_t moduleId;
    } cases[] = {
        {"qm000_32.dat", false, 1},
        {"qm005_64.dat", true, 6},
        {"qm012_32.dat", false, 13},
        {"qm002_16.dat", false, 3},
        {"readme.txt", false, 0},
        {"qm_64.dat", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        // Both outputs start with values that a name without a number must not leave behind, so
        // the test fails if the parser returns early without writing them.
        bool is64 = true;
        uint32_t id = 99;
        ModuleFileNameParse(nullptr, c.name, &is64, &id);
        EXPECT_EQ(is64, c.is64) << c.name;
        EXPECT_EQ(id, c.moduleId) << c.name;
    }
}

TEST_F(ModuleVerify, RecordsFollowTheLoadersAnswers)
{
    // A record's name is its type followed by its level, and a 64-bit type gets "64" first unless
    // it already ends so. Thus "loader" at level 0 becomes "loader640", and "engine64" at level 3
    // becomes "engine643", not "engine64643".
    struct Case
    {
        const char* label;
        FakeModule module;
        const char* fileName;
        int32_t level;
        uint32_t failApi;
        // Follows the version query and not whether a record was added: a failed type query or a
        // missing type text still returns true with an empty list.
        bool result;
        const char* name; // NULL: no record
        const char* type;
        // In the two rows without type text the file name and the module disagree on the width,
        // and the name decides: "qm002_64.dat" holding a 32-bit module expects 1, "qm002_32.dat"
        // holding a 64-bit one expects 0.
        int32_t platform;
    } cases[] = {
        {"64-bit type gains its suffix",
         {"loader", "2.1", 300, 1, ""},
         "qm000_64.dat",
         0,
         0,
         true,
         "loader640",
         "loader64",
         1},
        {"suffix not doubled",
         {"engine64", "2.2", 301, 1, ""},
         "qm002_64.dat",
         3,
         0,
         true,
         "engine643",
         "engine64",
         1},
        {"32-bit module", {"engine", "2.3", 302, 0, ""}, "qm002_32.dat", 1, 0, true, "engine1", "engine", 0},
        {"type query fails", {"engine", "2.4", 303, 0, ""}, "qm002_64.dat", 0, 3029, true, nullptr, "", 1},
        {"no type text", {"-", "2.5", 304, 1, ""}, "qm002_32.dat", 0, 0, true, nullptr, "", 0},
        {"version query fails",
         {"engine", "2.6", 305, 0, ""},
         "qm002_32.dat",
         0,
         3022,
         false,
         nullptr,
         "",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Written beside the module folder, not into it, so the loader's own folder stays the same
        // for all rows. Rows that share a file name overwrite the earlier module.
        std::string path = Path(c.fileName);
        FakeLoader::WriteModule(path, c.module);
        if (c.failApi != 0)
            fake_.Fail(c.failApi, 6000);
        void* loader = LoaderModuleOpen(modules_.c_str());
        ASSERT_NE(loader, nullptr);
        ComponentList list;
        // Starts at 5 rather than 0 to show that the function adds to the caller's count: 6 with a
        // record, 5 without.
        uint32_t count = 5;
        _COMPONENT_INFO record = FileRecord(path, c.level);
        EXPECT_EQ(ModuleFileRecord(&list, loader, &record, &count), c.result);
        // The caller's own record receives the version number even when nothing is added to the
        // list, for example 303 when the type query fails. Only a failed version query leaves
        // nothing to compare.
        if (c.failApi != 3022) {
            EXPECT_EQ(record.versionNumber, c.module.build);
        }
        EXPECT_EQ(record.platform, c.platform);
        if (c.name == nullptr) {
            EXPECT_EQ(list.GetSize(), 0);
            EXPECT_EQ(count, 5u);
        } else {
            ASSERT_EQ(list.GetSize(), 1);
            EXPECT_EQ(count, 6u);
            const _COMPONENT_INFO& got = list[0];
            EXPECT_STREQ(got.name, c.name);
            EXPECT_STREQ(got.type, c.type);
            EXPECT_STREQ(got.version, c.module.version.c_str());
            EXPECT_STREQ(got.file, path.c_str());
            EXPECT_EQ(got.flags, kCompPlainModule);
            EXPECT_EQ(got.category, kCategoryEngine);
            EXPECT_EQ(got.platform, c.platform);
        }
        // The fake outlives the iteration, so an uncleared failure would spoil the following rows.
        if (c.failApi != 0)
            fake_.Fail(c.failApi, 0);
        LoaderModuleClose(loader);
    }
}

TEST_F(ModuleVerify, NoRecordForAFileTheLoaderCannotOpen)
{
    void* loader = LoaderModuleOpen(modules_.c_str());
    ASSERT_NE(loader, nullptr);
    Write("plain.dat", "not a module");
    ComponentList list;
    uint32_t count = 0;
    for (const char* name : {"plain.dat", "absent.dat"}) {
        _COMPONENT_INFO record = FileRecord(Path(name));
        EXPECT_FALSE(ModuleFileRecord(&list, loader, &record, &count)) << name;
    }
    EXPECT_EQ(list.GetSize(), 0);
    // A file that cannot be opened must be given up before its version is asked for.
    EXPECT_EQ(fake_.Count(3022), 0);
    LoaderModuleClose(loader);
}

TEST_F(ModuleVerify, ScanTakesEveryModuleFileButFolders)
{
    FakeLoader::WriteModule(modules_ + "qm002_64.dat", {"engine", "5.0", 500, 1, ""});
    FakeLoader::WriteModule(modules_ + "other.dat", {"archives", "5.1", 501, 0, ""});
    // A folder with a fitting module name. Neither it nor "other.dat", a loadable module under a
    // different kind of name, may show up in the list.
    std::filesystem::create_directories(modules_ + "qm009_32.dat");
    ComponentList list;
    ASSERT_TRUE(ScanModuleFiles(&list, modules_.c_str(), 0));
    ASSERT_EQ(list.GetSize(), 2);
    // Compared as a set because directory iteration has no fixed order.
    std::set<std::string> names = {list[0].name, list[1].name};
    EXPECT_EQ(names, (std::set<std::string>{"loader0", "engine640"}));
    // One 3018 call for each file taken, so the folder and "other.dat" were passed over by name or
    // kind and never queried.
    EXPECT_EQ(fake_.Count(3018), 2);

    // A rescan starts over.
    ASSERT_TRUE(RescanModuleFiles(&list, modules_.c_str()));
    EXPECT_EQ(list.GetSize(), 2);
}

TEST_F(ModuleVerify, ScanResultFollowsTheLastVersionQuery)
{
    // The folder holds one module. If its type query (3029) fails, nothing is added and the result
    // is true only when the list is not empty, even if just from an earlier record. If 3022 or
    // 3018 fails, the result is false whatever the list held. The size of 1 in the held rows also
    // shows that a scan keeps existing records.
    struct Case
    {
        uint32_t failApi;
        bool held; // the list held a record before
        bool result;
        long size;
    } cases[] = {
        {0, false, true, 1},    {3029, false, false, 0}, {3029, true, true, 1},
        {3022, true, false, 1}, {3018, true, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "fail " << c.failApi << " held " << c.held);
        ComponentList list;
        if (c.held)
            list.Add(FileRecord("/held"));
        if (c.failApi != 0)
            fake_.Fail(c.failApi, 6000);
        EXPECT_EQ(ScanModuleFiles(&list, modules_.c_str(), 0), c.result);
        EXPECT_EQ(list.GetSize(), c.size);
        if (c.failApi != 0)
            fake_.Fail(c.failApi, 0);
    }
    ComponentList list;
    EXPECT_FALSE(ScanModuleFiles(&list, Path("nowhere/").c_str(), 0));
}

TEST_F(ModuleVerify, BasePackagesTakeTheirLevelFromTheName)
{
    Write("packages/base_nonnups/.keep", "");
    // The third number of the name is the level, so "1_3_2" gives 2 and the record is named
    // "engine642". "odd.nup" has no such numbers and falls back to level 0. The file ending in
    // ".dat" is not taken, or "archives1" would appear below.
    FakeLoader::WriteModule(Path("packages/base_nonnups/1_3_2_qal1A2B.nup"), {"engine64", "7.0", 700, 1, ""});
    FakeLoader::WriteModule(Path("packages/base_nonnups/odd.nup"), {"archives", "7.1", 701, 0, ""});
    FakeLoader::WriteModule(Path("packages/base_nonnups/0_4_1_qal0000.dat"), {"archives", "7.2", 702, 0, ""});
    ComponentList list;
    list.Add(FileRecord("/held"));
    // The returned 3 includes the held record: one that was there plus two packages.
    EXPECT_EQ(ScanBaseModulePackages(&list, modules_.c_str(), (Path("packages") + "/").c_str()), 3);
    std::map<std::string, int32_t> levels;
    // Starts at 1 to step over the held record.
    for (long i = 1; i < list.GetSize(); ++i)
        levels[list[i].name] = list[i].level;
    EXPECT_EQ(levels, (std::map<std::string, int32_t>{{"engine642", 2}, {"archives0", 0}}));

    // No loader can be opened from this folder, so nothing is added, and the total of 3 comes back
    // unchanged.
    EXPECT_EQ(ScanBaseModulePackages(&list, Path("nowhere").c_str(), Path("packages").c_str()), 3);
}

TEST_F(ModuleVerify, CompatibilityAsksAboutKnownModulesOnly)
{
    fake_.SetModuleId("loader", 0, 1);
    // "qpfw" is given an id on purpose: it must be left out although the loader knows it, whereas
    // "unknown" has no scripted id.
    fake_.SetModuleId("qpfw", 0, 9);
    ComponentList list;
    struct Row
    {
        const char* type;
        int32_t platform;
        uint64_t build;
    } rows[] = {{"loader", 0, 11}, {"engine64", 1, 33}, {"qpfw", 0, 99}, {"unknown", 0, 5}};
    for (const Row& row : rows) {
        _COMPONENT_INFO record = FileRecord("/x");
        snprintf(record.type, sizeof record.type, "%s", row.type);
        record.platform = row.platform;
        // Puts 7 in the upper 32 bits. The candidates must carry only the lower half, so the
        // loader row is expected as 11.
        record.versionNumber = row.build | (uint64_t{7} << 32);
        list.Add(record);
    }
    EXPECT_TRUE(ModuleCompatibilityCheck(&list, modules_.c_str()));
    ASSERT_EQ(fake_.Candidates().size(), 2u);
    EXPECT_EQ(fake_.Candidates()[0].moduleId, 1u);
    EXPECT_EQ(fake_.Candidates()[0].build, 11u);
    EXPECT_EQ(fake_.Candidates()[1].moduleId, 3u);
    EXPECT_EQ(fake_.Candidates()[1].platform, 1u);
    EXPECT_EQ(fake_.Candidates()[1].build, 33u);
    EXPECT_TRUE(fake_.Installed().empty());

    fake_.Reject(3);
    EXPECT_FALSE(ModuleCompatibilityCheck(&list, modules_.c_str()));
    fake_.Fail(3026, 6000);
    EXPECT_FALSE(ModuleCompatibilityCheck(&list, modules_.c_str()));
    EXPECT_FALSE(ModuleCompatibilityCheck(&list, Path("nowhere").c_str()));

    ComponentList none;
    // Only the scripted failure is lifted; module 3 is still rejected. An empty list passes
    // because it contains no module to refuse.
    fake_.Fail(3026, 0);
    EXPECT_TRUE(ModuleCompatibilityCheck(&none, modules_.c_str()));
}

} // namespace
