// Inside the updater: look-ups of list records by a folded key, for lists
// long enough that a scan per look-up makes building them quadratic. The
// candidates of a key come in index order and callers check their whole
// rule on each, so every answer is the one a scan gives. An index that ran
// out of memory answers nothing and callers scan instead.
#pragma once

#include "updater/component_info.h"
#include "updater/package_scan.h"

#include <string>
#include <unordered_map>
#include <vector>

// ASCII-lowered text.
std::string FoldedKey(const char* text);
// The name a list record is merged and found by: a name beginning
// "PRELIMINARY_" is compared by the part after its first "_".
const char* MergeName(const char* name);
// A section named "CONTINUOUS_...", "PRELIMINARY_..." or "REVERSE_..." (any
// case) belongs to a list of its own, not to the plain records.
bool HasSectionPrefix(const char* name);
bool Superseded(const _COMPONENT_INFO& record);

class ListKeyIndex
{
public:
    using KeyFn = std::string (*)(const _COMPONENT_INFO& record);

    ListKeyIndex(const ComponentList& list, KeyFn key);

    bool Valid() const { return valid_; }
    // Indices of the records of that key, ascending; NULL when there are
    // none. Only for a valid index.
    const std::vector<long>* Find(const std::string& key) const;
    // The records of list (the one indexed) whose key is key, ascending:
    // the index's answer, or a scan when the index is not valid.
    std::vector<long> Candidates(const ComponentList& list, const std::string& key) const;
    // After list[index] was appended.
    void Added(long index, const _COMPONENT_INFO& record);
    // After list[index] (whose key was oldKey) was replaced or renamed.
    void Changed(long index, const std::string& oldKey, const _COMPONENT_INFO& record);

    KeyFn Key() const { return key_; }

private:
    KeyFn key_;
    bool valid_ = true;
    std::unordered_map<std::string, std::vector<long>> byKey_;
};

std::string NameKey(const _COMPONENT_INFO& record);  // the folded name
std::string MergeKey(const _COMPONENT_INFO& record); // the folded MergeName
std::string TypeKey(const _COMPONENT_INFO& record);  // the folded type

// ChainEnd (update_lists.h) with the chain list's type index; a NULL or
// invalid index scans.
uint32_t ChainEndWith(const ComponentList* list, int32_t index, const ComponentList* chain,
                      const ListKeyIndex* chainTypes, int32_t* endIndex);
