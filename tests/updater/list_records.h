// Records and names for the list tests.
#pragma once

#include "updater/update_lists.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The whole record is cleared first, so fields without a parameter, such as the file path and
// size, stay 0.
inline _COMPONENT_INFO Rec(const char* name, const char* type, int32_t level, uint64_t build, int32_t base,
                           uint32_t flags = 0, uint32_t category = kCategoryEngine)
{
    _COMPONENT_INFO r;
    memset(&r, 0, sizeof r);
    // Bounded copies cut a name or type that is too long and still end it with a terminator.
    snprintf(r.name, sizeof r.name, "%s", name);
    snprintf(r.type, sizeof r.type, "%s", type);
    r.level = level;
    r.versionNumber = build;
    r.base = base;
    r.flags = flags;
    r.category = category;
    return r;
}

template <class List> std::vector<std::string> Names(const List& list)
{
    std::vector<std::string> names;
    // The index is signed to match GetSize, and an empty list gives an empty vector.
    for (long i = 0; i < list.GetSize(); ++i)
        names.emplace_back(list[i].name);
    return names;
}
