/*
 * Tests how update lists are compared with what is installed, how reverse packages are chosen,
 * which of several folder pairs has the newest engine, and how the host's answers steer list
 * building and downloads. The first groups fill the lists by hand and look at the flags left on
 * the records. The later ones work on real folders with a fake loader, signed packages or a small
 * catalogue, and answer events through callbacks. Records start out as offered by default, so a
 * cleared flag is a decision of the code under test.
 */
#include "updater/package_manager.h"

#include "nup_test_roots.h"
#include "support/fake_loader.h"
#include "updater/list_records.h"
#include "updater/test_dir.h"
#include "updater/update_profile.h"
#include "updater/updater_context.h"
#include "updater/updater_events.h"
#include "updater/updater_result.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A record of the category, offered unless said otherwise.
_COMPONENT_INFO Record(const char* name, const char* type, uint32_t category, uint64_t version,
                       int32_t level = 0, int32_t base = 0, uint32_t flags = kCompOffered)
{
    // Rec takes its arguments in another order: level before version, and category last.
    return Rec(name, type, level, version, base, flags, category);
}

// Zeroed first, so `state` is 0 and an up-to-date mark found later was set by the comparison.
_INSTALLED_COMPONENT_INFO Item(const char* name, uint32_t kind, uint64_t version)
{
    _INSTALLED_COMPONENT_INFO item;
    memset(&item, 0, sizeof item);
    snprintf(item.name, sizeof item.name, "%s", name);
    item.kind = kind;
    item.version = version;
    return item;
}

// Both bits together mean that a package is offered and also chosen; the tests mask with this to
// ignore other flags.
constexpr uint32_t kPicked = kCompOffered | kCompSelected;

struct CompareCase
{
    const char* label;
    uint64_t installed;
    uint64_t server;
    uint64_t maxForPcu;
    uint32_t flags; // the update record's flags afterwards, of kPicked
    bool upToDate;  // the installed product record
};

// GoogleTest finds this by its name and argument types and prints the label for a failed case
// instead of the raw bytes of the struct.
void PrintTo(const CompareCase& c, std::ostream* os)
{
    *os << c.label;
}

// A maximum of 0 sets no limit. Otherwise the installed version must not exceed it: 0x10002
// installed passes a maximum of 0x10002 and is updated, but with 0x10001 the newer package is
// dropped and the product counts as up to date. Server versions equal to or below the installed
// one are dropped as well.
const CompareCase kCompareCases[] = {
    {"equal version", 0x10002, 0x10002, 0, 0, true},
    {"newer", 0x10002, 0x10003, 0, kPicked, false},
    {"newer within the maximum", 0x10002, 0x10003, 0x10002, kPicked, false},
    {"newer but the installed version above the maximum", 0x10002, 0x10003, 0x10001, 0, true},
    {"older", 0x10002, 0x10001, 0, 0, true},
};

class CompareComponents : public ::testing::TestWithParam<CompareCase>
{
};

TEST_P(CompareComponents, AComponentIsSelectedOnlyWhenNewerAndAllowed)
{
    const CompareCase& c = GetParam();
    CPackageManager manager;
    manager.installed.Add(Item("product", kInstKindProduct, c.installed));
    CUpdateList update;
    update.Add(Record("product", "product", kCategoryComponent, c.server));
    update[0].maxVersionForPcu = c.maxForPcu;
    manager.CompareInstalled(&update);
    // The record went in with kCompOffered set, so an expected 0 means that the comparison
    // withdrew the offer and did not merely leave it unselected.
    EXPECT_EQ(update[0].flags & kPicked, c.flags);
    EXPECT_EQ((manager.installed[0].state & kInstUpToDate) != 0, c.upToDate);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompareComponents, ::testing::ValuesIn(kCompareCases));

