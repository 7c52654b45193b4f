/*
 * Brings the packages a mirror needs into two working folders, one for program components and one
 * for the rest. Each pending record is taken once, given a random file name, then copied or
 * downloaded and checked. A record's localPath is the outcome: it is filled only for a package
 * that passed. The update list has to be handled before the continuous list, because its pass
 * first empties the folder both share.
 */
#include "updater/mirror_download_set.h"

#include "base/tu_string.h"
#include "platform/profile.h"
#include "qal/qal_fsops.h"
#include "qal/qal_util.h"
#include "updater/component_info.h"
#include "updater/downloader.h"
#include "updater/mirror_notice.h"
#include "updater/nup_package.h"
#include "updater/package_mark.h"
#include "updater/string_fu.h"
#include "updater/update_lists.h"
#include "updater/update_profile.h"
#include "updater/updater_context.h"
#include "updater/updater_files.h"
#include "updater/updater_result.h"

#include <cstring>
#include <vector>

namespace {

// The number is written as at least four upper-case hexadecimal digits: 0x2F gives "qal002F.nup".
constexpr const char* kPackagePattern = "qal%04X.nup";

// Engine modules without which a mirror is of no use.
constexpr const char* kCoreModuleTypes[] = {"loader", "sorinth", "engine", "archives", "heuristic", "cleaner"};

// A path that does not fit becomes the empty string, which MakeName and DownloadPending test for,
// and not a shortened path that names some other folder.
void FolderBelow(char* out, uint32_t size, const char* base, const char* name)
{
    TuStrCopy(out, size, base);
    if (!CStringFu::PathCombine(out, size, name))
        out[0] = 0;
}

bool IsLocalRecord(const _COMPONENT_INFO& record)
{
    // Both bits are masked but only kCompLocal may remain, so a local record that also has
    // kCompDownloadFailed counts as one to download.
    return (record.flags & (kCompDownloadFailed | kCompLocal)) == kCompLocal;
}

// The search's next record, or -1 once it gives one already handled:
// clearing mirrorNeeded moves the search on, but a record also pending for
// the ordinary download (offered, never fetched) would come back forever.
int32_t NextPending(const CListBase* list, std::vector<bool>* handled)
{
    int32_t at = FindFirstPending(list, true);
    // Ending at the first repeat limits the walk to one turn per record. An index past the size
    // the list had at the start ends it too.
    if (at < 0 || static_cast<size_t>(at) >= handled->size() || (*handled)[static_cast<size_t>(at)])
        return -1;
    (*handled)[static_cast<size_t>(at)] = true;
    return at;
}

} // namespace

// The list and downloader pointers are taken from the context here, so context and its lists must
// be set up before and outlive this object.
MirrorDownloadSet::MirrorDownloadSet(UpdaterContext* context, const CMirrorList* mirrorList)
    : context_(context), downloader_(context->downloader), updateList_(&context->lists->update),
      continuousList_(&context->lists->continuous), localList_(&context->lists->local), mirrorList_(mirrorList)
{
    FolderBelow(tempFolder_, sizeof tempFolder_, context->packagesDirectory, "tempMirror");
    FolderBelow(tempComponentFolder_, sizeof tempComponentFolder_, context->packagesDirectory, "tempMirrorPCU");
}

bool MirrorDownloadSet::IsCoreModuleType(const char* type)
{
    for (const char* core : kCoreModuleTypes)
        if (type != nullptr && TuStrCaseCmp(type, core) == 0)
            return true;
    return false;
}

uint32_t MirrorDownloadSet::Run()
{
    uint32_t result = DownloadPending();
    if (result != kUpdOk)
        return result;
    return DownloadPendingContinuous();
}

bool MirrorDownloadSet::MakeName(const char* folder, char* target, uint32_t size)
{
    return folder[0] != 0 && RandomFileNameIn(folder, kPackagePattern, target, size);
}

uint32_t MirrorDownloadSet::Fetch(_COMPONENT_INFO& record, const char* target)
{
    const MirrorSettings* settings = MirrorSettingsOf(context_);
    // Cleared first, so no path from earlier survives a failure. The copy branch answers kUpdOk
    // even when the copy or the check fails, and an empty localPath is then the only sign in the
    // record.
    record.localPath[0] = 0;
    if (IsLocalRecord(record)) {
        if (!CopyFileMakingDirs(record.file, target, QAL_COPY_REPLACE)) {
            QalFileRemove(target, nullptr);
            return kUpdOk;
        }
        if (MirrorPackageAccepted(target, settings))
            TuStrCopy(record.localPath, sizeof record.localPath, target);
        return kUpdOk;
    }
    uint32_t result = downloader_->DownloadWithCache(0, record.file, target, context_->profile,
                                                     context_->lastCatalogue, nullptr, nullptr);
    if (result != kUpdOk) {
        QalFileRemove(target, nullptr);
        // A missing authorisation raises no notice here, and DownloadPending turns it into kUpdOk
        // for its own result.
        if (result != kUpdAuthRequired)
            MirrorNotice(settings, result);
        return result;
    }
    // A package that fails its full check never reaches the mirror.
    if (!MirrorPackageAccepted(target, settings))
        return kUpdSignatureFailed;
    TuStrCopy(record.localPath, sizeof record.localPath, target);
    return kUpdOk;
}

