// The mirror's downloads: what the mirror needs of the update and continuous
// lists is fetched (or, for packages already on disk, copied) into the
// working folders "tempMirror" and "tempMirrorPCU", each program component
// with its agreement mark; CMirror::Finish moves them in later. Only a
// package that passes the full check stays; the host hears of every failure
// through mirror notices. Built on the stack of the download step; owns
// nothing.
#pragma once

#include "updater/component_info.h"

#include <cstdint>

class CListBase;
class CMirrorList;
class Downloader;
struct UpdaterContext;

class MirrorDownloadSet
{
public:
    // mirrorList: the packages the mirror already holds.
    MirrorDownloadSet(UpdaterContext* context, const CMirrorList* mirrorList);

    // DownloadPending, then (when it gave 0) DownloadPendingContinuous.
    uint32_t Run();
    // The result of the last package that set one: 0, 4118 when no name
    // could be made, a download's failure, or 13317 (and the rest left)
    // when a core engine module failed.
    uint32_t DownloadPending();
    // Failures are only reported. 0.
    uint32_t DownloadPendingContinuous();
    static bool IsCoreModuleType(const char* type);

private:
    bool MakeName(const char* folder, char* target, uint32_t size);
    // The record's package to target, its local path only once it passed
    // the full check. A copy answers 0; a download its failure (file
    // removed, notice raised unless 8193) or 4353 for a failed check.
    uint32_t Fetch(_COMPONENT_INFO& record, const char* target);
    // The agreement mark beside target, for the package at target.
    void WriteComponentMark(const _COMPONENT_INFO& record, const char* target);

    UpdaterContext* context_;
    char tempFolder_[1024];
    char tempComponentFolder_[1024];
    Downloader* downloader_;
    CListBase* updateList_;
    CListBase* continuousList_;
    CListBase* localList_;
    const CMirrorList* mirrorList_;
};
