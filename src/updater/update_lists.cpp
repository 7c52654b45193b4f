/*
 * Fills component lists from catalogue sections, then searches, marks and completes their records.
 * The prefixed readers append one record per section; the other readers go through Merge, which
 * keeps one live record per merge name. State travels in each record's flags: a superseded record
 * stays in its list, and the searches pass over it unless they say otherwise. The chain functions
 * follow updates from one build to the next by type, level and base. ResolveLinks belongs before
 * ResolveFileRefs, because it replaces records whose file text must then be resolved.
 */
#include "updater/update_lists.h"

#include "base/tu_string.h"
#include "qal/qal_fsops.h"
#include "updater/catalogue_file.h"
#include "updater/list_index.h"
#include "updater/updater_files.h"
#include "updater/updater_url.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxListedName = 127;

bool HasPrefix(const char* name, const char* prefix)
{
    return TuStrNCaseCmp(name, prefix, strlen(prefix)) == 0;
}

bool Same(const char* a, const char* b)
{
    return TuStrCaseCmp(a, b) == 0;
}

// The record's build as a chain compares it: a base is a 32-bit build.
bool IsBaseOf(const _COMPONENT_INFO& previous, const _COMPONENT_INFO& next)
{
    // Without the first test a 64-bit version could pass for a base by its low half: 4294967397 is
    // 2^32 + 101 and would match base 101.
    return (previous.versionNumber >> 32) == 0 &&
           static_cast<uint32_t>(next.base) == static_cast<uint32_t>(previous.versionNumber);
}

// The search behind the Find functions: the first index at or after from that match accepts, or
// -1, also for a null list. A negative from starts at 0; passing the last hit plus 1 finds the
// next one.
template <class Match> int32_t FindFirst(const CListBase* list, int32_t from, Match match)
{
    if (list == nullptr)
        return -1;
    for (long i = from < 0 ? 0 : from; i < list->GetSize(); ++i)
        if (match(list->ElementAt(i)))
            return static_cast<int32_t>(i);
    return -1;
}

// The merge target of name: the index's candidates, or a scan without an index.
long MergeTarget(const CListBase* list, const ListKeyIndex* index, const char* name)
{
    // A superseded record is no target, so a new record of its name is added beside it. Only the
    // listed name goes through MergeName; the searched name is compared as given.
    auto matches = [&](long i) {
        const _COMPONENT_INFO& r = list->ElementAt(i);
        return !Superseded(r) && Same(MergeName(r.name), name);
    };
    if (index != nullptr) {
        // The index only narrows the choice; each candidate must still pass the same test as in
        // the scan.
        for (long i : index->Candidates(*list, FoldedKey(name)))
            if (matches(i))
                return i;
        return -1;
    }
    for (long i = 0; i < list->GetSize(); ++i)
        if (matches(i))
            return i;
    return -1;
}

// The first record of a name wins: a later one adds only addFlags to it, and its version, file and
// other fields are dropped. The caller's record gets addFlags in both cases.
void Merge(CListBase* list, ListKeyIndex* index, _COMPONENT_INFO* record, uint32_t addFlags)
{
    record->flags |= addFlags;
    long at = MergeTarget(list, index, record->name);
    if (at >= 0) {
        list->ElementAt(at).flags |= addFlags;
        return;
    }
    at = list->Add(*record);
    // The index must learn of each added record, or a later duplicate in the same run would not
    // find it.
    if (at >= 0 && index != nullptr)
        index->Added(at, list->ElementAt(at));
}

// Merges every section without a prefix that reads and that take accepts.
template <class Take>
void MergeUnprefixed(CListBase* list, ListKeyIndex* index, const char* catalogue, Take take)
{
    std::vector<std::string> names;
    CatalogueSectionNames(catalogue, &names);
    _COMPONENT_INFO record;
    for (const std::string& name : names)
        if (!HasSectionPrefix(name.c_str()) && ComponentInfoRead(catalogue, name.c_str(), &record, 0) == 1 &&
            take(record))
            Merge(list, index, &record, 0);
}

// Appends without merging, so sections that repeat a name stay separate records. The result is the
// size of the whole list: 3 records before and 2 read give 5.
int32_t ReadPrefixed(CListBase* list, const char* catalogue, const char* prefix)
{
    if (list == nullptr)
        return 0;
    std::vector<std::string> names;
    CatalogueSectionNames(catalogue, &names);
    _COMPONENT_INFO record;
    for (const std::string& name : names) {
        if (!HasPrefix(name.c_str(), prefix))
            continue;
        ComponentInfoRead(catalogue, name.c_str(), &record, 0);
        list->Add(record);
    }
    return static_cast<int32_t>(list->GetSize());
}

