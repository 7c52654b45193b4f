/*
 * Runs one update on a shared context from catalogue to installation, and adds offline
 * installation, stored times and version queries around it. UpdaterRun claims the context through
 * its stage word, takes the lock, fetches the catalogue and lets RunStages build the lists,
 * download and install. Errors travel as return codes, while what was changed gathers in
 * context->resultFlags, from which UpdaterStoreTimes later decides about the update time. Once the
 * lock is taken, an exit has to pass through UpdaterEndStage, which frees both stage and lock.
 * UpdaterInstallPackages makes a context of its own and fills the same update list from a folder
 * instead of a server.
 */
#include "updater/updater_run.h"

#include "base/tu_string.h"
#include "platform/profile.h"
#include "qal/qal_sync.h"
#include "updater/component_info.h"
#include "updater/downloader.h"
#include "updater/mirror.h"
#include "updater/mirror_run.h"
#include "updater/module_backups.h"
#include "updater/module_installer.h"
#include "updater/module_verify.h"
#include "updater/package_manager.h"
#include "updater/package_scan.h"
#include "updater/rollout.h"
#include "updater/string_fu.h"
#include "updater/update_lists.h"
#include "updater/update_servers.h"
#include "updater/update_ver_fetch.h"
#include "updater/updater_hooks.h"
#include "updater/updater_files.h"
#include "updater/updater_notify.h"
#include "updater/updater_result.h"
#include "updater/updater_settings.h"
#include "updater/updater_url.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Both keys are shared by the functions that store and load the times. With another spelling,
// entries in existing files would count as missing.
constexpr const char* kLastAttemptKey = "LastUpdateAttempt";
constexpr const char* kLastUpdateKey = "LastUpdate";
constexpr const char* kVersionText = "9.0.65535 DEV";
constexpr uint32_t kHashMax = 40;

// Cut to 32 bits, the width of the context's time fields. The settings keep the same bits as a
// signed int.
uint32_t Now()
{
    return static_cast<uint32_t>(UpdaterNow());
}

// What the program-component installer answers when it installed.
constexpr uint32_t kUpdComponentInstallDone = 5121;
// InstallUpdates packs two codes into one value: modules in the low 16 bits, components in the
// high 16. For example 0x14010000 splits into module result 0 and component result 5121.
constexpr uint32_t kResultLowMask = 0xFFFF;

} // namespace

bool UpdaterCancelled(const UpdaterContext* context)
{
    // The field is a plain integer, so it is read through atomic_ref; the acquire pairs with the
    // release store in UpdaterCancel.
    return std::atomic_ref<const uint32_t>(context->cancelled).load(std::memory_order_acquire) != 0;
}

bool UpdaterDownloadEndsRun(uint32_t download)
{
    // The last test is a range, so it also covers codes numbered between the two constants; a new
    // code placed there would end runs too. After other download errors RunStages still goes on to
    // the installer.
    return download == kUpdConnectFailed || download == kUpdConnectionEnded || download == kUpdCancelled ||
           (download >= kUpdAuthRequired && download <= kUpdForbidden);
}

bool UpdaterClaimRun(UpdaterContext* context)
{
    // The exchange succeeds only from the idle stage, so of two callers racing for it one wins and
    // the other leaves the stage as it was. The lock is not taken here; UpdaterRun does that after
    // the claim.
    uint32_t idle = kUpdStageNone;
    return std::atomic_ref<uint32_t>(context->stage)
        .compare_exchange_strong(idle, kUpdStageCatalogue, std::memory_order_acq_rel);
}

void UpdaterStoreTimes(UpdaterContext* context, const UpdateProfile* profile)
{
    uint32_t now = Now();
    bool updated = (context->resultFlags & kUpdResultModulesInstalled) != 0;
    // The context gets its times before the settings are opened, so they are right for this
    // process even when no store can be had.
    context->lastAttempt = now;
    if (updated)
        context->lastUpdate = now;
    UpdaterSettings* store = UpdaterSettingsOpen(profile->dataDirectory);
    if (store == nullptr)
        return;
    UpdaterSettingsSetInt(store, kLastAttemptKey, static_cast<int32_t>(now));
    if (updated)
        UpdaterSettingsSetInt(store, kLastUpdateKey, static_cast<int32_t>(now));
    // Saving also frees the store, so this has to be its last use.
    UpdaterSettingsSave(store);
}

