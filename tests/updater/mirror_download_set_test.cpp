// The mirror's downloads against Debian's nginx on loopback, over packages
// made by mknup: only packages that pass the full check stay, failures are
// told through mirror notices, a core module's failure ends the set, and
// program components get their agreement marks.
#include "updater/mirror_download_set.h"

#include "base/tu_string.h"
#include "updater/component_info.h"
#include "updater/mirror.h"
#include "updater/mirror_notice.h"
#include "updater/package_mark.h"
#include "updater/update_lists.h"
#include "updater/update_profile.h"
#include "updater/updater_context.h"
#include "updater/updater_result.h"

#include "nup_test_roots.h"
#include "updater_peer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Read in binary mode, because the bytes are served and compared unchanged. A fixture that cannot
// be opened gives an empty string, not an error.
std::string FixtureBytes(const std::string& name)
{
    std::ifstream in(std::string(UPD_FIXTURES) + "/packages/" + name + ".nup", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the mirror callback received, in order: notice codes, and the display names of components
// whose installation was deferred.
struct Heard
{
    std::vector<uint32_t> notices;
    std::vector<std::string> deferred;
};

// The record's type depends on the kind: a code for a notice, a text for a deferred component.
// Both are copied, so nothing points into the caller's memory after the return. Other kinds are
// ignored.
uint32_t Listen(uint32_t kind, void* record, void* argument)
{
    auto* heard = static_cast<Heard*>(argument);
    if (kind == kMirrorEventNotice)
        heard->notices.push_back(*static_cast<uint32_t*>(record));
    else if (kind == kMirrorEventComponentDeferred)
        heard->deferred.emplace_back(static_cast<const char*>(record));
    return 0;
}

// Serves as the profile's callback, separate from the mirror's Listen. The answer 0 lets each
// connection and download go ahead.
uint32_t Allow(uint32_t, void*, void*)
{
    return 0;
}

// A package the mirror needs: path on the server (or a local file with
// local), its type and category.
struct Need
{
    const char* path;
    const char* type;
    uint32_t category = kCategoryEngine;
    bool local = false;
    const char* name = "LOADER0";
};

// Runs a download set against a local server with a test root key accepted for signatures. The
// context points at the settings held here and at the profile, and the settings point at heard, so
// a test only fills the lists and then compares heard.
struct MirrorDownloadSetTest : UpdPeerTest
{
    // The password file must exist at the path named in the server's configuration. Requests under
    // /e401/ without credentials are answered with 401.
    std::string Locations() override
    {
        Write("htpasswd", HtpasswdLine("user", "secret"));
        return "    location /e401/ { auth_basic \"upd\"; auth_basic_user_file " + Path("htpasswd") + "; }\n";
    }
    void SetUp() override
    {
        UpdPeerTest::SetUp();
        // Without the generated root key no package could pass its check, so the setup stops here
        // with a clear message instead of failing in each case.
        ASSERT_EQ(Roots().count("root"), 1u) << "the fixtures were not made";
        g_trusted = "root";
        NupTrustedKeyHook = TrustTestRoot;
        // The package with the bad signature is served like the good ones. Its transfer succeeds,
        // so only the check after the download can reject it.
        for (const char* name : {"mirror_loader0_b10", "bad_signature", "mirror_agent_v3"})
            Serve(std::string("ok/") + name + ".nup", FixtureBytes(name));
        Serve("e401/mirror_loader0_b10.nup", FixtureBytes("mirror_loader0_b10"));
        memset(&settings, 0, sizeof settings);
        settings.enabled = 1;
        // Makes component downloads report through the deferred event, which the component test
        // expects to hear once per package.
        settings.flags = kUpdMirrorComponentsDeferred;
        settings.callback = Listen;
        settings.callbackArgument = &heard;
        profile.callback = Allow;
        profile.mirrorSettings = &settings;
        context->profile = &profile;
    }
    void TearDown() override
    {
        // The hook is a global pointer, so leaving it set would make later tests accept the test
        // root as well.
        NupTrustedKeyHook = nullptr;
        UpdPeerTest::TearDown();
    }
    // Turns a Need into a list record. The needed flag is what makes the set pick it up, and a
    // local package gets a file path in place of a URL. The display name is the same for each
    // record, and the deferred event is expected to carry it.
    void Add(CListBase& list, const Need& need)
    {
        _COMPONENT_INFO record{};
        record.flags = kCompMirrorNeeded | (need.local ? uint32_t{kCompLocal} : 0u);
        record.category = need.category;
        TuStrCopy(record.name, sizeof record.name, need.name);
        TuStrCopy(record.type, sizeof record.type, need.type);
        TuStrCopy(record.display_name, sizeof record.display_name, "Fixture Agent");
        std::string file = need.local ? Path(need.path) : Url(need.path);
        TuStrCopy(record.file, sizeof record.file, file.c_str());
        list.Add(record);
    }
    std::string Temp(const char* folder) const { return std::string(context->packagesDirectory) + folder; }

    MirrorSettings settings;
    Heard heard;
};

TEST_F(MirrorDownloadSetTest, OnlyCheckedPackagesStayAndFailuresAreTold)
{
    struct Case
    {
        const char* title;
        std::vector<Need> needs;
        uint32_t result;
        // One entry per record, in the order of needs.
        std::vector<bool> kept; // a local path that exists, per record
        std::vector<uint32_t> notices;
    };
    // A transfer failure becomes the result, while a failed check is only told as a notice when
    // the mirror callback listens. For core types such as Engine or archives either failure ends
    // the set with kUpdMirrorCoreMissing, sent as a second notice. The last case has a local
    // package of type loader that fails its check, and there the set is expected to finish
    // normally.
    const std::vector<Case> cases = {
        {"a good module", {{"ok/mirror_loader0_b10.nup", "loader"}}, kUpdOk, {true}, {}},
        {"a failing check removed, the set goes on",
         {{"ok/bad_signature.nup", "updates"}, {"ok/mirror_loader0_b10.nup", "loader"}},
         kUpdOk,
         {false, true},
         {kUpdSignatureFailed}},
        {"the last failure is the result",
         {{"ok/mirror_loader0_b10.nup", "loader"}, {"ok/missing.nup", "updates"}},
         kUpdNotFound,
         {true, false},
         {kUpdNotFound}},
        {"authentication dropped silently", {{"e401/mirror_loader0_b10.nup", "updates"}}, kUpdOk, {false}, {}},
        {"a core module's failure ends the set",
         {{"ok/missing.nup", "Engine"}, {"ok/mirror_loader0_b10.nup", "loader"}},
         kUpdMirrorCoreMissing,
         {false, false},
         {kUpdNotFound, kUpdMirrorCoreMissing}},
        {"a core module failing its check",
         {{"ok/bad_signature.nup", "archives"}},
         kUpdMirrorCoreMissing,
         {false},
         {kUpdSignatureFailed, kUpdMirrorCoreMissing}},
        {"a local package copied and checked",
         {{"local/mirror_loader0_b10.nup", "loader", kCategoryEngine, true},
          {"local/bad_signature.nup", "loader", kCategoryEngine, true}},
         kUpdOk,
         {true, false},
         {kUpdSignatureFailed}},
    };
    std::filesystem::create_directories(Path("local"));
    for (const char* name : {"mirror_loader0_b10", "bad_signature"})
        Write(std::string("local/") + name + ".nup", FixtureBytes(name));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        heard = {};
        // Emptied for each case, so that record i in the list belongs to entry i of needs and
        // kept.
        context->lists->update.SetSize(0);
        for (const Need& need : c.needs)
            Add(context->lists->update, need);
        // The server's request count grows over all cases, so only the difference to this value
        // says something about the current one.
        int before = Requests("ok/mirror_loader0_b10.nup");
        MirrorDownloadSet set(context, &context->mirror->list);
        EXPECT_EQ(set.DownloadPending(), c.result);
        EXPECT_EQ(heard.notices, c.notices);
        for (size_t i = 0; i < c.kept.size(); ++i) {
            const _COMPONENT_INFO& record = context->lists->update[static_cast<long>(i)];
            // A rejected package may leave either an empty path or a path whose file is gone. Both
            // count as not kept.
            bool kept = record.localPath[0] != 0 && std::filesystem::exists(record.localPath);
            EXPECT_EQ(kept, c.kept[i]) << i << " " << record.localPath;
            if (kept) {
                // A kept module has to be a copy in the working folder. For a local package this
                // also shows that the record no longer points at the source file.
                EXPECT_EQ(std::string(record.localPath).rfind(Temp("tempMirror/"), 0), 0u) << record.localPath;
                EXPECT_EQ(FileText(record.localPath), FixtureBytes("mirror_loader0_b10"));
            }
        }
        // The core failure stops before the next package; a local one is never fetched.
        if (c.result == kUpdMirrorCoreMissing || c.needs[0].local) {
            EXPECT_EQ(Requests("ok/mirror_loader0_b10.nup"), before);
        }
        // Every record handled, but after a core failure the rest stays pending.
        EXPECT_EQ(FindFirstPending(&context->lists->update, true), c.result == kUpdMirrorCoreMissing && c.needs.size() > 1 ? 1 : -1);
    }
}

TEST_F(MirrorDownloadSetTest, ComponentMarksFollowTheMirrorCopy)
{
    struct Case
    {
        const char* held; // the mirror's version of the component, or none
        bool markSet;
    };
    // The new package (3.0.0.0) asks agreement from 2.5.0.0 on.
    for (const Case& c : std::vector<Case>{{nullptr, false}, {"2.0.0.0", false}, {"2.5.0.0", true}, {"3.0.0.0", true}}) {
        SCOPED_TRACE(c.held != nullptr ? c.held : "none");
        heard = {};
        context->lists->update.SetSize(0);
        CMirrorList mirror;
        if (c.held != nullptr) {
            _COMPONENT_INFO record{};
            // Lower case on purpose, while the downloaded record's name is upper case. The two
            // must still be matched, or the last two cases would find no held version.
            TuStrCopy(record.name, sizeof record.name, "agent_winnt32_1033");
            VersionQuadParse(c.held, &record.versionNumber);
            mirror.Add(record);
        }
        Add(context->lists->update, {"ok/mirror_agent_v3.nup", "", kCategoryComponent, false, "AGENT_WINNT32_1033"});
        // Takes this test's own list as the mirror's contents, not the context's, so the held
        // version is fully under the test's control.
        MirrorDownloadSet set(context, &mirror);
        ASSERT_EQ(set.DownloadPending(), kUpdOk);
        const _COMPONENT_INFO& record = context->lists->update[0];
        ASSERT_EQ(std::string(record.localPath).rfind(Temp("tempMirrorPCU/"), 0), 0u) << record.localPath;
        std::string mark = std::string(record.localPath) + ".inf";
        // The mark file has to exist in each case, whether or not the agreement mark in it is set.
        ASSERT_TRUE(std::filesystem::exists(mark));
        std::string base = std::filesystem::path(record.localPath).filename().string();
        char name[64] = "";
        // The return value is the mark itself, not success or failure. That is why the name is
        // checked separately: it must be filled in even when the result is false.
        EXPECT_EQ(PackageMarkRead(mark.c_str(), base.c_str(), name, sizeof name), c.markSet);
        EXPECT_EQ(std::string(name), base);
        EXPECT_EQ(heard.deferred, std::vector<std::string>{"Fixture Agent"});
        EXPECT_TRUE(heard.notices.empty());
    }
}

TEST_F(MirrorDownloadSetTest, TheModuleFolderIsEmptiedFirstTheComponentFolderIsNot)
{
    Write("data/updfiles/tempMirror/qal0001.nup", "stale");
    Write("data/updfiles/tempMirrorPCU/qal0002.nup", "waiting");
    // Guards the test itself: if the context used another folder, the two files written above
    // would never be seen by the set and the checks below would prove nothing.
    ASSERT_EQ(Temp("tempMirror/qal0001.nup"), Path("data/updfiles/tempMirror/qal0001.nup"));
    MirrorDownloadSet set(context, &context->mirror->list);
    // Uses Run, not DownloadPending, because emptying the folder belongs to the full run. The
    // lists are empty, so no download can change the outcome.
    EXPECT_EQ(set.Run(), kUpdOk);
    EXPECT_FALSE(std::filesystem::exists(Temp("tempMirror/qal0001.nup")));
    EXPECT_TRUE(std::filesystem::exists(Temp("tempMirrorPCU/qal0002.nup")));
}

TEST_F(MirrorDownloadSetTest, ContinuousFailuresAreOnlyTold)
{
    // The type is a core one, which would end the set in the update list. In the continuous list
    // the next record must still be fetched and the result stay kUpdOk.
    Add(context->lists->continuous, {"ok/missing.nup", "engine"});
    Add(context->lists->continuous, {"ok/mirror_loader0_b10.nup", "loader"});
    MirrorDownloadSet set(context, &context->mirror->list);
    EXPECT_EQ(set.Run(), kUpdOk);
    EXPECT_EQ(heard.notices, std::vector<uint32_t>{kUpdNotFound});
    // The failed record keeps no path, so nothing later can take it for a downloaded package.
    EXPECT_EQ(context->lists->continuous[0].localPath[0], 0);
    EXPECT_EQ(FileText(context->lists->continuous[1].localPath), FixtureBytes("mirror_loader0_b10"));
}

TEST_F(MirrorDownloadSetTest, ARecordStillOfferedToTheOrdinaryDownloadIsFetchedOnce)
{
    // Offered and never fetched: clearing mirrorNeeded leaves it pending.
    for (CListBase* list : {static_cast<CListBase*>(&context->lists->update),
                            static_cast<CListBase*>(&context->lists->continuous)}) {
        // The same package is put in both lists, so the two copies need different file names in
        // the shared module folder.
        Add(*list, {"ok/mirror_loader0_b10.nup", "updates"});
        (*list)[0].flags |= kCompOffered;
    }
    MirrorDownloadSet set(context, &context->mirror->list);
    alarm(120); // a search that gives the record again never ends
    EXPECT_EQ(set.Run(), kUpdOk);
    // The pending alarm is cancelled, since its signal would otherwise end the process during a
    // later test.
    alarm(0);
    // One copy per list in the module folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Temp("tempMirror")), {}), 2);
    EXPECT_TRUE(heard.notices.empty());
}

// The whole word must match: "engines" is longer and "load" shorter than a core type, and both are
// refused, as is an empty type.
TEST(MirrorCoreModules, TypesCompareIgnoringCase)
{
    for (const char* type : {"loader", "SORINTH", "Engine", "archives", "heuristic", "cleaner"})
        EXPECT_TRUE(MirrorDownloadSet::IsCoreModuleType(type)) << type;
    for (const char* type : {"updates", "engines", "", "load"})
        EXPECT_FALSE(MirrorDownloadSet::IsCoreModuleType(type)) << type;
}

} // namespace