void ReadNamed(CListBase* list, ListKeyIndex* index, const char* nameList, const char* catalogue,
               uint32_t addFlags)
{
    if (nameList == nullptr)
        return;
    // Runs of separators count as one, so " a,,b" yields "a" and "b" and no empty name.
    auto separator = [](char c) { return c == ' ' || c == '\t' || c == ','; };
    const char* p = nameList;
    _COMPONENT_INFO record;
    for (;;) {
        while (*p != 0 && separator(*p))
            ++p;
        if (*p == 0)
            return;
        const char* start = p;
        while (*p != 0 && !separator(*p))
            ++p;
        size_t length = static_cast<size_t>(p - start);
        char name[kMaxListedName + 1];
        // A longer name is cut to its first 127 characters, and the lookup uses the cut form.
        TuStrCopyN(name, sizeof name, start, length < kMaxListedName ? length : kMaxListedName);
        ComponentInfoRead(catalogue, name, &record, 0);
        // A section that sets neither flag is passed over; the flags decide here, not the result
        // of the read.
        if ((record.flags & (kCompVersioned | kCompLink)) != 0)
            Merge(list, index, &record, addFlags);
    }
}

// The stem of a section name and whether it marks 64-bit records.
std::string Stem(const char* sectionName, bool* is64)
{
    // The 64 mark must be looked for before the digits go: "REVERSE_X64" sets is64 and becomes
    // "REVERSE_X". A name without one of the three words keeps its trailing digits. The words are
    // matched in capitals only.
    std::string stem = sectionName;
    *is64 = stem.find("64") != std::string::npos;
    if (stem.find("CONTINUOUS") != std::string::npos || stem.find("REVERSE") != std::string::npos ||
        stem.find("PRELIMINARY") != std::string::npos) {
        while (!stem.empty() && stem.back() >= '0' && stem.back() <= '9')
            stem.pop_back();
    }
    return stem;
}

} // namespace

void UpdateLists::Empty()
{
    // The casts give the braces a single pointer type, which the loop needs to deduce its list.
    for (CListBase* list : {static_cast<CListBase*>(&update), static_cast<CListBase*>(&continuous),
                            static_cast<CListBase*>(&preliminary), static_cast<CListBase*>(&reverse),
                            static_cast<CListBase*>(&local)})
        list->SetSize(0);
}

int32_t ReadContinuousSections(CListBase* list, const char* catalogue)
{
    return ReadPrefixed(list, catalogue, "CONTINUOUS_");
}

int32_t ReadPreliminarySections(CListBase* list, const char* catalogue)
{
    return ReadPrefixed(list, catalogue, "PRELIMINARY_");
}

int32_t ReadReverseSections(CListBase* list, const char* catalogue)
{
    return ReadPrefixed(list, catalogue, "REVERSE_");
}

int32_t ReadModuleSections(CListBase* list, const char* catalogue, const char* lastCatalogue,
                           const char* nameList)
{
    if (list == nullptr)
        return 0;
    // Built over what the list already holds, so that earlier records are merge targets too.
    ListKeyIndex index(*list, MergeKey);
    // The named sections of lastCatalogue go in first and therefore win over catalogue's sections
    // of the same name. The engine filter below applies only to catalogue's sections, not to the
    // named ones.
    ReadNamed(list, &index, nameList, lastCatalogue, 0);
    MergeUnprefixed(list, &index, catalogue,
                    [](const _COMPONENT_INFO& record) { return record.category == kCategoryEngine; });
    return static_cast<int32_t>(list->GetSize());
}

int32_t ReadOfferedSections(CListBase* list, const char* catalogue, bool excludeComponents)
{
    if (list == nullptr)
        return 0;
    ListKeyIndex index(*list, MergeKey);
    MergeUnprefixed(list, &index, catalogue, [&](const _COMPONENT_INFO& record) {
        // A record must have a category and a file to be offered.
        return record.category != kCategoryNone && record.file[0] != 0 &&
               !(excludeComponents && record.category == kCategoryComponent);
    });
    // Marks the whole list, including records that were there before this call.
    for (long i = 0; i < list->GetSize(); ++i)
        list->ElementAt(i).flags |= kCompOffered;
    return static_cast<int32_t>(list->GetSize());
}

int32_t ReadNamedSections(CListBase* list, const char* nameList, const char* catalogue, uint32_t addFlags)
{
    if (list == nullptr)
        return 0;
    ListKeyIndex index(*list, MergeKey);
    ReadNamed(list, &index, nameList, catalogue, addFlags);
    return static_cast<int32_t>(list->GetSize());
}

