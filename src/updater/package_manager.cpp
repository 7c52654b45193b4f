/*
 * Works out what an update run has to do and runs its downloads. CPackageManager fills the
 * context's lists from the catalogue and the local folders and records its decisions as flag bits
 * on the records, such as offered, selected or superseded. Later steps read the bits that earlier
 * ones leave, so the order of the calls matters. DownloadUpdates takes its work from the same
 * context and removes the local files marked as superseded. CNupCollection works apart from these
 * lists: it scans pairs of folders and reports the one that holds the newest engine.
 */
#include "updater/package_manager.h"

#include "base/tu_string.h"
#include "updater/download_set.h"
#include "updater/downloader.h"
#include "updater/list_builders.h"
#include "updater/mirror.h"
#include "updater/mirror_download_set.h"
#include "updater/module_verify.h"
#include "updater/package_scan.h"
#include "updater/pcu_manager.h"
#include "updater/rollout.h"
#include "updater/string_fu.h"
#include "updater/update_ver_fetch.h"
#include "updater/updater_context.h"
#include "updater/updater_files.h"
#include "updater/updater_notify.h"
#include "updater/updater_result.h"

#include <dirent.h>
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Reverse packages are looked up for the levels 0 to 9.
constexpr int32_t kReverseLevels = 10;
// Event 34's answers that start the program-component procedure.
constexpr uint32_t kPolicyComponentsAlone = 1;
constexpr uint32_t kPolicyComponentsFirst = 2;
constexpr uint32_t kAllFlags = 0xFFFFFFFFu;
constexpr const char* kPackagesFolder = "UpdFiles";

// The pair's packages folder: "UpdFiles", else an entry of that name in
// another case.
std::string PackagesFolder(const char* nupDir)
{
    std::string exact = JoinedPath(nupDir, kPackagesFolder);
    if (PathExists(exact.c_str()))
        return exact;
    // Needed where file names are case-sensitive and the folder is spelled, say, "updfiles". When
    // nothing matches, the exact path is returned although nothing exists there, and the caller
    // scans that.
    DIR* dir = opendir(nupDir);
    if (dir == nullptr)
        return exact;
    std::string found = exact;
    while (dirent* entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, kPackagesFolder) == 0) {
            found = JoinedPath(nupDir, entry->d_name);
            break;
        }
    }
    closedir(dir);
    return found;
}

bool Cancelled(const CPackageManager* manager)
{
    // The field is a plain integer, so access shared with another thread goes through atomic_ref;
    // the acquire load pairs with the release stores in the build methods.
    return std::atomic_ref<const uint32_t>(manager->cancelled).load(std::memory_order_acquire) != 0;
}

_COMPONENT_INFO& At(CListBase* list, int32_t index)
{
    return (*list)[index];
}

void ClearComponents(CUpdateList* list)
{
    ClearFlagsByCategory(list, kCategoryComponent, kCompOffered | kCompSelected);
}

// The first plain module-file record of the type.
const _COMPONENT_INFO* PlainModule(const CListBase* moduleFiles, const char* type)
{
    for (long i = 0; i < moduleFiles->GetSize(); ++i) {
        const _COMPONENT_INFO& r = (*moduleFiles)[i];
        if ((r.flags & kCompPlainModule) != 0 && strcasecmp(r.type, type) == 0)
            return &r;
    }
    return nullptr;
}

// What the mirror lacks, marked in the update and continuous lists; with no
// mirror to load nothing is needed.
void MarkMirrorNeeds(UpdaterContext* context)
{
    UpdateProfile* profile = context->profile;
    UpdateLists* lists = context->lists;
    CMirror* copy = context->mirror;
    // A negative result means no mirror could be loaded; marks already in the update list are then
    // taken back so that nothing is fetched for it.
    if (copy->Load(profile->mirrorSettings, context->packagesDirectory) < 0)
        ClearFlagsByCategory(&lists->update, -1, kCompMirrorNeeded);
    else
        copy->MarkNeeded(profile, &lists->update, &lists->continuous);
}

} // namespace

uint32_t CPackageManager::AskComponentPolicy(UpdaterContext* context)
{
    // Without a host the answer is 0, the same as from a host that returns 0; BuildLists tells the
    // two apart by testing for the callback itself.
    if (context == nullptr || !HasNotifyCallback(context->profile))
        return 0;
    return context->profile->callback(kUpdEventComponentMode, nullptr, context->profile->callbackArgument);
}

