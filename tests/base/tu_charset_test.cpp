/*
 * Covers conversion between the locale's encoding, UTF-8, UTF-16 and wide strings, plus
 * transliteration to ASCII, case mapping and accent stripping. Locale-dependent tests run once per
 * locale and choose their expectation with Utf8(). The return conventions differ between
 * functions: some count the terminator, some do not, and failure may be 0 or -1, so each test pins
 * down its own. Most also check that a small output is cut at a whole character and still
 * terminated.
 */
#include "base/tu_charset.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "base/locale_param.h"

namespace {

using U16 = std::u16string;

// The conversions under test read up to a zero unit, so one is appended to the vector.
std::vector<uint16_t> Units(const char16_t* s)
{
    std::vector<uint16_t> v;
    for (; *s != 0; ++s)
        v.push_back(static_cast<uint16_t>(*s));
    v.push_back(0);
    return v;
}

U16 ToU16(const uint16_t* s)
{
    U16 r;
    for (; *s != 0; ++s)
        r.push_back(static_cast<char16_t>(*s));
    return r;
}

class CharsetLocale : public LocaleParamTest
{
};
INSTANTIATE_LOCALES(CharsetLocale);

TEST_P(CharsetLocale, LocaleToU16CutsAndTerminates)
{
    uint16_t out[8];
    // The 0xAAAA fill makes the first unit beyond the given size a guard, and shows when nothing
    // was written at all.
    std::fill(std::begin(out), std::end(out), 0xAAAA);
    // A size of 1 leaves room for the terminator alone; the 4 used next gives three characters and
    // a terminator.
    TuLocaleToU16("Hello", out, 1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0xAAAA);

    TuLocaleToU16("Hello", out, 4);
    EXPECT_EQ(ToU16(out), u"Hel");
    EXPECT_EQ(out[4], 0xAAAA);

    TuLocaleToU16("Hello", out, 8);
    EXPECT_EQ(ToU16(out), u"Hello");

    out[0] = 0xAAAA;
    // With size 0 not even a terminator may be written, so the guard value stays.
    TuLocaleToU16("Hello", out, 0);
    EXPECT_EQ(out[0], 0xAAAA);
}

TEST_P(CharsetLocale, LocaleToU16NonAscii)
{
    uint16_t out[16];
    TuLocaleToU16("caf\xC3\xA9!", out, 16);
    // In the C locale (ASCII) each byte of the UTF-8 sequence is skipped.
    EXPECT_EQ(ToU16(out), Utf8() ? U16(u"café!") : U16(u"caf!"));

    // One character outside the BMP becomes a surrogate pair, two units. In the C locale all four
    // bytes are skipped, leaving an empty string.
    TuLocaleToU16("\xF0\x9F\x98\x80", out, 16);
    EXPECT_EQ(ToU16(out), Utf8() ? U16(u"\U0001F600") : U16());
}

TEST_P(CharsetLocale, U16ToLocale)
{
    char out[16];
    auto text = Units(u"Ab\u00E9c");
    TuU16ToLocale(text.data(), out, sizeof out);
    EXPECT_STREQ(out, Utf8() ? "Ab\xC3\xA9"
                               "c"
                             : "Abc");

    // A lone low surrogate is dropped, the text around it kept.
    std::vector<uint16_t> lone = {'a', 0xDC00, 'b', 0};
    TuU16ToLocale(lone.data(), out, sizeof out);
    EXPECT_STREQ(out, "ab");

    // The surrogate pair is read as one character, giving a single four-byte sequence. Where the
    // locale can't express it, it vanishes without a substitute.
    auto astral = Units(u"x\U0001F600y");
    TuU16ToLocale(astral.data(), out, sizeof out);
    EXPECT_STREQ(out, Utf8() ? "x\xF0\x9F\x98\x80y" : "xy");
}

TEST_P(CharsetLocale, U16ToLocaleCutsAtCharacterBoundary)
{
    char out[8];
    std::memset(out, 'Z', sizeof out);
    auto text = Units(u"\u00E9\u00E9");
    // Room for 3 bytes: the second two-byte character does not fit.
    TuU16ToLocale(text.data(), out, 4);
    // The first é takes 2 bytes, leaving 1 before the terminator, so the second is omitted rather
    // than split. In the C locale neither can be expressed.
    EXPECT_STREQ(out, Utf8() ? "\xC3\xA9" : "");
    EXPECT_EQ(out[4], 'Z');

    auto ascii = Units(u"abcdef");
    TuU16ToLocale(ascii.data(), out, 4);
    EXPECT_STREQ(out, "abc");

    out[0] = 'Z';
    TuU16ToLocale(ascii.data(), out, 0);
    EXPECT_EQ(out[0], 'Z');
}

TEST_P(CharsetLocale, U16AndWcsRoundTrip)
{
    auto text = Units(u"a\u00E9\u20AC\U0001F600z");
    // wchar_t holds a whole code point here, so the pair in the UTF-16 text becomes one wide
    // character, and the way back must split it again.
    wchar_t wide[16];
    TuU16ToWcs(text.data(), wide, 16);
    EXPECT_EQ(std::wstring(wide), L"a\u00E9\u20AC\U0001F600z");

    uint16_t back[16];
    TuWcsToU16(wide, back, 16);
    EXPECT_EQ(ToU16(back), u"a\u00E9\u20AC\U0001F600z");

    // A surrogate pair needs two units: with room for four units plus the
    // terminator the astral character is left out whole.
    TuWcsToU16(wide, back, 5);
    EXPECT_EQ(ToU16(back), u"a\u00E9\u20AC");

    // The size counts the terminator: 3 gives two characters.
    TuU16ToWcs(text.data(), wide, 3);
    EXPECT_EQ(std::wstring(wide), L"a\u00E9");

    // An unpaired high surrogate is dropped and the text after it kept, just as a low one is in
    // the conversion to the locale.
    std::vector<uint16_t> lone = {'a', 0xD800, 'b', 0};
    TuU16ToWcs(lone.data(), wide, 16);
    EXPECT_EQ(std::wstring(wide), L"ab");
}

// An empty target name stands for the current locale's charset, so the same call gives UTF-8 or
// plain ASCII.
TEST_P(CharsetLocale, ConvertCoreUsesLocaleForEmptyName)
{
    char out[8] = {};
    // The input length is in bytes: two UTF-16 units make 4. The last argument is the step for
    // skipping bad input, 2 here, so that a skip lands on the next unit.
    const char16_t in[] = u"\u00E9a";
    char* end = static_cast<char*>(TuCharsetConvert("UTF-16LE", "", in, 4, out, sizeof out, 2));
    *end = '\0';
    // The function returns the end of its output without terminating it, which is why the test
    // writes the NUL itself.
    EXPECT_STREQ(out, Utf8() ? "\xC3\xA9"
                               "a"
                             : "a");
}

TEST_P(CharsetLocale, ConvertCoreSkipsBadInputByUnit)
{
    char out[16] = {};
    const char in[] = "ab\xFF"
                      "cd";
    // The byte FF can't occur in UTF-8, so it is stepped over one byte at a time and conversion
    // resumes at "cd".
    char* end = static_cast<char*>(TuCharsetConvert("UTF8", "UTF8", in, 5, out, sizeof out, 1));
    EXPECT_EQ(std::string(out, end), "abcd");

    // Bad input in the last unit ends the conversion.
    const char tail[] = "ab\xFF";
    end = static_cast<char*>(TuCharsetConvert("UTF8", "UTF8", tail, 3, out, sizeof out, 1));
    EXPECT_EQ(std::string(out, end), "ab");

    // Input ending inside a character keeps what was converted.
    const char cut[] = "ab\xC3";
    end = static_cast<char*>(TuCharsetConvert("UTF8", "UTF8", cut, 3, out, sizeof out, 1));
    EXPECT_EQ(std::string(out, end), "ab");
}

TEST(CharsetDeath, UnknownCharsetAborts)
{
    // The call terminates the process, so it runs as a death test and the message is matched on
    // stderr.
    char out[4];
    EXPECT_DEATH(TuCharsetConvert("NO-SUCH-CHARSET-X", "UTF8", "a", 1, out, sizeof out, 1),
                 "\\[ABORT: Shared/Library/String/TUtils : 951\\]");
}

TEST_P(CharsetLocale, Utf8ToWcs)
{
    // The count includes the terminator: an empty string gives 1 and a single é gives 2. Only a
    // null input gives 0, and a null output just measures.
    EXPECT_EQ(TuUtf8ToWcs(nullptr, nullptr, 0), 0u);
    EXPECT_EQ(TuUtf8ToWcs("", nullptr, 0), 1u);
    EXPECT_EQ(TuUtf8ToWcs("\xC3\xA9", nullptr, 0), 2u);

    wchar_t out[8];
    // Three characters of 1, 2 and 4 bytes plus the terminator make 4.
    EXPECT_EQ(TuUtf8ToWcs("a\xC3\xA9\xF0\x9F\x98\x80", out, 8), 4u);
    EXPECT_EQ(std::wstring(out), L"a\u00E9\U0001F600");

    // Too small: a terminated partial text and 0.
    EXPECT_EQ(TuUtf8ToWcs("abcdef", out, 4), 0u);
    EXPECT_EQ(std::wstring(out), L"abc");

    // Invalid input stops the conversion where it is met.
    EXPECT_EQ(TuUtf8ToWcs("ab\xFF"
                          "cd",
                          out, 8),
              0u);
    EXPECT_EQ(std::wstring(out), L"ab");
}

TEST_P(CharsetLocale, WcsToMbs)
{
    char out[8];
    // The terminator is not counted here, unlike in TuUtf8ToWcs. A null output returns the same
    // length without writing.
    EXPECT_EQ(TuWcsToMbs(L"abc", out, sizeof out), 3);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(TuWcsToMbs(L"abc", nullptr, 0), 3);

    // Filled: cut with a terminator, the size returned.
    EXPECT_EQ(TuWcsToMbs(L"abcdef", out, 3), 3);
    EXPECT_STREQ(out, "ab");

    if (Utf8()) {
        EXPECT_EQ(TuWcsToMbs(L"\u00E9", out, sizeof out), 2);
        EXPECT_STREQ(out, "\xC3\xA9");
        EXPECT_EQ(TuWcsMbsSize(L"a\u00E9"), 3);
        // A character that does not fit whole is left out, never half-written.
        EXPECT_EQ(TuWcsToMbs(L"a\u00E9b", out, 2), 2);
        EXPECT_STREQ(out, "a");
        // The text is exactly 3 bytes, which leaves no place for the NUL, so é is dropped and the
        // size reported.
        EXPECT_EQ(TuWcsToMbs(L"a\u00E9", out, 3), 3);
        EXPECT_STREQ(out, "a");
    } else {
        // Old content is put in first, so the empty result shows that a failed conversion still
        // clears the output.
        std::strcpy(out, "xyz");
        EXPECT_EQ(TuWcsToMbs(L"a\u00E9", out, sizeof out), -1);
        EXPECT_STREQ(out, "");
        EXPECT_EQ(TuWcsToMbs(L"a\u00E9", nullptr, 0), -1);
        // The size function reports failure as 0, where the conversion itself returns -1.
        EXPECT_EQ(TuWcsMbsSize(L"a\u00E9"), 0);
    }
}

TEST_P(CharsetLocale, MbsToWcs)
{
    wchar_t out[8];
    EXPECT_EQ(TuMbsToWcs("abc", out, 8), 3);
    EXPECT_EQ(std::wstring(out), L"abc");
    // Same convention as the opposite direction: a filled output returns its size, 3, though only
    // two characters were stored.
    EXPECT_EQ(TuMbsToWcs("abcdef", out, 3), 3);
    EXPECT_EQ(std::wstring(out), L"ab");
    EXPECT_EQ(TuMbsToWcs("abc", nullptr, 0), 3);
    if (Utf8()) {
        EXPECT_EQ(TuMbsToWcs("\xC3\xA9x", out, 8), 2);
        EXPECT_EQ(std::wstring(out), L"\u00E9x");
        EXPECT_EQ(TuMbsCharCount("\xC3\xA9x"), 2u);
    } else {
        // Bytes the C locale can't decode fail the whole call here, whereas TuLocaleToU16 merely
        // skips them.
        EXPECT_EQ(TuMbsToWcs("\xC3\xA9x", out, 8), -1);
        EXPECT_EQ(out[0], 0);
    }
    EXPECT_EQ(TuMbsCharCount("abcd"), 4u);
}

TEST_P(CharsetLocale, WcsToAscii)
{
    char out[8];
    EXPECT_EQ(TuWcsToAscii(L"abc", out, 8), 3u);
    EXPECT_STREQ(out, "abc");
    // A cut text returns the characters stored, 3, not the size 4. A null output or zero size
    // gives 0.
    EXPECT_EQ(TuWcsToAscii(L"abcdefghij", out, 4), 3u);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(TuWcsToAscii(L"abc", nullptr, 8), 0u);
    EXPECT_EQ(TuWcsToAscii(L"abc", out, 0), 0u);
    if (Utf8()) {
        // Each byte of the UTF-8 form is transliterated on its own: C3 A9.
        EXPECT_EQ(TuWcsToAscii(L"x\u00E9", out, 8), 3u);
        EXPECT_STREQ(out, "x??");
        // A character cut by the size leaves no byte above 0x7F.
        EXPECT_EQ(TuWcsToAscii(L"ab\u00E9", out, 4), 3u);
        EXPECT_STREQ(out, "ab?");
    } else {
        // The text can't be put into the C locale's encoding at all, so the result is empty,
        // including the x that could have been kept.
        EXPECT_EQ(TuWcsToAscii(L"x\u00E9", out, 8), 0u);
        EXPECT_STREQ(out, "");
    }
}

TEST_P(CharsetLocale, UpperAllUsesLocaleCase)
{
    // é becomes É in both locales because the table handles it, while ƈ changes only where the
    // locale knows its upper case.
    std::wstring s = L"\u0188ab\u00E9";
    TuWcsUpperAll(s.data());
    // U+0188 is its own table entry; only a Unicode locale upper-cases it further.
    EXPECT_EQ(s, Utf8() ? L"\u0187AB\u00C9" : L"\u0188AB\u00C9");
}

TEST(Utf8Toolkit, CharCount)
{
    EXPECT_EQ(TuUtf8CharCount(nullptr), 0u);
    EXPECT_EQ(TuUtf8CharCount(""), 1u);
    // Three characters and the terminator make 4. Continuation bytes are not counted, so a string
    // of nothing else gives just 1.
    EXPECT_EQ(TuUtf8CharCount("a\xC3\xA9\xE2\x82\xAC"), 4u);
    EXPECT_EQ(TuUtf8CharCount("\x80\x80"), 1u);
}

// The cases sit on both sides of each length limit: 7, 11, 16, 21, 26 and 31 bits. The old 5- and
// 6-byte forms are included, and a value with the top bit set gives 1.
TEST(Utf8Toolkit, SeqLength)
{
    const struct
    {
        uint32_t c;
        uint32_t len;
    } cases[] = {{0, 1},         {0x7F, 1},       {0x80, 2},      {0x7FF, 2},    {0x800, 3},
                 {0xFFFF, 3},    {0x10000, 4},    {0x1FFFFF, 4},  {0x200000, 5}, {0x3FFFFFF, 5},
                 {0x4000000, 6}, {0x7FFFFFFF, 6}, {0x80000041, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(TuUtf8SeqLength(c.c), c.len) << std::hex << c.c;
}

// Only the shape is checked: a lead byte followed by the right number of continuation bytes. An
// empty string counts as invalid, and FE and FF are no lead bytes.
TEST(Utf8Toolkit, IsValid)
{
    const struct
    {
        const char* s;
        int valid;
    } cases[] = {
        {"", 0},
        {"abc", 1},
        {"\x80", 0},
        {"a\xC3\xA9", 1},
        {"\xC3", 0},
        {"\xC3"
         "a",
         0},
        {"\xE2\x82\xAC", 1},
        {"\xE2\x82", 0},
        {"\xF0\x9F\x98\x80", 1},
        {"\xF8\x88\x80\x80\x80", 1},
        {"\xFC\x84\x80\x80\x80\x80", 1},
        {"\xFE", 0},
        {"\xFF", 0},
        {"\xC0\x80", 1},     // overlong forms are not checked
        {"\xED\xA0\x80", 1}, // nor surrogates
    };
    for (const auto& c : cases)
        EXPECT_EQ(TuUtf8IsValid(c.s), c.valid) << testing::PrintToString(std::string(c.s));
}

// A malformed sequence gives U+FFFD and consumes one byte, so the caller resumes right behind the
// lead byte: after E2 41 the A is still decoded. A lone continuation byte is returned as its own
// value, and the end of the string consumes 0.
TEST(Utf8Toolkit, DecodeChar)
{
    const struct
    {
        const char* s;
        uint32_t c;
        uint32_t consumed;
    } cases[] = {
        {"", 0, 0},
        {"A", 'A', 1},
        {"\x80", 0x80, 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xE2"
         "A",
         0xFFFD, 1},
        {"\xE2\x82", 0xFFFD, 1},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xF8\x88\x80\x80\x80", 0x200000, 5},
        {"\xFD\xBF\xBF\xBF\xBF\xBF", 0x7FFFFFFF, 6},
        {"\xFE", 0xFFFD, 1},
        {"\xFF", 0xFFFD, 1},
    };
    for (const auto& c : cases) {
        // A value that no case expects, so a call that fails to set it is noticed.
        uint32_t consumed = 99;
        EXPECT_EQ(TuUtf8DecodeChar(reinterpret_cast<const uint8_t*>(c.s), &consumed), c.c)
            << testing::PrintToString(std::string(c.s));
        EXPECT_EQ(consumed, c.consumed) << testing::PrintToString(std::string(c.s));
    }
}

TEST_P(CharsetLocale, WcsToUtf8EncodesWholeCharacters)
{
    char out[32];
    const wchar_t* text = L"a\u00E9\u20AC\U0001F600";
    // 1 + 2 + 3 + 4 bytes and the terminator make 11. Size 0 only measures, even though the
    // pointer is valid.
    EXPECT_EQ(TuWcsToUtf8(text, out, sizeof out), 11u);
    EXPECT_STREQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(TuWcsToUtf8(text, out, 0), 11u);
    EXPECT_EQ(TuWcsUtf8Size(text), 11u);

    // Decoding what was encoded gives the characters back.
    const auto* p = reinterpret_cast<const uint8_t*>(out);
    std::wstring back;
    uint32_t consumed = 0;
    // Stops at the terminator, which decodes to 0. This needs text without malformed input, as the
    // loop would take U+FFFD for an ordinary character.
    for (uint32_t c; (c = TuUtf8DecodeChar(p, &consumed)) != 0; p += consumed)
        back.push_back(static_cast<wchar_t>(c));
    EXPECT_EQ(back, text);
}

TEST_P(CharsetLocale, WcsToUtf8TooSmall)
{
    char out[8];
    std::memset(out, 'Z', sizeof out);
    // "a" + é (2 bytes): é would reach the last byte of a 3-byte output.
    EXPECT_EQ(TuWcsToUtf8(L"a\u00E9", out, 3), 0u);
    EXPECT_STREQ(out, "a");
    // The byte after the terminator is untouched, so no first half of é was written before the
    // lack of room was found.
    EXPECT_EQ(out[2], 'Z');
    // Two characters need 1 + 2 bytes and a NUL, so 4 is the smallest size that works. The
    // four-byte character below needs 5 and fails at 4.
    EXPECT_EQ(TuWcsToUtf8(L"a\u00E9", out, 4), 4u);
    EXPECT_STREQ(out, "a\xC3\xA9");
    EXPECT_EQ(TuWcsToUtf8(L"\U0001F600", out, 4), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(TuWcsToUtf8(L"", out, 1), 1u);
}

TEST(Transliteration, StrToAscii)
{
    // The rows the table names; every other byte from 0x80 on becomes '?'.
    const std::string expected = "CueaaaaceeeiiiAAEaAooouuyOUc?Y?faiounNao????"
                                 "?!<>" +
                                 std::string(74, '?') + ".??2? ";
    ASSERT_EQ(expected.size(), 128u);
    // Holds each byte from 0x80 to 0xFF in order, so position i of the result is the mapping of
    // 0x80 + i.
    char src[129];
    for (int i = 0; i < 128; ++i)
        src[i] = static_cast<char>(0x80 + i);
    src[128] = '\0';
    char out[129];
    EXPECT_EQ(TuStrToAscii(src, out, sizeof out), 128u);
    EXPECT_EQ(std::string(out), expected);

    // 0x82 is the third row and maps to e, 0xE1 has no entry and becomes '?', and ASCII passes
    // through. One byte in always gives one byte out.
    EXPECT_EQ(TuStrToAscii("x\x82\xE1y", out, sizeof out), 4u);
    EXPECT_STREQ(out, "xe?y");
    EXPECT_EQ(TuStrToAscii("abcdef", out, 3), 2u);
    EXPECT_STREQ(out, "ab");
}

// Each character is replaced by exactly one, so the string can be changed in place: even the
// ligatures ǣ and œ become just a and o. Characters without an accent, such as Q, stay as they
// are.
TEST(AccentFolding, StripAccents)
{
    std::wstring s = L"\u00E9\u0141\u01DC Q\u01E3\u1E4A\u0131\u00D0\u0188\u0130\u0153";
    TuWcsStripAccents(s.data());
    EXPECT_EQ(s, L"eLu QaNiDcIo");
}

TEST(AccentFolding, LowerAll)
{
    // İ becomes the dotless ı and Ð becomes đ, following the table's pairs rather than Unicode
    // lower-casing. ƈ and ÿ are lower case already and stay.
    std::wstring s = L"\u01DEQ\u00C9\u0130\u0188\u00D0Z\u00FF";
    TuWcsLowerAll(s.data());
    EXPECT_EQ(s, L"\u01DFq\u00E9\u0131\u0188\u0111z\u00FF");
}

TEST(AccentFolding, UpperAllTableEntries)
{
    std::wstring s = L"\u01DF\u0131\u0111\u1E4B";
    // The table pairs come first; then ASCII-only upper-casing in the C locale.
    {
        // The C locale is in force only inside this block, so later tests are unaffected. It
        // limits the locale step to ASCII, leaving the changes seen here to the table.
        ScopedLocale c("C");
        ASSERT_TRUE(c.ok());
        TuWcsUpperAll(s.data());
    }
    EXPECT_EQ(s, L"\u01DE\u0130\u00D0\u1E4A");
}

} // namespace
