/*
 * Drives CMirror and the free functions around it with fixture packages laid out under a test
 * directory. The usual path is Load to read the mirror folder, MarkNeeded to compare it with the
 * lists on offer, packages placed by hand where a download would leave them, and Finish to move
 * them in and write update.ver. Load comes first because it also sets the temporary folder paths.
 * Results are read back from the catalogue, the folder contents and the events recorded by the
 * settings' callback. The last tests check the directory copy helper alone.
 */
#include "updater/mirror.h"
#include "updater/mirror_components.h"
#include "updater/mirror_notice.h"
#include "updater/package_mark.h"
#include "updater/update_profile.h"
#include "updater/updater_context.h"
#include "updater/updater_result.h"

#include "platform/profile.h"
#include "updater/test_dir.h"
#include "updater/nup_test_roots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

std::string Fixture(const std::string& name)
{
    return std::string(UPD_FIXTURES) + "/packages/" + name + ".nup";
}

// What the mirror settings' callback was told: (event, notice code or 0).
struct Heard
{
    std::vector<std::pair<uint32_t, uint32_t>> events;
    std::vector<std::string> deferredNames;
};

// What record points to depends on the kind: a 32-bit code for a notice, a C string for a deferred
// component. For other kinds it is not read and 0 is stored as the code. The returned 0 and the
// untouched record are what DeferredComponentsStayInTheirFolder relies on for its UP_HASH value.
uint32_t Listen(uint32_t kind, void* record, void* argument)
{
    auto* heard = static_cast<Heard*>(argument);
    uint32_t code = kind == kMirrorEventNotice ? *static_cast<uint32_t*>(record) : 0;
    heard->events.emplace_back(kind, code);
    if (kind == kMirrorEventComponentDeferred)
        heard->deferredNames.emplace_back(static_cast<const char*>(record));
    return 0;
}

// The build goes into versionNumber and base is the build it sits on, so Module("LOADER1", 1, 11,
// 10) is build 11 at level 1 on top of build 10. Names and types must fit the record's arrays, as
// strcpy copies them whole.
_COMPONENT_INFO Module(const char* name, int32_t level, uint32_t build, int32_t base, const char* type = "loader")
{
    _COMPONENT_INFO r{};
    strcpy(r.name, name);
    strcpy(r.type, type);
    r.category = kCategoryEngine;
    r.level = level;
    r.base = base;
    r.versionNumber = build;
    return r;
}

_COMPONENT_INFO Component(const char* name, uint64_t version)
{
    _COMPONENT_INFO r{};
    strcpy(r.name, name);
    r.category = kCategoryComponent;
    r.level = -1;
    r.base = -1;
    r.versionNumber = version;
    return r;
}

// SetSize has to run first so that each index exists; an empty vector leaves an empty list. A
// failed ASSERT_TRUE returns from this helper only, and the calling test carries on.
void Fill(ComponentList& list, const std::vector<_COMPONENT_INFO>& records)
{
    ASSERT_TRUE(list.SetSize(static_cast<long>(records.size())));
    for (size_t i = 0; i < records.size(); ++i)
        list[static_cast<long>(i)] = records[i];
}

// Masking keeps a comparison to the flag under test, whatever else the records carry. The result
// follows list order, with 0 where the flag is not set.
std::vector<uint32_t> FlagsOf(const ComponentList& list, uint32_t mask)
{
    std::vector<uint32_t> out;
    for (long i = 0; i < list.GetSize(); ++i)
        out.push_back(list[i].flags & mask);
    return out;
}