uint32_t UpdaterFetchCompatList(UpdaterContext* context, bool* listed)
{
    char* path = context->compatListPath;
    char file[1024] = {};
    // With an empty path there is nowhere to put a list, so the catalogue is not even asked and
    // *listed becomes false.
    if (path[0] != 0)
        ProfileGetString("COMPATLIST", "file", "", file, sizeof file, context->catalogue);
    *listed = file[0] != 0;
    // A catalogue without a list is no error: the caller gets kUpdOk and tells the cases apart by
    // *listed and the emptied path.
    if (!*listed) {
        path[0] = 0;
        return kUpdOk;
    }
    // A value beginning with "data", in any letter case, is used as it stands. Others are resolved
    // against the server base, split in a local copy so that context->serverBase stays whole for
    // later requests.
    if (strncasecmp(file, "data", 4) != 0) {
        char base[1024];
        char host[1024] = {};
        TuStrCopy(base, sizeof base, context->serverBase);
        UrlSplitBase(base, sizeof base, host);
        UrlMakeAbsolute(file, sizeof file, base, host);
    }
    // The list in use is replaced whole or not at all: the download goes to
    // a work file, which is then staged beside the list and renamed over it.
    Downloader* downloader = context->downloader;
    char work[1024];
    bool made = RandomFileNameIn(context->packagesDirectory, "comp%04X.tmp", work, sizeof work);
    uint32_t result = made ? downloader->DownloadWithCache(0, file, work, context->profile, context->catalogue,
                                                           nullptr, nullptr)
                           : kUpdNoTempName;
    // A failed staging has to become the result here, because the test further down decides from
    // it whether the path may stay.
    if (result == kUpdOk && !CopyThroughBeside(work, path, 0644))
        result = kUpdStagingFailed;
    // The work file goes on success and on failure alike, but only when a name was made for it.
    if (made)
        unlink(work);
    // After a failure of any kind the path is emptied, so a non-empty compatListPath means that
    // this call put a list there.
    if (result == kUpdOk)
        downloader->CloseConnections();
    else
        path[0] = 0;
    return result;
}

void UpdaterTakeManagerBits(UpdaterContext* context)
{
    // Bits are only added, so flags set earlier in the run survive. UpdaterStoreTimes tests
    // kUpdResultModulesInstalled, so this has to happen before the times are stored.
    uint8_t bits = context->packageManager->result;
    if ((bits & kPmModulesToUpdate) != 0)
        context->resultFlags |= kUpdResultModulesInstalled;
    if ((bits & kPmComponentsToUpdate) != 0)
        context->resultFlags |= kUpdResultComponentInstalled;
}

void UpdaterResetRun(UpdaterContext* context)
{
    // Clears what belongs to one run and leaves the context's times and result flags, so the
    // getters still answer between runs.
    context->lists->Empty();
    context->fetcher->Reset();
    context->packageManager->ClearLists();
    context->mirror->Clear();
    ModuleInstallerUnload(context->installer);
}

