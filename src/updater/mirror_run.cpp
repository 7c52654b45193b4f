#include "updater/mirror_run.h"

#include "base/tu_string.h"
#include "platform/profile.h"
#include "qal/qal_sync.h"
#include "qal/qal_util.h"
#include "updater/mirror.h"
#include "updater/mirror_notice.h"
#include "updater/package_manager.h"
#include "updater/string_fu.h"
#include "updater/update_ver_fetch.h"
#include "updater/updater_engine_ops.h"
#include "updater/updater_files.h"
#include "updater/updater_hooks.h"
#include "updater/updater_notify.h"
#include "updater/updater_result.h"
#include "updater/updater_run.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// The mirror's compatibility list, the name its catalogue gives it.
constexpr const char* kMirrorCompatList = "mod_compat.mod";
constexpr uint32_t kMirrorFileMode = 0644;
// A result that ends a mirror run without telling the host it failed.
constexpr uint32_t kUpdEndedQuietly = 0x5001;
constexpr size_t kCoreTextMax = 512;

bool MirrorOn(const UpdateProfile* profile)
{
    return profile->mirrorSettings != nullptr && profile->mirrorSettings->enabled != 0;
}

// With a mirror the list lands in it as the file its catalogue names,
// replaced whole; without one in the packages folder, which goes after the
// run.
uint32_t FetchMirrorCompatList(UpdaterContext* context, bool mirror, bool* listed)
{
    char* path = context->compatListPath;
    const char* folder = context->packagesDirectory;
    if (mirror && context->mirror->mirrorDirectory[0] != 0)
        folder = context->mirror->mirrorDirectory;
    TuStrCopy(path, sizeof context->compatListPath, folder);
    if (!CStringFu::PathCombine(path, sizeof context->compatListPath, kMirrorCompatList))
        path[0] = 0;
    return UpdaterFetchCompatList(context, listed);
}

// Steps 2 to 7 of a mirror run under its lock; the run's result.
uint32_t MirrorStages(UpdaterContext* context, UpdateProfile* profile, bool mirror)
{
    uint32_t result = UpdateVerFetch(context->fetcher, context, 0, 1);
    if (result != kUpdOk)
        return result;
    if (UpdaterCancelled(context))
        return kUpdCancelled;
    CPackageManager* manager = context->packageManager;
    bool noComponents = (profile->options & kUpdOptionNoComponents) != 0;
    result = manager->BuildMirrorLists(context, mirror, noComponents);
    if (result != kUpdOk)
        return result;

    SetUpdateStage(context, kUpdStageDownloading);
    uint32_t download = DownloadUpdates(context, mirror);
    // A missing core module leaves the mirror as it was.
    if (UpdaterDownloadEndsRun(download) || download == kUpdMirrorCoreMissing)
        return download;
    result = download;
    bool listed = false;
    uint32_t compat = FetchMirrorCompatList(context, mirror, &listed);
    // A list that arrives does not clear a package that did not.
    if (listed && compat != kUpdOk)
        result = compat;
    if (mirror) {
        context->mirror->Finish(context);
        context->mirror->RemoveSuperseded();
    }

    SetUpdateStage(context, kUpdStageFinishing);
    if (result == kUpdNotInstallable)
        result = download;
    if (result != kUpdEndedQuietly && result != kUpdNothingToInstall) {
        if (result == kUpdOk)
            UpdaterTakeManagerBits(context);
        else
            NotifyValue(profile, 0);
    }
    return result;
}

// A host without a mirror callback hears no notices: the first that tells
// of a package left out of the mirror is kept for the run's result. It
// answers every event as no callback would.
uint32_t KeepLeftOutNotice(uint32_t event, void* record, void* argument)
{
    auto* leftOut = static_cast<uint32_t*>(argument);
    if (event == kMirrorEventNotice && record != nullptr && *leftOut == kUpdOk) {
        uint32_t code = *static_cast<const uint32_t*>(record);
        if (code != kUpdMirrorEmpty && code != kUpdMirrorAwaitsAgreement)
            *leftOut = code;
    }
    return kUpdNoMirrorSettings;
}

} // namespace

bool MirrorTakeCompatList(UpdaterContext* context)
{
    char target[sizeof context->mirror->mirrorDirectory];
    TuStrCopy(target, sizeof target, context->mirror->mirrorDirectory);
    return context->compatListPath[0] != 0 && target[0] != 0 &&
           CStringFu::PathCombine(target, sizeof target, kMirrorCompatList) &&
           CopyThroughBeside(context->compatListPath, target, kMirrorFileMode);
}

