// File URLs of the CoreFoundation stand-in: a file-system path.
#pragma once

#include "mac/cf_base.h"

#include <string>

struct CFURLImpl : CFObject
{
    std::string path;
};
typedef const CFURLImpl* CFURLRef;

// NULL for an empty or NULL path.
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef alloc, const UInt8* buffer, CFIndex length,
                                                 Boolean isDirectory);