int32_t MergeRecord(CListBase* list, _COMPONENT_INFO* record, uint32_t addFlags)
{
    if (list == nullptr || record == nullptr)
        return list != nullptr ? static_cast<int32_t>(list->GetSize()) : 0;
    // Without an index each call scans the list; a caller with many records does better with one
    // of the readers above.
    Merge(list, nullptr, record, addFlags);
    return static_cast<int32_t>(list->GetSize());
}

int32_t FindByName(const CListBase* list, const char* name, bool noPrefixStrip, int32_t from)
{
    if (name == nullptr)
        return -1;
    return FindFirst(list, from, [&](const _COMPONENT_INFO& r) {
        // With noPrefixStrip the full record name must match; otherwise the name that MergeName
        // leaves.
        return !Superseded(r) && Same(noPrefixStrip ? r.name : MergeName(r.name), name);
    });
}

int32_t FindByTypeFrom(const CListBase* list, const char* type, int32_t from)
{
    if (type == nullptr)
        return -1;
    // Differs from the other searches by type: upper and lower case count, and superseded records
    // are found too.
    return FindFirst(list, from, [&](const _COMPONENT_INFO& r) { return strcmp(r.type, type) == 0; });
}

int32_t FindExact(const CListBase* list, const char* name, uint64_t versionNumber, int32_t base)
{
    if (name == nullptr)
        return -1;
    return FindFirst(list, 0, [&](const _COMPONENT_INFO& r) {
        // The same name and version may be listed for several bases, so the base must match as
        // well.
        return !Superseded(r) && Same(r.name, name) && r.versionNumber == versionNumber && r.base == base;
    });
}

int32_t FindByTypeVersion(const CListBase* list, const char* type, uint64_t versionNumber)
{
    if (type == nullptr)
        return -1;
    return FindFirst(list, 0, [&](const _COMPONENT_INFO& r) {
        return !Superseded(r) && Same(r.type, type) && r.versionNumber == versionNumber;
    });
}

int32_t FindByNameVersion(const CListBase* list, const char* name, uint64_t versionNumber)
{
    if (name == nullptr)
        return -1;
    return FindFirst(list, 0, [&](const _COMPONENT_INFO& r) {
        return !Superseded(r) && Same(r.name, name) && r.versionNumber == versionNumber;
    });
}

int32_t FindByFileFlags(const CListBase* list, const char* file, uint32_t mask)
{
    if (file == nullptr)
        return -1;
    return FindFirst(list, 0, [&](const _COMPONENT_INFO& r) {
        // One common bit is enough, and a mask of 0 finds nothing. The two searches below treat
        // their mask alike.
        return !Superseded(r) && Same(r.file, file) && (r.flags & mask) != 0;
    });
}

int32_t FindByTypeFlags(const CListBase* list, const char* type, uint32_t mask)
{
    if (type == nullptr)
        return -1;
    return FindFirst(list, 0, [&](const _COMPONENT_INFO& r) {
        return !Superseded(r) && Same(r.type, type) && (r.flags & mask) != 0;
    });
}

int32_t FindByNameFlags(const CListBase* list, const char* name, uint32_t mask)
{
    if (name == nullptr)
        return -1;
    return FindFirst(list, 0, [&](const _COMPONENT_INFO& r) {
        return !Superseded(r) && Same(r.name, name) && (r.flags & mask) != 0;
    });
}

int32_t FindFirstPending(const CListBase* list, bool mirror)
{
    return FindFirst(list, 0, [&](const _COMPONENT_INFO& r) {
        // Masking several flags and comparing with one asks for that flag set and the others
        // clear: offered, but neither local nor superseded. The mirror test leaves kCompLocal out,
        // so a local record can still be pending for a mirror.
        uint32_t offered = r.flags & (kCompOffered | kCompLocal | kCompSuperseded);
        uint32_t needed = r.flags & (kCompMirrorNeeded | kCompSuperseded);
        return offered == kCompOffered || (mirror && needed == kCompMirrorNeeded);
    });
}

int32_t FindFirstLink(const CListBase* list)
{
    return FindFirst(list, 0,
                     [](const _COMPONENT_INFO& r) { return !Superseded(r) && (r.flags & kCompLink) != 0; });
}

int32_t FindModuleLevel(const CListBase* list, int32_t level, const char* type, bool includeSuperseded)
{
    if (type == nullptr)
        return -1;
    return FindFirst(list, 0, [&](const _COMPONENT_INFO& r) {
        // Level 0 is where ChainEndByType starts a chain; the levels from 1 up are its follow-ups.
        return (includeSuperseded || !Superseded(r)) && r.category == kCategoryEngine && Same(r.type, type) &&
               r.level == level;
    });
}

