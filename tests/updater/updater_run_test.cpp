/*
 * Drives the updater from a temporary directory and checks both the returned code and what is left
 * on disk. Runs fetch their catalogue from an nginx on loopback, while installations take packages
 * from a folder and load modules through the fake loader. The hooks for time, random numbers and
 * the trusted key are globals, so a fixture that sets one in SetUp clears it again in TearDown.
 * Refused or failed calls are checked for side effects too: values planted beforehand must
 * survive, and files must not appear.
 */
#include "updater/updater_run.h"

#include "nup_test_roots.h"
#include "platform/profile.h"
#include "support/fake_loader.h"
#include "support/nginx_peer.h"
#include "support/script_server.h"
#include "test_dir.h"
#include "updater/module_installer.h"
#include "updater/package_manager.h"
#include "updater/update_ver_fetch.h"
#include "updater/updater_events.h"
#include "updater/updater_hooks.h"
#include "updater/updater_result.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(UpdaterVersionText, NeedsRoomForTheWholeText)
{
    // The text has 13 characters and needs one more byte for its end, so a size of 13 is refused
    // and 14 is enough.
    char buffer[20];
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(UpdaterVersionText(buffer, 13), kUpdBufferTooSmall);
    // The fill with 'x' shows that the refused call did not start writing a partial text.
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(UpdaterVersionText(buffer, 14), kUpdOk);
    EXPECT_STREQ(buffer, "9.0.65535 DEV");
    EXPECT_EQ(UpdaterVersionText(nullptr, 14), kUpdInvalidArgument);
}

// A constant clock lets the tests compare stored times as exact text. The value also fits in the
// unsigned 32 bits that the time getters are compared with.
int64_t FixedNow()
{
    return 1700000000;
}

// Fixture for calls that need a context but no server. The profile is zero except for its data
// directory, which is the same folder the context was created with.
class UpdaterRunParts : public UpdTestDir
{
protected:
    void SetUp() override
    {
        UpdTestDir::SetUp();
        context_ = UpdaterCreate(Path("data").c_str(), Path("modules").c_str(), "", "", 1);
        ASSERT_NE(context_, nullptr);
        memset(&profile_, 0, sizeof profile_);
        strcpy(profile_.dataDirectory, Path("data").c_str());
        UpdaterTimeHook = FixedNow;
    }
    void TearDown() override
    {
        UpdaterTimeHook = nullptr;
        UpdaterDestroy(context_);
        UpdTestDir::TearDown();
    }
    UpdaterContext* context_ = nullptr;
    UpdateProfile profile_;
};

// One call of UpdaterGetUpdateHash. The size goes in as the room in the buffer and comes back as
// sizeOut; text is what the buffer must hold afterwards, empty where nothing may be written.
struct HashCase
{
    const char* label;
    const char* catalogue; // NULL: no file
    bool withBuffer;
    uint32_t size;
    uint32_t result;
    uint32_t sizeOut;
    const char* text;
};

// GoogleTest finds this overload by the argument's type and prints the label in its messages
// instead of the struct's raw bytes.
void PrintTo(const HashCase& c, std::ostream* os)
{
    *os << c.label;
}

// For "abcdef" a null buffer gives back 7, the room needed with the terminator, while success
// gives back 6, the length without it. A size of 6 is one byte short and is refused. The last row
// has 40 digits before XYZ, and only those 40 come back.
const HashCase kHashCases[] = {
    {"no catalogue", nullptr, true, 64, kUpdNoCatalogueHash, 0, ""},
    {"empty hash", "[UP_HASH]\nhash=\n", true, 64, kUpdNoCatalogueHash, 0, ""},
    {"size query", "[UP_HASH]\nhash=abcdef\n", false, 0, kUpdInvalidArgument, 7, ""},
    {"too small", "[UP_HASH]\nhash=abcdef\n", true, 6, kUpdBufferTooSmall, 6, ""},
    {"fits", "[UP_HASH]\nhash=abcdef\n", true, 7, kUpdOk, 6, "abcdef"},
    {"cut at forty", "[UP_HASH]\nhash=0123456789012345678901234567890123456789XYZ\n", true, 64, kUpdOk, 40,
     "0123456789012345678901234567890123456789"},
};

