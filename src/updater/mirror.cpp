/*
 * Keeps a folder of packages and its catalogue in step with an update run. Load reads the folder
 * into the list, MarkNeeded compares it with the run's lists and flags what to fetch and what to
 * drop, and Finish checks the packages waiting in the working folders, copies them in and rewrites
 * the catalogue. Two record fields carry the state between these steps: kCompSuperseded marks a
 * record on its way out, and a non-empty localPath a package still to be copied.
 * MirrorCompleteComponents handles waiting components alone, outside a run.
 */
#include "updater/mirror.h"

#include "base/tu_string.h"
#include "platform/profile.h"
#include "qal/qal_dir.h"
#include "qal/qal_file.h"
#include "qal/qal_fsops.h"
#include "qal/qal_util.h"
#include "updater/component_info.h"
#include "updater/mirror_catalogue_writer.h"
#include "updater/mirror_components.h"
#include "updater/mirror_notice.h"
#include "updater/nup_package.h"
#include "updater/package_mark.h"
#include "updater/string_fu.h"
#include "updater/update_profile.h"
#include "updater/updater_context.h"
#include "updater/updater_files.h"
#include "updater/updater_result.h"

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int32_t kNoLevel = -1;
constexpr uint32_t kScratchComponentFlags = 0x80000 | kCompLocal | kCompVersioned;
constexpr mode_t kMirrorFileMode = 0644;

bool Superseded(const _COMPONENT_INFO& r)
{
    return (r.flags & kCompSuperseded) != 0;
}

// A held module package that the marking superseded and whose replacement
// never arrived (its download failed).
bool Unreplaced(const _COMPONENT_INFO& r)
{
    return Superseded(r) && r.category == kCategoryEngine && r.level >= 0 && r.localPath[0] == 0;
}

// A held package stays until a package of its type and level takes its
// place: otherwise a failed download would cost the mirror the module. Of
// several, the newest (of equals the later) comes back.
void KeepUnreplaced(CListBase* list)
{
    for (long i = 0; i < list->GetSize(); ++i) {
        const _COMPONENT_INFO& r = (*list)[i];
        // Once one record of a type and level is back, this test passes over the others, so a
        // single one is restored. With superseded builds 100, 120 and 120, the third comes back.
        if (!Unreplaced(r) || FindModuleLevel(list, r.level, r.type, false) >= 0)
            continue;
        long newest = i;
        for (long j = i + 1; j < list->GetSize(); ++j) {
            const _COMPONENT_INFO& other = (*list)[j];
            if (Unreplaced(other) && other.level == r.level && TuStrCaseCmp(other.type, r.type) == 0 &&
                other.versionNumber >= (*list)[newest].versionNumber)
                newest = j;
        }
        (*list)[newest].flags &= ~kCompSuperseded;
    }
}

void FolderWithSeparator(char* out, const char* folder, const char* name)
{
    TuStrCopy(out, 1024, folder);
    // A name that does not fit leaves the path empty instead of naming the parent folder.
    if (name != nullptr && !CStringFu::PathCombine(out, 1024, name)) {
        out[0] = 0;
        return;
    }
    QalPathAddSeparator(out, 1024);
}

void RemoveInfoFile(const char* info)
{
    if (info[0] == 0)
        return;
    // The cached content goes with the file, so that a later info file at the same path is read
    // afresh.
    IniCacheDrop(info);
    QalFileRemove(info, nullptr);
}

void RemovePackageAndMark(const char* package)
{
    QalFileRemove(package, nullptr);
    char mark[kUpdPathSize];
    if (InfPathOf(mark, sizeof mark, package))
        QalFileRemove(mark, nullptr);
}

bool WantsComponent(const MirrorSettings* settings, const char* name)
{
    if (settings == nullptr)
        return false;
    if ((settings->flags & kUpdMirrorAllComponents) != 0)
        return true;
    // The setting may fill its array without a NUL, so the copy is bounded before it is searched
    // as a string.
    std::string names(settings->components, strnlen(settings->components, sizeof settings->components));
    // An empty name is refused first, because a substring search would find it in any text.
    return name[0] != 0 && TuStrCaseStr(names.c_str(), name) != nullptr;
}

// The catalogue names the compatibility list only when the run has one and
// the mirror holds it (the run copies it in).
bool HoldsCompatList(const char* mirrorDirectory, const char* compatListPath)
{
    return compatListPath[0] != 0 && PathExists(JoinedPath(mirrorDirectory, kMirrorCompatListName).c_str());
}