// The members are tied together by raw pointers: profile_ points at the settings, and the settings
// point at heard_ for the callback. A test can therefore change settings_ at any time and the next
// call made through profile_ sees it.
class Mirror : public UpdTestDir
{
protected:
    void SetUp() override
    {
        UpdTestDir::SetUp();
        ASSERT_EQ(Roots().count("root"), 1u) << "the fixtures were not made";
        // The hook is a global, so TearDown has to put it back to nullptr or later tests in the
        // same process would keep using it.
        NupTrustedKeyHook = TrustTestRoot;
        g_trusted = "root";
        settings_ = std::make_unique<MirrorSettings>();
        // Whatever a test does not set stays zero: no flags, an empty component list and an empty
        // directory until it is filled in below.
        memset(settings_.get(), 0, sizeof *settings_);
        settings_->enabled = 1;
        settings_->callback = Listen;
        settings_->callbackArgument = &heard_;
        strcpy(settings_->directory, Path("mirror").c_str());
        // MirrorFiles iterates this folder, and directory_iterator throws when the folder is
        // missing.
        std::filesystem::create_directories(Path("mirror"));
        memset(&profile_, 0, sizeof profile_);
        profile_.mirrorSettings = settings_.get();
    }
    void TearDown() override
    {
        NupTrustedKeyHook = nullptr;
        // The cache is shared by the whole process as well, so it is emptied before the test
        // directory is torn down and the next test writes its own update.ver.
        IniCacheClear();
        UpdTestDir::TearDown();
    }
    // Creates the parent folders itself, which is how the temporary folders come to exist in many
    // tests. copy_file throws when the target is already there, so one name can be placed only
    // once unless the file was removed or moved in between.
    void Place(const std::string& fixture, const std::string& name)
    {
        std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
        std::filesystem::copy_file(Fixture(fixture), Path(name));
    }
    // Directory order is unspecified, so the names are sorted before they are joined. With single
    // spaces between them, n files give n - 1 spaces; ComponentListingAndCompletion counts on
    // that. An empty folder gives an empty string.
    std::string MirrorFiles()
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(Path("mirror")))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        std::string out;
        for (const std::string& n : names)
            out += (out.empty() ? "" : " ") + n;
        return out;
    }
    // The empty default makes a missing section, key or file read as "", which is how tests check
    // that something is not named in the catalogue.
    std::string Catalogue(const char* section, const char* key)
    {
        char value[256];
        ProfileGetString(section, key, "", value, sizeof value, Path("mirror/update.ver").c_str());
        return value;
    }

    Heard heard_;
    std::unique_ptr<MirrorSettings> settings_;
    UpdateProfile profile_;
    CMirror mirror_;
};

TEST_F(Mirror, LoadKeepsTheNewestOfNamesakes)
{
    // The newer build is given the higher file name but is placed first, and the bad package comes
    // last, so the result does not hang on one tidy order.
    Place("mirror_loader0_b20", "mirror/qal0002.nup");
    Place("mirror_loader0_b10", "mirror/qal0001.nup");
    Place("mirror_loader1_b21", "mirror/qal0003.nup");
    Place("bad_crc", "mirror/qal0004.nup");
    // Four files give three records, because the package with the bad checksum is not counted.
    ASSERT_EQ(mirror_.Load(settings_.get(), Path("data/updfiles").c_str()), 3);
    EXPECT_STREQ(mirror_.tempFolder, (Path("data/updfiles/tempMirror") + "/").c_str());
    EXPECT_STREQ(mirror_.tempComponentFolder, (Path("data/updfiles/tempMirrorPCU") + "/").c_str());
    for (long i = 0; i < mirror_.list.GetSize(); ++i) {
        const _COMPONENT_INFO& r = mirror_.list[i];
        // Only the build 10 package has a newer namesake here. Build 21 belongs to LOADER1 and so
        // does not compete with build 20 of LOADER0.
        bool old = r.versionNumber == 10;
        EXPECT_EQ((r.flags & kCompSuperseded) != 0, old) << r.file;
        EXPECT_EQ(r.flags & (kCompLocal | kCompVersioned), kCompLocal | kCompVersioned);
    }
    mirror_.RemoveSuperseded();
    // qal0001.nup went as the superseded build, and the uncounted qal0004.nup is gone by now too.
    // Neither leads to an event.
    EXPECT_EQ(MirrorFiles(), "qal0002.nup qal0003.nup");
    EXPECT_TRUE(heard_.events.empty());

    // Equal versions: the later record stays.
    Fill(mirror_.list, {Module("A", 0, 5, 0), Module("a", 0, 5, 0), Module("B", 0, 9, 0), Module("B", 0, 3, 0)});
    // Names are compared without regard to case, so A and a are a pair and the second one stays.
    // In the B pair the first record stays although it is not the later one, because 9 is above 3.
    mirror_.KeepNewestByName();
    EXPECT_EQ(FlagsOf(mirror_.list, kCompSuperseded),
              (std::vector<uint32_t>{kCompSuperseded, 0, 0, kCompSuperseded}));
}

TEST_F(Mirror, LoadWithoutPackagesOrSettings)
{
    // -1 means that there is no mirror to work with, either for lack of settings or because it is
    // disabled, and the callback hears nothing. An enabled mirror with no packages gives 0 instead
    // and does send a notice.
    EXPECT_EQ(mirror_.Load(nullptr, nullptr), -1);
    settings_->enabled = 0;
    EXPECT_EQ(mirror_.Load(settings_.get(), nullptr), -1);
    EXPECT_TRUE(heard_.events.empty());
    settings_->enabled = 1;
    EXPECT_EQ(mirror_.Load(settings_.get(), nullptr), 0);
    EXPECT_EQ(heard_.events, (std::vector<std::pair<uint32_t, uint32_t>>{{kMirrorEventNotice, kUpdMirrorEmpty}}));
    // Without a packages directory there is nothing to build the temporary path from, so it stays
    // empty.
    EXPECT_STREQ(mirror_.tempFolder, "");
}

