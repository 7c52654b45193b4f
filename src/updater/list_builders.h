// Building a run's lists: the installed module types and the product
// record, the packages on disk, the update list from the catalogue, and the
// merges that prefer packages already on disk and continuous packages that
// fit an installed module file. The package manager calls them in order:
// BuildInstalledList, ScanLocalPackageFolders, BuildUpdateList,
// SelectPreliminary, AddLocalBaseModules, MergeLocalPackages,
// ApplyLocalContinuous, SetBaseFilesOfReverse.
#pragma once

#include "updater/update_lists.h"

#include <cstdint>

struct UpdaterContext;

// The engine module types of the catalogue's module sections that the
// system's platform takes and one of the groups allows (each once, with the
// build of its module file when moduleFiles holds one), then the product
// record unless the profile leaves program components out. The count.
int32_t BuildInstalledList(CInstalledList* installed, const UpdaterContext* context, const char* catalogue,
                           const CGroupList* groups, const CListBase* moduleFiles);
// The product record: family, platform word and language; the engine
// version packed.
void ProductRecordMake(const UpdaterContext* context, _INSTALLED_COMPONENT_INFO* out);
// The packages of the packages directory and its "continuous",
// "preliminary" and "reverse" folders; the list's count.
int32_t ScanLocalPackageFolders(CLocalList* localList, const char* packagesDirectory);
// The catalogue's records of the installed items: program components when
// they are considered (mirror, override or the staged roll-out), and the
// chain sections "<type>0".."<type>9" of every engine module type unless the
// profile leaves modules out (then each is up to date). Appended records
// are `offered`. The number appended, or with a mirror the count of the
// module sections read for it.
int32_t BuildUpdateList(CUpdateList* updateList, const UpdaterContext* context, const char* catalogue,
                        _INSTALLED_COMPONENT_INFO* items, int32_t count);
// A preliminary package is `offered` when nothing on disk has its name or
// it is newer than a level-0 package on disk of that name.
void SelectPreliminary(CPreliminaryList* preliminaryList, const CLocalList* localList);
// Local level-0 packages that can be the base of a continuous or reverse
// package join the module files.
void AddLocalBaseModules(CListBase* moduleFiles, const CLocalList* localList);
// Replaces update records by the packages already on disk where they fit.
void MergeLocalPackages(CUpdateList* updateList, CLocalList* localList);
// Picks, per selected level-0 update record, the smallest continuous package
// from an installed module file that verifies to the chain's end.
void ApplyLocalContinuous(CContinuousList* continuousList, const char* loaderDirectory,
                          CUpdateList* updateList, const CListBase* moduleFiles, const CLocalList* localList,
                          CInstalledList* installed);
// Each selected reverse package's basePath: the plain module file of its
// type whose build is its base.
void SetBaseFilesOfReverse(CReverseList* reverseList, const CListBase* moduleFiles);
// Removes the package file of every superseded record.
void RemoveSupersededPackages(CListBase* list);