// hashFrom: the run whose hash goes into "UP_HASH" (none: no such section).
void RewriteCatalogue(const char* mirrorDirectory, CMirror& mirror, bool withCompatList, bool withComponents,
                      const UpdaterContext* hashFrom)
{
    std::string catalogue = JoinedPath(mirrorDirectory, "update.ver");
    {
        // The inner block matters: the destructor of the staging file renames the new file over
        // the catalogue, and the chmod below has to act on that renamed file.
        StagingFile staging(catalogue.c_str());
        WriteMirrorCatalogue(staging, &mirror.list, withCompatList, withComponents);
        if (hashFrom != nullptr)
            WriteUpHash(staging, hashFrom, MirrorSettingsOf(hashFrom));
    }
    chmod(catalogue.c_str(), kMirrorFileMode);
}

} // namespace

CMirror::CMirror()
{
    tempFolder[0] = 0;
    tempComponentFolder[0] = 0;
    mirrorDirectory[0] = 0;
}

CMirror::~CMirror() = default;

int32_t CMirror::Load(const MirrorSettings* settings, const char* packagesDirectory)
{
    Clear();
    if (settings == nullptr || settings->enabled == 0)
        return -1;
    // One byte longer than the setting, which may have no closing NUL.
    char directory[sizeof settings->directory + 1];
    TuStrCopyN(directory, sizeof directory, settings->directory, sizeof settings->directory);
    FolderWithSeparator(mirrorDirectory, directory, nullptr);
    // An empty folder is only reported. Loading goes on and returns 0, so a new mirror can be
    // filled by this run.
    if (ScanPackageFolder(mirrorDirectory, &list, 0, kCompLocal | kCompVersioned) == 0)
        MirrorNotice(settings, kUpdMirrorEmpty);
    // Without a packages directory both working folders keep their present value, empty after
    // construction. MirrorCompleteComponents loads this way, as it needs only the mirror's own
    // packages.
    if (packagesDirectory != nullptr) {
        FolderWithSeparator(tempFolder, packagesDirectory, "tempMirror");
        FolderWithSeparator(tempComponentFolder, packagesDirectory, "tempMirrorPCU");
    }
    KeepNewestByName();
    return static_cast<int32_t>(list.GetSize());
}

void CMirror::KeepNewestByName()
{
    for (long i = 0; i < list.GetSize(); ++i) {
        // The inner loop stops as soon as record i has lost, since the winner gets its own turn
        // later. With versions 5, 7 and 7, the first loses to the second, the second to the third,
        // and the third stays.
        for (long j = i + 1; j < list.GetSize() && !Superseded(list[i]); ++j) {
            if (Superseded(list[j]) || TuStrCaseCmp(list[i].name, list[j].name) != 0)
                continue;
            if (list[i].versionNumber > list[j].versionNumber)
                list[j].flags |= kCompSuperseded;
            else
                list[i].flags |= kCompSuperseded;
        }
    }
}

uint32_t CMirror::MarkNeeded(const UpdateProfile* profile, CListBase* a, CListBase* b)
{
    if (a != nullptr) {
        for (long i = 0; i < a->GetSize(); ++i) {
            const _COMPONENT_INFO& r = (*a)[i];
            // Only a level-0 record starts a comparison; MarkChainNeeded then walks the follow-up
            // levels of its type.
            if (r.category != kCategoryEngine || r.level != 0)
                continue;
            int32_t held = FindByName(&list, r.name, false, 0);
            // What counts is how far the chain reaches, not how it is divided into packages: a
            // mirror chain ending at the same or a higher build is left alone, even if its
            // packages differ.
            if (held < 0 ||
                ChainEnd(&list, held, nullptr, nullptr) < ChainEnd(a, static_cast<int32_t>(i), nullptr, nullptr))
                MarkChainNeeded(a, static_cast<int32_t>(i));
        }

        const MirrorSettings* settings = profile != nullptr ? profile->mirrorSettings : nullptr;
        // Components still waiting for agreement are not in the mirror yet. Listing them here
        // keeps the same version from being fetched again in each run until it is agreed to.
        CLocalList waiting;
        ScanPackageFolder(tempComponentFolder, &waiting, 0, kScratchComponentFlags);
        for (long i = 0; i < a->GetSize(); ++i) {
            _COMPONENT_INFO& r = (*a)[i];
            if (r.category != kCategoryComponent || !WantsComponent(settings, r.name))
                continue;
            int32_t held = FindByName(&list, r.name, false, 0);
            if (held >= 0 && VersionNotBelow(list[held].versionNumber, r.versionNumber))
                continue;
            if (FindByNameVersion(&waiting, r.name, r.versionNumber) < 0)
                r.flags |= kCompMirrorNeeded;
        }
    }

    for (long j = 0; b != nullptr && j < b->GetSize(); ++j) {
        const _COMPONENT_INFO& r = (*b)[j];
        // MarkTypeNeeded flags every record it finds of a type at once, so the later ones of that
        // type need no second comparison.
        if ((r.flags & kCompMirrorNeeded) != 0)
            continue;
        int32_t held = FindByName(&list, r.name, false, 0);
        // The bases are compared as unsigned builds, so a base of -1 ranks above all others.
        if (held < 0 || static_cast<uint32_t>(list[held].base) < static_cast<uint32_t>(r.base)) {
            char type[sizeof r.type];
            TuStrCopyN(type, sizeof type, r.type, sizeof r.type);
            MarkTypeNeeded(b, type);
        }
    }
    return kUpdOk;
}