TEST(CompareInstalled, ModulesAtTheirChainsEndAndProductsWithoutNamesakeAreUpToDate)
{
    CPackageManager manager;
    // The loader is at 12, where its chain 10 -> 12 ends, so both of its packages lose their
    // offer. The engine at 11 lies below the end of the same kind of chain, so its last package
    // stays offered and the module is not marked up to date.
    manager.installed.Add(Item("loader", kInstKindEngineModule, 12));
    manager.installed.Add(Item("engine", kInstKindEngineModule, 11));
    // No package in the list carries this product's name, so there is nothing newer and it counts
    // as up to date.
    manager.installed.Add(Item("product", kInstKindProduct, 5));
    CUpdateList update;
    update.Add(Record("loader0", "loader", kCategoryEngine, 10));
    update.Add(Record("loader1", "loader", kCategoryEngine, 12, 1, 10));
    update.Add(Record("engine0", "engine", kCategoryEngine, 10));
    update.Add(Record("engine1", "engine", kCategoryEngine, 12, 1, 10));
    update.Add(Record("nameless", "", kCategoryComponent, 0));
    manager.CompareInstalled(&update);
    EXPECT_NE(manager.installed[0].state & kInstUpToDate, 0u);
    EXPECT_EQ(update[0].flags & kPicked, 0u);
    EXPECT_EQ(update[1].flags & kPicked, 0u);
    EXPECT_EQ(manager.installed[1].state & kInstUpToDate, 0u);
    EXPECT_EQ(update[3].flags & kCompOffered, kCompOffered);
    EXPECT_EQ(update[4].flags & kCompOffered, 0u) << "a component of version 0";
    EXPECT_NE(manager.installed[2].state & kInstUpToDate, 0u);
}

// One situation for a reverse package of version 9 that is built on base 20. The other fields say
// what stands in its way: an ordinary package, a different base on disk, or a local copy.
struct ReverseCase
{
    const char* label;
    uint32_t ordinaryFlags; // LOADER0 of the update list; 0: none
    uint64_t installedBase; // build of the plain loader module file
    int64_t localVersion;   // REVERSE_LOADER0 on disk; -1: none
    bool reverseSelected;
    bool localSuperseded;
};

void PrintTo(const ReverseCase& c, std::ostream* os)
{
    *os << c.label;
}

// Base 20 matches the package and 21 does not. A local copy of version 5 is older than 9, so it is
// superseded and the package is taken; a copy of version 9 is just as new, so the package stays
// unselected.
const ReverseCase kReverseCases[] = {
    {"the ordinary package offered wins", kCompOffered, 20, -1, false, false},
    {"the ordinary package needed by the mirror wins", kCompMirrorNeeded, 20, -1, false, false},
    {"taken without a local copy", 0, 20, -1, true, false},
    {"an older local copy is superseded", 0, 20, 5, true, true},
    {"a local copy as new keeps it unselected", 0, 20, 9, false, false},
    {"the base is not installed", 0, 21, -1, false, false},
};

class SelectReverse : public ::testing::TestWithParam<ReverseCase>
{
};

