// The download set of a run: every pending package of the update,
// continuous, preliminary and reverse lists fetched into its list's folder
// below the packages directory, under a fresh "qal%04X.nup" name, keyed in
// the download cache, failures marked on the record. A short-lived object of
// the download step; it owns nothing.
#pragma once

#include <cstdint>

class CListBase;
class Downloader;
struct UpdaterContext;

struct DownloadSet
{
    UpdaterContext* context;
    Downloader* downloader;
    CListBase* updateList;
    CListBase* continuousList;
    CListBase* preliminaryList;
    CListBase* reverseList;
    CListBase* localList;
    uint32_t modulesDownloaded;
    uint32_t componentsDownloaded;
};

void DownloadSetInit(DownloadSet* set, UpdaterContext* context);
// The four lists in order; an authentication, connection, early-end or
// cancel result ends the set at once. Else the reverse list's result.
uint32_t DownloadSetRun(DownloadSet* set);
uint32_t DownloadSetRunUpdateList(DownloadSet* set);
uint32_t DownloadSetRunContinuous(DownloadSet* set);
uint32_t DownloadSetRunPreliminary(DownloadSet* set);
uint32_t DownloadSetRunReverse(DownloadSet* set);
// The result of the last package handled (0 for none); a stop code ends the
// list. listName NULL keys nothing in the cache.
uint32_t DownloadListPackages(DownloadSet* set, CListBase* list, const char* folder, const char* listName);
uint32_t DownloadSetPendingBytes(const DownloadSet* set);
uint32_t DownloadSetModuleCount(const DownloadSet* set);
uint32_t DownloadSetComponentCount(const DownloadSet* set);
