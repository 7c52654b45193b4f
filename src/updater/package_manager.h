// The package manager: runs the list building of one update run in its fixed
// order and leaves what is to be downloaded and installed, with two result
// bits (engine modules to update, program components to update); the
// download step that fetches it. The collection of package and module
// folders that reports the newest engine among them (installation media).
// Results are updater codes; everything runs under the run's context lock
// but the cancel flag, which UpdaterCancel sets from any thread.
#pragma once

#include "updater/update_lists.h"

#include <cstdint>
#include <memory>
#include <vector>

struct UpdaterContext;

// CPackageManager::result.
enum : uint8_t
{
    kPmModulesToUpdate = 0x4,
    kPmComponentsToUpdate = 0x40,
};

class CBaseForGetLists
{
public:
    virtual CListBase* GetLocalBaseNUPsList() { return nullptr; }
    virtual ~CBaseForGetLists() = default;
};

class CPackageManager : public CBaseForGetLists
{
public:
    // 0, or 8455 when cancelled.
    uint32_t BuildLists(UpdaterContext* context, bool mirror);
    // 0, 8455 when cancelled, 13060 without a profile.
    uint32_t BuildMirrorLists(UpdaterContext* context, bool mirror, bool excludeComponents);
    void CompareInstalled(CUpdateList* updateList);
    void SelectReverse(CUpdateList* updateList, CReverseList* reverseList, CLocalList* localList);
    // The host's answer to event 34; 0 without a profile or callback.
    uint32_t AskComponentPolicy(UpdaterContext* context);
    void ClearLists();

    uint32_t cancelled = 0;
    uint8_t result = 0;
    CInstalledList installed;
    CBaseNupList moduleFiles;
};

// A folder pair of installation media: packages in nupDir's "UpdFiles",
// module files in moduleDir.
struct NupFolderPair
{
    char nupDir[1024];
    char moduleDir[1024];
};
static_assert(sizeof(NupFolderPair) == 2048);

// The newest engine among the pairs; build -1 when nothing qualified.
struct NewestEngineReport
{
    int32_t build;
    char path[1024]; // the winner's moduleDir when its module files won, else its nupDir
    char version[32];
    uint32_t usesModuleFiles;
};

class CNupCollection
{
public:
    CNupCollection(const NupFolderPair* pairs, uint32_t count);
    virtual ~CNupCollection();
    CNupCollection(const CNupCollection&) = delete;
    CNupCollection& operator=(const CNupCollection&) = delete;

    void FindNewestEngine(NewestEngineReport* report);

    struct Set
    {
        CLocalList packages;
        CBaseNupList modules;
        char nupDir[1024];
        char moduleDir[1024];
        bool modulesUsable = false;
        bool packagesUsable = false;
        int32_t best = -1;
        uint32_t moduleIndex = 0;
        uint32_t packageIndex = 0;
    };

private:
    std::vector<std::unique_ptr<Set>> sets_;
};

// The download step: every selected package of the run's lists, after the
// host agreed to the total size. 0, 8455 refused or cancelled, 4865 without
// a context, or the download set's code.
uint32_t DownloadUpdates(UpdaterContext* context, bool mirror);
