// Strings of the CoreFoundation stand-in: immutable (or appendable) sequences
// of UTF-16 units, their conversion to and from byte encodings, comparison and
// search, and the mapping of IANA character-set names.
#pragma once

#include "mac/cf_base.h"

#include <string>

struct CFStringImpl : CFObject
{
    std::u16string units;
};
typedef const CFStringImpl* CFStringRef;
typedef CFStringImpl* CFMutableStringRef;

typedef uint32_t CFStringEncoding;
enum : CFStringEncoding
{
    kCFStringEncodingWindowsLatin1 = 0x0500,
    kCFStringEncodingISOLatin1 = 0x0201,
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUTF8 = 0x08000100,
};
constexpr CFStringEncoding kCFStringEncodingInvalidId = 0xffffffffU;

// Only literal comparison (no options) is offered.
typedef CFOptionFlags CFStringCompareFlags;

// NULL when the bytes are not valid in the encoding or the encoding is unknown.
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* text, CFStringEncoding encoding);
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef alloc, const UniChar* chars, CFIndex count);
// NULL when the range does not lie inside the string.
CFStringRef CFStringCreateWithSubstring(CFAllocatorRef alloc, CFStringRef text, CFRange range);
CFMutableStringRef CFStringCreateMutable(CFAllocatorRef alloc, CFIndex maxLength);
void CFStringAppend(CFMutableStringRef text, CFStringRef appended);

// Length in UTF-16 units.
CFIndex CFStringGetLength(CFStringRef text);
// Orders by UTF-16 unit values.
CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFStringCompareFlags options);
// The first occurrence; {kCFNotFound, 0} when there is none.
CFRange CFStringFind(CFStringRef text, CFStringRef find, CFStringCompareFlags options);
// False when a unit cannot be expressed in the encoding or the text and its
// terminator do not fit in size bytes.
Boolean CFStringGetCString(CFStringRef text, char* buffer, CFIndex size, CFStringEncoding encoding);

// kCFStringEncodingInvalidId for a name the stand-in does not know.
CFStringEncoding CFStringConvertIANACharSetNameToEncoding(CFStringRef name);