namespace {

// The catalogue's compatibility list into the module directory; the path
// is cleared when there is none or it cannot be fetched.
void FetchCompatList(UpdaterContext* context)
{
    char* path = context->compatListPath;
    TuStrCopy(path, sizeof context->compatListPath, context->moduleDirectory);
    // A path that cannot be built is emptied, which makes UpdaterFetchCompatList take nothing.
    if (!CStringFu::PathCombine(path, sizeof context->compatListPath, "mod_comp.dat"))
        path[0] = 0;
    bool listed = false;
    // The result is dropped on purpose of the flow: a list that fails to arrive does not end the
    // run, it only leaves the path empty.
    UpdaterFetchCompatList(context, &listed);
}

// Steps of a run after the catalogue: lists, downloads, the compatibility
// list and the installation. The run's result.
uint32_t RunStages(UpdaterContext* context, UpdateProfile* profile, bool mirror)
{
    CPackageManager* manager = context->packageManager;
    UpdateLists* lists = context->lists;
    // An error here ends the run before anything is downloaded or installed.
    uint32_t result = manager->BuildLists(context, mirror);
    if (result != kUpdOk)
        return result;
    manager->SelectReverse(&lists->update, &lists->reverse, &lists->local);

    // The download step and the installer clear their own cancel flags as
    // they start: a cancel that came before must not be lost with them.
    SetUpdateStage(context, kUpdStageDownloading);
    if (UpdaterCancelled(context))
        return kUpdCancelled;
    uint32_t download = DownloadUpdates(context, mirror);
    // A missing mirror core is set aside as success so that installation still takes place, and is
    // reported at the end. If the installer then fails, its own error is returned instead.
    bool coreMissing = download == kUpdMirrorCoreMissing;
    if (coreMissing) {
        download = kUpdOk;
        context->downloader->DropOldCacheEntries();
    } else if (UpdaterDownloadEndsRun(download)) {
        return download;
    } else if (download == kUpdOk) {
        // The whole cache is cleared only after a download without errors. After a partial one, or
        // with the core missing, just the old entries are dropped.
        context->downloader->ClearCache();
    } else {
        context->downloader->DropOldCacheEntries();
    }
    FetchCompatList(context);
    // With the core missing the mirror is not finished, so RemoveSuperseded does not run on an
    // incomplete set.
    if (mirror && !coreMissing) {
        MirrorTakeCompatList(context);
        context->mirror->Finish(context);
        context->mirror->RemoveSuperseded();
    }

    SetUpdateStage(context, kUpdStageInstalling);
    if (UpdaterCancelled(context))
        return kUpdCancelled;
    uint32_t engineError = 0;
    uint32_t installed = InstallUpdates(context->installer, context, &lists->update, &lists->continuous, 0,
                                        &manager->installed, &engineError, true, false, false);
    uint32_t modules = installed & kResultLowMask;
    uint32_t components = installed >> 16;
    // This code means success, so it becomes a flag and the component half goes to 0; left in
    // place it would be returned below as an error.
    if (components == kUpdComponentInstallDone) {
        context->resultFlags |= kUpdResultComponentPending;
        components = 0;
    }
    SetUpdateStage(context, kUpdStageFinishing);
    // When nothing could be installed, the download result says more. A download error that did
    // not end the run comes out here, and after a good download the run ends with kUpdOk.
    if (modules == kUpdNotInstallable)
        modules = download;
    // Having nothing to install is neither success nor failure: no notification goes out and no
    // installed bits are taken.
    if (modules != kUpdNothingToInstall) {
        if (modules != kUpdOk) {
            NotifyValue(profile, 0);
        } else {
            UpdaterTakeManagerBits(context);
        }
    }
    if (coreMissing && (modules == kUpdOk || modules == kUpdNothingToInstall))
        modules = kUpdMirrorCoreMissing;
    // A component error wins over the module result, so a caller may see it although the modules
    // were installed.
    return components != 0 ? components : modules;
}

// Names both the package to install first and the file whose presence tells UpdaterFirstInstall
// that there is nothing to do.
constexpr const char* kLoaderFile = "qm000_32.dat";
// Packages from a local folder start out offered and selected; BuildLocalInstallSet takes both
// flags back for types that are up to date.
constexpr uint32_t kLocalPackageFlags = kCompOffered | kCompLocal | kCompSelected;

std::string WithSeparator(const char* directory)
{
    // An empty or null directory stays empty. Adding the separator would turn it into "/", the
    // root directory.
    std::string text = directory != nullptr ? directory : "";
    if (!text.empty() && text.back() != '/')
        text += '/';
    return text;
}

// The module files and the folder's packages in one list, with an installed
// entry per packaged type; a type whose module file is at its chain's end
// is up to date and its packages are not offered.
void BuildLocalInstallSet(UpdaterContext* context, const char* packagesDirectory, CInstalledList* installed)
{
    CUpdateList& set = context->lists->update;
    ScanModuleFiles(&set, context->moduleDirectory, 0);
    // Marks the border inside the one list: entries below this index are module files, those from
    // it on are packages. Both loops below depend on the files being scanned first.
    long modules = set.GetSize();
    ScanPackageFolder(packagesDirectory, &set, static_cast<int32_t>(modules), kLocalPackageFlags);
    for (long i = modules; i < set.GetSize(); ++i) {
        const _COMPONENT_INFO& package = set[i];
        // A type with several packages gets a single installed entry, because the later ones
        // already find it.
        if (package.category != kCategoryEngine || FindInstalled(installed, package.type) >= 0)
            continue;
        _INSTALLED_COMPONENT_INFO item{};
        TuStrCopy(item.name, sizeof item.name, package.type);
        // The version starts at 0 and becomes the highest among module files of that type. Files
        // with 100 and 120 give 120; with no file it stays 0.
        item.kind = kInstKindEngineModule;
        for (long m = 0; m < modules; ++m)
            if (strcasecmp(set[m].type, package.type) == 0)
                item.version = std::max(item.version, set[m].versionNumber);
        // Out of memory the type is left out of the installed list, as unknown.
        installed->Add(item);
    }
    for (long i = 0; i < installed->GetSize(); ++i) {
        _INSTALLED_COMPONENT_INFO& item = (*installed)[i];
        uint64_t end = ChainEndByType(&set, item.name, nullptr);
        // Version 0 means no module file, so such a type keeps its packages whatever the chain's
        // end is. With version 120, an end of 120 is up to date and an end of 130 is not.
        if (item.version != 0 && item.version >= end) {
            item.state |= kInstUpToDate;
            ClearFlagsByType(&set, item.name, kCompOffered | kCompSelected);
        }
    }
}

// The loader's own package, installed alone before the rest.
uint32_t InstallLoaderFirst(UpdaterContext* context, CInstalledList* installed)
{
    CUpdateList& set = context->lists->update;
    // Its follow-ups carry the same file name, but alone they have nothing
    // to patch: the chain's base goes first, whatever the folder's order.
    int32_t loader = -1;
    // The first match is kept until a level 0 package turns up. With level 1 at index 3 and level
    // 0 at index 5, the choice moves from 3 to 5 and stays there.
    for (long i = 0; i < set.GetSize(); ++i) {
        const _COMPONENT_INFO& r = set[i];
        if ((r.flags & kCompSelected) == 0 || strcasecmp(r.filename, kLoaderFile) != 0)
            continue;
        if (loader < 0 || (r.level == 0 && set[loader].level != 0))
            loader = static_cast<int32_t>(i);
    }
    // No selected loader package is normal, for example when the loader is up to date, and the
    // caller goes on with the rest.
    if (loader < 0)
        return kUpdOk;
    int32_t entry = FindInstalled(installed, set[loader].type);
    if (entry < 0)
        return kUpdOk;
    CUpdateList alone;
    CInstalledList only;
    // Temporary lists of one entry each keep the installer from touching other packages in this
    // pass.
    if (alone.Add(set[loader]) < 0 || only.Add((*installed)[entry]) < 0)
        return kUpdOutOfMemory;
    CContinuousList none;
    uint32_t engineError = 0;
    // Just the module half is kept, so the callers can compare with plain result codes.
    uint32_t result = InstallUpdates(context->installer, context, &alone, &none, 0, &only, &engineError,
                                     false, true, true) &
                      kResultLowMask;
    if (result != kUpdOk)
        return result;
    // UpdaterInstallPackages passes this same list to the installer next. Without clearing the
    // flags the loader would be offered a second time.
    set[loader].flags &= ~(kCompOffered | kCompSelected);
    (*installed)[entry].state |= kInstUpToDate;
    return kUpdOk;
}

} // namespace

