// The updater context: one per update operation, created by the engine
// host's update API, holding the run's paths, times and flags. A context
// serves one run at a time; its recursive lock guards every public
// operation.
#pragma once

#include "updater/update_profile.h"

#include <cstdint>

class CMirror;
struct QalMutex;
class CPcuManager;
class Downloader;
class UpdateVerFetcher;
struct UpdateLists;
class CPackageManager;
struct BackupManager;
struct ModuleInstaller;

// UpdaterContext::stage.
enum UpdaterStage : uint32_t
{
    kUpdStageNone = 0,
    kUpdStageCatalogue = 1,
    kUpdStageDownloading = 2,
    kUpdStageInstalling = 3,
    kUpdStageFinishing = 7,
};

// UpdaterContext::resultFlags (also returned by a run).
enum : uint32_t
{
    kUpdResultModulesInstalled = 0x1,
    kUpdResultComponentInstalled = 0x2,
    kUpdResultDownloadAttempted = 0x4,
    kUpdResultCatalogueFetched = 0x8,
    kUpdResultComponentPending = 0x40,
};

// All ones: an absent time, index, size or level.
constexpr uint32_t kUpdNone = 0xFFFFFFFFu;

struct UpdaterContext
{
    QalMutex* lock;
    uint32_t stage;
    uint32_t lastResult;
    UpdateLists* lists;              // owned; the context is a zeroed C record
    UpdateVerFetcher* fetcher;       // owned
    Downloader* downloader;          // owned, over "<data>/cache"
    CPackageManager* packageManager; // owned
    CPcuManager* pcuManager;         // owned
    ModuleInstaller* installer;      // owned
    CMirror* mirror;                 // owned
    BackupManager* backups;          // over "<data>/backup", its "db.xml" and the module directory
    UpdateProfile* profile;          // of the operation in progress; not owned
    char packagesDirectory[1024];    // "<data>/updfiles/"
    char lastCatalogue[1024];        // packagesDirectory + "lastupd.ver"
    char catalogue[1024];            // packagesDirectory + "upd.ver"
    char pcuCatalogue[1024];         // packagesDirectory + "updpcu.ver"
    char url[1024];
    char compatListPath[1024];
    char moduleDirectory[1024]; // with a trailing "/"
    char serverBase[1024];
    uint32_t lastAttempt;
    uint32_t lastUpdate;
    uint32_t resultFlags;
    uint32_t cancelled;
    char engineVersion[32];
    char pcuVersion[32];
    char productCode[32];
    char pcuCatalogueUrl[1024];
    int32_t is64; // 1: 64-bit module files; any other value 32-bit
};

// Runs whose catalogue fetch completed, process-wide (a plain counter).
extern uint32_t catalogueFetches;

// NULL when a directory is NULL, the data directory empty, a path does not
// fit or memory runs out. An empty module directory (a mirror run's) stays
// empty. Versions and product code are cut to 31 characters.
UpdaterContext* UpdaterCreate(const char* dataDirectory, const char* moduleDirectory,
                              const char* engineVersion, const char* productCode, int32_t is64);
// As UpdaterCreate for 64-bit module files.
UpdaterContext* UpdaterCreateDefault(const char* dataDirectory, const char* moduleDirectory,
                                     const char* engineVersion, const char* productCode);
// NULL is accepted.
void UpdaterDestroy(UpdaterContext* context);