TEST_F(Mirror, MarksWhatTheMirrorNeeds)
{
    // held is what the mirror has, a the update list and b the continuous list. The last three
    // vectors give the expected flag for each record in the same order, 0 meaning unmarked.
    struct Case
    {
        const char* what;
        std::vector<_COMPONENT_INFO> held, a, b;
        uint32_t flags; // of the settings
        std::vector<uint32_t> heldSuperseded, aNeeded, bNeeded;
    };
    const _COMPONENT_INFO l0 = Module("LOADER0", 0, 10, 0), l1 = Module("LOADER1", 1, 11, 10);
    // Same name, level and base as l1 but build 12 instead of 11, so the two can only be told
    // apart by build.
    const _COMPONENT_INFO l1other = Module("LOADER1", 1, 12, 10);
    const _COMPONENT_INFO agent1 = Component("AGENT_X", 0x0001000000000000ull),
                          agent2 = Component("AGENT_X", 0x0002000000000000ull),
                          tool = Component("TOOL_X", 1);
    // High words compare signed: a negative one is older.
    const _COMPONENT_INFO agentNegative = Component("AGENT_X", 0xFFFF000000000000ull);
    // Continuous modules carry level -1 and have their own list. This one is build 12 on base 11,
    // and the held one below is that build 11 under another name.
    _COMPONENT_INFO continuous = Module("CONTINUOUS_LOADER_1", -1, 12, 11);
    _COMPONENT_INFO continuousHeld = Module("CONTINUOUS_LOADER_0", -1, 11, 10);
    _COMPONENT_INFO continuousSame = continuous;
    const uint32_t N = kCompMirrorNeeded, S = kCompSuperseded;
    // In "other follow-up" LOADER1 build 11 is held and 12 offered, so the held one is superseded
    // and the offered one needed, while LOADER0 is equal on both sides and left alone. "mirror
    // ahead" swaps the two and marks nothing. A newer component is needed without superseding the
    // held one, unlike a module. For the negative case the held high word 0xFFFF0000 is -65536
    // when signed and the offered 0x00010000 is 65536, so the offer wins; an unsigned comparison
    // would leave it unmarked.
    std::vector<Case> cases = {
        {"module missing", {}, {l0, l1}, {}, 0, {}, {N, N}, {}},
        {"same chain", {l0, l1}, {l0, l1}, {}, 0, {0, 0}, {0, 0}, {}},
        {"longer chain", {l0}, {l0, l1}, {}, 0, {0}, {0, N}, {}},
        {"other follow-up", {l0, l1}, {l0, l1other}, {}, 0, {0, S}, {0, N}, {}},
        {"mirror ahead", {l0, l1other}, {l0, l1}, {}, 0, {0, 0}, {0, 0}, {}},
        {"component newer", {agent1}, {agent2}, {}, 0, {0}, {N}, {}},
        {"component held", {agent2}, {agent1}, {}, 0, {0}, {0}, {}},
        {"component held newer high word", {agentNegative}, {agent1}, {}, 0, {0}, {N}, {}},
        {"component not asked for", {}, {tool}, {}, 0, {}, {0}, {}},
        {"every component", {}, {tool}, {}, kUpdMirrorAllComponents, {}, {N}, {}},
        {"continuous missing", {continuousHeld}, {}, {continuous}, 0, {S}, {}, {N}},
        {"continuous held", {continuousSame}, {}, {continuous}, 0, {0}, {}, {0}},
    };
    // A comma-separated list matched without regard to case: agent_x covers AGENT_X. TOOL_X is not
    // in it, so that one is needed only in the row that sets kUpdMirrorAllComponents.
    strcpy(settings_->components, "agent_x,OTHER");
    for (Case& c : cases) {
        settings_->flags = c.flags;
        CUpdateList a;
        CContinuousList b;
        // mirror_ is shared by the rows, but Fill resizes its list and overwrites whole records,
        // flags included, so no mark carries over from the row before.
        Fill(mirror_.list, c.held);
        Fill(a, c.a);
        Fill(b, c.b);
        EXPECT_EQ(mirror_.MarkNeeded(&profile_, &a, &b), kUpdOk);
        EXPECT_EQ(FlagsOf(mirror_.list, S), c.heldSuperseded) << c.what;
        EXPECT_EQ(FlagsOf(a, N), c.aNeeded) << c.what;
        EXPECT_EQ(FlagsOf(b, N), c.bNeeded) << c.what;
    }
}

