// Arrays of the CoreFoundation stand-in: immutable sequences of counted
// objects, each retained while the array holds it.
#pragma once

#include "mac/cf_base.h"

#include <vector>

struct CFArrayImpl : CFObject
{
    // Takes over one reference of each value.
    explicit CFArrayImpl(std::vector<CFTypeRef> held) : values(std::move(held)) {}
    ~CFArrayImpl() override;
    std::vector<CFTypeRef> values;
};
typedef const CFArrayImpl* CFArrayRef;

CFIndex CFArrayGetCount(CFArrayRef array);
// NULL for an index outside the array.
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);
