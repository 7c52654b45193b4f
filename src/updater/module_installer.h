// Installing update packages: each module type from its chain (a level-0
// package or an installed plain module file, then up to nine patches, each
// applied by the engine's loader module to the result of the one before),
// or from one continuous or reverse package. Results are staged in the
// packages directory's "temp" with the live files saved in "oldfiles"; only
// a complete and compatible set is renamed into place, and a failed rename
// puts the saved files back. A live module file is never written in place:
// it is replaced by renaming a file made beside it.
#pragma once

#include "base/carray.h"
#include "updater/component_info.h"
#include "updater/update_lists.h"

#include <atomic>
#include <cstdint>

struct UpdaterContext;

struct TemporaryFileDescriptor
{
    char from[1024]; // <packages>/temp/<filename>
    char to[1024];   // <module directory>/<filename>
    char buildregname[64];
    char type[32];
    uint32_t build;
    uint32_t is64;
    int32_t moduleId; // kUpdModuleIdUnset until the compatibility step
    uint32_t pending; // passed the compatibility step: to be renamed into place
};
static_assert(sizeof(TemporaryFileDescriptor) == 2160);

constexpr int32_t kUpdModuleIdUnset = -2;

using TemporaryFileDescriptorArray = CArrayNoThrow<TemporaryFileDescriptor>;

struct ModuleInstaller
{
    uint32_t loaded;
    void* loader; // the patching loader's module state
    char loaderDirectory[1024];
    TemporaryFileDescriptorArray staged;
    std::atomic<bool> cancelled;
};

// NULL when memory runs out.
ModuleInstaller* ModuleInstallerCreate();
// Unloads the loader; NULL is accepted.
void ModuleInstallerDestroy(ModuleInstaller* installer);
// Takes no lock: another thread may cancel a running install.
void ModuleInstallerCancel(ModuleInstaller* installer);
void ModuleInstallerUnload(ModuleInstaller* installer);
// 0, 7010 without a context, 6003 out of memory, or the load's code.
uint32_t ModuleInstallerLoad(ModuleInstaller* installer, UpdaterContext* context);

// 0, or kUpdPatchFailed with *engineError the loader's code (a failed load's
// code is returned as it is).
uint32_t ApplyPatch(ModuleInstaller* installer, UpdaterContext* context, const char* source, const char* patch,
                    const char* output, bool last, uint32_t* engineError);

// The chain of type in updateList. direct: the result goes straight into
// the module directory; otherwise it is staged.
uint32_t InstallNupChain(ModuleInstaller* installer, UpdaterContext* context, const CListBase* updateList,
                         uint32_t skipSignature, const char* type, uint32_t* engineError, bool direct);
// One continuous or reverse package applied to its base (the package named
// by basePath when baseIsPackage, else the file basePath). direct: written
// to destination, or to the module directory when destination is NULL.
uint32_t InstallSingleNup(ModuleInstaller* installer, UpdaterContext* context, const _COMPONENT_INFO* package,
                          uint32_t skipSignature, uint32_t* engineError, bool baseIsPackage, bool direct,
                          const char* destination);

// Installs every kind-1 installed record not yet up to date (a loader chain
// first with loaderFirst), then, unless direct, checks that the staged set
// is complete and what the loader accepts, and renames that into place; the
// package manager's module-file records take the installed builds. Low 16
// bits: the module result; high 16 bits: the program-component result when
// the update list selects the product.
uint32_t InstallUpdates(ModuleInstaller* installer, UpdaterContext* context, CUpdateList* updateList,
                        CContinuousList* continuousList, uint32_t skipSignature, CInstalledList* installed,
                        uint32_t* engineError, bool loaderFirst, bool keepWorkFolders, bool direct);
// Gives every selected reverse package of the context's lists its base
// file from the package manager's module files and installs it into
// "base_nonnups" of the packages directory.
void SaveReversePackagesAsBases(ModuleInstaller* installer, UpdaterContext* context, uint32_t skipSignature);
// Every accepted staged descriptor becomes pending.
void MarkCompatible(ModuleInstaller* installer, UpdaterContext* context, const CInstalledList* installed);
// The saved files back, and the records installed now lose that and their
// up-to-date mark.
void RestoreOldFiles(UpdaterContext* context, CInstalledList* installed);

// Renames every pending descriptor (of array, or of staged when NULL) into
// place, mode 0644; the first failure puts the saved files back. 0 or
// kUpdStagingFailed.
uint32_t CommitRenames(ModuleInstaller* installer, UpdaterContext* context, TemporaryFileDescriptorArray* array);
// Every saved file of "oldfiles" back into the module directory, each
// through a file beside its target. False when one could not be put back.
bool RestoreOldFileCopies(const UpdaterContext* context);
// A copy of name into the packages directory's "temp"; 0 or kUpdStagingFailed.
uint32_t StageCopy(const UpdaterContext* context, const char* name, const char* source, char* outPath,
                   uint32_t size);
// The module directory's file into "oldfiles": true also when there is none.
bool BackupModuleFile(const UpdaterContext* context, const char* name);
// "platform" of an information file is "x64".
bool InfoIsX64(const char* infoPath);
// A "filename" of a package names a file of the module directory only as a
// plain name: not empty, ".", ".." and without "/".
bool IsPlainFileName(const char* name);