// The base is already a test fixture, so the parameter comes in through WithParamInterface rather
// than TestWithParam.
class UpdateHash : public UpdaterRunParts, public ::testing::WithParamInterface<HashCase>
{
};

TEST_P(UpdateHash, ReadsTheLastCataloguesHash)
{
    const HashCase& c = GetParam();
    if (c.catalogue != nullptr)
        Write("data/updfiles/lastupd.ver", c.catalogue);
    // Zeroed so that the rows expecting an empty text also prove that a refused call left the
    // buffer alone.
    char buffer[64] = {};
    uint32_t size = c.size;
    EXPECT_EQ(UpdaterGetUpdateHash(context_, c.withBuffer ? buffer : nullptr, &size), c.result);
    EXPECT_EQ(size, c.sizeOut);
    EXPECT_STREQ(buffer, c.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateHash, ::testing::ValuesIn(kHashCases));

TEST_F(UpdaterRunParts, TimesAreLoadedMarkedAndAbsentForNoContext)
{
    // Nothing is stored yet, so loading leaves both times at kUpdNone rather than at zero.
    UpdaterLoadTimes(context_, &profile_);
    EXPECT_EQ(UpdaterGetLastUpdate(context_), kUpdNone);
    EXPECT_EQ(UpdaterGetLastUpdateAttempt(context_), kUpdNone);
    UpdaterMarkUpdated(context_, &profile_);
    EXPECT_EQ(UpdaterGetLastUpdate(context_), 1700000000u);
    std::string stored = Read("data/data.txt");
    EXPECT_NE(stored.find("LastUpdateAttempt=1700000000"), std::string::npos) << stored;
    EXPECT_NE(stored.find("LastUpdate=1700000000"), std::string::npos) << stored;

    // Wiping the values in memory makes the next load prove that they come from data.txt and not
    // from the context.
    context_->lastUpdate = 0;
    context_->lastAttempt = 0;
    UpdaterLoadTimes(context_, &profile_);
    EXPECT_EQ(UpdaterGetLastUpdate(context_), 1700000000u);
    EXPECT_EQ(UpdaterGetLastUpdateAttempt(context_), 1700000000u);
    EXPECT_EQ(UpdaterGetLastUpdate(nullptr), kUpdNone);
    EXPECT_EQ(UpdaterGetLastUpdateAttempt(nullptr), kUpdNone);
}

TEST_F(UpdaterRunParts, EngineVersionNeedsTheLastCatalogue)
{
    uint32_t id = 0;
    char text[32] = {};
    EXPECT_EQ(UpdaterGetEngineVersion(context_, &id, text, sizeof text), kUpdCannotOpen);
    // Of the two engine sections the one with versionid 40 must be answered, and both the number
    // and the text have to come from that same section.
    Write(
        "data/updfiles/lastupd.ver",
        "[ENGINE1]\ncategory=engine\nversionid=12\nversion=3.4.5\n[ENGINE2]\ncategory=engine\nversionid=40\n"
        "version=3.5.0\n");
    EXPECT_EQ(UpdaterGetEngineVersion(context_, &id, text, sizeof text), kUpdOk);
    EXPECT_EQ(id, 40u);
    EXPECT_STREQ(text, "3.5.0");
}

} // namespace

