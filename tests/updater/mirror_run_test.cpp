// The full mirror run against Debian's nginx on loopback, over packages made
// by mknup: what fills the mirror, what ends the run before the mirror is
// touched, the times it stores, and the user agent it announces.
#include "updater/mirror_run.h"

#include "platform/profile.h"
#include "updater/mirror_notice.h"
#include "updater/update_profile.h"
#include "updater/updater_engine_ops.h"
#include "updater/updater_hooks.h"
#include "updater/updater_result.h"
#include "updater/updater_run.h"

#include "nup_test_roots.h"
#include "updater_peer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string FixtureBytes(const std::string& name)
{
    std::ifstream in(std::string(UPD_FIXTURES) + "/packages/" + name + ".nup", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The engine's side of the user agent, as a test sets it.
std::string gCoreText;
// The code CoreText returns. Any value but 0 stands for a failed query.
uint32_t gCoreResult = 0;
// Fills in the text even when it reports a failure, so the failed-query case shows that the caller
// goes by the result and not by what is in the buffer.
uint32_t CoreText(char* text, uint32_t size)
{
    snprintf(text, size, "%s", gCoreText.c_str());
    return gCoreResult;
}

// One user agent case. When version is null the table is still installed if table is set, but it
// then has neither a version nor a query function.
struct AgentCase
{
    const char* label;
    bool table;
    const char* version;
    std::string core;
    uint32_t coreResult;
    std::string expected;
    size_t whole = 0; // the uncut text's length, when it is cut
};

// GoogleTest finds this by the parameter's type and shows the label for a failing case instead of
// the object's raw bytes.
void PrintTo(const AgentCase& c, std::ostream* os)
{
    *os << c.label;
}

// Must stay above kAgentCases: both are built at program start in the order they are defined, and
// the table copies this text.
const std::string kHead = "Update Full Mirror (Macintosh; A; 32bit; BPC ";

// In the cut case the head has 45 characters and the version 7, so 459 of the q's fit into 511 and
// the closing bracket is lost. The uncut length is 45 + 7 + 511 + 1 = 564, because the core's own
// text is already limited to 511 of its 600 characters.
const AgentCase kAgentCases[] = {
    {"no engine table", false, nullptr, "", 0, kHead + ")"},
    {"the engine's texts", true, "6.5.432", "; X 1", 0, kHead + "6.5.432; X 1)"},
    {"a failed query adds nothing", true, "6.5.432", "; X 1", 7015, kHead + "6.5.432)"},
    {"a table without its entries", true, nullptr, "", 0, kHead + ")"},
    {"cut at 511", true, "6.5.432", std::string(600, 'q'), 0,
     kHead + "6.5.432" + std::string(511 - kHead.size() - 7, 'q'), kHead.size() + 7 + 511 + 1},
};

// Saves and restores the global table pointer. Each case points it at a local variable, which is
// gone once the test body returns.
class MirrorAgent : public ::testing::TestWithParam<AgentCase>
{
protected:
    void SetUp() override { saved_ = UpdaterEngineOps; }
    void TearDown() override { UpdaterEngineOps = saved_; }
    const UpdaterEngineOpsTable* saved_ = nullptr;
};

TEST_P(MirrorAgent, NamesPlatformEngineVersionAndTheCoresText)
{
    const AgentCase& c = GetParam();
    UpdaterEngineOpsTable table{};
    table.interfaceVersionText = c.version;
    table.coreQueryText = c.version != nullptr ? CoreText : nullptr;
    UpdaterEngineOps = c.table ? &table : nullptr;
    gCoreText = c.core;
    gCoreResult = c.coreResult;

    UpdUserAgentRecord record;
    // A pattern instead of zeros, so a write outside the text field shows, and the text has to
    // bring its own terminator.
    memset(&record, 'z', sizeof record);
    // There is no host callback here, so a filled-in text can only come from the wrapper itself.
    MirrorCallbackRecord host = {nullptr, nullptr};
    EXPECT_EQ(MirrorCallbackWrapper(kUpdEventUserAgent, &record, &host), 0u);
    EXPECT_EQ(std::string(record.userAgent), c.expected);
    EXPECT_EQ(record.mirror, 'z') << "only the text is written";

    uint32_t size = 0;
    // A null buffer asks for the size. The answer counts the terminator and the uncut text, so the
    // cut case reports 565.
    EXPECT_EQ(MirrorUserAgent(nullptr, &size, &host), kUpdOk);
    EXPECT_EQ(size, (c.whole != 0 ? c.whole : c.expected.size()) + 1);
    // Eight bytes hold seven characters and the terminator. The call reports the buffer as too
    // small but still leaves a usable, terminated beginning.
    char small[8];
    size = sizeof small;
    EXPECT_EQ(MirrorUserAgent(small, &size, &host), kUpdBufferTooSmall);
    EXPECT_EQ(std::string(small), "Update ");
    EXPECT_EQ(MirrorUserAgent(nullptr, nullptr, &host), kUpdInvalidArgument);
}

INSTANTIATE_TEST_SUITE_P(Cases, MirrorAgent, ::testing::ValuesIn(kAgentCases));

// The host's view of a run. Record pointers are kept only for comparing, as what they point to may
// be gone after the callback returns.
struct Heard
{
    std::vector<uint32_t> events;
    std::vector<void*> records;
    uint32_t answer = 0; // 0 lets every connection and download through
};

uint32_t HostCallback(uint32_t event, void* record, void* argument)
{
    auto* heard = static_cast<Heard*>(argument);
    heard->events.push_back(event);
    heard->records.push_back(record);
    return heard->answer;
}

TEST(MirrorWrapper, OtherEventsReachTheHostWithItsArgument)
{
    Heard heard;
    // Any value other than 0 would do. It shows that the host's answer is handed back unchanged.
    heard.answer = 77;
    MirrorCallbackRecord host = {&heard, HostCallback};
    uint32_t value = 5;
    EXPECT_EQ(MirrorCallbackWrapper(kUpdEventStage, &value, &host), 77u);
    EXPECT_EQ(MirrorCallbackWrapper(kUpdEventDownloadSize, nullptr, &host), 77u);
    UpdUserAgentRecord agent{};
    EXPECT_EQ(MirrorCallbackWrapper(kUpdEventUserAgent, &agent, &host), 0u);
    EXPECT_EQ(heard.events, (std::vector<uint32_t>{kUpdEventStage, kUpdEventDownloadSize}))
        << "the user agent is the wrapper's own";
    // The same addresses must arrive, including the null one, so the wrapper passes records on
    // without copying or replacing them.
    EXPECT_EQ(heard.records, (std::vector<void*>{&value, nullptr}));

    // Without a host function the answer is 0, which means "go on", and a user agent request
    // without a record is accepted too.
    MirrorCallbackRecord none = {&heard, nullptr};
    EXPECT_EQ(MirrorCallbackWrapper(kUpdEventDownloadSize, nullptr, &none), 0u);
    EXPECT_EQ(MirrorCallbackWrapper(kUpdEventUserAgent, nullptr, &none), 0u);
}

// A fixed clock, so the tests can look for the exact stored time 1700000000.
int64_t FixedNow()
{
    return 1700000000;
}

uint32_t gMirrorNotices = 0;
// Returns 0 to each request without filling in the record. A hash request is therefore accepted,
// and the catalogue gets the hash as it was handed over.
uint32_t MirrorListen(uint32_t kind, void*, void*)
{
    if (kind == kMirrorEventNotice)
        ++gMirrorNotices;
    return 0;
}

// Has no file entry and ends inside the section, so that Catalogue can add the file line to it.
const char kLoaderSection[] = "[LOADER0]\r\ncategory=engine\r\ntype=loader\r\nversionid=7\r\nbuild=10\r\n"
                              "level=0\r\nbase=0\r\nfilename=qm000_32.dat\r\n";

// Serves a small update folder and points the profile at it as a custom server. The mirror folder
// lies in the test directory, and the host and mirror callbacks are separate, so stages and
// notices can be told apart.
struct MirrorRun : UpdPeerTest
{
    // The code 444 makes nginx close the connection without any reply, which gives the tests a
    // transfer that breaks off.
    std::string Locations() override { return "    location /drop/ { return 444; }\n"; }
    void SetUp() override
    {
        UpdPeerTest::SetUp();
        ASSERT_EQ(Roots().count("root"), 1u) << "the fixtures were not made";
        g_trusted = "root";
        NupTrustedKeyHook = TrustTestRoot;
        UpdaterTimeHook = FixedNow;
        gMirrorNotices = 0;
        Serve("upd/mirror_loader0_b10.nup", FixtureBytes("mirror_loader0_b10"));
        Serve("upd/compat.dat", "compatibility list");
        memset(&settings, 0, sizeof settings);
        settings.enabled = 1;
        settings.callback = MirrorListen;
        snprintf(settings.directory, sizeof settings.directory, "%s", Path("mirror").c_str());
        profile.mirrorSettings = &settings;
        profile.callback = HostCallback;
        profile.callbackArgument = &heard;
        snprintf(profile.server, sizeof profile.server, "%s", Url("upd/").c_str());
    }
    // Both hooks are global, so they are cleared to keep later tests on the real key and clock.
    void TearDown() override
    {
        NupTrustedKeyHook = nullptr;
        UpdaterTimeHook = nullptr;
        UpdPeerTest::TearDown();
    }
    // The file line has to follow the loader section directly. Anything in extra must start with a
    // section header of its own, or its keys would fall into LOADER0.
    void Catalogue(const std::string& extra)
    {
        Serve("upd/update.ver", std::string(kLoaderSection) + "file=" + packageUrl + "\r\n" + extra);
    }
    // Gives an empty string for a missing file, section or key alike, so an empty result only says
    // that the value is not there.
    std::string MirrorValue(const char* section, const char* key) const
    {
        char value[256] = "";
        ProfileGetString(section, key, "", value, sizeof value, Path("mirror/update.ver").c_str());
        return value;
    }
    // The folder may not exist when a run stopped early, and iterating over it would then throw.
    // The names come in no particular order.
    std::vector<std::string> MirrorPackages() const
    {
        std::vector<std::string> names;
        if (!fs::is_directory(Path("mirror")))
            return names;
        for (const auto& entry : fs::directory_iterator(Path("mirror")))
            if (entry.path().extension() == ".nup")
                names.push_back(entry.path().filename().string());
        return names;
    }

    // Relative by default, so it is looked up next to the catalogue. A test may put a full URL
    // here, but must do so before calling Catalogue.
    std::string packageUrl = "mirror_loader0_b10.nup";
    MirrorSettings settings;
    Heard heard;
};

TEST_F(MirrorRun, FillsTheMirrorAndLeavesNoWorkingFolder)
{
    Catalogue("[COMPATLIST]\r\nfile=compat.dat\r\n");
    EXPECT_EQ(UpdaterMirrorDownload(&profile), kUpdOk);

    std::vector<std::string> packages = MirrorPackages();
    // Stops the test here on a failure, because the following lines use the first element.
    ASSERT_EQ(packages.size(), 1u);
    EXPECT_EQ(Read("mirror/" + packages[0]), FixtureBytes("mirror_loader0_b10"));
    // The mirror chooses the file name itself, so the test reads it from the folder and expects
    // the catalogue to agree.
    EXPECT_EQ(MirrorValue("LOADER0", "file"), packages[0]);
    EXPECT_EQ(MirrorValue("LOADER0", "build"), "10");
    // MirrorListen accepted the request without touching the record: 20 zero bytes, written as 40
    // digits.
    EXPECT_EQ(MirrorValue("UP_HASH", "hash"), std::string(40, '0'));
    EXPECT_EQ(MirrorValue("COMPATLIST", "file"), "mod_compat.mod");
    EXPECT_EQ(Read("mirror/mod_compat.mod"), "compatibility list") << "the file the catalogue names is there";
    EXPECT_FALSE(Exists("mirror/download"));
    EXPECT_EQ(gMirrorNotices, 1u) << "only: the mirror held no package";

    std::string stored = Read("data/data.txt");
    EXPECT_NE(stored.find("LastUpdateAttempt=1700000000"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("LastUpdate="), std::string::npos) << "a mirror installs nothing: " << stored;
    std::string log = Read("access.log");
    EXPECT_NE(log.find(kHead), std::string::npos) << "the mirror's user agent: " << log;
    EXPECT_EQ(profile.callback, HostCallback) << "the caller's profile is not changed";
    EXPECT_FALSE(heard.events.empty()) << "the stages reach the host";
}

TEST_F(MirrorRun, FlagsAndTheCompatibilityList)
{
    struct Case
    {
        const char* label;
        std::string extra;
        bool listed;
    };
    for (const Case& c : std::vector<Case>{{"named", "[COMPATLIST]\r\nfile=compat.dat\r\n", true},
                                           {"none", "", false},
                                           {"missing on the server", "[COMPATLIST]\r\nfile=gone.dat\r\n", false}}) {
        SCOPED_TRACE(c.label);
        fs::remove_all(Path("mirror"));
        Catalogue(c.extra);
        // The data folder lies inside the mirror folder, so removing the mirror at the start of
        // each round also removes the state of the previous run.
        UpdaterContext* run = UpdaterCreate(Path("mirror/download").c_str(), "", "", "", 1);
        ASSERT_NE(run, nullptr);
        uint32_t flags = 0;
        uint32_t result = UpdaterMirrorRun(run, &profile, &flags);
        // A missing compatibility list makes the result a failure, yet the flags are the same and
        // the package is mirrored. Only the list and its catalogue section stay out.
        EXPECT_EQ(result, c.extra.find("gone") != std::string::npos ? kUpdNotFound : kUpdOk);
        EXPECT_EQ(flags, uint32_t{kUpdResultDownloadAttempted | kUpdResultCatalogueFetched});
        EXPECT_EQ(run->compatListPath[0] != 0, c.listed) << run->compatListPath;
        EXPECT_EQ(Exists("mirror/mod_compat.mod"), c.listed);
        EXPECT_EQ(MirrorValue("COMPATLIST", "file"), c.listed ? "mod_compat.mod" : "");
        EXPECT_EQ(MirrorPackages().size(), 1u);
        EXPECT_FALSE(Exists("mirror/download/updfiles")) << "the packages folder goes after the run";
        EXPECT_EQ(run->stage, 0u);
        UpdaterDestroy(run);
        // The next round writes a new catalogue to the same path, and a cached copy would give
        // back this round's values.
        IniCacheClear();
    }
}

TEST_F(MirrorRun, AnUpdateRunThatFillsTheMirrorBringsItsCompatibilityListToo)
{
    Catalogue("[COMPATLIST]\r\nfile=compat.dat\r\n");
    // The run counts its fetch process-wide, which makes later tests' empty
    // server a custom one.
    uint32_t fetches = catalogueFetches;
    // The result is not looked at, because only the mirror's contents matter here.
    UpdaterRun(context, &profile, nullptr);
    catalogueFetches = fetches;
    EXPECT_EQ(MirrorPackages().size(), 1u);
    EXPECT_EQ(MirrorValue("COMPATLIST", "file"), "mod_compat.mod");
    EXPECT_EQ(Read("mirror/mod_compat.mod"), "compatibility list");
}

TEST_F(MirrorRun, FailingDownloadsStopBeforeTheMirrorIsTouched)
{
    Write("mirror/update.ver", "[OLD]\r\n");
    // The catalogue itself loads normally and only the package transfer breaks off, so the run
    // gets as far as the downloads before it fails.
    packageUrl = Url("drop/mirror_loader0_b10.nup");
    Catalogue("[COMPATLIST]\r\nfile=compat.dat\r\n");
    EXPECT_EQ(UpdaterMirrorDownload(&profile), kUpdConnectionEnded);
    EXPECT_EQ(Read("mirror/update.ver"), "[OLD]\r\n");
    EXPECT_TRUE(MirrorPackages().empty());
    EXPECT_FALSE(Exists("mirror/mod_compat.mod"));
    EXPECT_FALSE(Exists("mirror/download"));
    // The attempt is stored for a failed run as well, so the time tells when the last try was, not
    // the last success.
    EXPECT_NE(Read("data/data.txt").find("LastUpdateAttempt=1700000000"), std::string::npos);
}

TEST_F(MirrorRun, APackageLeftOutIsNotReportedAsSuccess)
{
    std::string tampered = FixtureBytes("mirror_loader0_b10");
    // Flipping one bit in the last byte keeps the length, so the transfer looks complete and only
    // the package check can notice the change.
    tampered.back() = static_cast<char>(tampered.back() ^ 1);
    Serve("upd/tampered.nup", tampered);
    struct Case
    {
        const char* label;
        std::string file;
        std::string extra;
        MirrorCallback callback;
        uint32_t result; // kAnyFailure: not 0, whichever code
    };
    // A marker for the table only, standing for "any code but success". It is never compared with
    // a result directly.
    constexpr uint32_t kAnyFailure = ~0u;
    // The module's package is not served, so its download fails while LOADER0 from the same
    // catalogue still arrives.
    const std::string kMissing = "[EXTRA0]\r\ncategory=engine\r\ntype=extra\r\nversionid=7\r\nbuild=5\r\n"
                                 "level=0\r\nbase=0\r\nfilename=qm009_32.dat\r\nfile=missing.nup\r\n";
    const std::string kCompat = "[COMPATLIST]\r\nfile=compat.dat\r\n";
    // The first two cases differ only in the callback. When someone hears the notice the run
    // counts as successful, and without a listener the failure has to appear in the result.
    const std::vector<Case> cases = {
        {"a failed check, heard as a notice", "tampered.nup", "", MirrorListen, kUpdOk},
        {"a failed check, no one to hear it", "tampered.nup", "", nullptr, kUpdSignatureFailed},
        {"a missing package, no list", "mirror_loader0_b10.nup", kMissing, MirrorListen, kAnyFailure},
        {"a missing package, the list arrives", "mirror_loader0_b10.nup", kMissing + kCompat, MirrorListen,
         kAnyFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(Path("mirror"));
        IniCacheClear();
        packageUrl = c.file;
        Catalogue(c.extra);
        settings.callback = c.callback;
        gMirrorNotices = 0;
        // The result is checked together with the mirror's contents below, since a run that
        // reports a failure may still have mirrored the good package.
        uint32_t result = UpdaterMirrorDownload(&profile);
        if (c.result == kAnyFailure) {
            EXPECT_NE(result, kUpdOk);
        } else {
            EXPECT_EQ(result, c.result);
        }
        bool good = c.file != "tampered.nup";
        EXPECT_EQ(MirrorPackages().size(), good ? 1u : 0u) << "only what passed its check is mirrored";
        EXPECT_EQ(MirrorValue("LOADER0", "build"), good ? "10" : "");
        EXPECT_EQ(MirrorValue("EXTRA0", "build"), "");
        EXPECT_EQ(MirrorValue("UP_HASH", "hash"), c.callback != nullptr ? std::string(40, '0') : "")
            << "without a callback no one answers for the hash";
        // The counter is raised by the callback, so it says nothing when there is none.
        if (c.callback != nullptr) {
            EXPECT_EQ(gMirrorNotices, 2u) << "the empty mirror and the package left out";
        }
        // The run may need a callback of its own while it works, but the caller's structure must
        // come back as it was.
        EXPECT_EQ(settings.callback, c.callback) << "the caller's settings are not changed";
    }
}

TEST_F(MirrorRun, WithoutMirrorSettingsNothingIsMade)
{
    profile.mirrorSettings = nullptr;
    EXPECT_EQ(UpdaterMirrorDownload(&profile), kUpdNoMirrorSettings);
    EXPECT_TRUE(heard.events.empty());
    EXPECT_EQ(Requests("upd/update.ver"), 0);
    EXPECT_EQ(UpdaterMirrorDownload(nullptr), kUpdNoProfile);

    // Without a mirror folder there is no data folder to make or remove.
    settings.directory[0] = 0;
    profile.mirrorSettings = &settings;
    EXPECT_EQ(UpdaterMirrorDownload(&profile), kUpdNoContext);
    EXPECT_FALSE(fs::exists("download"));
    EXPECT_EQ(Requests("upd/update.ver"), 0);

    EXPECT_EQ(UpdaterMirrorRun(nullptr, &profile, nullptr), kUpdNoContext);
    EXPECT_EQ(UpdaterMirrorRun(context, nullptr, nullptr), kUpdNoProfile);
    // Any stage but none means that a run is in progress. The refused call must leave the stage
    // alone, since it belongs to the other run.
    context->stage = kUpdStageDownloading;
    EXPECT_EQ(UpdaterMirrorRun(context, &profile, nullptr), kUpdRunInProgress);
    EXPECT_EQ(context->stage, uint32_t{kUpdStageDownloading});
    // Put back by hand, because the refused call did not reset it.
    context->stage = kUpdStageNone;
}

} // namespace
