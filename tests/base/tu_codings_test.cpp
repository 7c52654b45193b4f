/*
 * Pins down the exact output of text coding helpers for char and wchar_t strings: XML escaping and
 * unescaping, tag and attribute parsing, percent coding, pair and variable substitution, and
 * plural forms. The tests call a helper on a fixed local buffer and compare the text, often the
 * return value, and in places a preset 'Z' that must survive. Many sizes sit one unit either side
 * of an exact fit, because an escape goes in whole or not at all and the terminator needs its own
 * place. The tests share no state, and only the CodingsLocale one is run per locale.
 */
#include "base/tu_codings.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "base/locale_param.h"

namespace {

// References carry at least four upper-case hex digits, so U+00E9 becomes &#x00E9;. 0x7F is
// escaped too, while '<' passes unchanged: this form makes text ASCII but does not escape markup.
TEST(XmlAscii, ReferencesForNonAscii)
{
    char out[64];
    TuWcsToXmlAscii(L"a\u00E9<\x7F", out, sizeof out);
    EXPECT_STREQ(out, "a&#x00E9;<&#x007F;");
    // Characters above U+FFFF keep all their digits.
    TuWcsToXmlAscii(L"\U0001F600!", out, sizeof out);
    EXPECT_STREQ(out, "&#x1F600;!");
    // The size includes the terminator, 10 + 1 here. A null text gives 0, so it differs from an
    // empty one.
    EXPECT_EQ(TuWcsXmlAsciiSize(L"\U0001F600!"), std::strlen("&#x1F600;!") + 1);
    EXPECT_EQ(TuWcsXmlAsciiSize(L"a\u00E9<\x7F"), std::strlen("a&#x00E9;<&#x007F;") + 1);
    EXPECT_EQ(TuWcsXmlAsciiSize(nullptr), 0u);
}

TEST(XmlAscii, StopsAtFirstPieceThatDoesNotFit)
{
    char out[16];
    std::memset(out, 'Z', sizeof out);
    // After 'a' the eight-character reference would end at 1 + 8 = 9, which is not below 9. Output
    // stops there, and 'b' is not written although it would fit.
    TuWcsToXmlAscii(L"a\u00E9b", out, 9); // the reference needs position + 8 < size
    EXPECT_STREQ(out, "a");
    TuWcsToXmlAscii(L"a\u00E9b", out, 10);
    EXPECT_STREQ(out, "a&#x00E9;");
    EXPECT_EQ(out[10], 'Z');
    TuWcsToXmlAscii(L"ab", out, 2);
    EXPECT_STREQ(out, "a");
    out[0] = 'Z';
    // Size 0 has no room even for the terminator, so the buffer stays as it was.
    TuWcsToXmlAscii(L"ab", out, 0);
    EXPECT_EQ(out[0], 'Z');
}

TEST(XmlEscape, Pieces)
{
    char out[128];
    // References use only the digits they need here: &#xE9;, not the padded &#x00E9; of
    // TuWcsToXmlAscii.
    TuWcsXmlEscape(L"\n\u00E9<", out, sizeof out);
    EXPECT_STREQ(out, "&#xA;&#xE9;&lt;");
    TuWcsXmlEscape(L"\"&'>\r x\U0001F600", out, sizeof out);
    EXPECT_STREQ(out, "&quot;&amp;&#x27;&gt;&#xD; x&#x1F600;");
}

TEST(XmlEscape, PieceNeedsRoomForTerminator)
{
    char out[8];
    TuWcsXmlEscape(L"&x", out, 6);
    EXPECT_STREQ(out, "&amp;");
    // "&amp;" needs 5 + 1 bytes. With 5 it is left out whole, and the following 'x' does not take
    // its place.
    TuWcsXmlEscape(L"&x", out, 5);
    EXPECT_STREQ(out, "");
    // The old text shows that a terminator is written even when no character is.
    std::strcpy(out, "old");
    TuWcsXmlEscape(L"abc", out, 1);
    EXPECT_STREQ(out, "");
    std::strcpy(out, "old");
    TuWcsXmlEscape(nullptr, out, sizeof out);
    EXPECT_STREQ(out, "");
}

class CodingsLocale : public LocaleParamTest
{
};
INSTANTIATE_LOCALES(CodingsLocale);

TEST_P(CodingsLocale, StrXmlEscapeConvertsFromLocale)
{
    char out[64];
    TuStrXmlEscape("a<b", out, sizeof out);
    EXPECT_STREQ(out, "a&lt;b");
    // Not valid in the C locale's ASCII: counts as empty.
    TuStrXmlEscape("\xC3\xA9&", out, sizeof out);
    // One undecodable byte empties the whole result, so outside UTF-8 the plain '&' is lost too.
    EXPECT_STREQ(out, Utf8() ? "&#xE9;&amp;" : "");
}

TEST(XmlUnescape, EntitiesAndReferences)
{
    wchar_t out[64];
    TuXmlUnescapeToWcs("&#x41;&#65;&#x20ac;&#X41;&amp;&lt;&gt;&quot;&apos;", out, 64);
    // "&#X41;" is not the lower-case form and reads as decimal: no digits, so plain bytes.
    EXPECT_EQ(std::wstring(out), L"AA\u20AC&#X41;&<>\"'");
    // An unknown entity name stays in the text unchanged.
    TuXmlUnescapeToWcs("&foo; &#x1F600;", out, 64);
    EXPECT_EQ(std::wstring(out), L"&foo; \U0001F600");
    // A raw byte becomes the code point of the same value; it is not decoded as UTF-8.
    TuXmlUnescapeToWcs("\xE9", out, 64);
    EXPECT_EQ(std::wstring(out), L"\u00E9");
}

TEST(XmlUnescape, NumberWithoutSemicolonIsPlainText)
{
    wchar_t out[32];
    TuXmlUnescapeToWcs("&#65 and &#x41", out, 32);
    EXPECT_EQ(std::wstring(out), L"&#65 and &#x41");
    char bytes[32];
    TuXmlUnescape("&#65", bytes, sizeof bytes);
    EXPECT_STREQ(bytes, "&#65");
}

TEST(XmlUnescape, BytesKeepLowEightBits)
{
    char out[16];
    // 0x1E9 does not fit a byte, and 0x1E9 & 0xFF leaves 0xE9.
    TuXmlUnescape("&#x1E9;&lt;x", out, sizeof out);
    EXPECT_STREQ(out, "\xE9<x");
    TuXmlUnescape("abcdef", out, 4);
    EXPECT_STREQ(out, "abc");
    std::strcpy(out, "old");
    TuXmlUnescape(nullptr, out, sizeof out);
    EXPECT_STREQ(out, "");
}

TEST(StripTags, DropsTagsAndStrayCloses)
{
    wchar_t w[32];
    // A '>' outside a tag is dropped, and an unclosed '<' swallows the rest of the text.
    TuWcsStripTags(L"a<b x='1'>c</b>d>e<unclosed", w, 32);
    EXPECT_EQ(std::wstring(w), L"acde");
    char s[4];
    // Dropped tags take no room: the three places before the terminator all go to "hel".
    TuStrStripTags("<p>hello</p>", s, sizeof s);
    EXPECT_STREQ(s, "hel");
}

TEST(XmlAttr, FindsValueOnBoundary)
{
    wchar_t out[16];
    EXPECT_TRUE(TuWcsXmlAttr(L"<x\tid=\"42\">", L"id", out, 16));
    EXPECT_EQ(std::wstring(out), L"42");
    // "pid" ends in the name but does not count.
    EXPECT_TRUE(TuWcsXmlAttr(L"<x pid=\"1\" id=\"2\">", L"id", out, 16));
    EXPECT_EQ(std::wstring(out), L"2");
    // A miss also clears the output, which still held "2".
    EXPECT_FALSE(TuWcsXmlAttr(L"<x pid=\"1\">", L"id", out, 16));
    EXPECT_EQ(std::wstring(out), L"");
    EXPECT_TRUE(TuWcsXmlAttr(L"id=\"start\"", L"id", out, 16));
    EXPECT_EQ(std::wstring(out), L"start");
    EXPECT_FALSE(TuWcsXmlAttr(L"<x id=\"open", L"id", out, 16));
    // The equals sign and quote must follow the name directly, so spaces around '=' make it a
    // miss.
    EXPECT_FALSE(TuWcsXmlAttr(L"<x id = \"1\">", L"id", out, 16));
}

TEST(XmlAttr, EmptyNameStepsThroughText)
{
    char out[8];
    // An empty name matches at every position, so the search must still move forward after a
    // failed match or these calls would not end. The last one matches at the '=' that follows a
    // space.
    EXPECT_FALSE(TuStrXmlAttr("", "", out, sizeof out));
    EXPECT_FALSE(TuStrXmlAttr("abc", "", out, sizeof out));
    EXPECT_TRUE(TuStrXmlAttr("a =\"v\"", "", out, sizeof out));
    EXPECT_STREQ(out, "v");
}

TEST(XmlAttr, CutValueIsFalse)
{
    char out[3];
    // The attribute is found, but "abc" needs four bytes. The cut value is stored and the result
    // is false, so callers can tell it from a whole one.
    EXPECT_FALSE(TuStrXmlAttr("<a n=\"abc\">", "n", out, sizeof out));
    EXPECT_STREQ(out, "ab");
    char fit[4];
    EXPECT_TRUE(TuStrXmlAttr("<a n=\"abc\">", "n", fit, sizeof fit));
    EXPECT_STREQ(fit, "abc");
    EXPECT_FALSE(TuStrXmlAttr(nullptr, "n", fit, sizeof fit));
    EXPECT_FALSE(TuStrXmlAttr("<a n=\"1\">", "n", nullptr, 4));
}

TEST(XmlAttr, IntegerForms)
{
    int v = 0;
    // The prefix chooses the base: 0x10 is 16 and 010 is octal 8.
    EXPECT_TRUE(TuStrXmlAttrInt("<a n=\"0x10\" m=\"010\" k=\"-7\" z=\"abc\">", "n", &v));
    EXPECT_EQ(v, 16);
    EXPECT_TRUE(TuStrXmlAttrInt("<a n=\"0x10\" m=\"010\">", "m", &v));
    EXPECT_EQ(v, 8);
    EXPECT_TRUE(TuWcsXmlAttrInt(L"<a k=\"-7\">", L"k", &v));
    EXPECT_EQ(v, -7);
    // Failure stores -1 over the earlier -7, so -1 alone does not tell a failure from a real
    // value.
    EXPECT_FALSE(TuStrXmlAttrInt("<a z=\"abc\">", "z", &v));
    EXPECT_EQ(v, -1);
    EXPECT_FALSE(TuWcsXmlAttrInt(L"<a>", L"k", &v));
    EXPECT_EQ(v, -1);
    EXPECT_FALSE(TuStrXmlAttrInt("<a n=\"1\">", "n", nullptr));
}

TEST(PercentEncode, EscapesAndLongForms)
{
    char out[64];
    // Space and 0x7F pass through. The count leaves out the terminator: 1 + 1 + 3 + 3 + 1 + 3 + 3
    // + 6 = 21.
    EXPECT_EQ(TuPercentEncodeW(L"a %\x01\x7F\x80\xFF\x1AB", out, sizeof out), 21);
    EXPECT_STREQ(out, "a %25%01\x7F%80%ff%u01ab");
    // Above U+FFFF: a surrogate pair of long escapes.
    EXPECT_EQ(TuPercentEncodeW(L"\U0001F600", out, sizeof out), 12);
    EXPECT_STREQ(out, "%ud83d%ude00");

    wchar_t wout[32];
    EXPECT_EQ(TuPercentEncodeWW(L"x\x1AB\U0001F600", wout, 32), 19);
    EXPECT_EQ(std::wstring(wout), L"x%u01ab%ud83d%ude00");
}

TEST(PercentEncode, PieceMustFitBeforeLastByte)
{
    char out[8];
    std::memset(out, 'Z', sizeof out);
    // "%25" would end at 2 + 3 = 5, not below 5, so it is dropped whole. Size 6 is the smallest
    // that takes it.
    EXPECT_EQ(TuPercentEncodeW(L"ab%", out, 5), 2);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(TuPercentEncodeW(L"ab%", out, 6), 5);
    EXPECT_STREQ(out, "ab%25");
    EXPECT_EQ(out[6], 'Z');
    EXPECT_EQ(TuPercentEncodeW(L"ab", out, 0), 0);
    EXPECT_EQ(out[6], 'Z');
}

TEST(PercentDecode, PlainAndForm)
{
    char out[32];
    // Malformed escapes and the %u form stay as text in both modes. Only form decoding turns '+'
    // into a space, and the '+' that comes from %2B is kept.
    const struct
    {
        const char* in;
        const char* plain;
        const char* form;
    } cases[] = {
        {"%41b", "Ab", "Ab"},           {"%4", "%4", "%4"},
        {"a%zzb", "a%zzb", "a%zzb"},    {"a+b%2B", "a+b+", "a b+"},
        {"%u0041", "%u0041", "%u0041"}, {"%e9", "\xE9", "\xE9"},
        {"100%", "100%", "100%"},
    };
    for (const auto& c : cases) {
        // The largest size_t as length means the input runs to its terminator.
        EXPECT_EQ(TuPercentDecode(c.in, static_cast<size_t>(-1), out, sizeof out),
                  static_cast<int>(std::strlen(c.plain)));
        EXPECT_STREQ(out, c.plain) << c.in;
        TuFormDecode(c.in, std::strlen(c.in), out, sizeof out);
        EXPECT_STREQ(out, c.form) << c.in;
    }
    // The length bounds the input: an escape cut by it is plain text.
    EXPECT_EQ(TuPercentDecode("%41", 2, out, sizeof out), 2);
    EXPECT_STREQ(out, "%4");
}

TEST(PercentDecode, SizeLimits)
{
    char out[8];
    std::memset(out, 'Z', sizeof out);
    EXPECT_EQ(TuPercentDecode("abc", 3, out, 0), 0);
    EXPECT_EQ(out[0], 'Z');
    EXPECT_EQ(TuPercentDecode("abc", 3, out, 1), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(TuPercentDecode("abcdef", 6, out, 4), 3);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(out[4], 'Z');
    EXPECT_EQ(TuPercentDecode("abc", 0, out, 4), 0);
    EXPECT_STREQ(out, "");
}

TEST(PercentDecode, Utf8Mode)
{
    char out[32];
    size_t count = 99;
    // The byte escape is read as U+00E9 and written as two UTF-8 bytes. The count is of decoded
    // escapes, not of bytes or characters.
    EXPECT_EQ(TuPercentDecodeUtf8("%E9", 3, out, sizeof out, &count), 2);
    EXPECT_STREQ(out, "\xC3\xA9");
    EXPECT_EQ(count, 1u);

    EXPECT_EQ(TuPercentDecodeUtf8("a%u20ACb%U00e9", static_cast<size_t>(-1), out, sizeof out, &count), 7);
    // The literal is split because "\xACb" would read 'b' as another hex digit.
    EXPECT_STREQ(out, "a\xE2\x82\xAC"
                      "b\xC3\xA9");
    EXPECT_EQ(count, 2u);

    // A surrogate pair of escapes is one character.
    EXPECT_EQ(TuPercentDecodeUtf8("%uD83D%uDE00", 12, out, sizeof out, &count), 4);
    EXPECT_STREQ(out, "\xF0\x9F\x98\x80");
    EXPECT_EQ(count, 2u);

    // Too few bytes for the long form: the '%' is plain, "u12" follows.
    EXPECT_EQ(TuPercentDecodeUtf8("%u12", 4, out, sizeof out, &count), 4);
    EXPECT_STREQ(out, "%u12");
    EXPECT_EQ(count, 0u);

    // A character whose bytes do not all fit ends the output.
    EXPECT_EQ(TuPercentDecodeUtf8("a%u20AC", 7, out, 4, &count), 1);
    EXPECT_STREQ(out, "a");
    EXPECT_EQ(count, 0u);
}

TEST(PercentDecode, ToWideUnits)
{
    wchar_t out[16];
    EXPECT_EQ(TuPercentDecodeW("%E9\xE9%u20ACx+", -1, out, 16), 5);
    EXPECT_EQ(out[0], 0xE9);
    EXPECT_EQ(out[1], static_cast<wchar_t>(-23)); // the byte taken as a signed char
    EXPECT_EQ(out[2], 0x20AC);
    EXPECT_EQ(std::wstring(out + 3), L"x+");

    // The wide input's own U+20AC is copied, and the two surrogate escapes join into one unit.
    EXPECT_EQ(TuPercentDecodeWW(L"%41\u20AC%ud83d%ude00", -1, out, 16), 3);
    EXPECT_EQ(std::wstring(out), L"A\u20AC\U0001F600");

    EXPECT_EQ(TuPercentDecodeW("abcdef", 6, out, 3), 2);
    EXPECT_EQ(std::wstring(out), L"ab");
    out[0] = L'Z';
    EXPECT_EQ(TuPercentDecodeW("abc", 3, out, 0), 0);
    EXPECT_EQ(out[0], L'Z');
}

TEST(PercentCoding, WideRoundTrip)
{
    // The text has a literal '%', a control character, and values from the two-digit, four-digit
    // and surrogate pair forms, up to the highest code point.
    const std::wstring text = L"a b%c\x01\u00E9\u20AC\U0001F600\U0010FFFFz";
    char enc[128];
    TuPercentEncodeW(text.c_str(), enc, sizeof enc);
    wchar_t dec[64];
    TuPercentDecodeW(enc, -1, dec, 64);
    EXPECT_EQ(std::wstring(dec), text);
}

TEST(ReplacePairs, ReplacesEveryOccurrence)
{
    char buf[64] = "Dear NAME, NAME.";
    // The result is 1 for a completed run, not a count: two places changed, and the unmatched X
    // does no harm.
    EXPECT_EQ(TuStrReplacePairs(buf, sizeof buf, "NAME=Ann|X=y"), 1);
    EXPECT_STREQ(buf, "Dear Ann, Ann.");
    EXPECT_EQ(TuStrReplacePairs(buf, sizeof buf, nullptr), 0);
}

TEST(ReplacePairs, ValueHoldingItsOwnNameEnds)
{
    char buf[64] = "X and X";
    // Scanning goes on behind the inserted value; starting again inside it would find X forever.
    EXPECT_EQ(TuStrReplacePairs(buf, sizeof buf, "X=[X]"), 1);
    EXPECT_STREQ(buf, "[X] and [X]");
    wchar_t wbuf[32] = L"ab";
    EXPECT_EQ(TuWcsReplacePairs(wbuf, 32, L"a=aa|b=bb"), 1);
    EXPECT_EQ(std::wstring(wbuf), L"aabb");
}

TEST(ReplacePairs, ValueCutToRoom)
{
    char buf[8] = "ab N cd";
    // Seven characters and a terminator fill the buffer, so removing N frees one place. Only '1'
    // fits, and the cut is reported as 0.
    EXPECT_EQ(TuStrReplacePairs(buf, sizeof buf, "N=12345"), 0);
    EXPECT_STREQ(buf, "ab 1 cd");
}

TEST(ReplacePairs, PairWithoutEqualsEndsList)
{
    char buf[32] = "A B C";
    // B has no '=', so C=3 is not reached, yet the result is still 1.
    EXPECT_EQ(TuStrReplacePairs(buf, sizeof buf, "A=1|B|C=3"), 1);
    EXPECT_STREQ(buf, "1 B C");
    // An empty name is only skipped, and the list goes on to C.
    EXPECT_EQ(TuStrReplacePairs(buf, sizeof buf, "=x|C=3"), 1);
    EXPECT_STREQ(buf, "1 B 3");
}

TEST(ExpandVars, ReferencesAndSizes)
{
    char out[32];
    // The size goes in as capacity and can come back changed, so it is set again before each call.
    size_t size = sizeof out;
    EXPECT_EQ(TuStrExpandVars(out, "abc${A}def", "${A}=XYZ|${B}=1", &size), 1);
    EXPECT_STREQ(out, "abcXYZdef");

    size = sizeof out;
    // An unknown name and a name without '=' both expand to nothing, without failing the call.
    EXPECT_EQ(TuStrExpandVars(out, "[${NONE}] [${B}] [${C}]", "${B}=1|${C}", &size), 1);
    EXPECT_STREQ(out, "[] [1] []");

    size = sizeof out;
    EXPECT_EQ(TuStrExpandVars(out, "no ${ref", "${ref}=1", &size), 1);
    EXPECT_STREQ(out, "no ${ref");
}

TEST(ExpandVars, TooSmallReportsSizeNeeded)
{
    char out[16];
    std::memset(out, 'Z', sizeof out);
    size_t size = 5;
    // "abcXYZdef" needs 9 + 1 = 10 units, and that number replaces the 5.
    EXPECT_EQ(TuStrExpandVars(out, "abc${A}def", "${A}=XYZ", &size), 0);
    EXPECT_EQ(size, 10u);
    for (size_t i = 5; i < sizeof out; ++i)
        EXPECT_EQ(out[i], 'Z') << i;

    wchar_t wout[16];
    size = 16;
    EXPECT_EQ(TuWcsExpandVars(wout, L"${A}-${A}", L"${A}=\u00E9", &size), 1);
    EXPECT_EQ(std::wstring(wout), L"\u00E9-\u00E9");
    size = 3;
    EXPECT_EQ(TuWcsExpandVars(wout, L"${A}-${A}", L"${A}=\u00E9", &size), 0);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(TuStrExpandVars(out, nullptr, "", &size), 0);
}

TEST(PluralFormat, ChoosesForm)
{
    char out[32];
    // 1 takes the first form, 3 the second, and 21, 0 and -2 the last. With fewer forms the last
    // one serves the rest, and an empty or null form prints the bare number.
    const struct
    {
        const char* forms;
        int n;
        const char* expected;
    } cases[] = {
        {"%d file|%d files|%d filez", 1, "1 file"},
        {"%d file|%d files|%d filez", 3, "3 files"},
        {"%d file|%d files|%d filez", 21, "21 filez"},
        {"%d file|%d files|%d filez", 0, "0 filez"},
        {"%d file|%d files|%d filez", -2, "-2 filez"},
        {"one|%d many", 7, "7 many"},
        {"one|%d many", 3, "3 many"},
        {"%d x", 1, "1 x"},
        {"%d x", 9, "9 x"},
        {"|%d few|", 1, "1"},
        {"|%d few|", 0, "0"},
        {nullptr, 4, "4"},
        {"100%% of %3d", 5, "100% of   5"},
        {"%05x", 3, "00003"},
        {"|%05x|", 3, "00003"},
    };
    for (const auto& c : cases) {
        TuPluralFormat(c.forms, c.n, out, sizeof out);
        EXPECT_STREQ(out, c.expected) << (c.forms ? c.forms : "NULL") << " n=" << c.n;
    }
}

TEST(PluralFormat, UnsafeFormsAreCopiedLiterally)
{
    char out[64];
    // A form without exactly one plain int conversion is not formatted, so even "100%% done" keeps
    // both percent signs.
    const char* forms[] = {"%s files", "%d of %d", "%n", "%ld", "%*d", "%1$d", "trailing %", "100%% done"};
    for (const char* f : forms) {
        TuPluralFormat(f, 5, out, sizeof out);
        EXPECT_STREQ(out, f);
    }
    TuPluralFormat("%d files", 1234, out, 3);
    EXPECT_STREQ(out, "12");
}

TEST(UpperVarNames, OnlyClosedReferences)
{
    // The space breaks "%a b%", but its second '%' can still open "%c%".
    char s[] = "x %name% y %a b%c% %tail";
    TuStrUpperVarNames(s);
    EXPECT_STREQ(s, "x %NAME% y %a b%C% %tail");
    wchar_t w[] = L"%ab;c% %de%";
    TuWcsUpperVarNames(w);
    EXPECT_EQ(std::wstring(w), L"%ab;c% %DE%");
}

} // namespace