TEST_P(SelectReverse, AReversePackageNeedsItsBaseAndNoOrdinaryPackage)
{
    const ReverseCase& c = GetParam();
    CPackageManager manager;
    // The installed version, 30, is not the base of the reverse package. The base is compared with
    // the build of the plain module file added next.
    manager.installed.Add(Item("LOADER", kInstKindEngineModule, 30));
    manager.moduleFiles.Add(
        Record("loader", "loader", kCategoryEngine, c.installedBase, 0, 0, kCompPlainModule));
    CUpdateList update;
    if (c.ordinaryFlags != 0)
        update.Add(Record("LOADER0", "loader", kCategoryEngine, 30, 0, 0, c.ordinaryFlags));
    CReverseList reverse;
    // Starts without flags, so both bits of kPicked must come from SelectReverse.
    reverse.Add(Record("REVERSE_LOADER0", "loader", kCategoryEngine, 9, 1, 20, 0));
    CLocalList local;
    // A version of -1 leaves the local list empty; any other becomes a local copy of the same
    // name, level and base.
    if (c.localVersion >= 0)
        local.Add(Record("REVERSE_LOADER0", "loader", kCategoryEngine, static_cast<uint64_t>(c.localVersion),
                         1, 20, kCompLocal));
    manager.SelectReverse(&update, &reverse, &local);
    EXPECT_EQ((reverse[0].flags & kPicked) == kPicked, c.reverseSelected);
    if (c.localVersion >= 0) {
        EXPECT_EQ((local[0].flags & kCompSuperseded) != 0, c.localSuperseded);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectReverse, ::testing::ValuesIn(kReverseCases));

// Builds pairs of a module folder and a media folder, which is what CNupCollection chooses
// between. The fake loader is shared by all pairs of a test, so ids and rejections set on it apply
// to each of them.
class NupCollection : public UpdTestDir
{
protected:
    // A module folder and a media folder with "UpdFiles" (in the given case).
    NupFolderPair Pair(const std::string& tag, uint32_t moduleBuild, const std::string& packagesFolder)
    {
        NupFolderPair pair{};
        std::string modules = Path(tag + "/modules/");
        std::string media = Path(tag + "/media/");
        std::filesystem::create_directories(modules);
        std::filesystem::create_directories(media + packagesFolder);
        // Written even when no engine is wanted, because module files can be read only through a
        // loader from the same folder.
        FakeLoader::WriteModule(modules + "qm000_32.dat", {"loader", "1.0", 1, 0, ""});
        // A build of 0 stands for a pair without an engine module. Otherwise the version text is
        // made from the build, so 40 gives "9.40".
        if (moduleBuild != 0)
            FakeLoader::WriteModule(modules + "qm002_32.dat",
                                    {"ENGINE", "9." + std::to_string(moduleBuild), moduleBuild, 0, "x"});
        snprintf(pair.moduleDir, sizeof pair.moduleDir, "%s", modules.c_str());
        snprintf(pair.nupDir, sizeof pair.nupDir, "%s", media.c_str());
        return pair;
    }
    FakeLoader loader_;
};

TEST_F(NupCollection, EqualEnginesReportTheFirstPairAndNoEngineReportsNothing)
{
    // The first two pairs tie at 40 and the third is older; the first must win the tie. The second
    // also spells its packages folder in lower case.
    std::vector<NupFolderPair> pairs = {Pair("a", 40, "UpdFiles"), Pair("b", 40, "updfiles"),
                                        Pair("c", 30, "UpdFiles")};
    CNupCollection collection(pairs.data(), static_cast<uint32_t>(pairs.size()));
    NewestEngineReport report{};
    collection.FindNewestEngine(&report);
    EXPECT_EQ(report.build, 40);
    EXPECT_STREQ(report.path, pairs[0].moduleDir);
    EXPECT_STREQ(report.version, "9.40");
    EXPECT_EQ(report.usesModuleFiles, 1u);

    NupFolderPair none = Pair("d", 0, "UpdFiles");
    CNupCollection empty(&none, 1);
    empty.FindNewestEngine(&report);
    // The report still holds 40 from the call before, so -1 shows that it is overwritten when no
    // engine is found.
    EXPECT_EQ(report.build, -1);
}

TEST_F(NupCollection, ANewerPairWinsAndFailingModuleFilesAreNotUsed)
{
    std::vector<NupFolderPair> pairs = {Pair("a", 40, "UpdFiles"), Pair("b", 50, "UpdFiles")};
    // The rejection below covers module 3 in both folders, but only the pair with "mod_comp.dat"
    // is put to the check. The first pair has no such file and still wins with 40, although the
    // second has build 50.
    FakeLoader::WriteModule(std::string(pairs[1].moduleDir) + "mod_comp.dat", {"comp", "1", 1, 0, ""});
    loader_.SetModuleId("ENGINE", 0, 3);
    loader_.Reject(3);
    CNupCollection collection(pairs.data(), static_cast<uint32_t>(pairs.size()));
    NewestEngineReport report{};
    collection.FindNewestEngine(&report);
    EXPECT_EQ(report.build, 40) << "the second pair's module files fail the check and it has no packages";
    EXPECT_STREQ(report.path, pairs[0].moduleDir);
}

// A pair whose media hold the engine chain 100 -> 101 as signed packages.
TEST_F(NupCollection, PackagesWinOnlyWhenStrictlyNewerOrTheModuleFilesFail)
{
    g_trusted = "root";
    NupTrustedKeyHook = TrustTestRoot;
    // The packages always end at build 101. Module files at 40 lose, at 101 they win the tie, and
    // at 150 they are newer. At 200 they would win too, but they fail the check, so the report
    // falls back to the packages.
    const struct
    {
        const char* what;
        uint32_t moduleBuild;
        bool failCheck;
        int32_t build;
        bool moduleFilesWin;
    } cases[] = {
        {"packages newer", 40, false, 101, false},
        {"equal builds keep the module files", 101, false, 101, true},
        {"module files newer", 150, false, 150, true},
        {"newer module files that fail the check", 200, true, 101, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The build also names the folder, which keeps the files of the rows apart.
        std::string tag = std::to_string(c.moduleBuild);
        NupFolderPair pair = Pair(tag, c.moduleBuild, "UpdFiles");
        for (const char* name : {"local_engine0", "local_engine1"})
            std::filesystem::copy_file(std::string(UPD_FIXTURES) + "/packages/" + name + ".nup",
                                       std::string(pair.nupDir) + "UpdFiles/" + name + ".nup");
        if (c.failCheck) {
            FakeLoader::WriteModule(std::string(pair.moduleDir) + "mod_comp.dat", {"comp", "1", 1, 0, ""});
            loader_.SetModuleId("ENGINE", 0, 3);
            // Never undone, and the fake serves all rows; the row that needs it is the last of the
            // table.
            loader_.Reject(3);
        }
        CNupCollection collection(&pair, 1);
        NewestEngineReport report{};
        collection.FindNewestEngine(&report);
        EXPECT_EQ(report.build, c.build);
        // The path names the folder the engine would come from: the module folder when its files
        // win, the media folder when the packages do.
        EXPECT_STREQ(report.path, c.moduleFilesWin ? pair.moduleDir : pair.nupDir);
        EXPECT_EQ(report.usesModuleFiles, c.moduleFilesWin ? 1u : 0u);
        if (c.moduleFilesWin) {
            EXPECT_EQ(std::string(report.version), "9." + tag);
        }
    }
    // Puts the global hook back, so that later tests do not trust the test root.
    NupTrustedKeyHook = nullptr;
}

} // namespace

namespace {

// The host of a BuildLists run: the group list of event 19, and scripted
// answers to the component questions (34, 36, 35); what it was asked.
struct PolicyHost
{
    uint32_t mode = 0;    // event 34
    uint32_t policy = 0;  // event 36
    uint32_t upgrade = 0; // event 35
    std::vector<uint32_t> asked;
};

// `argument` is the PolicyHost that the test stored in the profile, so each case gets its own
// answers without any globals.
uint32_t PolicyCallback(uint32_t event, void* record, void* argument)
{
    auto* host = static_cast<PolicyHost*>(argument);
    host->asked.push_back(event);
    switch (event) {
    case kUpdEventGroupList:
        // The catalogue places both of its packages in group "g", so this answer allows them. The
        // buffer is filled as 512 characters, ending zero included.
        snprintf(static_cast<char*>(record), 512, "g");
        return 0;
    case kUpdEventComponentMode:
        return host->mode;
    case kUpdEventComponentPolicy:
        return host->policy;
    case kUpdEventComponentUpgrade:
        return host->upgrade;
    default:
        return 0;
    }
}

// The loader's build 10 is newer than the build 1 that the fixture installs. The component's name
// fits the family "uqs" and language 1033 set in the profile.
const char* const kRunCatalogue =
    "[LOADER0]\r\ncategory=engine\r\ntype=loader\r\nbuild=10\r\nlevel=0\r\nfile=l0.nup\r\n"
    "group=g\r\nplatform=x86\r\n"
    "[uqs_UNIX_1033]\r\ncategory=component\r\nversion=2.0.0.0\r\nfile=p.nup\r\n"
    "group=g\r\n";

struct PolicyCase
{
    const char* label;
    bool callback;
    PolicyHost host;
    uint8_t result;
    bool componentSelected;
};

void PrintTo(const PolicyCase& c, std::ostream* os)
{
    *os << c.label;
}

// The host's numbers are mode, policy and upgrade, in that order. Mode 3 leaves out the component
// bit. With mode 0 the upgrade answer decides: 1 selects the component under policy 0 as well as
// policy 1, and 0 refuses it. The loader's bit is set in every row that has a host.
const PolicyCase kPolicyCases[] = {
    {"no host: components stay unselected", false, {}, 0, false},
    {"the host takes components itself", true, {3, 0, 0, {}}, kPmModulesToUpdate, false},
    {"offered and accepted", true, {0, 0, 1, {}}, kPmModulesToUpdate | kPmComponentsToUpdate, true},
    {"offered and refused", true, {0, 0, 0, {}}, kPmModulesToUpdate, false},
    {"not offered", true, {0, 1, 1, {}}, kPmModulesToUpdate | kPmComponentsToUpdate, true},
};

// UpdTestDir is already a test fixture, so the parameter is mixed in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class BuildLists : public UpdTestDir, public ::testing::WithParamInterface<PolicyCase>
{
protected:
    void SetUp() override
    {
        UpdTestDir::SetUp();
        context_ = UpdaterCreate(Path("data").c_str(), Path("modules").c_str(), "1.2.3.4", "code", 0);
        ASSERT_NE(context_, nullptr);
        std::filesystem::create_directories(Path("modules"));
        FakeLoader::WriteModule(Path("modules/qm000_32.dat"), {"loader", "1.0", 1, 0, ""});
        // BuildLists takes its packages from this catalogue in the data folder, so it must be in
        // place before the call.
        Write("data/updfiles/upd.ver", kRunCatalogue);
        memset(&profile_, 0, sizeof profile_);
        snprintf(profile_.productFamily, sizeof profile_.productFamily, "uqs");
        profile_.language = 1033;
        profile_.componentOverride = 1;
        // The context keeps a pointer to the fixture's member, which lives until after TearDown
        // has destroyed the context.
        context_->profile = &profile_;
        context_->lastAttempt = kUpdNone;
    }
    void TearDown() override
    {
        UpdaterDestroy(context_);
        UpdTestDir::TearDown();
    }
    FakeLoader loader_;
    UpdaterContext* context_ = nullptr;
    UpdateProfile profile_;
};

TEST_P(BuildLists, TheComponentQuestionsDecideTheComponentBit)
{
    // A copy, because the callback writes to `asked` and GetParam returns a const reference.
    PolicyCase c = GetParam();
    if (c.callback) {
        profile_.callback = PolicyCallback;
        profile_.callbackArgument = &c.host;
    }
    CPackageManager* manager = context_->packageManager;
    ASSERT_EQ(manager->BuildLists(context_, false), 0u);
    EXPECT_EQ(manager->result, c.callback ? c.result : 0) << "without a host no group allows the loader";
    const CUpdateList& update = context_->lists->update;
    // Without a host the component need not be in the list at all, so the index is used only in
    // rows with a callback, after a check that it is not negative.
    int32_t component = FindByName(&update, "uqs_UNIX_1033", true, 0);
    if (c.callback) {
        ASSERT_GE(component, 0);
        EXPECT_EQ((update[component].flags & kCompSelected) != 0, c.componentSelected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BuildLists, ::testing::ValuesIn(kPolicyCases));

} // namespace

namespace {

// Event 20's answer, and what the host was told (event 2's total).
uint32_t gAllowLarge = 0;
uint32_t gAnnouncedTotal = 0;
// Ignores its third argument and works through the two globals instead. It notes the announced
// total, answers the size question with `gAllowLarge`, and gives 0 to everything else.
uint32_t SizeHost(uint32_t event, void* record, void*)
{
    if (event == kUpdEventTotal)
        gAnnouncedTotal = static_cast<UpdTotalRecord*>(record)->b;
    return event == kUpdEventDownloadSize ? gAllowLarge : 0;
}

class DownloadStep : public UpdTestDir
{
};

TEST_F(DownloadStep, ARefusedTotalAboveTheSizeLimitDownloadsNothing)
{
    UpdaterContext* context = UpdaterCreate(Path("data").c_str(), Path("modules").c_str(), "", "", 0);
    ASSERT_NE(context, nullptr);
    UpdateProfile profile{};
    // The limit is 1 KiB, or 1,024 bytes, and the package counts 4,096, so the host is asked and
    // its answer of 0 refuses the download.
    profile.sizeLimitEnabled = 1;
    profile.sizeLimitKiB = 1;
    profile.callback = SizeHost;
    context->profile = &profile;
    _COMPONENT_INFO package = Record("LOADER0", "loader", kCategoryEngine, 10);
    package.size = 4096;
    // The address is on the local machine, so the test would not reach out to a network even if
    // the refusal were ignored.
    snprintf(package.file, sizeof package.file, "http://127.0.0.1:9/upd/l0.nup");
    context->lists->update.Add(package);
    gAllowLarge = 0;
    EXPECT_EQ(DownloadUpdates(context, false), kUpdCancelled);
    // The total is announced although the download is then refused.
    EXPECT_EQ(gAnnouncedTotal, 4096u);
    EXPECT_FALSE(Exists("data/updfiles")) << "nothing was fetched";
    EXPECT_EQ(DownloadUpdates(nullptr, false), kUpdInvalidArgument);
    // The profile is a local of this test and not the context's property, so the pointer is taken
    // out before the context is destroyed.
    context->profile = nullptr;
    UpdaterDestroy(context);
}

} // namespace