TEST_F(Mirror, ComponentAlreadyWaitingIsNotFetchedAgain)
{
    // The mirror is empty, hence 0 records, but the call is still needed: it sets
    // tempComponentFolder, where the waiting package is put next.
    ASSERT_EQ(mirror_.Load(settings_.get(), Path("data/updfiles").c_str()), 0);
    Place("mirror_agent_v2", "data/updfiles/tempMirrorPCU/qal1111.nup");
    strcpy(settings_->components, "AGENT_WINNT32_1033");
    CUpdateList a;
    Fill(a, {Component("AGENT_WINNT32_1033", 0x0002000000000000ull),
             Component("AGENT_WINNT32_1033", 0x0003000000000000ull)});
    // Version 2 already waits in the folder, so the request for 2 stays unmarked and only the one
    // for 3 is needed. A null continuous list is accepted.
    mirror_.MarkNeeded(&profile_, &a, nullptr);
    EXPECT_EQ(FlagsOf(a, kCompMirrorNeeded), (std::vector<uint32_t>{0, kCompMirrorNeeded}));
}

// Adds an updater context, which Finish needs for its packages directory and compatibility list
// path. Its modules and data folders lie in the same test directory as the mirror.
class MirrorFinish : public Mirror
{
protected:
    void SetUp() override
    {
        Mirror::SetUp();
        context_ = UpdaterCreate(Path("data").c_str(), Path("modules").c_str(), "", "", 1);
        ASSERT_NE(context_, nullptr);
        // The context only points at the fixture's own profile_, so a change to profile_ or
        // settings_ is seen through it.
        context_->profile = &profile_;
    }
    void TearDown() override
    {
        // The context goes first, while the test directory it was created over still exists.
        UpdaterDestroy(context_);
        Mirror::TearDown();
    }
    // Puts a package in the folder of waiting components with its mark file beside it, named after
    // the package plus ".inf". With set false the package still awaits agreement. The package is
    // placed first because Place makes the folder that the mark is written to.
    void Agreed(const std::string& fixture, const std::string& name, bool set)
    {
        std::string package = "data/updfiles/tempMirrorPCU/" + name;
        Place(fixture, package);
        ASSERT_EQ(PackageMarkWrite((Path(package) + ".inf").c_str(), name.c_str(), set), kUpdOk);
    }
    UpdaterContext* context_ = nullptr;
};

