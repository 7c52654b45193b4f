/*
 * Feeds byte strings to the parser for .strings files and compares the resulting table. Parse
 * wraps the call for texts held in memory, and Utf16 builds input with a byte order mark in either
 * byte order. The cases cover syntax, escapes, encodings and faults, and the last one reads from
 * disk.
 */
#include "mac/strings_file.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// The table is returned even when parsing fails, so that a test can see which pairs were kept.
// Pass ok to learn the result.
StringsTable Parse(const std::string& bytes, bool* ok = nullptr)
{
    StringsTable table;
    bool result = StringsFileParse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &table);
    if (ok != nullptr)
        *ok = result;
    return table;
}

// Writes the mark, then the two bytes of each code unit in the chosen order: U+00E9 becomes E9 00
// in little endian and 00 E9 in big endian.
std::string Utf16(const std::u16string& s, bool little)
{
    std::string out = little ? std::string("\xFF\xFE") : std::string("\xFE\xFF");
    for (char16_t u : s) {
        char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out += little ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
}

TEST(StringsFile, PairsCommentsAndBareWords)
{
    bool ok = false;
    StringsTable t = Parse("/* header\n comment */\n\"A\" = \"1\";\n// line comment\nB=two;\n"
                           "\"C\"\t=\t\"x = y; // not a comment\" ;\r\n",
                           &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(t.size(), 3u);
    EXPECT_EQ(t[u"A"], u"1");
    EXPECT_EQ(t[u"B"], u"two");
    EXPECT_EQ(t[u"C"], u"x = y; // not a comment");
}

TEST(StringsFile, Escapes)
{
    // The raw string leaves the backslashes for the parser to read. Octal 101 is 65, the letter A;
    // \x is no known escape and yields the plain x.
    StringsTable t = Parse(R"("k" = "q\"b\\n\nt\tu\U00e9\u20AC o\101\x";)");
    EXPECT_EQ(t[u"k"], u"q\"b\\n\nt\tu\u00e9\u20ac oAx");

    // Octal takes at most three digits, hex at most four; both stop early at
    // the first other character.
    struct Case
    {
        const char* body;
        std::u16string want;
    } cases[] = {
        {R"(\r\a\b\f\v)", u"\r\a\b\f\v"},
        {R"(\18\0101\777)", u"\0018\0101\u01ff"},
        {R"(\u41g\U1234F)", u"Ag\u1234F"},
    };
    for (const Case& c : cases) {
        bool ok = false;
        StringsTable e = Parse(std::string("k = \"") + c.body + "\";", &ok);
        EXPECT_TRUE(ok) << c.body;
        EXPECT_EQ(e[u"k"], c.want) << c.body;
    }
}

TEST(StringsFile, EncodingsByByteOrderMark)
{
    // U+1D11E lies above U+FFFF and takes two UTF-16 units, D834 DD1E, so this also checks that
    // surrogate pairs survive in both byte orders.
    std::u16string text = u"\"K\" = \"\u00e9t\u00e9 \U0001D11E\";";
    for (bool little : {true, false}) {
        StringsTable t = Parse(Utf16(text, little));
        EXPECT_EQ(t[u"K"], u"\u00e9t\u00e9 \U0001D11E") << little;
    }
    // The UTF-8 mark EF BB BF must be dropped and not become part of the first key.
    StringsTable t = Parse("\xEF\xBB\xBF\"K\" = \"\xC3\xA9\";");
    EXPECT_EQ(t[u"K"], u"\u00e9");
}

TEST(StringsFile, LaterKeyReplacesEarlier)
{
    StringsTable t = Parse("\"K\" = \"1\"; \"K\" = \"2\";");
    EXPECT_EQ(t.size(), 1u);
    EXPECT_EQ(t[u"K"], u"2");
}

TEST(StringsFile, FaultsKeepThePairsBefore)
{
    struct Case
    {
        const char* name;
        // Each text starts with the complete pair A = 1 and goes wrong only after it.
        std::string bytes;
    } cases[] = {
        {"missing semicolon", "\"A\" = \"1\"; \"B\" = \"2\""},
        {"open comment", "\"A\" = \"1\"; /* never closed"},
        {"open quote", "\"A\" = \"1\"; \"B\" = \"2;"},
        {"missing value", "\"A\" = \"1\"; \"B\" = ;"},
        {"escape at end", "\"A\" = \"1\"; \"B\" = \"\\"},
        {"unicode escape without digits", "\"A\" = \"1\"; \"B\" = \"\\u\";"},
        {"stray character", "\"A\" = \"1\"; {"},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected result, so a value that was never written would
        // fail the check.
        bool ok = true;
        StringsTable t = Parse(c.bytes, &ok);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(t.size(), 1u) << c.name;
        EXPECT_EQ(t[u"A"], u"1") << c.name;
    }
}

TEST(StringsFile, BadEncodingsAreRefusedWhole)
{
    // The first text has a lead byte followed by a quote, the second an overlong UTF-8 sequence,
    // and the third a UTF-16 mark followed by half a code unit.
    for (const std::string& bytes : {std::string("\"A\" = \"\xC3\";"),
                                     std::string("\"A\" = \"\xE0\x80\x80\";"), std::string("\xFF\xFE\x41")}) {
        bool ok = true;
        StringsTable t = Parse(bytes, &ok);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(t.empty());
    }
}

TEST(StringsFile, EmptyAndBlankTextsAreValid)
{
    // In the second text the line comment runs to the end without a newline. That is valid,
    // whereas an unclosed block comment is a fault.
    for (const std::string& bytes : {std::string(), std::string(" \n\t/* c */ // d")}) {
        bool ok = false;
        EXPECT_TRUE(Parse(bytes, &ok).empty());
        EXPECT_TRUE(ok);
    }
}

TEST(StringsFile, ReadRefusesWhatIsNotAFile)
{
    StringsTable t;
    EXPECT_FALSE(StringsFileRead("/nonexistent/Localizable.strings", &t));
    // A directory exists and may even be opened, but must still be refused.
    EXPECT_FALSE(StringsFileRead("/", &t));
    EXPECT_TRUE(StringsFileRead(PELKS_SOURCE_DIR
                                "/tests/fixtures/bundles/Test.app/Contents/Resources/fr.lproj/"
                                "Localizable.strings",
                                &t));
    EXPECT_EQ(t[u"IDUS_ESCAPES"], u"a\"b\\c\nd\u00e9");
}

} // namespace