int32_t FindFirstSelectedComponent(const CListBase* list)
{
    return FindFirst(list, 0, [](const _COMPONENT_INFO& r) {
        return !Superseded(r) && r.category == kCategoryComponent && (r.flags & kCompSelected) != 0;
    });
}

int32_t FindInstalled(const CInstalledList* installed, const char* name)
{
    for (long i = 0; installed != nullptr && name != nullptr && i < installed->GetSize(); ++i)
        if (Same(installed->ElementAt(i).name, name))
            return static_cast<int32_t>(i);
    return -1;
}

// Follows the updates from the record at index and returns the low 32 bits of the last build
// reached, or 0 for a bad list or index. Build 100, then level 1 (base 100, build 110), then level
// 2 (base 110, build 120) gives 120. endIndex counts in chain once a step was found; with no step
// it is index itself, which counts in list.
uint32_t ChainEndWith(const ComponentList* list, int32_t index, const ComponentList* chain,
                      const ListKeyIndex* chainTypes, int32_t* endIndex)
{
    if (endIndex != nullptr)
        *endIndex = -1;
    if (list == nullptr || index < 0 || index >= list->GetSize())
        return 0;
    if (chain == nullptr)
        chain = list;
    // An index that no longer holds is dropped in favour of the scan below.
    if (chainTypes != nullptr && !chainTypes->Valid())
        chainTypes = nullptr;
    const _COMPONENT_INFO* current = &list->ElementAt(index);
    int32_t at = index;
    // Each round takes one step, so the walk ends even if builds name each other as base.
    for (int32_t level = 1; level <= kChainMaxFollowUps; ++level) {
        auto follows = [&](long i) {
            const _COMPONENT_INFO& r = chain->ElementAt(i);
            // The base is compared with the build reached so far, not with the first one, so each
            // step must fit the step before it.
            return r.level == level && IsBaseOf(*current, r) && Same(r.type, current->type) && !Superseded(r);
        };
        long next = -1;
        if (chainTypes != nullptr) {
            if (const std::vector<long>* candidates = chainTypes->Find(FoldedKey(current->type)))
                for (long i : *candidates)
                    if (follows(i)) {
                        next = i;
                        break;
                    }
        } else {
            for (long i = 0; next < 0 && i < chain->GetSize(); ++i)
                if (follows(i))
                    next = i;
        }
        // A missing level ends the chain: without a level 1 record, level 2 is not looked at.
        if (next < 0)
            break;
        current = &chain->ElementAt(next);
        at = static_cast<int32_t>(next);
    }
    if (endIndex != nullptr)
        *endIndex = at;
    return static_cast<uint32_t>(current->versionNumber);
}

uint32_t ChainEnd(const CListBase* list, int32_t index, const CListBase* chainList, int32_t* endIndex)
{
    return ChainEndWith(list, index, chainList, nullptr, endIndex);
}

uint32_t ChainEndByType(const CListBase* list, const char* type, const CListBase* chainList)
{
    if (list == nullptr || type == nullptr)
        return 0;
    // The start must be a level 0 record, since the walk looks for level 1 next.
    int32_t first = FindFirst(list, 0, [&](const _COMPONENT_INFO& r) {
        return !Superseded(r) && r.level == 0 && Same(r.type, type);
    });
    return first >= 0 ? ChainEnd(list, first, chainList, nullptr) : 0;
}

uint32_t SumPendingSizes(const CListBase* list, uint32_t start)
{
    // Starting from start lets a caller carry one sum across several lists.
    uint32_t sum = start;
    for (long i = 0; list != nullptr && i < list->GetSize(); ++i) {
        const _COMPONENT_INFO& r = list->ElementAt(i);
        // Both tests leave out what is already local. A record that is offered and needed is still
        // added once.
        bool offered = (r.flags & (kCompOffered | kCompLocal)) == kCompOffered;
        bool needed = (r.flags & (kCompMirrorNeeded | kCompLocal)) == kCompMirrorNeeded;
        // An unknown size (-1) adds nothing rather than taking one away.
        if ((offered || needed) && !Superseded(r) && r.size > 0)
            sum += static_cast<uint32_t>(r.size);
    }
    return sum;
}

