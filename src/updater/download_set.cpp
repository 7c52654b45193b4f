/*
 * Fetches the pending packages of four update lists, one list after another, through the shared
 * downloader. DownloadSetInit must run first: it borrows the lists and the downloader from the
 * context, which has to outlive the set. Each list run works out a target folder and hands it to
 * DownloadListPackages, which rewrites the records as it goes, so that "file" turns from a source
 * URL into a local path and the flags tell what happened. The result codes decide whether the next
 * package and the next list are still tried.
 */
#include "updater/download_set.h"

#include "base/tu_string.h"
#include "updater/downloader.h"
#include "updater/mirror_notice.h"
#include "updater/string_fu.h"
#include "updater/update_lists.h"
#include "updater/updater_context.h"
#include "updater/updater_files.h"
#include "updater/updater_result.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// These codes concern access, the connection or a cancel rather than one package. Any other
// failure, kUpdCannotCreate for example, lets the next list start.
bool StopsTheSet(uint32_t result)
{
    switch (result) {
    case kUpdAuthRequired:
    case kUpdProxyAuthRequired:
    case kUpdForbidden:
    case kUpdConnectFailed:
    case kUpdConnectionEnded:
    case kUpdCancelled:
        return true;
    default:
        return false;
    }
}

// The stop codes of one list: the set's less the failed connection, after
// which the next package may still reach its server.
bool StopsTheList(uint32_t result)
{
    return result != kUpdConnectFailed && StopsTheSet(result);
}

// A null subfolder puts the packages straight into the packages directory. A folder path that
// cannot be built fails here, before any record is changed.
uint32_t RunList(DownloadSet* set, CListBase* list, const char* subfolder, const char* listName)
{
    char folder[1024];
    TuStrCopy(folder, sizeof folder, set->context->packagesDirectory);
    if (subfolder != nullptr && !CStringFu::PathCombine(folder, sizeof folder, subfolder))
        return kUpdCannotCreate;
    return DownloadListPackages(set, list, folder, listName);
}

void ReportDeferredComponent(const UpdaterContext* context, const _COMPONENT_INFO& record)
{
    const MirrorSettings* mirror = context->profile->mirrorSettings;
    if (mirror != nullptr && (mirror->flags & kUpdMirrorComponentsDeferred) != 0)
        MirrorNoticeDeferred(mirror, record.display_name);
}

} // namespace

void DownloadSetInit(DownloadSet* set, UpdaterContext* context)
{
    set->context = context;
    set->downloader = context->downloader;
    set->updateList = &context->lists->update;
    set->continuousList = &context->lists->continuous;
    set->preliminaryList = &context->lists->preliminary;
    set->reverseList = &context->lists->reverse;
    set->localList = &context->lists->local;
    // The runs only add to these counters, so a second run without a new DownloadSetInit continues
    // from the old totals.
    set->modulesDownloaded = 0;
    set->componentsDownloaded = 0;
}

uint32_t DownloadListPackages(DownloadSet* set, CListBase* list, const char* folder, const char* listName)
{
    UpdaterContext* context = set->context;
    uint32_t result = kUpdOk;
    for (long at = FindFirstPending(list, 0); at >= 0; at = FindFirstPending(list, 0)) {
        _COMPONENT_INFO& record = (*list)[at];
        MarkSupersededByStem(set->localList, record.name, 0);
        // Set before the first step that can fail: the search restarts at 0 each round, and a
        // record left unchanged by the "continue" below would be found again without end.
        record.flags |= kCompLocal;
        char source[sizeof record.file];
        // The URL is copied out because the next call overwrites record.file with the local name,
        // and the download needs both.
        TuStrCopy(source, sizeof source, record.file);
        if (!RandomFileNameIn(folder, "qal%04X.nup", record.file, sizeof record.file)) {
            result = kUpdCannotCreate;
            continue;
        }
        char key[128];
        // The list name keeps equal packages of different lists apart: type "engine" at version 5
        // in the update list gives "update-engine-5". Without a list name the key stays unset, so
        // the call below passes null instead.
        if (listName != nullptr)
            snprintf(key, sizeof key, "%s-%s-%lld", listName, record.type,
                     static_cast<long long>(record.versionNumber));
        result = set->downloader->DownloadWithCache(0, source, record.file, context->profile,
                                                    context->lastCatalogue,
                                                    listName != nullptr ? key : nullptr, nullptr);
        if (result != kUpdOk) {
            // By now DownloadWithCache has copied what it keeps for a resume, so the partial file
            // can go. On a stop code the record is neither counted nor marked as failed.
            unlink(record.file);
            if (StopsTheList(result))
                return result;
            record.flags |= kCompDownloadFailed;
        }
        // Reached after a failure that does not stop the list as well, so the counters and the
        // attempted flag include such packages.
        if (record.category == kCategoryComponent)
            ++set->componentsDownloaded;
        else if (record.category == kCategoryEngine)
            ++set->modulesDownloaded;
        context->resultFlags |= kUpdResultDownloadAttempted;
        if (record.category == kCategoryComponent && (record.flags & kCompMirrorNeeded) != 0 &&
            (record.flags & kCompDownloadFailed) == 0)
            ReportDeferredComponent(context, record);
    }
    return result;
}

uint32_t DownloadSetRunUpdateList(DownloadSet* set)
{
    return RunList(set, set->updateList, nullptr, "update");
}

uint32_t DownloadSetRunContinuous(DownloadSet* set)
{
    return RunList(set, set->continuousList, "continuous", "continuous");
}

uint32_t DownloadSetRunPreliminary(DownloadSet* set)
{
    return RunList(set, set->preliminaryList, "preliminary", "preliminary");
}

uint32_t DownloadSetRunReverse(DownloadSet* set)
{
    return RunList(set, set->reverseList, "reverse", "reverse");
}

uint32_t DownloadSetRun(DownloadSet* set)
{
    for (auto run : {DownloadSetRunUpdateList, DownloadSetRunContinuous, DownloadSetRunPreliminary}) {
        uint32_t result = run(set);
        // A failed connection gets here only as the result of a list's last package, because
        // DownloadListPackages goes on after it and a later result replaces it.
        if (StopsTheSet(result))
            return result;
    }
    // Ordinary failures of the first three lists are not in this result; they show in the records'
    // kCompDownloadFailed flags.
    return DownloadSetRunReverse(set);
}

uint32_t DownloadSetPendingBytes(const DownloadSet* set)
{
    uint32_t sum = 0;
    // The running sum is passed into each call and taken back, so one total covers the four lists.
    for (CListBase* list : {set->updateList, set->continuousList, set->preliminaryList, set->reverseList})
        sum = SumPendingSizes(list, sum);
    return sum;
}

uint32_t DownloadSetModuleCount(const DownloadSet* set)
{
    return set->modulesDownloaded;
}

uint32_t DownloadSetComponentCount(const DownloadSet* set)
{
    return set->componentsDownloaded;
}