uint32_t UpdaterInstallPackages(const char* moduleDirectory, const char* packagesDirectory,
                                const char* dataDirectory, const char* group, int32_t is64)
{
    // Only a mirror's context goes without a module directory; here the
    // packages would land in the working directory.
    if (moduleDirectory == nullptr || moduleDirectory[0] == 0)
        return kUpdNoContext;
    std::string modules = WithSeparator(moduleDirectory);
    std::string packages = WithSeparator(packagesDirectory);
    // The installer steps expect a profile on the context, so a zeroed one is made with nothing
    // but its size and data directory set. It belongs to this function and outlives the context.
    auto profile = std::make_unique<UpdateProfile>();
    memset(profile.get(), 0, sizeof *profile);
    profile->size = sizeof *profile;
    TuStrCopy(profile->dataDirectory, sizeof profile->dataDirectory,
              dataDirectory != nullptr ? dataDirectory : "");
    UpdaterContext* context = UpdaterCreate(packages.c_str(), modules.c_str(), "", "", is64);
    if (context == nullptr)
        return kUpdNoContext;
    context->profile = profile.get();
    // An offline installation has no catalogue to name a compatibility list, so the path is
    // emptied.
    context->compatListPath[0] = 0;
    CInstalledList installed;
    BuildLocalInstallSet(context, packages.c_str(), &installed);
    uint32_t result = InstallLoaderFirst(context, &installed);
    bool done = false;
    // If the loader fails, the other packages are left alone and nothing is recorded, but the
    // cleanup at the end still runs.
    if (result == kUpdOk) {
        CContinuousList none;
        uint32_t engineError = 0;
        result = InstallUpdates(context->installer, context, &context->lists->update, &none, 0, &installed,
                                &engineError, false, true, true) &
                 kResultLowMask;
        // A package of the set that is not installable does not fail it.
        done = result == kUpdOk || result == kUpdNotInstallable;
    }
    if (done) {
        // The store may be null, for instance without a data directory; the setters and the save
        // accept that and do nothing. "LastUpdate" is not written here.
        UpdaterSettings* store = UpdaterSettingsOpen(profile->dataDirectory);
        uint32_t now = Now();
        UpdaterSettingsSetInt(store, "InstallTime", static_cast<int32_t>(now));
        UpdaterSettingsSetInt(store, kLastAttemptKey, static_cast<int32_t>(now));
        if (group != nullptr)
            UpdaterSettingsSetString(store, "groups", group);
        UpdaterSettingsSave(store);
    }
    ModuleInstallerUnload(context->installer);
    // The profile is detached before the context goes, as it is not the context's to release.
    context->profile = nullptr;
    UpdaterDestroy(context);
    return result;
}