void MirrorDownloadSet::WriteComponentMark(const _COMPONENT_INFO& record, const char* target)
{
    char mark[sizeof record.localPath + 8];
    if (!InfPathOf(mark, sizeof mark, target))
        return;
    const char* base = QalBaseName(target);
    int32_t heldAt = FindByName(mirrorList_, record.name, false, 0);
    // The mirror holds no package of this name, so there is no earlier agreement to build on and
    // the mark starts unset.
    if (heldAt < 0) {
        PackageMarkWrite(mark, base, false);
        return;
    }
    char info[kUpdPathSize] = "";
    // Unpacks the package's info file, whose path comes back in info. That file is temporary and
    // is removed on both ways out; if it cannot be had, no mark is written.
    uint32_t read = NupPackageUnpack(target, nullptr, info, sizeof info, 0);
    if (read != kUpdOk || info[0] == 0) {
        if (info[0] != 0)
            QalFileRemove(info, nullptr);
        return;
    }
    char text[128] = "";
    ProfileGetString("update_info", "EULAMinVer", "", text, sizeof text, info);
    // The cached copy goes with the file, so a later info file at the same path is not answered
    // from this one's text.
    IniCacheDrop(info);
    QalFileRemove(info, nullptr);
    uint64_t minimum = 0;
    VersionQuadParse(text, &minimum);
    // Set when the held version already reaches the minimum the host agreed to.
    PackageMarkWrite(mark, base, VersionNotBelow((*mirrorList_)[heldAt].versionNumber, minimum));
}

uint32_t MirrorDownloadSet::DownloadPending()
{
    const MirrorSettings* settings = MirrorSettingsOf(context_);
    // Only the folder for ordinary packages is emptied; the component folder is left as it is. The
    // test keeps an empty path away from the removal.
    if (tempFolder_[0] != 0)
        RemoveFiles(tempFolder_, nullptr);
    uint32_t result = kUpdOk;
    std::vector<bool> handled(static_cast<size_t>(updateList_->GetSize()));
    for (int32_t at; (at = NextPending(updateList_, &handled)) >= 0;) {
        _COMPONENT_INFO& record = (*updateList_)[at];
        bool component = record.category == kCategoryComponent;
        if (component)
            MarkSupersededByStem(localList_, record.name, kCompMirrorNeeded);
        // Cleared before anything can fail, so the turns that end early below do not leave the
        // record marked as needed.
        record.flags &= ~kCompMirrorNeeded;
        char target[sizeof record.localPath];
        if (!MakeName(component ? tempComponentFolder_ : tempFolder_, target, sizeof target)) {
            RemoveChainFiles(updateList_, at, false);
            result = kUpdCannotCreate;
            continue;
        }
        bool local = IsLocalRecord(record);
        uint32_t fetched = Fetch(record, target);
        // Copies leave result alone. Each download overwrites it, so a failure followed by a
        // successful download ends as kUpdOk; the earlier failure shows in its notice and its
        // empty localPath.
        if (!local) {
            result = fetched == kUpdAuthRequired ? kUpdOk : fetched;
            // Tests fetched and not result, so a missing authorisation also drops the chain's
            // files and can end the run for a core module.
            if (fetched != kUpdOk) {
                RemoveChainFiles(updateList_, at, false);
                if (IsCoreModuleType(record.type)) {
                    MirrorNotice(settings, kUpdMirrorCoreMissing);
                    return kUpdMirrorCoreMissing;
                }
            }
        }
        if (component) {
            WriteComponentMark(record, target);
            // The host is told of a waiting component only when the package really arrived and
            // passed its check.
            if (record.localPath[0] != 0 && MirrorComponentsDeferred(settings))
                MirrorNoticeDeferred(settings, record.display_name);
        }
    }
    return result;
}

uint32_t MirrorDownloadSet::DownloadPendingContinuous()
{
    // The working folder is not emptied here, since it already holds what DownloadPending fetched.
    std::vector<bool> handled(static_cast<size_t>(continuousList_->GetSize()));
    for (int32_t at; (at = NextPending(continuousList_, &handled)) >= 0;) {
        _COMPONENT_INFO& record = (*continuousList_)[at];
        record.flags &= ~kCompMirrorNeeded;
        char target[sizeof record.localPath];
        // The answer is dropped: Fetch has raised any notice itself, and a failed record keeps an
        // empty localPath.
        if (MakeName(tempFolder_, target, sizeof target))
            Fetch(record, target);
    }
    return kUpdOk;
}
