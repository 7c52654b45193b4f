// The core types of the CoreFoundation stand-in: counted objects released
// with CFRelease, indexes, ranges and comparison results.
#pragma once

#include <atomic>
#include <cstdint>

typedef long CFIndex;
typedef unsigned long CFOptionFlags;
typedef unsigned char Boolean;
typedef uint8_t UInt8;
typedef uint16_t UniChar;
typedef const void* CFTypeRef;

struct CFAllocatorImpl;
typedef const CFAllocatorImpl* CFAllocatorRef;
// Only the default allocator exists; every creation function takes it.
constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

struct CFRange
{
    CFIndex location;
    CFIndex length;
};

inline CFRange CFRangeMake(CFIndex location, CFIndex length)
{
    return CFRange{location, length};
}

constexpr CFIndex kCFNotFound = -1;

enum CFComparisonResult : CFIndex
{
    kCFCompareLessThan = -1,
    kCFCompareEqualTo = 0,
    kCFCompareGreaterThan = 1,
};

// Every object of the stand-in starts with a count of one.
struct CFObject
{
    mutable std::atomic<long> refs{1};
    virtual ~CFObject() = default;
};

// Both take NULL as a no-op; CFRetain returns its argument.
CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);