void CPackageManager::ClearLists()
{
    installed.SetSize(0);
    moduleFiles.SetSize(0);
}

// Drops from the list what the installed set already has and marks those installed records as up
// to date. Engine modules are compared by the end of their package chain, program components by
// the single record of the same name.
void CPackageManager::CompareInstalled(CUpdateList* updateList)
{
    for (long i = 0; i < installed.GetSize(); ++i) {
        _INSTALLED_COMPONENT_INFO& item = installed[i];
        if (item.kind != kInstKindEngineModule)
            continue;
        uint64_t end = ChainEndByType(updateList, item.name, nullptr);
        // With build 5100 installed, a chain ending at 5100 is cleared, while one ending at 5200
        // keeps its flags. The mark is set only when flags were really cleared, so a module for
        // which the list offered nothing does not get it here.
        if (item.version >= end && ClearFlagsByType(updateList, item.name, kCompOffered | kCompSelected) > 0)
            item.state |= kInstUpToDate;
    }
    bool namesake = false;
    for (long i = 0; i < updateList->GetSize(); ++i) {
        _COMPONENT_INFO& record = At(updateList, static_cast<int32_t>(i));
        if (record.category != kCategoryComponent)
            continue;
        int32_t found = FindInstalled(&installed, record.name);
        if (found >= 0) {
            namesake = true;
            _INSTALLED_COMPONENT_INFO& item = installed[found];
            bool newer = record.versionNumber > item.version;
            // A limit of 0 means none. With version 7 installed and 9 in the record, a limit of 8
            // allows the update; a limit of 6 does not, and the component is then treated as up to
            // date although the record is newer.
            bool allowed = record.maxVersionForPcu == 0 || item.version <= record.maxVersionForPcu;
            if (newer && allowed) {
                record.flags |= kCompSelected;
            } else {
                record.flags &= ~(kCompOffered | kCompSelected);
                item.state |= kInstUpToDate;
            }
        }
        if (record.versionNumber == 0)
            record.flags &= ~kCompOffered;
    }
    // When no component record has the name of something installed, the list has nothing for the
    // product, so its records count as up to date.
    if (updateList->GetSize() == 0 || !namesake)
        for (long i = 0; i < installed.GetSize(); ++i)
            if (installed[i].kind == kInstKindProduct)
                installed[i].state |= kInstUpToDate;
}

// Selects reverse packages for installed modules. A package qualifies when its ordinary
// counterpart is not being fetched and the module file on disk is exactly the build it starts
// from. The flags of updateList must be settled before this runs, as they decide the first
// condition.
void CPackageManager::SelectReverse(CUpdateList* updateList, CReverseList* reverseList, CLocalList* localList)
{
    if (reverseList->GetSize() == 0 || installed.GetSize() == 0)
        return;
    char name[96];
    for (long i = 0; i < installed.GetSize(); ++i) {
        const char* installedName = installed[i].name;
        for (int32_t k = 0; k < kReverseLevels; ++k) {
            // For "ENGINE" at level 3 this looks for "REVERSE_ENGINE3", whose ordinary counterpart
            // below is "ENGINE3".
            snprintf(name, sizeof name, "REVERSE_%s%d", installedName, k);
            int32_t reverse = FindByName(reverseList, name, false, 0);
            if (reverse < 0)
                continue;
            char ordinaryName[80];
            snprintf(ordinaryName, sizeof ordinaryName, "%s%d", installedName, k);
            int32_t ordinary = FindByName(updateList, ordinaryName, false, 0);
            // An ordinary package that is still offered or needed by the mirror takes precedence
            // over the reverse one.
            if (ordinary >= 0 && (At(updateList, ordinary).flags & (kCompOffered | kCompMirrorNeeded)) != 0)
                continue;
            _COMPONENT_INFO& package = At(reverseList, reverse);
            const _COMPONENT_INFO* base = PlainModule(&moduleFiles, package.type);
            // A reverse package applies to one base build, so a newer or older file will not do.
            // The cast through uint32_t keeps a base with its top bit set from being sign-extended
            // to 64 bits and failing the comparison.
            if (base == nullptr ||
                base->versionNumber != static_cast<uint64_t>(static_cast<uint32_t>(package.base)))
                continue;
            int32_t local = FindByName(localList, name, false, 0);
            if (local >= 0) {
                _COMPONENT_INFO& onDisk = At(localList, local);
                // An older copy on disk is marked as replaced and the package selected. When the
                // copy is of the same or a newer build, the package's flags stay as they were.
                if (onDisk.versionNumber < package.versionNumber) {
                    onDisk.flags |= kCompSuperseded;
                    package.flags |= kCompOffered | kCompSelected;
                }
            } else {
                package.flags |= kCompOffered | kCompSelected;
            }
            // The search by name above gives one record, but several builds of that name may be on
            // disk. If the exact build and base is among them, a selected package uses that file.
            int32_t same = FindExact(localList, name, package.versionNumber, package.base);
            if ((package.flags & kCompSelected) != 0 && same >= 0) {
                package.flags |= kCompLocal;
                memcpy(package.file, At(localList, same).file, sizeof package.file);
            }
        }
    }
}