void CMirror::MarkChainNeeded(CListBase* a, int32_t index)
{
    if (a == nullptr || index < 0 || index >= a->GetSize())
        return;
    char type[sizeof(_COMPONENT_INFO::type)];
    TuStrCopyN(type, sizeof type, (*a)[index].type, sizeof type);
    // Follow-ups build on the level before them, so the walk ends at the first gap: with levels 0,
    // 1 and 3 in the list, 3 is not marked here.
    for (int32_t level = 0; level <= kChainMaxFollowUps; ++level) {
        int32_t wanted = FindModuleLevel(a, level, type, false);
        if (wanted < 0)
            break;
        _COMPONENT_INFO& r = (*a)[wanted];
        int32_t held = FindModuleLevel(&list, level, type, false);
        if (held < 0) {
            // Held packages are the same only if version and base both match. On a difference the
            // new one is requested and the held one marked to go; KeepUnreplaced takes that mark
            // back if the download does not arrive.
            r.flags |= kCompMirrorNeeded;
        } else if (list[held].versionNumber != r.versionNumber || list[held].base != r.base) {
            r.flags |= kCompMirrorNeeded;
            list[held].flags |= kCompSuperseded;
        }
    }
}

void CMirror::MarkTypeNeeded(CListBase* b, const char* type)
{
    // The continuous packages of a type are exchanged as a set: the held ones without a level are
    // marked to go, then those of the type in b are requested.
    for (long i = list.GetSize() - 1; i >= 0; --i)
        if (list[i].level == kNoLevel && strcmp(list[i].type, type) == 0)
            list[i].flags |= kCompSuperseded;
    for (int32_t i = FindByTypeFrom(b, type, 0); i >= 0; i = FindByTypeFrom(b, type, i + 1))
        (*b)[i].flags |= kCompMirrorNeeded;
}

void CMirror::AddPackage(const char* source, const char* target, int32_t size, const MirrorSettings* noticeTo)
{
    char info[kUpdPathSize] = "";
    // The package is checked and only its info file is written out. Nothing is copied here:
    // setting localPath below is what makes Finish do it.
    if (NupPackageUnpack(source, kNupCheckOnly, info, sizeof info, 0) != kUpdOk) {
        RemoveInfoFile(info);
        RemovePackageAndMark(source);
        MirrorNotice(noticeTo, kUpdSignatureFailed);
        return;
    }
    _COMPONENT_INFO record;
    memset(&record, 0, sizeof record);
    ComponentInfoRead(info, "update_info", &record, 0);
    RemoveInfoFile(info);

    TuStrCopy(record.localPath, sizeof record.localPath, source);
    int32_t held = FindByName(&list, record.name, false, 0);
    if (held >= 0) {
        // The held record now describes this package, MaxVersionForPCU
        // included; it keeps its mirror file and its flags.
        _COMPONENT_INFO& r = list[held];
        record.flags = r.flags;
        memcpy(record.file, r.file, sizeof r.file);
        r = record;
        return;
    }
    TuStrCopy(record.file, sizeof record.file, target);
    record.size = size;
    // If the list cannot grow, the package gets no record and stays in its working folder.
    long at = list.GetSize();
    if (list.SetSize(at + 1))
        list[at] = record;
}

void CMirror::CollectTempFolder(const MirrorSettings* noticeTo)
{
    // The target path is provisional. Finish replaces it by a random name and falls back on it
    // only if it can make none.
    for (const MirrorFolderFile& file : MirrorFolderFiles(tempFolder, "*.*"))
        AddPackage(JoinedPath(tempFolder, file.name).c_str(), JoinedPath(mirrorDirectory, file.name).c_str(),
                   static_cast<int32_t>(file.size), noticeTo);
}

void CMirror::CollectAgreedComponents(const MirrorSettings* settings)
{
    // The event is raised before the packages are looked at, so marks set while it is handled
    // still count in the loop below. Packages without a mark stay in the folder for a later pass.
    if (!AllComponentsAgreed(tempComponentFolder)) {
        if (!MirrorComponentsDeferred(settings))
            MirrorRaise(settings, kMirrorEventAwaitingAgreement, nullptr);
        MirrorNotice(settings, kUpdMirrorAwaitsAgreement);
    }
    for (const MirrorFolderFile& file : MirrorFolderFiles(tempComponentFolder, "*.nup")) {
        std::string package = JoinedPath(tempComponentFolder, file.name);
        if (ComponentMarkSet(package, file.name))
            AddPackage(package.c_str(), JoinedPath(mirrorDirectory, file.name).c_str(),
                       static_cast<int32_t>(file.size), settings);
    }
}

