// Errors of the CoreFoundation stand-in: a counted object carrying the code
// of what failed (an errno value for the stand-ins over libc).
#pragma once

#include "mac/cf_base.h"

struct CFErrorImpl : CFObject
{
    explicit CFErrorImpl(CFIndex errorCode) : code(errorCode) {}
    CFIndex code;
};
typedef const CFErrorImpl* CFErrorRef;

CFIndex CFErrorGetCode(CFErrorRef error);
