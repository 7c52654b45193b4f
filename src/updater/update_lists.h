// The update lists: records of the fresh catalogue, the last catalogue, the
// packages on disk and the installed module files, their readers, searches,
// the chains of differential packages and the merge rules. The builders
// that combine them are in list_builders.h.
//
// Searches answer an index or -1 and skip `superseded` records unless said
// otherwise; name and type comparisons ignore ASCII case unless marked
// case-sensitive. Chains: a level-0 package and follow-ups of levels 1..9,
// each with `base` equal to the build of the one before; a walk never goes
// past nine follow-ups. Lists are used under the run's context lock.
#pragma once

#include "updater/component_info.h"
#include "updater/group_list.h"
#include "updater/package_scan.h"

#include <cstdint>

// The most follow-ups a chain has.
constexpr int32_t kChainMaxFollowUps = 9;

class CListBase : public ComponentList
{
public:
    bool aborted = false;
};

// Names of the lists' roles.
class CUpdateList : public CListBase
{
};
class CContinuousList : public CListBase
{
};
class CPreliminaryList : public CListBase
{
};
class CReverseList : public CListBase
{
};
class CLocalList : public CListBase
{
};
class CMirrorList : public CListBase
{
};
class CBaseNupList : public CListBase
{
};

// The lists of one run, owned by the updater context.
struct UpdateLists
{
    CUpdateList update;
    CContinuousList continuous;
    CPreliminaryList preliminary;
    CReverseList reverse;
    CLocalList local;

    // Frees the items of all five.
    void Empty();
};

// _INSTALLED_COMPONENT_INFO::state.
enum : uint32_t
{
    kInstUpToDate = 0x2,
    kInstViaContinuous = 0x4,
    kInstInstalledNow = 0x8,
    kInstBasePlainModule = 0x10,
};

// _INSTALLED_COMPONENT_INFO::kind.
enum : uint32_t
{
    kInstKindEngineModule = 1,
    kInstKindProduct = 2,
};

// An installed engine module type or the product record.
struct _INSTALLED_COMPONENT_INFO
{
    char name[64];
    uint64_t version; // build (high half 0), or the packed product version
    uint32_t state;
    uint32_t kind;
    uint32_t continuousIndex; // into the continuous list with kInstViaContinuous
};
// 84 bytes where a u64 is 4-aligned; the native layout pads the end.
static_assert(sizeof(_INSTALLED_COMPONENT_INFO) == 88);

class CInstalledList : public CArrayNoThrow<_INSTALLED_COMPONENT_INFO>
{
};

// Readers; each answers the list's new count. The prefix readers take every
// section whose name begins with their prefix, in file order.
int32_t ReadContinuousSections(CListBase* list, const char* catalogue);
int32_t ReadPreliminarySections(CListBase* list, const char* catalogue);
int32_t ReadReverseSections(CListBase* list, const char* catalogue);
// The sections of nameList read from lastCatalogue, then every engine
// section of the catalogue without one of the three prefixes; merged.
int32_t ReadModuleSections(CListBase* list, const char* catalogue, const char* lastCatalogue,
                           const char* nameList);
// Every section without a prefix that reads, has a category and a `file`
// (program components left out with excludeComponents); merged, then every
// record of the list is `offered`.
int32_t ReadOfferedSections(CListBase* list, const char* catalogue, bool excludeComponents);
// The sections named in nameList (blank, tab or comma separated) that read
// as `versioned` or `link`; merged with addFlags.
int32_t ReadNamedSections(CListBase* list, const char* nameList, const char* catalogue, uint32_t addFlags);

// ORs addFlags into record; a list record of the same name (a list name
// "PRELIMINARY_x" compares as "x") that is not superseded only gains
// addFlags; otherwise a copy is appended. The list's count.
int32_t MergeRecord(CListBase* list, _COMPONENT_INFO* record, uint32_t addFlags);

int32_t FindByName(const CListBase* list, const char* name, bool noPrefixStrip, int32_t from);
// Case-sensitive; superseded records included.
int32_t FindByTypeFrom(const CListBase* list, const char* type, int32_t from);
int32_t FindExact(const CListBase* list, const char* name, uint64_t versionNumber, int32_t base);
int32_t FindByTypeVersion(const CListBase* list, const char* type, uint64_t versionNumber);
int32_t FindByNameVersion(const CListBase* list, const char* name, uint64_t versionNumber);
int32_t FindByFileFlags(const CListBase* list, const char* file, uint32_t mask);
int32_t FindByTypeFlags(const CListBase* list, const char* type, uint32_t mask);
int32_t FindByNameFlags(const CListBase* list, const char* name, uint32_t mask);
// `offered` and neither `local` nor `superseded`, or with mirror
// `mirrorNeeded` without `superseded`.
int32_t FindFirstPending(const CListBase* list, bool mirror);
int32_t FindFirstLink(const CListBase* list);
int32_t FindModuleLevel(const CListBase* list, int32_t level, const char* type, bool includeSuperseded);
int32_t FindFirstSelectedComponent(const CListBase* list);
int32_t FindInstalled(const CInstalledList* installed, const char* name);

// The build of the last package of the indexed record's chain in chainList
// (the list itself when NULL), and its index there (index itself when the
// chain has no follow-up in chainList).
uint32_t ChainEnd(const CListBase* list, int32_t index, const CListBase* chainList, int32_t* endIndex);
// The same from the first level-0 record of the type; 0 when there is none.
uint32_t ChainEndByType(const CListBase* list, const char* type, const CListBase* chainList);
// start plus the size of every pending record (mirror records included).
uint32_t SumPendingSizes(const CListBase* list, uint32_t start);
// Marks `superseded` the records (with mask 0, or flags & mask) whose name
// begins with the section name's stem and whose platform matches its "64".
void MarkSupersededByStem(CListBase* list, const char* sectionName, uint32_t mask);
// Unless keep, removes the localPath file of the first engine record of
// each level of the indexed record's type.
void RemoveChainFiles(CListBase* list, int32_t index, bool keep);
// category -1: every category.
void ClearFlagsByCategory(CListBase* list, int32_t category, uint32_t mask);
// The number of records of the type.
int32_t ClearFlagsByType(CListBase* list, const char* type, uint32_t mask);
// One of the record's comma-separated groups is in groups.
bool GroupAllowed(const CListBase* list, int32_t index, const CGroupList* groups);
// Every `link` record whose file is linkText is read again from catalogue
// over itself and loses `link` and `resolved`; its section is removed from
// iniToTrim when given.
void ResolveLinks(CListBase* list, const char* catalogue, const char* linkText, const char* iniToTrim);
// Makes every unresolved `file` absolute against serverUrl (embedded
// "data..." files stay) and sets `resolved`; an empty URL changes nothing.
void ResolveFileRefs(CListBase* list, const char* serverUrl);
