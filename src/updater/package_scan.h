// Package folders: scanning them for valid packages, cleaning and copying
// them. A package that fails its check in a scan is removed from disk.
#pragma once

#include "base/carray.h"
#include "updater/component_info.h"

#include <cstdint>

struct UpdaterContext;

using ComponentList = CArrayNoThrow<_COMPONENT_INFO>;

// Every "*.nup" file of the folder that passes the check-only unpack (size
// and CRC; signature skipped) becomes a `local` record at startIndex + the
// number added (the list grows as needed); the number added.
int32_t ScanPackageFolder(const char* folder, ComponentList* list, int32_t startIndex, uint32_t extraFlags);
// The same for one file, without the size and extra flags: the unpack result.
uint32_t PackageInfoRecord(const char* path, _COMPONENT_INFO* record);
// Removes the `file` of every record with flags & mask.
void RemoveFilesByFlag(const _COMPONENT_INFO* records, int32_t count, uint32_t mask);

// "*.*" of the packages directory's "oldfiles", "*.dat" of its "temp".
void ClearOldFiles(const UpdaterContext* context);
void ClearStagedModules(const UpdaterContext* context);
// "*.nup" of the packages directory (or its subfolder) and of its folders
// "continuous", "reverse", "preliminary" and "base_nonnups".
void ClearPackageFolders(const UpdaterContext* context, const char* subfolder);
// "*.nup" from the subfolder's package folders to the packages directory's
// (up) or the other way.
void CopyPackageFolders(const UpdaterContext* context, const char* subfolder, bool up);