uint32_t CPackageManager::BuildLists(UpdaterContext* context, bool mirror)
{
    // A cancel from before this call is dropped; later ones are noticed at the checks between the
    // steps.
    std::atomic_ref<uint32_t>(cancelled).store(0, std::memory_order_release);
    result = 0;
    UpdateProfile* profile = context->profile;
    UpdateLists* lists = context->lists;
    const char* catalogue = context->catalogue;
    // After a channel switch the folder is not scanned again and moduleFiles stays as it was.
    if (profile == nullptr || profile->channelSwitched == 0)
        RescanModuleFiles(&moduleFiles, context->moduleDirectory);

    CGroupList groups;
    GroupListFill(&groups, profile);
    // Needs moduleFiles, which is why the scan of the module folder comes first.
    int32_t installedCount = BuildInstalledList(&installed, context, catalogue, &groups, &moduleFiles);
    ScanLocalPackageFolders(&lists->local, context->packagesDirectory);
    ScanBaseModulePackages(&lists->local, context->moduleDirectory, context->packagesDirectory);

    ReadContinuousSections(&lists->continuous, catalogue);
    // When the rollout test says no, the preliminary list gets nothing from the catalogue in this
    // run.
    if (StagedRolloutTest(catalogue, "PRELIMINARY", "UpdateProb", "UpdateMaxDelay", context->lastAttempt))
        ReadPreliminarySections(&lists->preliminary, catalogue);
    SelectPreliminary(&lists->preliminary, &lists->local);
    AddLocalBaseModules(&moduleFiles, &lists->local);
    if (Cancelled(this))
        return kUpdCancelled;

    ReadReverseSections(&lists->reverse, catalogue);
    int32_t updateCount =
        BuildUpdateList(&lists->update, context, catalogue, installed.GetData(), installedCount);
    if (Cancelled(this))
        return kUpdCancelled;
    if (mirror)
        MarkMirrorNeeds(context);

    CListBase* resolved[] = {&lists->update, &lists->continuous, &lists->preliminary, &lists->reverse};
    // File references are resolved in all four lists before any links are, and both steps come
    // before the linked catalogues are fetched.
    for (CListBase* list : resolved)
        ResolveFileRefs(list, context->serverBase);
    for (CListBase* list : resolved)
        ResolveLinks(list, catalogue, context->pcuCatalogueUrl, nullptr);

    uint32_t linked = FetchLinkedCatalogues(context->fetcher, context);
    // Only a cancel ends the run here; after another failure to fetch, the run goes on with the
    // lists as they stand.
    if (linked == kUpdCancelled)
        return linked;

    // From here on the steps work on flags. CompareInstalled has to see the merged records, and
    // ApplyLocalContinuous is given the list it thinned out together with the installed records it
    // marked.
    MergeLocalPackages(&lists->update, &lists->local);
    CompareInstalled(&lists->update);
    ApplyLocalContinuous(&lists->continuous, context->moduleDirectory, &lists->update, &moduleFiles,
                         &lists->local, &installed);

    // Without a host to ask, program components stay unselected.
    uint32_t policy = HasNotifyCallback(profile) ? AskComponentPolicy(context) : 0;
    if (!HasNotifyCallback(profile)) {
        ClearComponents(&lists->update);
    } else if (policy != 0) {
        ClearComponents(&lists->update);
        // Any answer other than 0 takes the components out of the ordinary update, but only the
        // answers 1 and 2 start the separate procedure.
        bool procedure = policy == kPolicyComponentsAlone || policy == kPolicyComponentsFirst;
        // The tests run in this order: the host is asked only when the check found something, and
        // a yes leads to the installation. Its code is returned directly, so the loops below that
        // fill result are not reached.
        if (procedure && context->pcuManager->CheckForUpdate(context, profile) &&
            AskComponentUpgrade(profile, policy, context->pcuVersion))
            return context->pcuManager->Install(context, profile);
    } else if (NotifyComponentPolicy(profile, 1, 0) == 0) {
        // One question, with the version of the first selected component, stands for all of them:
        // a refusal clears every component.
        int32_t first = FindFirstSelectedComponent(&lists->update);
        if (first >= 0 && !AskComponentUpgrade(profile, 0, At(&lists->update, first).version))
            ClearComponents(&lists->update);
    }

    if (Cancelled(this))
        return kUpdOk;
    // Looks at no more than the number of records BuildUpdateList returned; the second bound
    // covers a list that has become shorter since.
    for (int32_t i = 0; i < updateCount && i < lists->update.GetSize(); ++i) {
        const _COMPONENT_INFO& record = At(&lists->update, i);
        if ((record.flags & kCompSelected) == 0)
            continue;
        if (record.category == kCategoryComponent)
            result |= kPmComponentsToUpdate;
        else if (record.category == kCategoryEngine)
            result |= kPmModulesToUpdate;
    }
    // A module updated through a continuous package need not have a selected record in the update
    // list, so it is looked for among the installed records as well.
    for (long i = 0; i < installed.GetSize(); ++i)
        if (installed[i].kind == kInstKindEngineModule && (installed[i].state & kInstViaContinuous) != 0)
            result |= kPmModulesToUpdate;
    return kUpdOk;
}

