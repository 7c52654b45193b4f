#include "mac/cf_url.h"

#include <cstring>

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer, CFIndex length,
                                                 Boolean isDirectory)
{
    if (buffer == nullptr || length <= 0)
        return nullptr;
    auto* url = new CFURLImpl;
    url->path.assign(reinterpret_cast<const char*>(buffer),
                     strnlen(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length)));
    url->directory = isDirectory != 0;
    if (url->path.empty()) {
        delete url;
        return nullptr;
    }
    return url;
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, UInt8* buffer, CFIndex maxLength)
{
    if (url == nullptr || buffer == nullptr || maxLength <= 0 ||
        url->path.size() >= static_cast<size_t>(maxLength))
        return false;
    memcpy(buffer, url->path.c_str(), url->path.size() + 1);
    return true;
}