namespace {

class UpdaterRunArguments : public UpdTestDir
{
};

TEST_F(UpdaterRunArguments, NoContextOrProfileTouchesNothing)
{
    UpdateProfile profile{};
    EXPECT_EQ(UpdaterRun(nullptr, &profile, nullptr), kUpdNoContext);
    UpdaterContext* context = UpdaterCreate(Path("data").c_str(), Path("modules").c_str(), "", "", 1);
    ASSERT_NE(context, nullptr);
    // The value 77 is a marker: a refused run must not write to the caller's flags, not even to
    // clear them.
    uint32_t flags = 77;
    EXPECT_EQ(UpdaterRun(context, nullptr, &flags), kUpdNoProfile);
    EXPECT_EQ(flags, 77u);
    EXPECT_EQ(context->stage, 0u);
    UpdaterDestroy(context);

    // A mirror's context, without a module directory, runs no update.
    context = UpdaterCreate(Path("data").c_str(), "", "", "", 1);
    ASSERT_NE(context, nullptr);
    snprintf(profile.dataDirectory, sizeof profile.dataDirectory, "%s", Path("data").c_str());
    profile.callback = [](uint32_t, void*, void*) -> uint32_t {
        ADD_FAILURE() << "the host is told nothing";
        return 0;
    };
    EXPECT_EQ(UpdaterRun(context, &profile, &flags), kUpdInvalidArgument);
    EXPECT_EQ(flags, 77u);
    EXPECT_EQ(context->stage, 0u);
    UpdaterDestroy(context);
    // Neither creating the contexts nor the refused runs may create the data folder.
    EXPECT_FALSE(Exists("data"));
}

// A host that cancels the run from another thread when the fetch asks for
// the user agent.
std::atomic<UpdaterContext*> gCancelTarget{nullptr};
// The join makes the cancel complete before the callback returns, so the outcome does not depend
// on thread timing. With a null target the host does nothing, which lets a test switch it off
// without removing the callback.
uint32_t CancellingHost(uint32_t event, void*, void*)
{
    UpdaterContext* target = gCancelTarget.load();
    if (event == kUpdEventUserAgent && target != nullptr)
        std::thread([target] { UpdaterCancel(target); }).join();
    return 0;
}

// A host that cancels the run from another thread when it enters a stage.
std::atomic<uint32_t> gCancelStage{0};
// The event is tested before the record is read, because the cast to UpdValueRecord is only meant
// for stage events. As above, the join lets the cancel finish before the run goes on.
uint32_t CancellingAtStage(uint32_t event, void* record, void*)
{
    UpdaterContext* target = gCancelTarget.load();
    if (event == kUpdEventStage && target != nullptr &&
        static_cast<const UpdValueRecord*>(record)->value == gCancelStage.load())
        std::thread([target] { UpdaterCancel(target); }).join();
    return 0;
}

// Runs against nginx on loopback: the catalogue under /upd/, a folder that
// asks for credentials under /secret/.
class RunOnPeer : public UpdTestDir
{
protected:
    void SetUp() override
    {
        UpdTestDir::SetUp();
        // The password file is written before nginx starts, since the server block below refers to
        // its path.
        Write("htpasswd", HtpasswdLine("user", "secret"));
        NginxPeer::Options options;
        options.serverBlock =
            "    location /secret/ { auth_basic \"upd\"; auth_basic_user_file " + Path("htpasswd") + "; }\n";
        nginx_ = std::make_unique<NginxPeer>(options);
        ASSERT_TRUE(nginx_->started());
        memset(&profile_, 0, sizeof profile_);
        profile_.size = sizeof profile_;
        profile_.language = 1033;
        snprintf(profile_.dataDirectory, sizeof profile_.dataDirectory, "%s", Path("data").c_str());
        context_ = UpdaterCreate(profile_.dataDirectory, Path("modules").c_str(), "1.0.0.0", "", 0);
        ASSERT_NE(context_, nullptr);
        UpdaterTimeHook = FixedNow;
        // A constant random number, like the constant time, makes a run repeatable.
        UpdaterRandomHook = [] { return 1u; };
    }
    // Undoes SetUp and what a test may have left behind. Clearing gCancelTarget matters when a
    // test ends early, as it would otherwise point to a destroyed context, and clearing the cache
    // keeps parsed files from outliving the test.
    void TearDown() override
    {
        UpdaterDestroy(context_);
        nginx_.reset();
        UpdaterTimeHook = nullptr;
        UpdaterRandomHook = nullptr;
        gCancelTarget = nullptr;
        IniCacheClear();
        UpdTestDir::TearDown();
    }
    // Puts a file under nginx's root, creating its folders first. Binary mode keeps the line ends
    // as given, and the temporary stream closes at the end of the statement, so the file is
    // complete before a run asks for it.
    void Serve(const std::string& path, const std::string& text) const
    {
        std::filesystem::create_directories(std::filesystem::path(nginx_->Root(path)).parent_path());
        std::ofstream(nginx_->Root(path), std::ios::binary) << text;
    }
    // Points the profile at a folder of the local nginx. The format supplies the slash before the
    // path, so callers pass "upd/" and not "/upd/".
    void Server(const std::string& path)
    {
        snprintf(profile_.server, sizeof profile_.server, "http://127.0.0.1:%d/%s", nginx_->port(),
                 path.c_str());
    }
    std::unique_ptr<NginxPeer> nginx_;
    UpdateProfile profile_;
    UpdaterContext* context_ = nullptr;
};

TEST_F(RunOnPeer, ARunInProgressAnswers4097AndChangesNothing)
{
    // A stage other than kUpdStageNone is what marks a run as in progress. The values set after it
    // are markers that would show whether the refused call reset the running one's state.
    context_->stage = kUpdStageDownloading;
    context_->lastAttempt = 5;
    context_->resultFlags = 0x4;
    context_->cancelled = 1;
    EXPECT_EQ(UpdaterRun(context_, &profile_, nullptr), kUpdRunInProgress);
    EXPECT_EQ(context_->lastAttempt, 5u);
    EXPECT_EQ(context_->resultFlags, 0x4u);
    EXPECT_EQ(context_->cancelled, 1u);
    EXPECT_EQ(context_->profile, nullptr);
    EXPECT_FALSE(Exists("data/data.txt"));
    // Puts the context back to idle before TearDown destroys it.
    context_->stage = kUpdStageNone;
}

TEST_F(RunOnPeer, AFailedFetchStoresNoTimes)
{
    // Nothing is served under this folder, so nginx answers 404 and the run ends with
    // kUpdNotFound. The attempt is then not stored either, unlike in the next test, where the
    // catalogue does arrive.
    Server("missing/");
    uint32_t flags = 0;
    EXPECT_EQ(UpdaterRun(context_, &profile_, &flags), kUpdNotFound);
    EXPECT_EQ(flags & kUpdResultCatalogueFetched, 0u);
    EXPECT_FALSE(Read("data/data.txt").find("LastUpdateAttempt") != std::string::npos);
    EXPECT_EQ(context_->stage, 0u);
}

TEST_F(RunOnPeer, TheRollOutCutEndsWithTheAttemptStoredOnly)
{
    // The delay of 4000000000 is above the signed 32-bit limit of 2147483647 but still fits in an
    // unsigned value.
    Serve("upd/update.ver", "[SETUP]\r\nUpdateProb=1000\r\nUpdateMaxDelay=4000000000\r\n");
    Server("upd/");
    profile_.options = kUpdOptionAutomatic;
    uint32_t flags = 0;
    EXPECT_EQ(UpdaterRun(context_, &profile_, &flags), kUpdOk);
    // Compared as a whole and not by mask, so a further flag would fail the test.
    EXPECT_EQ(flags, uint32_t{kUpdResultCatalogueFetched});
    std::string stored = Read("data/data.txt");
    EXPECT_NE(stored.find("LastUpdateAttempt=1700000000"), std::string::npos) << stored;
    // The equals sign is part of the search because "LastUpdate" alone would also match inside
    // "LastUpdateAttempt".
    EXPECT_EQ(stored.find("LastUpdate="), std::string::npos) << stored;
    EXPECT_EQ(context_->stage, 0u);
}

TEST_F(RunOnPeer, AnExplicitServerRefusingCredentialsIsNamed)
{
    // The catalogue exists, but the profile carries no credentials, so nginx refuses the request.
    // Because the server was set in the profile, the answer is the code for a custom server.
    Serve("secret/update.ver", "[SETUP]\r\n");
    Server("secret/");
    EXPECT_EQ(UpdaterRun(context_, &profile_, nullptr), kUpdAuthFailedCustom);
}

TEST_F(RunOnPeer, ACancelFromAnotherThreadEndsTheRun)
{
    // This catalogue names nothing to install, so a run that is not cancelled gets as far as
    // kUpdNothingToInstall. That tells the two results below apart.
    Serve("upd/update.ver", "[SETUP]\r\n");
    Server("upd/");
    profile_.callback = CancellingHost;
    gCancelTarget = context_;
    EXPECT_EQ(UpdaterRun(context_, &profile_, nullptr), kUpdCancelled);
    EXPECT_EQ(context_->stage, 0u);
    gCancelTarget = nullptr;
    profile_.callback = nullptr;
    // Uses the same context again, so the cancel of the run before must not stick to it.
    EXPECT_EQ(UpdaterRun(context_, &profile_, nullptr), kUpdNothingToInstall)
        << "the next run is not cancelled";
}

// The download step and the installer clear their flags as they start; a
// cancel that came just before them still ends the run.
TEST_F(RunOnPeer, ACancelAsTheDownloadsOrTheInstallationStartEndsTheRun)
{
    Serve("upd/update.ver", "[SETUP]\r\n");
    Server("upd/");
    profile_.callback = CancellingAtStage;
    // Both stages are announced to the host even though the catalogue offers nothing to install,
    // so the cancel can be tied to each of them.
    for (uint32_t stage : {uint32_t{kUpdStageDownloading}, uint32_t{kUpdStageInstalling}}) {
        SCOPED_TRACE(stage);
        gCancelStage = stage;
        gCancelTarget = context_;
        EXPECT_EQ(UpdaterRun(context_, &profile_, nullptr), kUpdCancelled);
        EXPECT_EQ(context_->stage, 0u);
        // The callback stays in the profile for the second run; the null target alone makes it
        // passive.
        gCancelTarget = nullptr;
        EXPECT_EQ(UpdaterRun(context_, &profile_, nullptr), kUpdNothingToInstall)
            << "the next run is not cancelled";
    }
}

// The catalogue's compatibility list replaces the module directory's only
// when it came whole; a download cut short leaves the old one.
TEST_F(RunOnPeer, TheCompatibilityListIsReplacedWholeOrNotAtAll)
{
    // The reply promises 100 bytes, sends the 7 of "PARTIAL" and closes, so the client can tell
    // from the length that the body is incomplete.
    ScriptServer cut({{ScriptServer::ReadHead(),
                       ScriptServer::Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nPARTIAL"),
                       ScriptServer::Close()}});
    Serve("upd/mod_comp.dat", "NEW LIST");
    // The catalogue's file entry is either a name next to the catalogue or a full address, here
    // that of the script server.
    const struct
    {
        const char* what;
        std::string file;
        std::string kept;
    } cases[] = {
        {"fetched", "mod_comp.dat", "NEW LIST"},
        {"cut short", "http://127.0.0.1:" + std::to_string(cut.port()) + "/mod_comp.dat", "OLD LIST"},
    };
    Server("upd/");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Write("modules/mod_comp.dat", "OLD LIST");
        // Mode 0600 marks the old file. A replaced list is expected with 0644, so the mode reveals
        // whether the file was swapped even where the content alone might not.
        chmod(Path("modules/mod_comp.dat").c_str(), 0600);
        Serve("upd/update.ver", "[COMPATLIST]\r\nfile=" + c.file + "\r\n");
        // Both rows expect the same result: a list that could not be fetched does not make the run
        // fail.
        EXPECT_EQ(UpdaterRun(context_, &profile_, nullptr), kUpdNothingToInstall);
        EXPECT_EQ(Read("modules/mod_comp.dat"), c.kept);
        // The struct keyword is needed because stat is also the name of the function called below.
        struct stat st
        {
        };
        ASSERT_EQ(stat(Path("modules/mod_comp.dat").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.kept == "OLD LIST" ? 0600u : 0644u);
        // Names from both folders go into one list, so a leftover copy in either of them shows up
        // as an extra or doubled name. The list is sorted because a directory is read in no fixed
        // order.
        std::vector<std::string> left;
        for (const char* folder : {"modules", "data/updfiles"})
            for (const auto& entry : std::filesystem::directory_iterator(Path(folder)))
                if (entry.is_regular_file())
                    left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"lastupd.ver", "mod_comp.dat", "upd.ver"}))
            << "no work file stays";
    }
}

} // namespace

