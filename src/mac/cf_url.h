// File URLs of the CoreFoundation stand-in: a file-system path and whether it
// names a directory.
#pragma once

#include "mac/cf_base.h"

#include <string>

struct CFURLImpl : CFObject
{
    std::string path;
    bool directory = false;
};
typedef const CFURLImpl* CFURLRef;

// NULL for an empty or NULL path.
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef alloc, const UInt8* buffer, CFIndex length,
                                                 Boolean isDirectory);
// False when the path and its terminator do not fit in maxLength bytes.
Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer,
                                         CFIndex maxLength);