void CMirror::RemoveSuperseded()
{
    // Belongs after Finish, where KeepUnreplaced may take the superseded mark off a package whose
    // replacement failed, and before Clear, which leaves no records to go by.
    RemoveFilesByFlag(list.GetData(), static_cast<int32_t>(list.GetSize()), kCompSuperseded);
}

void CMirror::Clear()
{
    list.SetSize(0);
}

uint32_t CMirror::Finish(UpdaterContext* context)
{
    const MirrorSettings* settings = MirrorSettingsOf(context);
    if (settings == nullptr || mirrorDirectory[0] == 0)
        return kUpdOk;
    // While components are deferred they are collected but neither copied nor written to the
    // catalogue; their packages stay in the working folder.
    bool deferred = MirrorComponentsDeferred(settings);
    CollectTempFolder(settings);
    CollectAgreedComponents(settings);
    // Has to follow both collecting steps, as only then does localPath show which replacements
    // arrived.
    KeepUnreplaced(&list);

    bool copyFailed = false;
    for (long i = 0; i < list.GetSize(); ++i) {
        _COMPONENT_INFO& r = list[i];
        bool component = r.category == kCategoryComponent;
        if (r.localPath[0] == 0 || (component && deferred))
            continue;
        char fresh[kUpdPathSize];
        if (RandomFileNameIn(mirrorDirectory, "qal%04X.nup", fresh, sizeof fresh))
            TuStrCopy(r.file, sizeof r.file, fresh);
        // The mode is part of success: a package that other accounts may be unable to read counts
        // as failed.
        bool copied = CopyFileMakingDirs(r.localPath, r.file, QAL_COPY_REPLACE) &&
                      chmod(r.file, kMirrorFileMode) == 0;
        if (!copied) {
            // The record describes the package that did not arrive: the
            // catalogue must not name its file.
            copyFailed = true;
            QalFileRemove(r.file, nullptr);
            r.flags |= kCompSuperseded;
        }
        // A component has its agreement mark beside it, which would be left behind if only the
        // package were removed.
        if (component)
            RemovePackageAndMark(r.localPath);
        else
            QalFileRemove(r.localPath, nullptr);
        // An empty path marks the record as done, so another Finish does not try to copy a source
        // that is gone.
        r.localPath[0] = 0;
    }
    if (copyFailed)
        MirrorNotice(settings, kUpdMirrorCopyFailed);

    // The catalogue comes last, when it is known which copies succeeded.
    bool compatList = HoldsCompatList(mirrorDirectory, context->compatListPath);
    RewriteCatalogue(mirrorDirectory, *this, compatList, !deferred, context);
    return kUpdOk;
}

uint32_t MirrorCompleteComponents(const UpdateProfile* profile, const char* baseDirectory)
{
    if (profile == nullptr)
        return kUpdNoProfile;
    const MirrorSettings* settings = profile->mirrorSettings;
    if (settings == nullptr)
        return kUpdNoMirrorSettings;
    char folder[kUpdPathSize];
    if (!MirrorComponentFolder(baseDirectory, folder, sizeof folder))
        return kUpdInvalidArgument;
    uint32_t result = kUpdOk;
    // Missing agreement does not end the call: the agreed components are still moved below, and
    // the result reports that others wait.
    if (!AllComponentsAgreed(folder)) {
        result = kUpdMirrorAwaitsAgreement;
        if (HasMirrorCallback(settings)) {
            MirrorRaise(settings, kMirrorEventAwaitingAgreement, nullptr);
            MirrorNotice(settings, kUpdMirrorAwaitsAgreement);
        }
    }
    char directory[sizeof settings->directory + 1];
    TuStrCopyN(directory, sizeof directory, settings->directory, sizeof settings->directory);
    int32_t moved = MoveAgreedComponents(folder, directory, settings);
    if (moved < 0)
        return kUpdStagingFailed;
    // The folder goes only once no package is left in it, since the remaining ones still wait for
    // agreement.
    if (CountFiles(folder, "*.nup") == 0)
        RemoveTree(folder);
    // The catalogue is rebuilt from a new scan of the mirror folder, and only when a package was
    // moved into it.
    if (moved > 0) {
        CMirror mirror;
        if (mirror.Load(settings, nullptr) >= 0)
            RewriteCatalogue(mirror.mirrorDirectory, mirror, false, true, nullptr);
    }
    return result;
}