namespace {

// Installations from a folder of signed packages, with the fake loader.
class FirstInstall : public UpdTestDir
{
protected:
    void SetUp() override
    {
        UpdTestDir::SetUp();
        g_trusted = "root";
        NupTrustedKeyHook = TrustTestRoot;
        UpdaterTimeHook = FixedNow;
    }
    // Clears the trusted key hook as well, so tests that run later in the same process do not go
    // on accepting the test root.
    void TearDown() override
    {
        NupTrustedKeyHook = nullptr;
        UpdaterTimeHook = nullptr;
        IniCacheClear();
        UpdTestDir::TearDown();
    }
    // The fixture package into folder, under its own name or as.
    void Package(const std::string& name, const std::string& folder, const std::string& as = "") const
    {
        // Calling copy_file without options throws if the target exists, so a name can be used
        // only once per folder unless the earlier copy is removed.
        std::filesystem::create_directories(Path(folder));
        std::filesystem::copy_file(std::string(UPD_FIXTURES) + "/packages/" + name + ".nup",
                                   Path(folder + "/" + (as.empty() ? name : as) + ".nup"));
    }
    // Reads the bytes an installed module file is compared with. The empty braces are the
    // end-of-stream iterator, and a file that cannot be opened gives an empty string.
    static std::string Payload(const std::string& name)
    {
        std::ifstream in(std::string(UPD_FIXTURES) + "/packages/" + name + ".payload", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The folder's entries in the order a listing gives them.
    std::vector<std::string> Listing(const std::string& folder) const
    {
        // Left unsorted on purpose of the ordering test below, which needs the order the file
        // system itself gives.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Path(folder)))
            names.push_back(entry.path().filename().string());
        return names;
    }
    std::string Base() const { return Path("base") + "/"; }

    // As a member it exists from before SetUp until after TearDown, and so covers every
    // installation in a test.
    FakeLoader fake_;
};

// The engine after its whole chain. A base of build 100 with the body BASE, followed by two
// packages that add P1 and P2, ends at build 102.
constexpr const char* kEngineAt102 = "FAKEMOD engine 1.102 102 0\nBASEP1P2";

TEST_F(FirstInstall, TheLoaderThenEveryChainToItsEnd)
{
    // One package for the loader and three for the engine: a base and the two follow-ups that
    // build on it.
    for (const char* name : {"local_loader0", "local_engine0", "local_engine1", "local_engine2"})
        Package(name, "base/data/updfiles");
    EXPECT_EQ(UpdaterFirstInstall(Base().c_str(), 0), kUpdOk);
    EXPECT_EQ(Read("base/qm000_32.dat"), Payload("local_loader0"));
    EXPECT_EQ(Read("base/qm001_32.dat"), kEngineAt102);
    std::string stored = Read("base/data/data.txt");
    EXPECT_NE(stored.find("InstallTime=1700000000"), std::string::npos) << stored;
    EXPECT_NE(stored.find("LastUpdateAttempt=1700000000"), std::string::npos) << stored;
    // The call passes no group name, yet one must be stored.
    EXPECT_NE(stored.find("sorinth"), std::string::npos) << stored;
}

// A follow-up of the loader listed before its base must not go first alone.
TEST_F(FirstInstall, TheLoadersBasePackageGoesFirstWhateverTheFolderOrder)
{
    const std::string folder = "base/data/updfiles";
    Package("local_engine0", folder);
    Package("local_loader0", folder, "loader");
    bool before = false;
    // The order of a listing depends on the file system and often on the names, so names are tried
    // until the follow-up comes before "loader.nup". A name that fails is removed again, which
    // leaves exactly one copy of the follow-up.
    for (int k = 0; k < 64 && !before; ++k) {
        std::string name = "patch" + std::to_string(k);
        Package("local_loader1", folder, name);
        std::vector<std::string> listed = Listing(folder);
        before = std::find(listed.begin(), listed.end(), name + ".nup") <
                 std::find(listed.begin(), listed.end(), "loader.nup");
        if (!before)
            std::filesystem::remove(Path(folder + "/" + name + ".nup"));
    }
    // Without this the test could pass without ever having met the order it is about.
    ASSERT_TRUE(before) << "no name lists the follow-up first";
    EXPECT_EQ(UpdaterFirstInstall(Base().c_str(), 0), kUpdOk);
    // The loader must hold the base package's payload, and the engine must still be installed
    // after it.
    EXPECT_EQ(Read("base/qm000_32.dat"), Payload("local_loader0"));
    EXPECT_EQ(Read("base/qm001_32.dat"), Payload("local_engine0"));
}

TEST_F(FirstInstall, WithoutAModuleDirectoryNothingIsInstalled)
{
    Package("local_engine0", "packages");
    std::filesystem::create_directories(Path("cwd"));
    std::filesystem::path previous = std::filesystem::current_path();
    // Works from an empty folder, because an empty module path could turn file names into relative
    // ones. Anything written that way would show up here.
    std::filesystem::current_path(Path("cwd"));
    EXPECT_EQ(UpdaterInstallPackages("", Path("packages").c_str(), Path("data").c_str(), nullptr, 0),
              kUpdNoContext);
    EXPECT_EQ(UpdaterInstallPackages(nullptr, Path("packages").c_str(), Path("data").c_str(), nullptr, 0),
              kUpdNoContext);
    // The current directory belongs to the whole process, so it is restored before the checks. The
    // EXPECTs above do not leave the function when they fail, so this line is still reached.
    std::filesystem::current_path(previous);
    EXPECT_TRUE(std::filesystem::is_empty(Path("cwd")));
    EXPECT_FALSE(Exists("data/data.txt"));
}

// A chain whose base is an installed module file is not installable from
// the folder (20482), which still counts as done: the time and the group
// are stored, the module files stay as they were.
TEST_F(FirstInstall, ANotInstallableChainStillRecordsTheInstallation)
{
    const std::string loader = "FAKEMOD loader 1.1 1 0\nL1";
    const std::string engine = "FAKEMOD engine 1.100 100 0\nBASE";
    Write("modules/qm000_32.dat", loader);
    Write("modules/qm001_32.dat", engine);
    // Only the follow-up is in the package folder; its base, build 100, exists just as the module
    // file written above.
    Package("local_engine1", "packages");
    EXPECT_EQ(UpdaterInstallPackages(Path("modules").c_str(), Path("packages").c_str(), Path("data").c_str(),
                                     "g1", 0),
              kUpdNotInstallable);
    EXPECT_EQ(Read("modules/qm000_32.dat"), loader);
    EXPECT_EQ(Read("modules/qm001_32.dat"), engine);
    std::string stored = Read("data/data.txt");
    EXPECT_NE(stored.find("InstallTime=1700000000"), std::string::npos) << stored;
    EXPECT_NE(stored.find("g1"), std::string::npos) << stored;
}

TEST_F(FirstInstall, AnInstalledLoaderLeavesEverythingAsItWas)
{
    // The presence of this file is enough to count as installed, although its text is not in the
    // fake module format. The junk package must then survive and no time may be stored.
    Write("base/qm000_32.dat", "loader");
    Write("base/data/updfiles/junk.nup", "not a package");
    EXPECT_EQ(UpdaterFirstInstall((Path("base") + "/").c_str(), 1), kUpdOk);
    EXPECT_TRUE(Exists("base/data/updfiles/junk.nup"));
    EXPECT_FALSE(Exists("base/data/data.txt"));
}

TEST_F(FirstInstall, NothingInstallableIsNoBasePackage)
{
    // The folder exists but is empty. Having nothing to install is an error here, whereas an
    // installed loader gives kUpdOk.
    std::filesystem::create_directories(Path("base/data/updfiles"));
    EXPECT_EQ(UpdaterFirstInstallDefault((Path("base") + "/").c_str()), kUpdNoBasePackage);
    EXPECT_FALSE(Exists("base/qm000_32.dat"));
}

} // namespace

namespace {

class ModuleVersion : public UpdTestDir
{
protected:
    FakeLoader fake_;
};

TEST_F(ModuleVersion, TheFirstEngineModuleFilesTextAndBuild)
{
    for (const char* folder : {"modules", "bare"})
        std::filesystem::create_directories(Path(folder));
    FakeLoader::WriteModule(Path("modules/qm000_32.dat"), {"loader", "1.0", 1, 0, ""});
    // The engine has file number 002 and its name in capitals, so it must be found by the name in
    // the module, regardless of case, and not by the file number.
    FakeLoader::WriteModule(Path("modules/qm002_32.dat"), {"ENGINE", "3.1.77", 77, 0, "x"});
    FakeLoader::WriteModule(Path("bare/qm000_32.dat"), {"loader", "1.0", 1, 0, ""});
    const std::string modules = Path("modules");
    // "3.1.77" has 6 characters: a size of 7 returns the length 6, and a size of 6 returns -1
    // because the terminator does not fit. Leaving out either output is refused too, and the
    // folder "none" is never created.
    const struct
    {
        const char* what;
        std::string directory;
        bool withBuild;
        bool withText;
        uint32_t size;
        int32_t result;
    } cases[] = {
        {"fits", modules, true, true, 7, 6},
        {"no room for the end", modules, true, true, 6, -1},
        {"no size", modules, true, true, 0, -1},
        {"no text", modules, true, false, 32, -1},
        {"no build", modules, false, true, 32, -1},
        {"no engine module", Path("bare"), true, true, 32, -1},
        {"no module files", Path("none"), true, true, 32, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t build = 0;
        char text[32] = {};
        EXPECT_EQ(UpdaterGetModuleVersion(c.directory.c_str(), c.withBuild ? &build : nullptr,
                                          c.withText ? text : nullptr, c.size),
                  c.result);
        // On failure both outputs keep their initial values, so the build is not filled in even
        // when only the text was the problem.
        EXPECT_EQ(build, c.result >= 0 ? 77u : 0u);
        EXPECT_STREQ(text, c.result >= 0 ? "3.1.77" : "");
    }
    uint32_t build = 0;
    char text[32] = {};
    EXPECT_EQ(UpdaterGetModuleVersion(nullptr, &build, text, sizeof text), -1);
}

TEST_F(ModuleVersion, TheNewestEngineOfTheMedia)
{
    std::filesystem::create_directories(Path("a/modules"));
    FakeLoader::WriteModule(Path("a/modules/qm000_32.dat"), {"loader", "1.0", 1, 0, ""});
    FakeLoader::WriteModule(Path("a/modules/qm002_32.dat"), {"engine", "9.40", 40, 0, "x"});
    // The media folder has no packages, which leaves the installed module as the only engine to
    // find. The report must therefore name moduleDir as the place.
    std::filesystem::create_directories(Path("a/media/UpdFiles"));
    NupFolderPair pair{};
    snprintf(pair.nupDir, sizeof pair.nupDir, "%s", Path("a/media/").c_str());
    snprintf(pair.moduleDir, sizeof pair.moduleDir, "%s", Path("a/modules/").c_str());
    NewestEngineReport report{};
    EXPECT_EQ(UpdaterFindNewestEngine(&pair, 1, &report), kUpdOk);
    EXPECT_EQ(report.build, 40);
    EXPECT_STREQ(report.path, pair.moduleDir);
    EXPECT_EQ(UpdaterFindNewestEngine(&pair, 1, nullptr), kUpdInvalidArgument);
}

TEST(UpdaterCancel, EveryMemberThatPollsIsTold)
{
    // The directories do not exist, so the test works on the flags in memory and needs no fixture.
    UpdaterContext* context = UpdaterCreate("/nonexistent/data", "/nonexistent/modules", "", "", 1);
    ASSERT_NE(context, nullptr);
    UpdaterCancel(context);
    EXPECT_EQ(context->cancelled, 1u);
    EXPECT_EQ(context->packageManager->cancelled, 1u);
    EXPECT_TRUE(context->packageManager->moduleFiles.aborted);
    EXPECT_TRUE(context->installer->cancelled.load());
    // The package manager's flag was set just above, so kUpdOk shows that it does not carry over
    // into a new build. Missing folders are no error for the build either.
    EXPECT_EQ(context->packageManager->BuildLists(context, false), kUpdOk)
        << "a build starts by clearing the flag of the one before";
    UpdaterCancel(nullptr);
    UpdaterDestroy(context);
}

} // namespace
