/*
 * Folds record names and types into lower-case keys and keeps, per key, the ascending list indices
 * of its records. Candidates answers from that map while it is valid and otherwise scans the list
 * with the same key function, so running out of memory costs speed, not correctness. The index
 * keeps no reference to the list: after a record is appended or changed, Added or Changed must be
 * called, or look-ups go stale.
 */
#include "updater/list_index.h"

#include "base/tu_string.h"

#include <algorithm>
#include <cstring>

std::string FoldedKey(const char* text)
{
    std::string key = text != nullptr ? text : "";
    for (char& c : key)
        c = static_cast<char>(TuAsciiToLower(static_cast<unsigned char>(c)));
    return key;
}

const char* MergeName(const char* name)
{
    // The 12 characters compared end in the first "_", so strchr finds it: "Preliminary_engine0"
    // gives "engine0".
    if (TuStrNCaseCmp(name, "PRELIMINARY_", 12) == 0)
        return strchr(name, '_') + 1;
    return name;
}

bool HasSectionPrefix(const char* name)
{
    for (const char* prefix : {"CONTINUOUS_", "PRELIMINARY_", "REVERSE_"})
        if (TuStrNCaseCmp(name, prefix, strlen(prefix)) == 0)
            return true;
    return false;
}

bool Superseded(const _COMPONENT_INFO& record)
{
    return (record.flags & kCompSuperseded) != 0;
}

std::string NameKey(const _COMPONENT_INFO& record)
{
    return FoldedKey(record.name);
}

std::string MergeKey(const _COMPONENT_INFO& record)
{
    return FoldedKey(MergeName(record.name));
}

std::string TypeKey(const _COMPONENT_INFO& record)
{
    return FoldedKey(record.type);
}

ListKeyIndex::ListKeyIndex(const ComponentList& list, KeyFn key) : key_(key)
{
    for (long i = 0; valid_ && i < list.GetSize(); ++i)
        Added(i, list.ElementAt(i));
}

const std::vector<long>* ListKeyIndex::Find(const std::string& key) const
{
    auto it = byKey_.find(key);
    return it != byKey_.end() ? &it->second : nullptr;
}

std::vector<long> ListKeyIndex::Candidates(const ComponentList& list, const std::string& key) const
{
    std::vector<long> out;
    if (valid_) {
        if (const std::vector<long>* found = Find(key))
            out = *found;
        return out;
    }
    for (long i = 0; i < list.GetSize(); ++i)
        if (key_(list.ElementAt(i)) == key)
            out.push_back(i);
    return out;
}

void ListKeyIndex::Added(long index, const _COMPONENT_INFO& record)
{
    if (!valid_)
        return;
    try {
        std::vector<long>& indices = byKey_[key_(record)];
        // Inserting at the lower bound keeps the order even when Changed re-adds a record from the
        // middle: 5 into {2, 9} gives {2, 5, 9}.
        indices.insert(std::lower_bound(indices.begin(), indices.end(), index), index);
    } catch (...) {
        // A partly updated map would miss records, so it is dropped whole and later look-ups scan.
        valid_ = false;
        byKey_.clear();
    }
}

void ListKeyIndex::Changed(long index, const std::string& oldKey, const _COMPONENT_INFO& record)
{
    if (!valid_)
        return;
    try {
        std::string key = key_(record);
        if (key == oldKey)
            return;
        auto it = byKey_.find(oldKey);
        if (it != byKey_.end()) {
            auto at = std::lower_bound(it->second.begin(), it->second.end(), index);
            if (at != it->second.end() && *at == index)
                it->second.erase(at);
        }
        Added(index, record);
    } catch (...) {
        valid_ = false;
        byKey_.clear();
    }
}