TEST_F(MirrorFinish, MovesCheckedPackagesInAndRewritesTheCatalogue)
{
    Place("mirror_loader0_b10", "mirror/qal0001.nup");
    ASSERT_EQ(mirror_.Load(settings_.get(), context_->packagesDirectory), 1);
    Place("mirror_loader0_b20", "data/updfiles/tempMirror/qalAAAA.nup");
    Place("mirror_loader1_b21", "data/updfiles/tempMirror/qalBBBB.nup");
    // Takes the same way in as the two good packages, to show that one failure is reported and
    // dropped without stopping the others.
    Place("bad_signature", "data/updfiles/tempMirror/qalCCCC.nup");
    Agreed("mirror_agent_v2", "qalDDDD.nup", true);
    Agreed("mirror_agent_v3", "qalEEEE.nup", false);
    Write("mirror/mod_compat.mod", "compatibility list");
    // The list has to be known to the run and also lie in the mirror before the catalogue names
    // it; the next test takes these two conditions apart.
    strcpy(context_->compatListPath, Path("modules/mod_comp.dat").c_str());

    ASSERT_EQ(mirror_.Finish(context_), kUpdOk);
    // The order matters as well: the module folder is dealt with before the waiting components,
    // and the hash event closes the run. Accepted packages cause no event.
    EXPECT_EQ(heard_.events, (std::vector<std::pair<uint32_t, uint32_t>>{
                                 {kMirrorEventNotice, kUpdSignatureFailed},
                                 {kMirrorEventAwaitingAgreement, 0},
                                 {kMirrorEventNotice, kUpdMirrorAwaitsAgreement},
                                 {kMirrorEventUpHash, 0}}));
    // The loader record took the newer package; the failing one is gone.
    EXPECT_EQ(Catalogue("LOADER0", "build"), "20");
    // LOADER1 arrived as build 21 sitting on 20, so its base matches the LOADER0 build that
    // arrived with it.
    EXPECT_EQ(Catalogue("LOADER1", "base"), "20");
    EXPECT_EQ(Catalogue("AGENT_WINNT32_1033", "version"), "2.0.0.0");
    EXPECT_EQ(Catalogue("AGENT_WINNT32_1033", "display_name"), "Fixture Agent");
    EXPECT_EQ(Catalogue("COMPATLIST", "file"), "mod_compat.mod");
    EXPECT_EQ(Catalogue("PCUVER", "file"), "update.ver");
    // File names are taken from the catalogue rather than assumed, because a package may get
    // another name on its way into the mirror.
    for (const char* section : {"LOADER0", "LOADER1", "AGENT_WINNT32_1033"}) {
        std::string file = Catalogue(section, "file");
        EXPECT_TRUE(Exists("mirror/" + file)) << section << " " << file;
        struct stat st;
        ASSERT_EQ(stat(Path("mirror/" + file).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
    }
    struct stat st;
    ASSERT_EQ(stat(Path("mirror/update.ver").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_FALSE(Exists("data/updfiles/tempMirror/qalAAAA.nup"));
    EXPECT_FALSE(Exists("data/updfiles/tempMirror/qalCCCC.nup"));
    EXPECT_FALSE(Exists("data/updfiles/tempMirrorPCU/qalDDDD.nup"));
    EXPECT_FALSE(Exists("data/updfiles/tempMirrorPCU/qalDDDD.nup.inf"));
    // The component without agreement keeps both its package and its mark, so it can still be
    // agreed to and completed later.
    EXPECT_TRUE(Exists("data/updfiles/tempMirrorPCU/qalEEEE.nup"));
    EXPECT_TRUE(Exists("data/updfiles/tempMirrorPCU/qalEEEE.nup.inf"));
    // The old build's file goes with the superseded records of the next load.
    EXPECT_EQ(mirror_.Load(settings_.get(), nullptr), 4);
    // The four records are builds 10 and 20 of LOADER0, LOADER1 and the agent. Finish left the
    // build 10 file in place and only stopped naming it.
    mirror_.RemoveSuperseded();
    EXPECT_FALSE(Exists("mirror/qal0001.nup"));
}

TEST_F(MirrorFinish, TheCatalogueNamesOnlyACompatibilityListTheMirrorHolds)
{
    struct Case
    {
        const char* what;
        const char* list; // the run's compatibility list ("" none)
        bool held;        // the mirror holds "mod_compat.mod"
        bool named;
    };
    const Case cases[] = {
        {"the run's list, not in the mirror", "modules/mod_comp.dat", false, false},
        {"the run's list in the mirror", "modules/mod_comp.dat", true, true},
        {"the mirror run's own list", "mirror/mod_compat.mod", true, true},
        {"an old list in the mirror, none this run", "", true, false},
    };
    Place("mirror_loader0_b10", "mirror/qal0001.nup");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One mirror serves all rows, so the list of the previous row has to go first. remove does
        // not throw when the file is not there.
        std::filesystem::remove(Path("mirror/mod_compat.mod"));
        if (c.held)
            Write("mirror/mod_compat.mod", "list");
        strcpy(context_->compatListPath, c.list[0] != 0 ? Path(c.list).c_str() : "");
        // Stays 1 on each pass: neither the compatibility list nor the update.ver written by an
        // earlier pass counts as a package.
        ASSERT_EQ(mirror_.Load(settings_.get(), context_->packagesDirectory), 1);
        ASSERT_EQ(mirror_.Finish(context_), kUpdOk);
        // The last row follows two that did name the list, so it also shows that an old COMPATLIST
        // entry does not survive the rewrite.
        EXPECT_EQ(Catalogue("COMPATLIST", "file"), c.named ? "mod_compat.mod" : "");
    }
}

TEST_F(MirrorFinish, AHeldModuleStaysUntilItsReplacementArrives)
{
    Place("mirror_loader0_b10", "mirror/qal0001.nup");
    // The second pass works on the mirror the first one left behind. Load giving 1 again confirms
    // that the failed download cost nothing.
    for (bool arrived : {false, true}) {
        SCOPED_TRACE(arrived ? "arrived" : "download failed");
        ASSERT_EQ(mirror_.Load(settings_.get(), context_->packagesDirectory), 1);
        CUpdateList a;
        Fill(a, {Module("LOADER0", 0, 20, 0)});
        mirror_.MarkNeeded(&profile_, &a, nullptr);
        // Makes sure that the mark is really set, as otherwise the failed pass would prove nothing
        // about Finish.
        ASSERT_NE(mirror_.list[0].flags & kCompSuperseded, 0u);
        if (arrived)
            Place("mirror_loader0_b20", "data/updfiles/tempMirror/qalAAAA.nup");
        ASSERT_EQ(mirror_.Finish(context_), kUpdOk);
        // Without a replacement Finish must have withdrawn the mark, or this call would delete the
        // only copy of LOADER0 and leave the catalogue pointing at a missing file.
        mirror_.RemoveSuperseded();
        EXPECT_EQ(Catalogue("LOADER0", "build"), arrived ? "20" : "10");
        EXPECT_EQ(Exists("mirror/qal0001.nup"), !arrived);
        EXPECT_TRUE(Exists("mirror/" + Catalogue("LOADER0", "file")));
    }
}

TEST_F(MirrorFinish, AnUpdatedComponentIsDescribedByItsNewPackageAlone)
{
    Place("mirror_agent_v2", "mirror/qal0001.nup");
    ASSERT_EQ(mirror_.Load(settings_.get(), context_->packagesDirectory), 1);
    Agreed("mirror_agent_v3", "qalEEEE.nup", true);
    ASSERT_EQ(mirror_.Finish(context_), kUpdOk);
    EXPECT_EQ(Catalogue("AGENT_WINNT32_1033", "version"), "3.0.0.0");
    // A key besides the version is checked so that a section mixing values of the old and new
    // package would show up.
    EXPECT_EQ(Catalogue("AGENT_WINNT32_1033", "MaxVersionForPCU"), "3.9.0.0");
    // The bytes are compared because the name alone does not tell which of the two packages the
    // catalogue points to.
    std::ifstream held(Path("mirror/" + Catalogue("AGENT_WINNT32_1033", "file")), std::ios::binary),
        fresh(Fixture("mirror_agent_v3"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(held), {}),
              std::string(std::istreambuf_iterator<char>(fresh), {}));
}

TEST_F(MirrorFinish, APercentInTheMirrorDirectoryIsTakenAsItself)
{
    // If the path were used as a printf format, %% would shrink to a single % and the files would
    // land in "mir%ror"; the last check makes sure that no such folder appears.
    const std::string directory = Path("mir%%ror");
    std::filesystem::create_directories(directory);
    strcpy(settings_->directory, directory.c_str());
    ASSERT_EQ(mirror_.Load(settings_.get(), context_->packagesDirectory), 0);
    Place("mirror_loader0_b20", "data/updfiles/tempMirror/qalAAAA.nup");
    ASSERT_EQ(mirror_.Finish(context_), kUpdOk);
    char file[256] = "";
    // Read directly, since Catalogue is tied to the folder named "mirror".
    ProfileGetString("LOADER0", "file", "", file, sizeof file, (directory + "/update.ver").c_str());
    EXPECT_STRNE(file, "qalAAAA.nup");
    EXPECT_TRUE(std::filesystem::exists(directory + "/" + file)) << file;

    // A taken name in the destination gets a fresh one there too.
    Agreed("mirror_agent_v2", "qalDDDD.nup", true);
    Place("mirror_agent_v3", "mir%%ror/qalDDDD.nup");
    EXPECT_EQ(MoveAgreedComponents(Path("data/updfiles/tempMirrorPCU").c_str(), directory.c_str()), 1);
    // The four entries are the LOADER0 package, update.ver, the qalDDDD.nup placed beforehand and
    // the moved component under its fresh name. An overwrite would leave three.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory), {}), 4);
    EXPECT_FALSE(std::filesystem::exists(Path("mir%ror")));
}

TEST_F(MirrorFinish, DeferredComponentsStayInTheirFolder)
{
    settings_->flags = kUpdMirrorComponentsDeferred;
    ASSERT_EQ(mirror_.Load(settings_.get(), context_->packagesDirectory), 0);
    // Load has just reported the empty mirror, and that notice would spoil the comparison below.
    heard_.events.clear();
    Place("mirror_loader0_b20", "data/updfiles/tempMirror/qalAAAA.nup");
    Agreed("mirror_agent_v2", "qalDDDD.nup", true);
    Agreed("mirror_agent_v3", "qalEEEE.nup", false);

    ASSERT_EQ(mirror_.Finish(context_), kUpdOk);
    // Deferral leaves out the awaiting-agreement event that the undeferred run sends, but the
    // notice stays.
    EXPECT_EQ(heard_.events,
              (std::vector<std::pair<uint32_t, uint32_t>>{{kMirrorEventNotice, kUpdMirrorAwaitsAgreement},
                                                          {kMirrorEventUpHash, 0}}));
    EXPECT_EQ(Catalogue("LOADER0", "build"), "20");
    // The host's answer 0 with a zeroed record: the hash of twenty zero bytes.
    EXPECT_EQ(Catalogue("UP_HASH", "hash"), std::string(40, '0'));
    EXPECT_EQ(Catalogue("AGENT_WINNT32_1033", "version"), "");
    EXPECT_EQ(Catalogue("PCUVER", "file"), "");
    EXPECT_EQ(Catalogue("COMPATLIST", "file"), "");
    // Agreement alone does not move the component while the deferral flag is set; its mark stays
    // too.
    EXPECT_TRUE(Exists("data/updfiles/tempMirrorPCU/qalDDDD.nup"));
    EXPECT_TRUE(Exists("data/updfiles/tempMirrorPCU/qalDDDD.nup.inf"));
}

TEST_F(MirrorFinish, ComponentListingAndCompletion)
{
    Agreed("mirror_agent_v2", "qalDDDD.nup", true);
    Agreed("mirror_agent_v3", "qalEEEE.nup", false);
    std::string base = Path("data");

    uint32_t size = 0;
    // A null buffer asks for the size only and succeeds.
    EXPECT_EQ(MirrorComponentList(base.c_str(), nullptr, &size), kUpdOk);
    // With a head of 12 bytes and entries of 1160 bytes, two packages need 12 + 2 * 1160 = 2332
    // bytes.
    const uint32_t needed = sizeof(MirrorComponentListHead) + 2 * sizeof(MirrorComponentEntry);
    EXPECT_EQ(size, needed);
    // The four extra bytes act as a fence: out[needed] must still be 0xEE after a successful call,
    // and out[0] after one that was refused.
    std::vector<uint8_t> out(needed + 4, 0xEE);
    size = 0;
    EXPECT_EQ(MirrorComponentList(base.c_str(), out.data(), &size), kUpdBufferTooSmall);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(out[0], 0xEE);
    // size was set to the needed value by the refused call, so it can be passed on as it is.
    EXPECT_EQ(MirrorComponentList(base.c_str(), out.data(), &size), kUpdOk);
    EXPECT_EQ(out[needed], 0xEE);
    MirrorComponentListHead head;
    memcpy(&head, out.data(), sizeof head);
    EXPECT_EQ(head.headerSize, 12u);
    EXPECT_EQ(head.count, 2u);
    EXPECT_EQ(head.firstOffset, 12u);
    int marked = 0;
    for (uint32_t i = 0; i < 2; ++i) {
        MirrorComponentEntry e;
        memcpy(&e, out.data() + 12 + i * sizeof e, sizeof e);
        EXPECT_EQ(e.size, 1160u);
        EXPECT_STREQ(e.displayName, "Fixture Agent");
        // The entries may come in either order, so the expected mark is worked out from the file
        // name and the total is checked afterwards.
        EXPECT_EQ(e.markSet, std::string(e.file).find("qalDDDD") != std::string::npos ? 1 : 0) << e.file;
        marked += e.markSet;
    }
    EXPECT_EQ(marked, 1);
    EXPECT_EQ(MirrorComponentList(nullptr, nullptr, &size), kUpdInvalidArgument);
    EXPECT_EQ(MirrorComponentList(base.c_str(), nullptr, nullptr), kUpdInvalidArgument);

    char names[64];
    size = 5;
    EXPECT_EQ(MirrorComponentNames(base.c_str(), names, &size), kUpdListBufferTooSmall);
    // "Fixture Agent" has 13 characters and a closing zero, so two names take 2 * 14 = 28 bytes.
    // This function has its own code for a short buffer.
    EXPECT_EQ(size, 28u);
    EXPECT_EQ(MirrorComponentNames(base.c_str(), nullptr, &size), kUpdOk);
    EXPECT_EQ(MirrorComponentNames(base.c_str(), names, &size), kUpdOk);
    // The explicit length is needed on both sides, as a string built without it would end at the
    // first zero.
    EXPECT_EQ(std::string(names, 28), std::string("Fixture Agent\0Fixture Agent\0", 28));
    EXPECT_EQ(MirrorComponentNames(base.c_str(), names, nullptr), kUpdNoSizePointer);

    EXPECT_FALSE(AllComponentsAgreed(Path("data/updfiles/tempMirrorPCU").c_str()));
    // The agreed component moves in and is catalogued although the other still waits; the result
    // only tells that something is left.
    EXPECT_EQ(MirrorCompleteComponents(&profile_, base.c_str()), kUpdMirrorAwaitsAgreement);
    EXPECT_EQ(MirrorFiles(), "qalDDDD.nup update.ver");
    EXPECT_EQ(Catalogue("AGENT_WINNT32_1033", "version"), "2.0.0.0");
    EXPECT_EQ(Catalogue("PCUVER", "file"), "update.ver");
    EXPECT_TRUE(Exists("data/updfiles/tempMirrorPCU/qalEEEE.nup"));

    // Agreeing to the other one completes the folder.
    std::string waiting = Path("data/updfiles/tempMirrorPCU/qalEEEE.nup");
    EXPECT_EQ(MirrorComponentAgree((waiting + ".inf").c_str()), kUpdOk);
    EXPECT_TRUE(AllComponentsAgreed(Path("data/updfiles/tempMirrorPCU").c_str()));
    // Under the name of a package the mirror already holds: that one stays.
    std::filesystem::remove(waiting);
    std::filesystem::remove(waiting + ".inf");
    Agreed("mirror_agent_v3", "qalDDDD.nup", true);
    heard_.events.clear();
    EXPECT_EQ(MirrorCompleteComponents(&profile_, base.c_str()), kUpdOk);
    EXPECT_TRUE(heard_.events.empty());
    EXPECT_FALSE(Exists("data/updfiles/tempMirrorPCU"));
    std::string files = MirrorFiles();
    // Two spaces mean three files: the old qalDDDD.nup, the new package under another name and
    // update.ver.
    EXPECT_EQ(std::count(files.begin(), files.end(), ' '), 2) << files;
    std::ifstream held(Path("mirror/qalDDDD.nup"), std::ios::binary), first(Fixture("mirror_agent_v2"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(held), {}),
              std::string(std::istreambuf_iterator<char>(first), {}));
    // Both agent packages now lie in the mirror, and the catalogue describes the newer one.
    EXPECT_EQ(Catalogue("AGENT_WINNT32_1033", "version"), "3.0.0.0");

    // Settings without a directory move nothing (not into the working directory).
    Agreed("mirror_agent_v2", "qalFFFF.nup", true);
    settings_->directory[0] = 0;
    EXPECT_EQ(MirrorCompleteComponents(&profile_, base.c_str()), kUpdStagingFailed);
    EXPECT_TRUE(Exists("data/updfiles/tempMirrorPCU/qalFFFF.nup"));
    // A relative path on purpose: with an empty directory a joined path could end up in the
    // working directory.
    EXPECT_FALSE(std::filesystem::exists("qalFFFF.nup"));

    EXPECT_EQ(MirrorCompleteComponents(nullptr, base.c_str()), kUpdNoProfile);
    profile_.mirrorSettings = nullptr;
    EXPECT_EQ(MirrorCompleteComponents(&profile_, base.c_str()), kUpdNoMirrorSettings);
    EXPECT_EQ(MirrorComponentAgree(""), kUpdInvalidArgument);
    EXPECT_EQ(MirrorComponentAgree(Path("none.inf").c_str()), kUpdWriteFailed);
}

// An empty class gives these tests a suite of their own on the plain test directory, without the
// mirror's settings and keys.
class MirrorCopyDirectory : public UpdTestDir
{
};

void Seen(const char* name, void* argument)
{
    static_cast<std::vector<std::string>*>(argument)->emplace_back(name);
}

TEST_F(MirrorCopyDirectory, CopiesOrMovesTheMatchingFilesOnly)
{
    Write("from/a.nup", "A");
    Write("from/b.nup", "B");
    Write("from/c.txt", "C");
    // A folder whose name matches the pattern, to show that only regular files are taken.
    std::filesystem::create_directories(Path("from/d.nup"));
    std::vector<std::string> seen;
    ASSERT_TRUE(CopyDirectoryFiles(Path("from").c_str(), Path("to/deep").c_str(), "*.nup", Seen, &seen, false));
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"a.nup", "b.nup"}));
    EXPECT_EQ(Read("to/deep/a.nup"), "A");
    EXPECT_EQ(Read("to/deep/b.nup"), "B");
    EXPECT_FALSE(Exists("to/deep/c.txt"));
    EXPECT_FALSE(Exists("to/deep/d.nup"));
    EXPECT_TRUE(Exists("from/a.nup"));

    // Moving replaces what the destination held and empties the source.
    Write("to/deep/a.nup", "old");
    // A null pattern takes all files, so c.txt goes along this time, while the folder d.nup still
    // stays behind.
    ASSERT_TRUE(CopyDirectoryFiles(Path("from").c_str(), Path("to/deep").c_str(), nullptr, nullptr, nullptr, true));
    EXPECT_EQ(Read("to/deep/a.nup"), "A");
    EXPECT_EQ(Read("to/deep/c.txt"), "C");
    EXPECT_FALSE(Exists("from/a.nup"));
    EXPECT_FALSE(Exists("from/c.txt"));
    EXPECT_TRUE(Exists("from/d.nup"));
    // Nothing left to match is no failure.
    EXPECT_TRUE(CopyDirectoryFiles(Path("from").c_str(), Path("to/deep").c_str(), "*.nup", nullptr, nullptr, true));
}

TEST_F(MirrorCopyDirectory, FailsWhenTheDestinationCannotBeMadeOrACopyFails)
{
    Write("from/a.nup", "A");
    Write("file", "not a folder");
    // "file" is a regular file, so no folder can be made beneath it. The source must be untouched,
    // as nothing was copied.
    EXPECT_FALSE(CopyDirectoryFiles(Path("from").c_str(), Path("file/to").c_str(), "*.nup", nullptr, nullptr, true));
    EXPECT_TRUE(Exists("from/a.nup"));
    // A folder in the way of the copy: the source stays although move is set.
    std::filesystem::create_directories(Path("to/a.nup"));
    EXPECT_FALSE(CopyDirectoryFiles(Path("from").c_str(), Path("to").c_str(), "*.nup", nullptr, nullptr, true));
    EXPECT_EQ(Read("from/a.nup"), "A");
    EXPECT_FALSE(CopyDirectoryFiles(nullptr, Path("to").c_str(), "*.nup", nullptr, nullptr, false));
    EXPECT_FALSE(CopyDirectoryFiles(Path("from").c_str(), nullptr, "*.nup", nullptr, nullptr, false));
}

} // namespace