// The shorter way for filling a mirror: offered packages are read and matched with the local ones,
// but nothing is compared with what is installed. The local list is used as the caller left it,
// since it is not scanned here.
uint32_t CPackageManager::BuildMirrorLists(UpdaterContext* context, bool mirror, bool excludeComponents)
{
    if (context->profile == nullptr)
        return kUpdNoProfile;
    std::atomic_ref<uint32_t>(cancelled).store(0, std::memory_order_release);
    // A mirror selects nothing to install: no bits of an earlier run stay.
    result = 0;
    UpdateLists* lists = context->lists;
    ReadOfferedSections(&lists->update, context->catalogue, excludeComponents);
    ResolveFileRefs(&lists->update, context->serverBase);
    ResolveLinks(&lists->update, context->catalogue, context->pcuCatalogueUrl, nullptr);
    if (Cancelled(this))
        return kUpdCancelled;
    if (mirror)
        MarkMirrorNeeds(context);
    uint32_t linked = FetchLinkedCatalogues(context->fetcher, context);
    if (linked == kUpdCancelled)
        return linked;
    MergeLocalPackages(&lists->update, &lists->local);
    return kUpdOk;
}

CNupCollection::CNupCollection(const NupFolderPair* pairs, uint32_t count)
{
    // A NULL array gives an empty collection, for which FindNewestEngine reports build -1.
    for (uint32_t i = 0; pairs != nullptr && i < count; ++i) {
        auto set = std::make_unique<Set>();
        TuStrCopyN(set->nupDir, sizeof set->nupDir, pairs[i].nupDir, sizeof pairs[i].nupDir);
        TuStrCopyN(set->moduleDir, sizeof set->moduleDir, pairs[i].moduleDir, sizeof pairs[i].moduleDir);
        set->modulesUsable = ScanModuleFiles(&set->modules, set->moduleDir, 0);
        // Packages start as usable even when the folder is missing or empty; FindNewestEngine
        // clears the mark when it finds no engine among them.
        set->packagesUsable = true;
        ScanPackageFolder(PackagesFolder(set->nupDir).c_str(), &set->packages, 0,
                          kCompOffered | kCompLocal | kCompSelected);
        sets_.push_back(std::move(set));
    }
}