uint32_t MirrorUserAgent(char* text, uint32_t* size, const MirrorCallbackRecord*)
{
    if (size == nullptr)
        return kUpdInvalidArgument;
    char core[kCoreTextMax];
    UpdaterCoreQueryText(core, sizeof core);
    constexpr const char* kFormat = "Update Full Mirror (%s; A; 32bit; BPC %s%s)";
    const char* platform = QalPlatformInfo.name;
    const char* version = UpdaterEngineVersionText();
    int length = snprintf(nullptr, 0, kFormat, platform, version, core);
    if (length < 0)
        return kUpdInvalidArgument;
    uint32_t capacity = *size;
    *size = static_cast<uint32_t>(length) + 1;
    if (text == nullptr)
        return kUpdOk;
    if (capacity == 0)
        return kUpdBufferTooSmall;
    snprintf(text, capacity, kFormat, platform, version, core);
    return *size > capacity ? kUpdBufferTooSmall : kUpdOk;
}

uint32_t MirrorCallbackWrapper(uint32_t event, void* record, void* wrapper)
{
    const auto* host = static_cast<const MirrorCallbackRecord*>(wrapper);
    if (event == kUpdEventUserAgent) {
        if (record == nullptr)
            return 0;
        auto* agent = static_cast<UpdUserAgentRecord*>(record);
        uint32_t size = sizeof agent->userAgent;
        MirrorUserAgent(agent->userAgent, &size, host);
        return 0;
    }
    if (host == nullptr || host->hostCallback == nullptr)
        return 0;
    return host->hostCallback(event, record, host->hostArgument);
}

uint32_t UpdaterMirrorRun(UpdaterContext* context, UpdateProfile* profile, uint32_t* flags)
{
    if (context == nullptr)
        return kUpdNoContext;
    if (profile == nullptr)
        return kUpdNoProfile;
    // As an update run: a second run must change nothing of the first.
    if (!UpdaterClaimRun(context))
        return kUpdRunInProgress;
    IniCacheClear();
    UpdaterRandomSeed(static_cast<uint32_t>(UpdaterNow()));
    context->resultFlags = 0;
    std::atomic_ref<uint32_t>(context->cancelled).store(0, std::memory_order_release);
    QalMutexLock(context->lock);
    context->profile = profile;
    SetUpdateStage(context, kUpdStageCatalogue);
    bool mirror = MirrorOn(profile);

    uint32_t result = MirrorStages(context, profile, mirror);

    bool fetched = context->fetcher->fetched != 0;
    if (fetched)
        UpdaterStoreTimes(context, profile);
    if (flags != nullptr)
        *flags = context->resultFlags | (fetched ? uint32_t{kUpdResultCatalogueFetched} : 0u);
    UpdaterResetRun(context);
    RemoveTree(context->packagesDirectory);
    context->profile = nullptr;
    UpdaterEndStage(context);
    IniCacheClear();
    return result;
}

uint32_t UpdaterMirrorDownload(const UpdateProfile* profile)
{
    if (profile == nullptr)
        return kUpdNoProfile;
    const MirrorSettings* settings = profile->mirrorSettings;
    if (settings == nullptr)
        return kUpdNoMirrorSettings;
    auto copy = std::make_unique<UpdateProfile>(*profile);
    MirrorCallbackRecord host = {profile->callbackArgument, profile->callback};
    copy->callback = MirrorCallbackWrapper;
    copy->callbackArgument = &host;
    uint32_t leftOut = kUpdOk;
    auto mirrorCopy = std::make_unique<MirrorSettings>(*settings);
    if (mirrorCopy->callback == nullptr) {
        mirrorCopy->callback = KeepLeftOutNotice;
        mirrorCopy->callbackArgument = &leftOut;
        copy->mirrorSettings = mirrorCopy.get();
    }

    // An empty mirror directory makes no data directory: nothing outside
    // the mirror is ever removed.
    char data[1024];
    TuStrCopyN(data, sizeof data, settings->directory, sizeof settings->directory);
    if (data[0] == 0 || !CStringFu::PathCombine(data, sizeof data, "download"))
        return kUpdNoContext;
    UpdaterContext* context = UpdaterCreate(data, "", "", "", 1);
    if (context == nullptr)
        return kUpdNoContext;
    uint32_t flags = 0;
    uint32_t result = UpdaterMirrorRun(context, copy.get(), &flags);
    RemoveTree(data);
    UpdaterDestroy(context);
    return result == kUpdOk ? leftOut : result;
}