uint32_t UpdaterInstallPackagesDefault(const char* moduleDirectory, const char* packagesDirectory,
                                       const char* dataDirectory, const char* group)
{
    return UpdaterInstallPackages(moduleDirectory, packagesDirectory, dataDirectory, group, 1);
}

uint32_t UpdaterFirstInstall(const char* baseDirectory, int32_t is64)
{
    // The base is a bare prefix and has to end in '/': "/x/" gives "/x/data/updfiles". A null base
    // becomes empty and, unless the loader is found in the working directory, ends in
    // kUpdNoContext.
    std::string base = baseDirectory != nullptr ? baseDirectory : "";
    if (PathExists((base + kLoaderFile).c_str()))
        return kUpdOk;
    uint32_t result = UpdaterInstallPackages(base.c_str(), (base + "data/updfiles").c_str(),
                                             (base + "data").c_str(), "sorinth", is64);
    // Two codes change meaning for a first installation: an empty set is an error, while a package
    // that is not installable is accepted.
    if (result == kUpdNothingToInstall)
        return kUpdNoBasePackage;
    return result == kUpdNotInstallable ? kUpdOk : result;
}

uint32_t UpdaterFirstInstallDefault(const char* baseDirectory)
{
    return UpdaterFirstInstall(baseDirectory, 1);
}

