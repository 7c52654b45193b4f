/*
 * Checks strings from creation to release: decoding bytes, measuring, searching, comparing,
 * appending and encoding again. Text enters through a Create call in a named encoding, is counted
 * in UTF-16 units, and leaves through CFStringGetCString into a buffer of the caller. Conversions
 * are all or nothing: text that does not fit the encoding or the buffer is refused, not shortened.
 * What a Create call returns is owned by the test and released at its end.
 */
#include "mac/cf_string.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::string Utf8(CFStringRef s)
{
    char buf[256];
    EXPECT_TRUE(CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8));
    return buf;
}

// Returns null for malformed input; otherwise the caller releases the string.
CFStringRef Make(const char* text)
{
    return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
}

TEST(CFStringStandIn, Utf8RoundTripCountsUtf16Units)
{
    // e-acute (2 bytes), euro sign (3 bytes), G clef (4 bytes, a surrogate pair)
    const char* text = "e\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E";
    CFStringRef s = Make(text);
    ASSERT_NE(s, nullptr);
    // The letters and the euro sign take one unit each and the clef takes two: 1 + 1 + 1 + 2 = 5
    // units for 10 bytes of UTF-8.
    EXPECT_EQ(CFStringGetLength(s), 5);
    EXPECT_EQ(Utf8(s), text);
    CFRelease(s);
}

TEST(CFStringStandIn, MalformedUtf8IsRefused)
{
    // In order: a lead byte without its continuation, an overlong form of the slash, an encoded
    // surrogate, a value above U+10FFFF, and a byte that never occurs in UTF-8. The last one
    // follows a good letter, so a valid beginning does not save the string.
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\xFF"})
        EXPECT_EQ(Make(bad), nullptr) << bad;
}

TEST(CFStringStandIn, GetCStringNeedsRoomForTheTerminator)
{
    CFStringRef s = Make("abc");
    char buf[4];
    // Three bytes of text need a buffer of four.
    EXPECT_FALSE(CFStringGetCString(s, buf, 3, kCFStringEncodingUTF8));
    EXPECT_TRUE(CFStringGetCString(s, buf, 4, kCFStringEncodingUTF8));
    EXPECT_STREQ(buf, "abc");
    CFRelease(s);
}

TEST(CFStringStandIn, ByteEncodingsRefuseWhatTheyCannotHold)
{
    CFStringRef s = Make("caf\xC3\xA9");
    char buf[16];
    EXPECT_FALSE(CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingASCII));
    ASSERT_TRUE(CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingISOLatin1));
    // Latin-1 holds the accented letter in a single byte, which ASCII does not have.
    EXPECT_STREQ(buf, "caf\xE9");
    CFRelease(s);

    CFStringRef euro = Make("\xE2\x82\xAC");
    // The euro sign tells the two similar encodings apart: ISO Latin-1 lacks it, and the Windows
    // set has it at 0x80.
    EXPECT_FALSE(CFStringGetCString(euro, buf, sizeof buf, kCFStringEncodingISOLatin1));
    ASSERT_TRUE(CFStringGetCString(euro, buf, sizeof buf, kCFStringEncodingWindowsLatin1));
    EXPECT_STREQ(buf, "\x80");
    CFRelease(euro);
}

TEST(CFStringStandIn, IconvEncodingsRoundTrip)
{
    CFStringRef name = Make("KOI8-R");
    // This encoding is found by its IANA name at run time, and the value returned is then used
    // like the built-in constants.
    CFStringEncoding koi8 = CFStringConvertIANACharSetNameToEncoding(name);
    CFRelease(name);
    ASSERT_NE(koi8, kCFStringEncodingInvalidId);
    CFStringRef s = Make("\xD0\x9F\xD1\x80\xD0\xB8"); // three Cyrillic letters
    char buf[16];
    ASSERT_TRUE(CFStringGetCString(s, buf, sizeof buf, koi8));
    // Six bytes of UTF-8 become three, one for each letter.
    EXPECT_EQ(std::string(buf).size(), 3u);
    CFStringRef back = CFStringCreateWithCString(kCFAllocatorDefault, buf, koi8);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(CFStringCompare(s, back, 0), kCFCompareEqualTo);
    CFRelease(back);
    CFRelease(s);
}

TEST(CFStringStandIn, IanaNames)
{
    struct Case
    {
        const char* name;
        CFStringEncoding want;
    } cases[] = {
        {"UTF-8", kCFStringEncodingUTF8},
        {"utf-8", kCFStringEncodingUTF8},
        {"ANSI_X3.4-1968", kCFStringEncodingASCII},
        {"ISO-8859-1", kCFStringEncodingISOLatin1},
        {"windows-1252", kCFStringEncodingWindowsLatin1},
        {"no-such-charset", kCFStringEncodingInvalidId},
        {"", kCFStringEncodingInvalidId},
    };
    // Names match without regard to case, aliases such as ANSI_X3.4-1968 are known, and an unknown
    // or empty name gives the invalid id.
    for (const Case& c : cases) {
        CFStringRef name = Make(c.name);
        EXPECT_EQ(CFStringConvertIANACharSetNameToEncoding(name), c.want) << c.name;
        CFRelease(name);
    }
}

TEST(CFStringStandIn, FindSubstringCompareAndAppend)
{
    CFStringRef text = Make("KEY|default|more");
    CFStringRef bar = Make("|");
    CFRange r = CFStringFind(text, bar, 0);
    // Of the two bars the first is reported, at index 3.
    EXPECT_EQ(r.location, 3);
    EXPECT_EQ(r.length, 1);
    // The text has 16 units, so 4 + 12 reaches exactly to its end. The range below would end at 10
    // + 7 = 17 and is refused as a whole.
    CFStringRef tail = CFStringCreateWithSubstring(kCFAllocatorDefault, text, CFRangeMake(4, 12));
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(Utf8(tail), "default|more");
    EXPECT_EQ(CFStringCreateWithSubstring(kCFAllocatorDefault, text, CFRangeMake(10, 7)), nullptr);

    CFStringRef missing = Make("#");
    EXPECT_EQ(CFStringFind(text, missing, 0).location, kCFNotFound);

    // The order is that of the character codes: the bar is 0x7C and the number sign 0x23.
    EXPECT_EQ(CFStringCompare(bar, missing, 0), kCFCompareGreaterThan);
    EXPECT_EQ(CFStringCompare(missing, bar, 0), kCFCompareLessThan);

    // A maximum length of 0 means no limit, so the string can grow with each append.
    CFMutableStringRef built = CFStringCreateMutable(kCFAllocatorDefault, 0);
    CFStringAppend(built, tail);
    CFStringAppend(built, bar);
    EXPECT_EQ(Utf8(built), "default|more|");
    for (CFTypeRef o :
         {CFTypeRef(text), CFTypeRef(bar), CFTypeRef(tail), CFTypeRef(missing), CFTypeRef(built)})
        CFRelease(o);
}

TEST(CFStringStandIn, RetainKeepsTheObjectAlive)
{
    CFStringRef s = Make("kept");
    // Creation gives one reference and this adds a second, so the first release leaves the string
    // usable and the second one ends it.
    EXPECT_EQ(CFRetain(s), s);
    CFRelease(s);
    EXPECT_EQ(Utf8(s), "kept"); // still alive under the sanitizer
    CFRelease(s);
    CFRelease(nullptr);
}

} // namespace