// Chooses in two stages: within a pair the better of packages and module files, then the best
// pair. The usable marks are narrowed to the chosen side and stay so, and a second call on the
// same collection looks at that side alone.
void CNupCollection::FindNewestEngine(NewestEngineReport* report)
{
    report->build = -1;
    const Set* winner = nullptr;
    const _COMPONENT_INFO* winnerRecord = nullptr;
    for (auto& owned : sets_) {
        Set& set = *owned;
        set.best = -1;
        // The loader is asked only when "mod_comp.dat" lies beside the module files; without it
        // they are taken as they are.
        if (set.modulesUsable && PathExists(JoinedPath(set.moduleDir, "mod_comp.dat").c_str()) &&
            !ModuleCompatibilityCheck(&set.modules, set.moduleDir))
            set.modulesUsable = false;
        int32_t p = set.packagesUsable ? FindByTypeFlags(&set.packages, "ENGINE", kAllFlags) : -1;
        int32_t m = set.modulesUsable ? FindByTypeFlags(&set.modules, "ENGINE", kAllFlags) : -1;
        int32_t pEnd = -1, mEnd = -1;
        uint32_t pBuild = p >= 0 ? ChainEnd(&set.packages, p, nullptr, &pEnd) : 0;
        uint32_t mBuild = m >= 0 ? ChainEnd(&set.modules, m, nullptr, &mEnd) : 0;
        const _COMPONENT_INFO* record = nullptr;
        // Module files win a tie: with 5100 on both sides they are used, and packages have to
        // reach 5101 or more.
        bool packagesWin = p >= 0 && (m < 0 || pBuild > mBuild);
        if (p < 0 && m < 0) {
            set.packagesUsable = false;
            set.modulesUsable = false;
        } else if (packagesWin) {
            set.modulesUsable = false;
            set.best = static_cast<int32_t>(pBuild);
            set.packageIndex = static_cast<uint32_t>(pEnd);
            record = &set.packages[pEnd];
        } else {
            set.packagesUsable = false;
            set.best = static_cast<int32_t>(mBuild);
            set.moduleIndex = static_cast<uint32_t>(mEnd);
            record = &set.modules[mEnd];
        }
        // The test is strict, so of two pairs with the same build the earlier one is kept. A pair
        // without an engine has -1 and cannot win.
        if (set.best > report->build) {
            report->build = set.best;
            winner = &set;
            winnerRecord = record;
        }
    }
    // Without a winner only build is written; path, version and usesModuleFiles keep what the
    // caller put there.
    if (winner == nullptr)
        return;
    // For packages this is the pair's own folder, not the "UpdFiles" folder inside it.
    TuStrCopy(report->path, sizeof report->path, winner->modulesUsable ? winner->moduleDir : winner->nupDir);
    TuStrCopy(report->version, sizeof report->version, winnerRecord->version);
    report->usesModuleFiles = winner->modulesUsable ? 1 : 0;
}

CNupCollection::~CNupCollection() = default;

uint32_t DownloadUpdates(UpdaterContext* context, bool mirror)
{
    if (context == nullptr)
        return kUpdInvalidArgument;
    DownloadSet set;
    DownloadSetInit(&set, context);
    const UpdateProfile* profile = context->profile;
    bool host = HasNotifyCallback(profile);
    // A host hears the total and may refuse it before anything is fetched; without a host the
    // download starts unasked.
    if (host) {
        uint32_t total = DownloadSetPendingBytes(&set);
        NotifyTotal(0, profile, 1, total);
        if (!ConfirmDownloadSize(profile, total))
            return kUpdCancelled;
    }
    Downloader* downloader = context->downloader;
    // Clears a cancel left over from an earlier run, which would otherwise stop this one.
    downloader->ClearCancel();
    downloader->announceFlags = 0;
    uint32_t result = DownloadSetRun(&set);
    if (result == kUpdOk && host && DownloadSetModuleCount(&set) != 0) {
        char server[256];
        // The callback gets a copy, so writing to the text does not change the context's server
        // address. Its answer is not used.
        TuStrCopy(server, sizeof server, context->serverBase);
        profile->callback(kUpdEventDownloadLoop, server, profile->callbackArgument);
    }
    // The mirror's packages come after the program's own and only when those succeeded; the result
    // is then that of the mirror run.
    if (result == kUpdOk && mirror) {
        MirrorDownloadSet mirrorSet(context, &context->mirror->list);
        result = mirrorSet.Run();
    }
    downloader->CloseConnections();
    CLocalList& local = context->lists->local;
    // Deletes local packages that a step such as SelectReverse marked as replaced by a newer
    // build. The early return after a refused size leaves them on disk.
    RemoveFilesByFlag(local.GetData(), static_cast<int32_t>(local.GetSize()), kCompSuperseded);
    return result;
}