uint32_t UpdaterRun(UpdaterContext* context, UpdateProfile* profile, uint32_t* flags)
{
    IniCacheClear();
    if (context == nullptr)
        return kUpdNoContext;
    if (profile == nullptr)
        return kUpdNoProfile;
    // Only a mirror's context has no module directory; a run on it would
    // install into the working directory.
    if (context->moduleDirectory[0] == 0)
        return kUpdInvalidArgument;
    // The claim comes first: a second run must change nothing of the first.
    if (!UpdaterClaimRun(context))
        return kUpdRunInProgress;
    // Settings that are present but not enabled still make an ordinary run.
    bool mirror = profile->mirrorSettings != nullptr && profile->mirrorSettings->enabled != 0;
    UpdaterRandomSeed(Now());
    // A time of 0 means not loaded yet, while kUpdNone means loaded with no entry found.
    if (context->lastAttempt == 0 || context->lastUpdate == 0)
        UpdaterLoadTimes(context, profile);
    // Without a recorded attempt the present moment serves as the start time handed to the rollout
    // test below.
    if (context->lastAttempt == kUpdNone)
        context->lastAttempt = Now();
    context->resultFlags = 0;
    // Cancels from before this point are dropped as belonging to an earlier run. Clearing the flag
    // after the claim keeps a refused second caller from wiping a cancel meant for the running
    // one.
    std::atomic_ref<uint32_t>(context->cancelled).store(0, std::memory_order_release);
    // Released by UpdaterEndStage, on the suspended exit as well as at the end.
    QalMutexLock(context->lock);
    context->profile = profile;
    if (BackupIsSuspendedNow(context->backups) != 0) {
        context->profile = nullptr;
        UpdaterEndStage(context);
        return kUpdSuspended;
    }
    if (BackupIsEnabled(context->backups) != 0 && BackupIsSnapshotDue(context->backups) == 1)
        UpdaterBackupSnapshot(context);

    SetUpdateStage(context, kUpdStageCatalogue);
    uint32_t result = UpdateVerFetch(context->fetcher, context, 0, 1);
    // Kept apart from the result, because a run that fails after the catalogue still counts as an
    // attempt.
    bool fetched = context->fetcher->fetched != 0;
    if (result == kUpdOk && UpdaterCancelled(context))
        result = kUpdCancelled;
    // Only automatic runs that are not mirrors can be held back; for the others the test is not
    // even called. A held back run skips RunStages and keeps kUpdOk.
    bool rolledOut =
        mirror || (profile->options & kUpdOptionAutomatic) == 0 ||
        StagedRolloutTest(context->catalogue, "SETUP", "UpdateProb", "UpdateMaxDelay", context->lastAttempt);
    if (result == kUpdOk && rolledOut)
        result = RunStages(context, profile, mirror);

    // Times are stored only when the catalogue was fetched in this run.
    if (fetched) {
        ++catalogueFetches;
        UpdaterStoreTimes(context, profile);
    }
    // The fetched bit goes into the caller's copy alone; context->resultFlags does not get it.
    if (flags != nullptr)
        *flags = context->resultFlags | (fetched ? uint32_t{kUpdResultCatalogueFetched} : 0u);
    // A refusal by a server that is neither chosen automatically nor on the default list gets its
    // own code, so a caller can tell a custom server's credentials from the usual case.
    if (result == kUpdAuthRequired && !IsAutoSelect(profile->server)) {
        CDefServersArray defaults;
        LoadDefaultServers(defaults, profile, nullptr, 0);
        if (!IsServerInList(defaults, profile->server))
            result = kUpdAuthFailedCustom;
    }
    UpdaterResetRun(context);
    context->profile = nullptr;
    // Comes after the reset and the detached profile, because from here another run may claim the
    // context.
    UpdaterEndStage(context);
    IniCacheClear();
    return result;
}

void UpdaterCancel(UpdaterContext* context)
{
    if (context == nullptr)
        return;
    // This flag is tested between the steps of a run; the members' flags below are for a step
    // already under way.
    std::atomic_ref<uint32_t>(context->cancelled).store(1, std::memory_order_release);
    if (context->downloader != nullptr)
        context->downloader->Cancel();
    if (context->packageManager != nullptr) {
        std::atomic_ref<uint32_t>(context->packageManager->cancelled).store(1, std::memory_order_release);
        context->packageManager->moduleFiles.aborted = true;
    }
    if (context->installer != nullptr)
        ModuleInstallerCancel(context->installer);
}

void UpdaterEndStage(UpdaterContext* context)
{
    if (context == nullptr)
        return;
    // The stage is cleared before the unlock. A run that claims the context between these two
    // lines simply waits at the mutex.
    std::atomic_ref<uint32_t>(context->stage).store(kUpdStageNone, std::memory_order_release);
    QalMutexUnlock(context->lock);
}

void UpdaterMarkUpdated(UpdaterContext* context, const UpdateProfile* profile)
{
    if (context == nullptr || profile == nullptr)
        return;
    UpdaterSettings* store = UpdaterSettingsOpen(profile->dataDirectory);
    // Unlike UpdaterStoreTimes, this leaves the context's times alone when the store cannot be
    // opened, so memory and file change together.
    if (store == nullptr)
        return;
    uint32_t now = Now();
    UpdaterSettingsSetInt(store, kLastAttemptKey, static_cast<int32_t>(now));
    UpdaterSettingsSetInt(store, kLastUpdateKey, static_cast<int32_t>(now));
    UpdaterSettingsSave(store);
    context->lastAttempt = now;
    context->lastUpdate = now;
}

