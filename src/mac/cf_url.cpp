/*
 * Builds a new file URL from a counted byte buffer; a NUL within the length ends the path early,
 * and an empty path yields null.
 */
#include "mac/cf_url.h"

#include <cstring>

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer, CFIndex length, Boolean)
{
    if (buffer == nullptr || length <= 0)
        return nullptr;
    auto* url = new CFURLImpl;
    url->path.assign(reinterpret_cast<const char*>(buffer),
                     strnlen(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length)));
    if (url->path.empty()) {
        delete url;
        return nullptr;
    }
    return url;
}
