/*
 * Joins a path and a name in the caller's buffer: for size 8, "/tmp" and "abc" need 5 + 3 + 1 = 9
 * and fail.
 */
#include "updater/string_fu.h"

#include "qal/qal_util.h"

#include <cstring>

bool CStringFu::PathCombine(char* path, uint32_t size, const char* name)
{
    if (path == nullptr || size == 0 || name == nullptr || name[0] == 0)
        return false;
    QalPathAddSeparator(path, size);
    size_t length = strlen(path);
    size_t nameLength = strlen(name);
    if (length + nameLength + 1 > size)
        return false;
    memcpy(path + length, name, nameLength + 1);
    return true;
}