void UpdaterLoadTimes(UpdaterContext* context, const UpdateProfile* profile)
{
    // Set beforehand because UpdaterSettingsGetInt leaves its output untouched for a missing
    // entry.
    context->lastAttempt = kUpdNone;
    context->lastUpdate = kUpdNone;
    UpdaterSettings* store = UpdaterSettingsOpen(profile->dataDirectory);
    if (store == nullptr)
        return;
    UpdaterSettingsGetInt(store, kLastAttemptKey, &context->lastAttempt);
    UpdaterSettingsGetInt(store, kLastUpdateKey, &context->lastUpdate);
    // Nothing was changed; saving is simply how a store is released, and it writes the entries
    // back.
    UpdaterSettingsSave(store);
}

uint32_t UpdaterGetLastUpdate(const UpdaterContext* context)
{
    return context != nullptr ? context->lastUpdate : kUpdNone;
}

uint32_t UpdaterGetLastUpdateAttempt(const UpdaterContext* context)
{
    return context != nullptr ? context->lastAttempt : kUpdNone;
}

uint32_t UpdaterGetUpdateHash(const UpdaterContext* context, char* buffer, uint32_t* size)
{
    if (context == nullptr || size == nullptr)
        return kUpdInvalidArgument;
    char hash[kHashMax + 1] = {};
    ProfileGetString("UP_HASH", "hash", "", hash, sizeof hash, context->lastCatalogue);
    uint32_t length = static_cast<uint32_t>(strlen(hash));
    if (length == 0) {
        *size = 0;
        return kUpdNoCatalogueHash;
    }
    // The two sizes differ by the terminator. For a hash of 40 characters the query reports 41, a
    // buffer of 41 is needed, and success then sets *size to 40.
    if (buffer == nullptr) {
        *size = length + 1;
        return kUpdInvalidArgument;
    }
    if (*size < length + 1)
        return kUpdBufferTooSmall;
    memcpy(buffer, hash, length + 1);
    *size = length;
    return kUpdOk;
}

uint32_t UpdaterGetEngineVersion(const UpdaterContext* context, uint32_t* versionid, char* text,
                                 uint32_t size)
{
    if (context == nullptr)
        return kUpdInvalidArgument;
    // A missing catalogue file and a catalogue without an engine end in the same code.
    if (!PathExists(context->lastCatalogue))
        return kUpdCannotOpen;
    return EngineSectionFindNewest(context->lastCatalogue, versionid, text, size) == 0 ? kUpdOk
                                                                                       : kUpdCannotOpen;
}

int32_t UpdaterGetModuleVersion(const char* moduleDirectory, uint32_t* build, char* text, uint32_t size)
{
    if (moduleDirectory == nullptr || build == nullptr || text == nullptr || size == 0)
        return -1;
    CBaseNupList modules;
    RescanModuleFiles(&modules, moduleDirectory);
    for (long i = 0; i < modules.GetSize(); ++i) {
        const _COMPONENT_INFO& r = modules[i];
        // The first engine file decides, even when its version does not fit; there is no search
        // for a newer one. Text and *build are written only on success.
        if (strcasecmp(r.type, "engine") != 0)
            continue;
        size_t length = strlen(r.version);
        if (length + 1 > size)
            return -1;
        memcpy(text, r.version, length + 1);
        *build = static_cast<uint32_t>(r.versionNumber);
        return static_cast<int32_t>(length);
    }
    return -1;
}

uint32_t UpdaterFindNewestEngine(const NupFolderPair* pairs, uint32_t count, NewestEngineReport* report)
{
    if (report == nullptr)
        return kUpdInvalidArgument;
    CNupCollection collection(pairs, count);
    collection.FindNewestEngine(report);
    return kUpdOk;
}

uint32_t UpdaterVersionText(char* buffer, uint32_t size)
{
    if (buffer == nullptr)
        return kUpdInvalidArgument;
    // The text has 13 characters, so 14 is the smallest size accepted. A shorter buffer is
    // refused, not given a cut text.
    if (size < strlen(kVersionText) + 1)
        return kUpdBufferTooSmall;
    TuStrCopy(buffer, size, kVersionText);
    return kUpdOk;
}
