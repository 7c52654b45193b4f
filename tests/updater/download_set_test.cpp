// The download set against Debian's nginx on loopback: every pending
// package of each list into its folder, the stop codes of a list and of the
// set, failures marked on the record, the counters and the mirror's report
// of a deferred program component.
#include "updater/download_set.h"

#include "base/tu_string.h"
#include "platform/profile.h"
#include "updater/download_cache.h"
#include "updater/downloader.h"
#include "updater/mirror_notice.h"
#include "updater/update_lists.h"
#include "updater/updater_context.h"
#include "updater/updater_result.h"

#include "test_dir.h"
#include "updater_peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// URLs holding "veto" are refused by the host's connection check (8449).
struct Host
{
    // The names reported to the mirror, in the order of the reports.
    std::vector<std::string> mirrorNames;
};
uint32_t HostAnswers(uint32_t event, void* record, void*)
{
    // Other events get 0 as well, the answer that lets the download go on.
    if (event != kUpdEventConnection)
        return 0;
    return strstr(static_cast<UpdConnectionRecord*>(record)->url, "veto") != nullptr ? 1 : 0;
}
uint32_t MirrorEvent(uint32_t kind, void* record, void* argument)
{
    // The test hands its Host over as the callback argument, since a plain function has no other
    // way to reach it.
    auto* host = static_cast<Host*>(argument);
    const auto* bytes = static_cast<const uint8_t*>(record);
    EXPECT_EQ(kind, 1u);
    // Nothing but the name in the record.
    size_t length = strlen(reinterpret_cast<const char*>(bytes));
    for (size_t i = length; i < kMirrorDeferredRecordSize; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
    host->mirrorNames.emplace_back(reinterpret_cast<const char*>(bytes));
    return 0;
}

// Builds a record that waits to be downloaded: offered, versioned and with a URL as its file. The
// size of 7 is only what the pending byte count adds up, not the length of the served file. Type
// and version number return in the cache key "continuous-engine-12345".
_COMPONENT_INFO Pending(const std::string& url, uint32_t category = kCategoryEngine,
                        const char* name = "engine0")
{
    _COMPONENT_INFO record{};
    record.flags = kCompOffered | kCompVersioned;
    record.category = category;
    TuStrCopy(record.name, sizeof record.name, name);
    TuStrCopy(record.type, sizeof record.type, "engine");
    TuStrCopy(record.file, sizeof record.file, url.c_str());
    record.versionNumber = 12345;
    record.size = 7;
    return record;
}

struct DownloadSetTest : UpdPeerTest
{
    // Adds server paths that fail in a set way: e401 asks for a login, while e403 and e407 answer
    // with their code whether or not a file exists. Files under slow are sent at 32k a second.
    std::string Locations() override
    {
        Write("htpasswd", HtpasswdLine("user", "secret"));
        return "    location /e401/ { auth_basic \"upd\"; auth_basic_user_file " + Path("htpasswd") +
               "; }\n    location /e403/ { return 403; }\n    location /e407/ { return 407; }\n"
               "    location /slow/ { limit_rate 32k; }\n";
    }
    void SetUp() override
    {
        UpdPeerTest::SetUp();
        // At that rate the 400,000 bytes take about 12 seconds, long enough to be interrupted on
        // the way.
        nginx->PutSized("slow/big.nup", 400000);
        // e401/x.nup does exist, so its failure comes from the missing login; the tests' "missing"
        // files are not served at all.
        for (const char* file : {"ok/a.nup", "ok/b.nup", "ok/c.nup", "e401/x.nup"})
            Serve(file, std::string("package ") + file);
        profile.callback = HostAnswers;
        context->profile = &profile;
    }
    // After a download the record's file is a local path instead of a URL. The name must follow
    // the folder directly, with no further slash, so a file in continuous/ does not pass for one
    // in the packages folder itself.
    bool InFolder(const _COMPONENT_INFO& record, const std::string& folder) const
    {
        std::string file = record.file;
        std::string prefix = std::string(context->packagesDirectory) + folder;
        return file.rfind(prefix, 0) == 0 && file.find('/', prefix.size()) == std::string::npos &&
               file.size() == prefix.size() + strlen("qal0000.nup");
    }
};

TEST_F(DownloadSetTest, EveryListIntoItsFolder)
{
    UpdateLists* lists = context->lists;
    lists->update.Add(Pending(Url("ok/a.nup")));
    lists->continuous.Add(Pending(Url("ok/b.nup")));
    lists->preliminary.Add(Pending(Url("ok/c.nup"), kCategoryComponent, "product"));
    _COMPONENT_INFO done = Pending(Url("ok/c.nup"));
    // Already local, so not pending: it adds nothing to the 21 bytes, which are three records of
    // 7, and nothing to the counts.
    done.flags |= kCompLocal;
    lists->reverse.Add(done);
    DownloadSet set;
    DownloadSetInit(&set, context);
    EXPECT_EQ(DownloadSetPendingBytes(&set), 21u);
    EXPECT_EQ(DownloadSetRun(&set), kUpdOk);
    EXPECT_TRUE(InFolder(lists->update[0], "")) << lists->update[0].file;
    EXPECT_TRUE(InFolder(lists->continuous[0], "continuous/")) << lists->continuous[0].file;
    EXPECT_TRUE(InFolder(lists->preliminary[0], "preliminary/")) << lists->preliminary[0].file;
    EXPECT_EQ(FileText(lists->update[0].file), "package ok/a.nup");
    EXPECT_EQ(FileText(lists->continuous[0].file), "package ok/b.nup");
    for (CListBase* list :
         std::initializer_list<CListBase*>{&lists->update, &lists->continuous, &lists->preliminary})
        EXPECT_EQ((*list)[0].flags & (kCompLocal | kCompDownloadFailed), kCompLocal);
    // Nothing pending there: untouched.
    EXPECT_STREQ(lists->reverse[0].file, Url("ok/c.nup").c_str());
    // The update and continuous records are of the engine category and count as modules; the
    // preliminary one is a component.
    EXPECT_EQ(DownloadSetModuleCount(&set), 2u);
    EXPECT_EQ(DownloadSetComponentCount(&set), 1u);
    EXPECT_EQ(DownloadSetPendingBytes(&set), 0u);
    EXPECT_NE(context->resultFlags & kUpdResultDownloadAttempted, 0u);
}

TEST_F(DownloadSetTest, NothingPendingDownloadsNothing)
{
    DownloadSet set;
    DownloadSetInit(&set, context);
    EXPECT_EQ(DownloadSetRun(&set), kUpdOk);
    EXPECT_EQ(context->resultFlags & kUpdResultDownloadAttempted, 0u);
    EXPECT_EQ(DownloadSetModuleCount(&set), 0u);
}

TEST_F(DownloadSetTest, StopCodesPerListAndPerSet)
{
    // Failures reach differently far. A missing file costs only its own package. A refused
    // connection lets its list run to the end but keeps the set from starting the next list. The
    // answers 401, 403 and 407 end the list and the set at once.
    struct Case
    {
        const char* failing; // the update list's second package
        uint32_t result;     // of the set
        bool listGoesOn;     // the update list's third package is fetched
        bool setGoesOn;      // the continuous list is fetched
    } cases[] = {
        {"missing/x.nup", kUpdOk, true, true},
        {"veto/x.nup", kUpdConnectFailed, true, false},
        {"e401/x.nup", kUpdAuthRequired, false, false},
        {"e403/x.nup", kUpdForbidden, false, false},
        {"e407/x.nup", kUpdProxyAuthRequired, false, false},
    };
    for (const Case& c : cases) {
        UpdateLists* lists = context->lists;
        lists->Empty();
        lists->update.Add(Pending(Url("ok/a.nup")));
        lists->update.Add(Pending(Url(c.failing)));
        // The third only when the failure does not end the list: the set's
        // result is then the list's last package.
        if (c.listGoesOn && c.setGoesOn)
            lists->update.Add(Pending(Url("ok/b.nup")));
        lists->continuous.Add(Pending(Url("ok/c.nup")));
        DownloadSet set;
        DownloadSetInit(&set, context);
        EXPECT_EQ(DownloadSetRun(&set), c.result) << c.failing;
        EXPECT_EQ(FileText(lists->update[0].file), "package ok/a.nup") << c.failing;
        const _COMPONENT_INFO& failed = lists->update[1];
        // The local flag is set on the failing package too, although no file exists, so that flag
        // alone does not prove a download. The failed flag is added only where the list goes on.
        EXPECT_NE(failed.flags & kCompLocal, 0u) << c.failing;
        EXPECT_EQ((failed.flags & kCompDownloadFailed) != 0, c.listGoesOn) << c.failing;
        EXPECT_FALSE(std::filesystem::exists(failed.file)) << c.failing;
        EXPECT_EQ((lists->continuous[0].flags & kCompLocal) != 0, c.setGoesOn) << c.failing;
        // Failed packages count when their list goes on: 4 for the missing file (a, x, b and c), 2
        // for the refused connection (a and x), and 1 for the login and forbidden codes (a alone).
        EXPECT_EQ(DownloadSetModuleCount(&set),
                  (c.listGoesOn ? 2u : 1u) + (c.listGoesOn && c.setGoesOn ? 2u : 0u))
            << c.failing;
    }
}

TEST_F(DownloadSetTest, CancelledEndsTheSet)
{
    context->lists->update.Add(Pending(Url("ok/a.nup")));
    context->lists->update.Add(Pending(Url("ok/b.nup")));
    context->lists->continuous.Add(Pending(Url("ok/c.nup")));
    // Cancelled before the run starts, so the first package already meets it and the later ones
    // are not tried.
    context->downloader->Cancel();
    DownloadSet set;
    DownloadSetInit(&set, context);
    EXPECT_EQ(DownloadSetRun(&set), kUpdCancelled);
    // Being cancelled is not marked as a failure of the package.
    EXPECT_EQ(context->lists->update[0].flags & kCompDownloadFailed, 0u);
    EXPECT_EQ(context->lists->update[1].flags & kCompLocal, 0u);
    EXPECT_EQ(context->lists->continuous[0].flags & kCompLocal, 0u);
}

TEST_F(DownloadSetTest, InterruptedDownloadKeptUnderItsCacheKey)
{
    context->lists->continuous.Add(Pending(Url("slow/big.nup")));
    const std::string folder = std::string(context->packagesDirectory) + "continuous";
    // Shared between two threads, hence atomic.
    std::atomic<bool> done{false};
    // Cancels from a second thread once a file in the folder has reached 40,000 bytes, so the
    // download is surely under way but far from its 400,000.
    std::thread canceller([&] {
        while (!done) {
            // The folder may not exist yet, or a file may vanish between listing and measuring;
            // with an error code neither throws. A failed file_size returns the largest possible
            // number, which is why the error is checked along with the size.
            std::error_code ignored;
            for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
                if (entry.file_size(ignored) >= 40000 && !ignored) {
                    context->downloader->Cancel();
                    return;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    DownloadSet set;
    DownloadSetInit(&set, context);
    uint32_t result = DownloadSetRun(&set);
    // Set before the join: if the download ended without reaching the limit, the thread would
    // otherwise loop for ever.
    done = true;
    canceller.join();
    EXPECT_EQ(result, kUpdCancelled);
    char cached[1024];
    // The key is made of the list's name, the record's type and its version number, so the same
    // package in the update list has a key of its own and finds nothing here.
    ASSERT_EQ(context->downloader->Cache().Lookup("continuous-engine-12345", cached, sizeof cached), kUpdOk);
    EXPECT_GE(std::filesystem::file_size(cached), 40000u);
    EXPECT_NE(context->downloader->Cache().Lookup("update-engine-12345", cached, sizeof cached), kUpdOk);
    // The part already received is found in the cache, no longer at the path the record names.
    EXPECT_FALSE(std::filesystem::exists(context->lists->continuous[0].file));
    EXPECT_EQ(context->lists->continuous[0].flags & kCompDownloadFailed, 0u);
}

TEST_F(DownloadSetTest, DeferredComponentsReportedToTheMirror)
{
    Host host;
    MirrorSettings mirror{};
    mirror.enabled = 1;
    mirror.flags = kUpdMirrorComponentsDeferred;
    mirror.callback = MirrorEvent;
    mirror.callbackArgument = &host;
    // Only the address is stored, so the later change of mirror.flags takes effect without setting
    // it again.
    profile.mirrorSettings = &mirror;
    auto component = [&](const char* url, const char* display, uint32_t flags) {
        _COMPONENT_INFO record = Pending(Url(url), kCategoryComponent, "product");
        record.flags |= flags;
        TuStrCopy(record.display_name, sizeof record.display_name, display);
        return record;
    };
    UpdateLists* lists = context->lists;
    // Only the first record meets every condition for a report: a component, flagged as needed by
    // the mirror and downloaded. The others each miss one: the download failed, the flag is
    // absent, or it is an engine.
    lists->update.Add(component("ok/a.nup", "Product One", kCompMirrorNeeded));
    lists->update.Add(component("missing/y.nup", "Failed One", kCompMirrorNeeded));
    lists->update.Add(component("ok/b.nup", "Not Needed", 0));
    lists->update.Add(Pending(Url("ok/c.nup")));
    DownloadSet set;
    DownloadSetInit(&set, context);
    DownloadSetRunUpdateList(&set);
    EXPECT_EQ(host.mirrorNames, std::vector<std::string>{"Product One"});
    // The failed component is counted too; the engine package is not.
    EXPECT_EQ(DownloadSetComponentCount(&set), 3u);

    // Without deferral, nothing is reported.
    mirror.flags = 0;
    lists->Empty();
    lists->update.Add(component("ok/a.nup", "Again", kCompMirrorNeeded));
    DownloadSetInit(&set, context);
    DownloadSetRunUpdateList(&set);
    // Still the one name from the first run.
    EXPECT_EQ(host.mirrorNames.size(), 1u);
}

} // namespace
