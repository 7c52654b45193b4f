/*
 * Reads and releases arrays of counted objects; the index is checked before its cast to size_t,
 * where a negative one would become huge.
 */
#include "mac/cf_array.h"

CFArrayImpl::~CFArrayImpl()
{
    for (CFTypeRef value : values)
        CFRelease(value);
}

CFIndex CFArrayGetCount(CFArrayRef array)
{
    return array != nullptr ? static_cast<CFIndex>(array->values.size()) : 0;
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index)
{
    if (array == nullptr || index < 0 || index >= CFArrayGetCount(array))
        return nullptr;
    return array->values[static_cast<size_t>(index)];
}
