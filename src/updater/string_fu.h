// Path building shared by the updater's units.
#pragma once

#include <cstdint>

class CStringFu
{
public:
    // Appends "/" when path is non-empty and lacks one, then name when the
    // whole fits (length + name length + 1 <= size). False for a NULL path,
    // size 0, an empty name or when it does not fit; the separator may then
    // already be there.
    static bool PathCombine(char* path, uint32_t size, const char* name);
};
