/*
 * Fixed look-ups over constant tables: a component name gives its 64-bit mark and module id, an
 * is64 value gives a platform code, and a platform index gives a name suffix. The functions share
 * no state and can be called in any order.
 */
#include "updater/component_names.h"

#include <cstring>

namespace {

struct ComponentName
{
    const char* name;
    uint32_t is64;
    uint32_t moduleId;
};

// Two names can share an id: "smon" and "antispam" both give 11, so an id does not lead back to
// one name.
constexpr ComponentName kComponents[] = {
    {"loader", 0, 1},  {"loader64", 1, 1},  {"sorinth", 0, 2},        {"sorinth64", 1, 2},
    {"engine", 0, 3},  {"engine64", 1, 3},  {"archives", 0, 4},       {"archives64", 1, 4},
    {"advheur", 0, 5}, {"advheur64", 1, 5}, {"cleaner", 0, 6},        {"cleaner64", 1, 6},
    {"qpfw", 0, 9},    {"qpfw64", 1, 9},    {"system status", 0, 10}, {"system status64", 1, 10},
    {"smon", 0, 11},   {"antispam", 0, 11}, {"smon64", 1, 11},        {"antispam64", 1, 11},
    {"fl", 0, 12},     {"amon", 0, 16},     {"amon64", 1, 16},
};

} // namespace

bool ComponentModuleId(const char* name, uint32_t* is64, uint32_t* moduleId)
{
    if (name == nullptr)
        return false;
    for (const ComponentName& entry : kComponents) {
        if (strcmp(entry.name, name) != 0)
            continue;
        // Either output may be null; a miss leaves both untouched.
        if (is64 != nullptr)
            *is64 = entry.is64;
        if (moduleId != nullptr)
            *moduleId = entry.moduleId;
        return true;
    }
    return false;
}

uint32_t PlatformIndex(int32_t is64)
{
    return is64 == 1 ? 6 : 5;
}

const char* PlatformSuffix(uint32_t platformIndex)
{
    static constexpr const char* kSuffixes[] = {"_WINNT32_", "_WINNT64_", "_WIN9X_", "",
                                                "",          "_UNIX_",    "_UNIX64_"};
    // The empty entries 3 and 4 keep "_UNIX_" at 5; an index past the table gives "".
    return platformIndex < sizeof kSuffixes / sizeof kSuffixes[0] ? kSuffixes[platformIndex] : "";
}
