// What the engine's loader module says about module files and packages: a
// private loader loaded from a directory (through UpdaterEngineOps), the
// verifier built on it, the records of installed module files and the
// compatibility question. Engine failures are never passed up as codes: a
// failed query makes a check false or leaves a record out.
#pragma once

#include "updater/component_info.h"
#include "updater/package_scan.h"

#include <cstdint>

// A loaded loader module of directory (its "qm000_32.dat"), told its
// directory; NULL when it cannot be loaded (or no engine table is set).
void* LoaderModuleOpen(const char* directory);
// Unloads and frees the state; the unload's result (0 for NULL).
uint32_t LoaderModuleClose(void* loader);
// A file query on path (UTF-16); closed with LoaderQueryClose.
uint32_t LoaderQueryOpen(void* loader, const uint16_t* path, uint32_t* handle);
void LoaderQueryClose(void* loader, uint32_t handle);

class CModuleVerifier
{
public:
    CModuleVerifier() = default;
    CModuleVerifier(const CModuleVerifier&) = delete;
    CModuleVerifier& operator=(const CModuleVerifier&) = delete;
    virtual ~CModuleVerifier();

    // Unloads a previous loader and loads the one of loaderDirectory.
    bool Init(const char* loaderDirectory);
    bool IsReady() const { return loader != nullptr; }
    // The package's full check (signature included), nothing written.
    bool VerifyPackage(const char* path);
    // The loader opens a query on the file; false without a loader.
    bool VerifyModuleFile(const char* path);
    // A plain module's file as a module file, any other as a package.
    bool VerifyComponent(const _COMPONENT_INFO* record);

    void* loader = nullptr;
};

// Asks the loader about record->file (record->level set): with a type text
// and a version the record becomes a plain module record appended to list
// (*count + 1). True exactly when the version query succeeded.
bool ModuleFileRecord(ComponentList* list, void* loader, _COMPONENT_INFO* record, uint32_t* count);
// "qm%03d_%d.dat": moduleId = number + 1, is64 for width 64; both 0 when the
// name does not follow the pattern.
void ModuleFileNameParse(const void* unused, const char* name, bool* is64, uint32_t* moduleId);
// Records of every "qm*.dat" of the folder (with its "/"); true when the
// list holds records and the last query's version answer succeeded (or
// there was no file to ask about). False when no loader loads there.
bool ScanModuleFiles(ComponentList* list, const char* moduleDirectory, uint32_t startCount);
bool RescanModuleFiles(ComponentList* list, const char* moduleDirectory);
// Records of the packages in "base_nonnups" of the packages directory, the
// level from the file name; the list's new count.
int32_t ScanBaseModulePackages(ComponentList* list, const char* loaderDirectory,
                               const char* packagesDirectory);
// Whether the loader accepts every known module of the list (ids up to 6).
bool ModuleCompatibilityCheck(const ComponentList* list, const char* loaderDirectory);