void MarkSupersededByStem(CListBase* list, const char* sectionName, uint32_t mask)
{
    if (list == nullptr || sectionName == nullptr)
        return;
    bool is64 = false;
    std::string stem = Stem(sectionName, &is64);
    for (long i = 0; i < list->GetSize(); ++i) {
        _COMPONENT_INFO& r = list->ElementAt(i);
        // A mask of 0 takes in all records; otherwise one common flag is enough.
        if (mask != 0 && (r.flags & mask) == 0)
            continue;
        // The stem need only begin the record's name, so one section name marks its whole numbered
        // family. The platform must agree with the 64 mark, which keeps the other width's records
        // live.
        if (TuStrNCaseCmp(r.name, stem.c_str(), stem.size()) == 0 && (r.platform == 1) == is64)
            r.flags |= kCompSuperseded;
    }
}

void RemoveChainFiles(CListBase* list, int32_t index, bool keep)
{
    if (keep || list == nullptr || index < 0 || index >= list->GetSize())
        return;
    // The sizeof does not evaluate ElementAt(0); it only takes the size of the field.
    char type[sizeof list->ElementAt(0).type];
    TuStrCopy(type, sizeof type, list->ElementAt(index).type);
    // Takes the first live engine record of the type at each level, from 0 up, and deletes its
    // local file. A missing level does not stop the loop, and the records keep their paths and
    // flags.
    for (int32_t level = 0; level <= kChainMaxFollowUps; ++level) {
        int32_t at = FindModuleLevel(list, level, type, false);
        if (at >= 0 && list->ElementAt(at).localPath[0] != 0)
            QalFileRemove(list->ElementAt(at).localPath, nullptr);
    }
}

void ClearFlagsByCategory(CListBase* list, int32_t category, uint32_t mask)
{
    for (long i = 0; list != nullptr && i < list->GetSize(); ++i) {
        _COMPONENT_INFO& r = list->ElementAt(i);
        // A category of -1 clears the bits in all records, superseded ones too.
        if (category == -1 || r.category == static_cast<uint32_t>(category))
            r.flags &= ~mask;
    }
}

int32_t ClearFlagsByType(CListBase* list, const char* type, uint32_t mask)
{
    int32_t count = 0;
    for (long i = 0; list != nullptr && type != nullptr && i < list->GetSize(); ++i) {
        _COMPONENT_INFO& r = list->ElementAt(i);
        if (Same(r.type, type)) {
            r.flags &= ~mask;
            // Counts the records of the type, whether or not they had one of the bits set.
            ++count;
        }
    }
    return count;
}

bool GroupAllowed(const CListBase* list, int32_t index, const CGroupList* groups)
{
    if (list == nullptr || index < 0 || index >= list->GetSize())
        return false;
    return GroupTextAllowed(list->ElementAt(index).group, groups);
}

void ResolveLinks(CListBase* list, const char* catalogue, const char* linkText, const char* iniToTrim)
{
    if (list == nullptr || linkText == nullptr)
        return;
    for (long i = 0; i < list->GetSize(); ++i) {
        _COMPONENT_INFO& r = list->ElementAt(i);
        // Only links whose file text names the same path as linkText are replaced from this
        // catalogue.
        if ((r.flags & kCompLink) == 0 || !PathEqual(r.file, linkText))
            continue;
        char section[sizeof r.name];
        // Copied first, because the read below overwrites r, the name included.
        TuStrCopy(section, sizeof section, r.name);
        ComponentInfoRead(catalogue, section, &r, 1);
        // The record is now a real one. Clearing kCompLink keeps it from being taken for a link
        // again, and clearing kCompResolved lets ResolveFileRefs work on its new file text.
        r.flags &= ~(kCompLink | kCompResolved);
        if (iniToTrim != nullptr)
            IniRemoveSection(section, iniToTrim);
    }
}

void ResolveFileRefs(CListBase* list, const char* serverUrl)
{
    if (list == nullptr || serverUrl == nullptr || serverUrl[0] == 0)
        return;
    char base[kUpdPathSize];
    char host[kUpdPathSize];
    // UrlSplitBase works on a writable buffer, so the caller's address is copied.
    TuStrCopy(base, sizeof base, serverUrl);
    host[0] = 0;
    UrlSplitBase(base, sizeof base, host);
    for (long i = 0; i < list->GetSize(); ++i) {
        _COMPONENT_INFO& r = list->ElementAt(i);
        // The flag makes the function repeatable: a later call touches only records added or
        // replaced since.
        if ((r.flags & kCompResolved) != 0)
            continue;
        // File text that begins with "data", in upper or lower case, stays as it is but is marked
        // resolved as well.
        if (TuStrNCaseCmp(r.file, "data", 4) != 0)
            UrlMakeAbsolute(r.file, sizeof r.file, base, host);
        r.flags |= kCompResolved;
    }
}
