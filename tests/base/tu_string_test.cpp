/*
 * Checks the bounded string helpers for char, wchar_t and 16-bit units: copying, appending,
 * duplicating, formatting, number conversion, case mapping, comparing, searching, replacing,
 * tokenising and splitting. Most of it is table driven: a row holds the input and the expected
 * result, and a loop runs it through the char version and usually its wide twin, with Widen and
 * Widen16 making the other text types. Writing tests use Guarded, or a vector with the same slack,
 * so a write past the given size changes an 'X'. Tests that depend on the locale set it through
 * ScopedLocale and stop if it is missing.
 */
#include "base/tu_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "base/locale_param.h"

namespace {

// Number of guard units behind a buffer. An overrun longer than this would leave the vector and go
// unseen by the guard check.
constexpr size_t kSlack = 8;

// Converts each char on its own without decoding, so it gives the right text for ASCII only. A
// negative char would be sign-extended.
std::wstring Widen(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

// Same unit-by-unit conversion as Widen, so it too is meant for ASCII rows.
std::u16string Widen16(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// A buffer of `size` units with guard units behind it, all preset to 'X', so
// a test sees any write past the size it passes.
template <typename C> struct Guarded
{
    // The initial text must fit within size + kSlack, since the copy is not bounded. Its
    // terminator is written only if it falls inside the size, so size 0 leaves the units as pure
    // 'X'.
    explicit Guarded(size_t size, const std::basic_string<C>& initial = {})
        : size(size), units(size + kSlack, 'X')
    {
        std::copy(initial.begin(), initial.end(), units.begin());
        if (initial.size() < size)
            units[initial.size()] = 0;
    }
    C* data() { return units.data(); }
    // Reads up to the first NUL, so it needs a terminator somewhere in the units. Tests that
    // expect no write look at units[0] instead.
    std::basic_string<C> text() const { return std::basic_string<C>(units.data()); }
    // Looks only at units from size onward. An 'X' written there by the tested function would pass
    // unnoticed, so the test texts avoid that letter in upper case.
    bool GuardIntact() const
    {
        for (size_t i = size; i < units.size(); ++i) {
            if (units[i] != static_cast<C>('X'))
                return false;
        }
        return true;
    }
    size_t size;
    std::vector<C> units;
};

// One bounded copy. The size counts the terminator, so size 3 keeps two characters of "abc".
struct CopyCase
{
    size_t size;
    const char* src;
    const char* expected; // nullptr: nothing written
};

const CopyCase kCopyCases[] = {
    {0, "abc", nullptr}, {1, "abc", ""}, {3, "abc", "ab"}, {4, "abc", "abc"},
    {10, "abc", "abc"},  {10, "", ""},   {2, "abc", "a"},
};

TEST(TuStringCopy, CharCopyCutsAndTerminatesWithinSize)
{
    for (const auto& c : kCopyCases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " src " << c.src);
        // The same copy exists with two argument orders, size before the source and size after it.
        // Both run on each row, so that neither can mix up its arguments.
        for (int order = 0; order < 2; ++order) {
            Guarded<char> buf(c.size);
            // The constructor already put a NUL at the start. Overwriting it means that text() can
            // end only at a terminator the copy itself wrote.
            std::fill(buf.units.begin(), buf.units.end(), 'X');
            char* r = order == 0 ? TuStrCopy(buf.data(), c.size, c.src) : TuStrCpy(buf.data(), c.src, c.size);
            EXPECT_EQ(r, buf.data());
            if (c.expected == nullptr) {
                // With size 0 this is already the first guard unit.
                EXPECT_EQ(buf.units[0], 'X');
            } else {
                EXPECT_EQ(buf.text(), c.expected);
            }
            EXPECT_TRUE(buf.GuardIntact());
        }
    }
}

TEST(TuStringCopy, WideAndU16CopyCutTheSameWay)
{
    for (const auto& c : kCopyCases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " src " << c.src);
        for (int order = 0; order < 2; ++order) {
            Guarded<wchar_t> buf(c.size);
            std::fill(buf.units.begin(), buf.units.end(), L'X');
            std::wstring src = Widen(c.src);
            wchar_t* r = order == 0 ? TuWcsCopy(buf.data(), c.size, src.c_str())
                                    : TuWcsCpy(buf.data(), src.c_str(), c.size);
            EXPECT_EQ(r, buf.data());
            if (c.expected == nullptr) {
                EXPECT_EQ(buf.units[0], L'X');
            } else {
                EXPECT_EQ(buf.text(), Widen(c.expected));
            }
            EXPECT_TRUE(buf.GuardIntact());
        }
        // The 16-bit version takes uint16_t, while the text is char16_t. They are distinct types
        // of the same width, hence the casts in both directions.
        std::vector<uint16_t> u16(c.size + kSlack, 'X');
        std::u16string src16 = Widen16(c.src);
        TuU16Copy(u16.data(), c.size, reinterpret_cast<const uint16_t*>(src16.c_str()));
        if (c.expected == nullptr) {
            EXPECT_EQ(u16[0], 'X');
        } else {
            std::u16string got(reinterpret_cast<const char16_t*>(u16.data()));
            EXPECT_EQ(got, Widen16(c.expected));
        }
        // This vector has no Guarded around it, so its slack is checked by hand.
        for (size_t i = c.size; i < u16.size(); ++i)
            EXPECT_EQ(u16[i], 'X');
    }
}

// One bounded append. The size is that of the whole destination, not of the room left in it.
struct AppendCase
{
    const char* dst;
    size_t size;
    const char* src;
    const char* expected;
};

// The room for new characters is size - strlen(dst) - 1. For "ab" in 4 units that is 1, so only
// 'c' is added.
const AppendCase kAppendCases[] = {
    {"ab", 3, "cd", "ab"},    // full: strlen(dst) + 1 == size
    {"ab", 5, "cd", "abcd"},  // fits exactly
    {"ab", 4, "cd", "abc"},   // cut
    {"ab", 10, "cd", "abcd"}, // room to spare
    {"", 1, "cd", ""},        // only the terminator fits
    {"", 3, "cdef", "cd"},    // empty destination
    {"abc", 10, "", "abc"},   // empty source
};

TEST(TuStringAppend, AppendsWithinSize)
{
    for (const auto& c : kAppendCases) {
        SCOPED_TRACE(testing::Message() << c.dst << " + " << c.src << " size " << c.size);
        for (int order = 0; order < 2; ++order) {
            // The constructor terminates the starting text, which the append needs to find its
            // end.
            Guarded<char> buf(c.size, c.dst);
            char* r =
                order == 0 ? TuStrAppend(buf.data(), c.size, c.src) : TuStrCat(buf.data(), c.src, c.size);
            EXPECT_EQ(r, buf.data());
            EXPECT_EQ(buf.text(), c.expected);
            EXPECT_TRUE(buf.GuardIntact());
        }
        for (int order = 0; order < 2; ++order) {
            Guarded<wchar_t> buf(c.size, Widen(c.dst));
            std::wstring src = Widen(c.src);
            order == 0 ? TuWcsAppend(buf.data(), c.size, src.c_str())
                       : TuWcsCat(buf.data(), src.c_str(), c.size);
            EXPECT_EQ(buf.text(), Widen(c.expected));
            EXPECT_TRUE(buf.GuardIntact());
        }
        std::vector<uint16_t> u16(c.size + kSlack, 'X');
        std::u16string dst16 = Widen16(c.dst);
        std::copy(dst16.begin(), dst16.end(), u16.begin());
        // The vector is filled with 'X', so the terminator has to be set by hand. It lies inside
        // the size in each row.
        u16[dst16.size()] = 0;
        std::u16string src16 = Widen16(c.src);
        TuU16Append(u16.data(), c.size, reinterpret_cast<const uint16_t*>(src16.c_str()));
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(u16.data())), Widen16(c.expected));
        for (size_t i = c.size; i < u16.size(); ++i)
            EXPECT_EQ(u16[i], 'X');
    }
}

TEST(TuStringAppend, UnterminatedDestinationIsLeftAlone)
{
    // No NUL within the size: the destination is full and must not be read
    // or written beyond it.
    Guarded<char> buf(4);
    // This overwrites the NUL set by the constructor. The guards are not NUL either, so a length
    // search not bounded by the size would run on into them.
    std::fill(buf.units.begin(), buf.units.begin() + 4, 'a');
    TuStrAppend(buf.data(), 4, "zz");
    TuStrAppendN(buf.data(), 4, "zz", 2);
    EXPECT_EQ(std::string(buf.units.begin(), buf.units.begin() + 4), "aaaa");
    EXPECT_TRUE(buf.GuardIntact());

    // The slack is filled with 'a' too, so one loop can check both the buffer and the guards.
    std::vector<uint16_t> u16(4 + kSlack, 'a');
    const uint16_t src[] = {'z', 0};
    TuU16Append(u16.data(), 4, src);
    for (uint16_t unit : u16)
        EXPECT_EQ(unit, 'a');
}

// One copy with two limits: n bounds the characters read from the source, and size bounds what is
// written, terminator included.
struct CopyNCase
{
    size_t size;
    const char* src;
    size_t n;
    const char* expected;
};

// The length copied is the smallest of n, size - 1 and the source length. For size 4 and n 4 that
// is 3, since n does not reserve a place for the terminator.
const CopyNCase kCopyNCases[] = {
    {10, "abcdef", 3, "abc"}, // n below size
    {4, "abcdef", 10, "abc"}, // cut by the size
    {4, "abcdef", 4, "abc"},  // n equal to size
    {10, "ab", 5, "ab"},      // stops at the source's NUL
    {10, "abc", 0, ""},       // nothing copied, still terminated
    {1, "abc", 5, ""},
};

TEST(TuStringCopyN, CopiesAtMostNAndTerminates)
{
    for (const auto& c : kCopyNCases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " n " << c.n << " src " << c.src);
        Guarded<char> buf(c.size);
        // Removes the constructor's NUL, so the n = 0 row passes only if the copy writes a
        // terminator itself. The guards keep their 'X'.
        std::fill(buf.units.begin(), buf.units.begin() + c.size, 'z');
        TuStrCopyN(buf.data(), c.size, c.src, c.n);
        EXPECT_EQ(buf.text(), c.expected);
        EXPECT_TRUE(buf.GuardIntact());

        Guarded<wchar_t> wbuf(c.size);
        std::fill(wbuf.units.begin(), wbuf.units.begin() + c.size, L'z');
        TuWcsCopyN(wbuf.data(), c.size, Widen(c.src).c_str(), c.n);
        EXPECT_EQ(wbuf.text(), Widen(c.expected));
        EXPECT_TRUE(wbuf.GuardIntact());
    }
    // Size 0 is tested apart from the table, because without a terminator there is no text to
    // compare.
    Guarded<char> none(0);
    TuStrCopyN(none.data(), 0, "abc", 2);
    EXPECT_TRUE(none.GuardIntact());
    EXPECT_EQ(none.units[0], 'X');
}

// One append of at most n characters. As in AppendCase, the size covers the whole destination.
struct AppendNCase
{
    const char* dst;
    size_t size;
    const char* src;
    size_t n;
    const char* expected;
};

// The amount added is the smallest of n, the source length and size - len - 1. For "ab" in 5 units
// with n 3 that is 5 - 2 - 1 = 2, giving "abcd".
const AppendNCase kAppendNCases[] = {
    {"ab", 10, "cdef", 2, "abcd"}, // n fits
    {"ab", 5, "cdef", 3, "abcd"},  // size - len == n: cut to size - len - 1
    {"ab", 6, "cdef", 3, "abcde"}, // size - len > n
    {"ab", 10, "c", 5, "abc"},     // source shorter than n
    {"ab", 10, "cd", 0, "ab"},     // n 0: nothing
    {"ab", 3, "cd", 2, "ab"},      // full
};

TEST(TuStringAppendN, AppendsAtMostN)
{
    for (const auto& c : kAppendNCases) {
        SCOPED_TRACE(testing::Message() << c.dst << " + " << c.src << " size " << c.size << " n " << c.n);
        Guarded<char> buf(c.size, c.dst);
        TuStrAppendN(buf.data(), c.size, c.src, c.n);
        EXPECT_EQ(buf.text(), c.expected);
        EXPECT_TRUE(buf.GuardIntact());

        Guarded<wchar_t> wbuf(c.size, Widen(c.dst));
        TuWcsAppendN(wbuf.data(), c.size, Widen(c.src).c_str(), c.n);
        EXPECT_EQ(wbuf.text(), Widen(c.expected));
        EXPECT_TRUE(wbuf.GuardIntact());
    }
}

TEST(TuStringCopyAt, CopiesIntoTheRestOfTheBuffer)
{
    struct Case
    {
        ptrdiff_t offset;
        const char* expectedAt; // nullptr: nothing written
    };
    // The room is 8 - offset. Offset 5 leaves three units, "ab" and a terminator; offset 7 leaves
    // only the terminator. Offsets 8, 9 and -1 lie outside the buffer, and nothing is written.
    const Case cases[] = {
        {0, "abcdefg"}, {5, "ab"}, {7, ""}, {8, nullptr}, {9, nullptr}, {-1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset);
        // One unit in front makes the pointer for offset -1 valid and lets a write there be seen.
        std::vector<char> units(1 + 8 + kSlack, 'X');
        char* start = units.data() + 1;
        char* dst = start + c.offset;
        // The destination is returned even when the copy is refused, so the return value does not
        // report the refusal.
        EXPECT_EQ(TuStrCopyAt(start, 8, dst, "abcdefghij"), dst);
        if (c.expectedAt != nullptr) {
            EXPECT_EQ(std::string(dst), c.expectedAt);
        }
        for (size_t i = 0; i < units.size(); ++i) {
            // Index 0 is the unit in front of the buffer, so positions are shifted by one to
            // compare with the offset.
            ptrdiff_t pos = static_cast<ptrdiff_t>(i) - 1;
            // The written range includes the terminator. For offset 5 and "ab" it is positions 5
            // to 7, and the units on both sides must still be 'X'.
            bool written = c.expectedAt != nullptr && pos >= c.offset &&
                           pos <= c.offset + static_cast<ptrdiff_t>(std::strlen(c.expectedAt));
            if (!written) {
                EXPECT_EQ(units[i], 'X') << "at " << pos;
            }
        }

        std::vector<wchar_t> wunits(1 + 8 + kSlack, L'X');
        wchar_t* wstart = wunits.data() + 1;
        TuWcsCopyAt(wstart, 8, wstart + c.offset, L"abcdefghij");
        if (c.expectedAt != nullptr) {
            EXPECT_EQ(std::wstring(wstart + c.offset), Widen(c.expectedAt));
        }
        // Index 9 is the first unit behind the buffer: one in front plus eight inside.
        for (size_t i = 9; i < wunits.size(); ++i)
            EXPECT_EQ(wunits[i], L'X');
        // A refused copy must leave the whole block at 'X', which the count shows in one step.
        if (c.expectedAt == nullptr) {
            EXPECT_EQ(std::count(wunits.begin(), wunits.end(), L'X'), static_cast<ptrdiff_t>(wunits.size()));
        }
    }
}

TEST(TuStringDup, DuplicatesIntoOwnedBlocks)
{
    // Null gives null, not an empty block.
    EXPECT_EQ(TuStrDup(nullptr), nullptr);
    EXPECT_EQ(TuWcsDup(nullptr), nullptr);

    char* s = TuStrDup("abc");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "abc");
    // The caller owns the returned block and releases it with free, not delete[].
    std::free(s);

    wchar_t* w = TuWcsDup(L"wide");
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w, L"wide");
    std::free(w);

    // The surrogate pair is copied and counted as two plain units, so the length is 3 although the
    // text has two characters.
    const uint16_t u[] = {'h', 0xD83D, 0xDE00, 0};
    uint16_t* d = TuU16Dup(u);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(TuU16Compare(d, u), 0);
    EXPECT_EQ(TuU16Length(d), 3u);
    std::free(d);

    char* cat = TuStrConcatAlloc("ab", "cde");
    ASSERT_NE(cat, nullptr);
    EXPECT_STREQ(cat, "abcde");
    std::free(cat);

    wchar_t* wcat = TuWcsConcatAlloc(L"", L"xy");
    ASSERT_NE(wcat, nullptr);
    EXPECT_STREQ(wcat, L"xy");
    std::free(wcat);
}

TEST(TuStringDup, NDupStopsAtNulOrAtN)
{
    struct Case
    {
        // An array rather than a string, so a row can hold a NUL in the middle or have none at
        // all.
        const char bytes[6];
        size_t n;
        const char* expected;
    };
    const Case cases[] = {
        {{'a', 'b', 0, 'c', 'd', 'e'}, 5, "ab"},
        {{'a', 'b', 'c', 'd', 'e', 'f'}, 4, "abcd"}, // no NUL in the first n bytes
        {{'a', 'b', 'c', 'd', 'e', 'f'}, 0, ""},
    };
    for (const auto& c : cases) {
        // With n = 0 the result is still an allocated empty string, which has to be freed like the
        // others.
        char* d = TuStrNDup(c.bytes, c.n);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d, c.expected);
        std::free(d);
    }
}

TEST(TuStringPrintf, CutsAndReportsSizeMinusOne)
{
    struct Case
    {
        size_t size;
        const char* arg;
        int result;
        const char* expected; // nullptr: nothing written
    };
    // The result is the number of characters stored, not the length the full text would have. Ten
    // digits in 8 bytes give 7, so a result of size - 1 may mean either an exact fit or a cut.
    const Case cases[] = {
        {8, "0123456789", 7, "0123456"},    {11, "0123456789", 10, "0123456789"},
        {10, "0123456789", 9, "012345678"}, {1, "0123456789", 0, ""},
        {0, "0123456789", 0, nullptr},      {5, "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size);
        Guarded<char> buf(c.size);
        // Clears the constructor's NUL, so the terminator checked below comes from the formatting
        // call.
        std::fill(buf.units.begin(), buf.units.end(), 'X');
        EXPECT_EQ(TuStrPrintf(buf.data(), c.size, "%s", c.arg), c.result);
        if (c.expected == nullptr) {
            EXPECT_EQ(buf.units[0], 'X');
        } else {
            EXPECT_EQ(buf.text(), c.expected);
        }
        EXPECT_TRUE(buf.GuardIntact());

        Guarded<wchar_t> wbuf(c.size);
        std::fill(wbuf.units.begin(), wbuf.units.end(), L'X');
        std::wstring warg = Widen(c.arg);
        EXPECT_EQ(TuWcsPrintf(wbuf.data(), c.size, L"%ls", warg.c_str()), c.result);
        if (c.expected == nullptr) {
            // A result below the argument's length marks the rows that were cut. Size 0 has taken
            // the branch above, so size - 1 cannot wrap here.
            EXPECT_EQ(wbuf.units[0], L'X');
        } else if (c.result < static_cast<int>(std::strlen(c.arg))) {
            EXPECT_EQ(wbuf.units[c.size - 1], L'\0'); // a wide text that does not fit is a failure
        } else {
            EXPECT_EQ(wbuf.text(), Widen(c.expected));
        }
        EXPECT_TRUE(wbuf.GuardIntact());
    }
}

TEST(TuStringPrintf, FormatsArguments)
{
    char buf[32];
    EXPECT_EQ(TuStrPrintf(buf, sizeof buf, "%d-%s-%x", 42, "ab", 255u), 8);
    EXPECT_STREQ(buf, "42-ab-ff");
    wchar_t wbuf[32];
    EXPECT_EQ(TuWcsPrintf(wbuf, 32, L"%d:%ls", -7, L"zz"), 5);
    EXPECT_STREQ(wbuf, L"-7:zz");
}

TEST(TuStringNumbers, StrToIntNeedsTheWholeText)
{
    // The result is 0 only if the whole text was used, otherwise 1. The value is stored in both
    // cases.
    struct Case
    {
        const char* text;
        int base;
        int result;
        int value;
    };
    // Leading blanks are accepted but trailing ones are not, and base 0 follows the prefix. Too
    // large numbers keep their low 32 bits: 4294967297 is 2^32 + 1 and gives 1, and -2147483649
    // wraps to 2147483647. Neither counts as an error.
    const Case cases[] = {
        {"123", 10, 0, 123},
        {"12a", 10, 1, 12},
        {"", 10, 1, 0},
        {"  42", 10, 0, 42},
        {"-5", 10, 0, -5},
        {"ff", 16, 0, 255},
        {"0x1F", 0, 0, 31},
        {"42 ", 10, 1, 42},
        {"x", 10, 1, 0},
        {"4294967297", 10, 0, 1},
        {"-2147483649", 10, 0, 2147483647},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A start value that no row expects, so a missing store shows even where the call returns
        // 1.
        int out = -99;
        EXPECT_EQ(TuStrToInt(c.text, &out, c.base), c.result);
        EXPECT_EQ(out, c.value);
    }
}

TEST(TuStringNumbers, ULongToText)
{
    struct Case
    {
        unsigned long value;
        int base;
        size_t size;
        int result;
        const char* expected;
    };
    // Base 8 gives "255" and not "377", so it is handled as decimal. A number too long for the
    // buffer is cut and still returns 0; only a buffer without room for one digit returns 1. The
    // largest 64-bit value needs 16 digits and a terminator, hence size 17.
    const Case cases[] = {
        {255, 16, 16, 0, "ff"}, {255, 10, 16, 0, "255"},
        {255, 8, 16, 0, "255"}, {12345, 10, 3, 0, "12"},
        {7, 10, 1, 1, ""},      {18446744073709551615ul, 16, 17, 0, "ffffffffffffffff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " base " << c.base << " size " << c.size);
        char buf[32];
        EXPECT_EQ(TuULongToStr(c.value, buf, c.size, c.base), c.result);
        EXPECT_STREQ(buf, c.expected);
        wchar_t wbuf[32];
        EXPECT_EQ(TuULongToWcs(c.value, wbuf, c.size, c.base), c.result);
        EXPECT_LT(std::wcslen(wbuf), c.size);
        // A refused call needs no text comparison: its size is 1, and the length check above
        // already forces the text to be empty.
        if (c.result == 0 && std::strlen(c.expected) + 1 <= c.size) {
            EXPECT_EQ(std::wstring(wbuf), Widen(c.expected));
        }
    }
    char untouched = 'X';
    // Size 0 is refused without writing a terminator.
    EXPECT_EQ(TuULongToStr(5, &untouched, 0, 10), 1);
    EXPECT_EQ(untouched, 'X');
}

TEST(TuStringCase, MapsOnlyAsciiLetters)
{
    struct Case
    {
        int in;
        int lower;
        int upper;
    };
    // '@', '[', '`' and '{' are the direct neighbours of the two letter ranges and catch a bound
    // that is off by one. 0xC9 and -1 show that values outside ASCII come back unchanged.
    const Case cases[] = {
        {'A', 'a', 'A'}, {'Z', 'z', 'Z'}, {'a', 'a', 'A'}, {'z', 'z', 'Z'},    {'@', '@', '@'},
        {'[', '[', '['}, {'`', '`', '`'}, {'{', '{', '{'}, {0xC9, 0xC9, 0xC9}, {-1, -1, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TuAsciiToLower(c.in), c.lower) << c.in;
        EXPECT_EQ(TuAsciiToUpper(c.in), c.upper) << c.in;
    }
    EXPECT_EQ(TuCharToLower('Q'), 'q');
    EXPECT_EQ(TuCharToUpper('q'), 'Q');
    // The char version returns the value of a signed char: 0xE9 - 256 = -23, and 0xC9 - 256 = -55
    // below.
    EXPECT_EQ(TuCharToLower(static_cast<char>(0xE9)), -23);
    EXPECT_EQ(TuCharToUpper(static_cast<char>(0xC9)), -55);

    char s[] = "MiXeD 1\xC9\xE9";
    // Mapping is done in place and returns its argument. Bytes above 0x7F stay as they are.
    EXPECT_EQ(TuStrLower(s), s);
    EXPECT_STREQ(s, "mixed 1\xC9\xE9");
    EXPECT_EQ(TuStrUpper(s), s);
    EXPECT_STREQ(s, "MIXED 1\xC9\xE9");

    // Lowering leaves U+00C4 alone, whereas TuWcsUpper below does map letters beyond ASCII.
    wchar_t w[] = L"AbC\u00C4";
    EXPECT_EQ(TuWcsLower(w), w);
    EXPECT_STREQ(w, L"abc\u00C4");
}

TEST(TuStringCase, WcsUpperFollowsTheLocale)
{
    // The mapping depends on the process locale, so the test sets a UTF-8 one for its own
    // duration.
    ScopedLocale utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok()) << "locale C.UTF-8 is missing";
    wchar_t w[] = L"ab\u00E4\u03C9!";
    EXPECT_EQ(TuWcsUpper(w), w);
    EXPECT_STREQ(w, L"AB\u00C4\u03A9!");
}

struct CompareCase
{
    const char* a;
    const char* b;
    size_t n;
    int expected; // exact for the full compare; the n-bounded one compares n units
    int expectedN;
};

// Both sides are folded to lower case before subtracting. That decides the order against
// characters between the cases: '[' - 'a' is -6, but folding to upper case would give '[' - 'A' =
// 26. A shorter text compares its NUL with the next character, so "ab" against "abc" gives -'c'.
const CompareCase kCompareCases[] = {
    {"abc", "ABD", 3, 'c' - 'd', 'c' - 'd'},
    {"abc", "ABD", 2, 'c' - 'd', 0},
    {"Hello", "hELLO", 5, 0, 0},
    {"ab", "abc", 5, -'c', -'c'},
    {"abc", "ab", 5, 'c', 'c'},
    {"a", "B", 1, 'a' - 'b', 'a' - 'b'},
    {"[", "a", 1, '[' - 'a', '[' - 'a'}, // '[' is not a letter and not folded
    {"abc", "xyz", 0, 'a' - 'x', 0},
    {"", "", 3, 0, 0},
};

TEST(TuStringCompare, FoldsAsciiLettersAndReturnsTheDifference)
{
    for (const auto& c : kCompareCases) {
        SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b << " n " << c.n);
        // On ASCII text the signed, unsigned, wide and 16-bit versions have to agree, so one
        // expected value serves them all.
        EXPECT_EQ(TuStrCaseCmp(c.a, c.b), c.expected);
        EXPECT_EQ(TuStrCaseCmpUnsigned(c.a, c.b), c.expected);
        EXPECT_EQ(TuStrNCaseCmp(c.a, c.b, c.n), c.expectedN);
        EXPECT_EQ(TuStrNCaseCmpUnsigned(c.a, c.b, c.n), c.expectedN);
        std::wstring wa = Widen(c.a), wb = Widen(c.b);
        EXPECT_EQ(TuWcsCaseCmp(wa.c_str(), wb.c_str()), c.expected);
        EXPECT_EQ(TuWcsCaseCmpUnsigned(wa.c_str(), wb.c_str()), c.expected);
        EXPECT_EQ(TuWcsNCaseCmp(wa.c_str(), wb.c_str(), c.n), c.expectedN);
        std::u16string ua = Widen16(c.a), ub = Widen16(c.b);
        EXPECT_EQ(TuU16NCaseCmp(reinterpret_cast<const uint16_t*>(ua.c_str()),
                                reinterpret_cast<const uint16_t*>(ub.c_str()), c.n),
                  c.expectedN);
    }
}

TEST(TuStringCompare, HighBytesAreSignedOrUnsigned)
{
    // Read as signed, 0xE9 is -23 and sorts before 'a'; read as unsigned it is 233 and sorts after
    // it. The two families therefore order non-ASCII text differently, and callers cannot mix them
    // for one sorted list.
    EXPECT_EQ(TuStrCaseCmp("\xE9", "a"), -23 - 'a');
    EXPECT_EQ(TuStrCaseCmpUnsigned("\xE9", "a"), 0xE9 - 'a');
    EXPECT_EQ(TuStrNCaseCmp("x\xE9", "XA", 2), -23 - 'a');
    EXPECT_EQ(TuStrNCaseCmpUnsigned("x\xE9", "XA", 2), 0xE9 - 'a');
    const uint16_t hi[] = {0xFFFF, 0};
    const uint16_t lo[] = {'a', 0};
    EXPECT_EQ(TuU16NCaseCmp(hi, lo, 1), 0xFFFF - 'a');
    const wchar_t wideHi[] = {static_cast<wchar_t>(0x80000000u), 0};
    // As a signed 32-bit value this is the lowest int. Its exact distance from 'a' does not fit an
    // int, so only the sign is checked.
    EXPECT_LT(TuWcsCaseCmp(wideHi, L"a"), 0);
    EXPECT_GT(TuWcsCaseCmpUnsigned(wideHi, L"a"), 0);
    // The literals are split because 'A' and 'a' would otherwise be read as further hex digits of
    // the escape.
    EXPECT_EQ(TuWcsCaseCmpUnsigned(L"\x10FFFF" L"AbC", L"\x10FFFF" L"aBc"), 0);
}

// Unlike the case-folding versions, this one returns just -1, 0 or 1, not the difference, and 'A'
// stays different from 'a'. 0xFFFF counts as the largest unit, not as -1.
TEST(TuStringCompare, U16CompareIsExactAndUnsigned)
{
    struct Case
    {
        std::u16string a;
        std::u16string b;
        int expected;
    };
    const Case cases[] = {
        {u"abc", u"abc", 0}, {u"abc", u"abd", -1}, {u"abd", u"abc", 1},  {u"ab", u"abc", -1},
        {u"abc", u"ab", 1},  {u"A", u"a", -1},     {u"\xFFFF", u"a", 1}, {u"", u"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TuU16Compare(reinterpret_cast<const uint16_t*>(c.a.c_str()),
                               reinterpret_cast<const uint16_t*>(c.b.c_str())),
                  c.expected);
    }
}

TEST(TuStringLengths, CountUnitsAndSizes)
{
    const uint16_t empty[] = {0};
    // The 5 behind the NUL must not be counted.
    const uint16_t three[] = {1, 2, 0xFFFF, 0, 5};
    EXPECT_EQ(TuU16Length(empty), 0u);
    EXPECT_EQ(TuU16Length(three), 3u);
    // The size includes the terminator, so 0 can only stand for null, while the empty string gives
    // 1.
    EXPECT_EQ(TuStrSize(nullptr), 0u);
    EXPECT_EQ(TuStrSize(""), 1u);
    EXPECT_EQ(TuStrSize("abc"), 4u);
    EXPECT_EQ(TuStrBytes("abc"), 4u);
}

// A search result as an offset into the text, -1 for NULL.
template <typename C> ptrdiff_t At(const C* text, const C* found)
{
    return found == nullptr ? -1 : found - text;
}

TEST(TuStringSearch, CaseStr)
{
    struct Case
    {
        const char* text;
        const char* needle;
        ptrdiff_t at;
    };
    // An empty needle is found at the start, even in an empty text. TuStrRStr and TuWcsNCaseStr
    // treat that case as not found.
    const Case cases[] = {
        {"Hello World", "WORLD", 6},
        {"abc", "", 0},
        {"abc", "abcd", -1},
        {"aaB", "AB", 1},
        {"abc", "x", -1},
        {"", "", 0},
        {"ABAB", "bab", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " / " << c.needle);
        EXPECT_EQ(At(c.text, TuStrCaseStr(c.text, c.needle)), c.at);
        std::wstring wt = Widen(c.text), wn = Widen(c.needle);
        EXPECT_EQ(At(wt.c_str(), TuWcsCaseStr(wt.c_str(), wn.c_str())), c.at);
    }
    // Searching a writable text gives a writable pointer back, so the assignment has to compile
    // without a cast.
    char writable[] = "xYz";
    char* found = TuStrCaseStr(writable, "yZ");
    ASSERT_EQ(found, writable + 1);
}

TEST(TuStringSearch, RStrFindsTheLastOverlappingOccurrence)
{
    struct Case
    {
        const char* text;
        const char* needle;
        ptrdiff_t at;
    };
    // In "aaa" the matches at 0 and 1 overlap, and the later one counts. A search that jumped over
    // a whole match would report 0. An empty needle is not found here.
    const Case cases[] = {
        {"aaa", "aa", 1},    {"abcabc", "abc", 3}, {"abc", "", -1},
        {"abc", "abcd", -1}, {"abc", "abc", 0},    {"abc", "x", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " / " << c.needle);
        EXPECT_EQ(At(c.text, TuStrRStr(c.text, c.needle)), c.at);
        std::wstring wt = Widen(c.text), wn = Widen(c.needle);
        EXPECT_EQ(At(wt.c_str(), TuWcsRStr(wt.c_str(), wn.c_str())), c.at);
    }
    // A null text or a null needle is a plain miss.
    EXPECT_EQ(TuStrRStr(static_cast<const char*>(nullptr), "a"), nullptr);
    EXPECT_EQ(TuStrRStr("a", nullptr), nullptr);
    EXPECT_EQ(TuWcsRStr(static_cast<const wchar_t*>(nullptr), L"a"), nullptr);
}

TEST(TuStringSearch, NRChrScansNUnitsAndStopsAfterTheNul)
{
    struct Case
    {
        const char text[8];
        size_t n;
        char c;
        ptrdiff_t at;
    };
    // The scan covers n units but ends at the first NUL. That NUL itself can be found, at 2 in
    // "ab", while the 'b' behind a NUL is out of reach and the one at 1 is reported.
    const Case cases[] = {
        {"abcabc", 6, 'b', 4}, {"abcabc", 3, 'b', 1},           {"abcabc", 1, 'b', -1},
        {"ab", 10, '\0', 2},   {{'a', 'b', 0, 'b'}, 4, 'b', 1}, {"abc", 0, 'a', -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " n " << c.n);
        EXPECT_EQ(At(c.text, TuStrNRChr(c.text, c.n, c.c)), c.at);
        wchar_t wt[8];
        // Copies all eight units instead of using Widen, which would stop at the first NUL and
        // lose the 'b' behind it.
        for (size_t i = 0; i < 8; ++i)
            wt[i] = static_cast<unsigned char>(c.text[i]);
        EXPECT_EQ(At(static_cast<const wchar_t*>(wt), TuWcsNRChr(static_cast<const wchar_t*>(wt), c.n, c.c)),
                  c.at);
    }
}

TEST(TuStringSearch, NStrMatchesWhollyWithinN)
{
    struct Case
    {
        const char text[8];
        const char* needle;
        size_t n;
        ptrdiff_t at;
    };
    // A match must end within the first n units. "cd" covers units 2 and 3 of "abcdef", so n = 4
    // finds it and n = 3 does not. A NUL ends the text early even when n is larger, and an empty
    // needle matches with n = 0.
    const Case cases[] = {
        {"abcdef", "cd", 4, 2},
        {"abcdef", "cd", 3, -1},
        {"abc", "", 0, 0},
        {"abc", "a", 0, -1},
        {{'a', 'b', 0, 'c', 'd'}, "cd", 5, -1},
        {"abcdef", "ef", 100, 4},
        {"ab", "abc", 100, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " / " << c.needle << " n " << c.n);
        EXPECT_EQ(At(c.text, TuStrNStr(c.text, c.needle, c.n)), c.at);
        wchar_t wt[8];
        for (size_t i = 0; i < 8; ++i)
            wt[i] = static_cast<unsigned char>(c.text[i]);
        std::wstring wn = Widen(c.needle);
        EXPECT_EQ(
            At(static_cast<const wchar_t*>(wt), TuWcsNStr(static_cast<const wchar_t*>(wt), wn.c_str(), c.n)),
            c.at);
    }
}

TEST(TuStringSearch, WcsNCaseStrHonoursBothLengths)
{
    struct Case
    {
        const wchar_t* text;
        const wchar_t* needle;
        size_t textLen;
        size_t needleLen;
        ptrdiff_t at;
    };
    // A length of 0 means that the text or needle runs to its terminator. A needle length of 2
    // cuts "cdX" to "cd", and a text length of 5 hides the last letter of "def". An empty needle
    // is not found here.
    const Case cases[] = {
        {L"xHELLO", L"hello", 0, 0, 1}, {L"abcdef", L"def", 5, 0, -1}, {L"abcdef", L"DEF", 6, 0, 3},
        {L"abcdef", L"cdX", 0, 2, 2},   {L"abc", L"", 0, 0, -1},       {L"abc", L"abcd", 0, 0, -1},
        {L"abc", L"ABC", 0, 0, 0},      {L"abab", L"BA", 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "lengths " << c.textLen << " " << c.needleLen);
        EXPECT_EQ(At(c.text, TuWcsNCaseStr(c.text, c.needle, c.textLen, c.needleLen)), c.at);
    }
}

TEST(TuStringSearch, FirstUnitFollowsTheLocale)
{
    ScopedLocale utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok()) << "locale C.UTF-8 is missing";
    const wchar_t* text = L"xx\u00C4bc";
    // The first unit is compared through the locale, so U+00E4 finds U+00C4 at index 2; the
    // remaining "BC" needs only ASCII folding.
    EXPECT_EQ(At(text, TuWcsNCaseStr(text, L"\u00E4BC", 0, 0)), 2);
    // Only the first unit is folded beyond ASCII.
    EXPECT_EQ(TuWcsNCaseStr(L"xbc\u00C4", L"BC\u00E4", 0, 0), nullptr);
}

TEST(TuStringSearch, MemFind)
{
    const uint8_t buf[] = {'a', 0, 'b', 'c', 0, 'b', 'c', 'd'};
    struct Case
    {
        std::vector<uint8_t> pattern;
        size_t bufLen;
        ptrdiff_t at;
    };
    // Lengths alone set the limits, and zero bytes are ordinary data. The match at 5 ends at 8, so
    // a length of 7 misses it. An empty pattern matches at 0, and one longer than the buffer is a
    // miss.
    const Case cases[] = {
        {{0, 'b'}, 8, 1},
        {{'b', 'c', 'd'}, 8, 5},
        {{'b', 'c', 'd'}, 7, -1},
        {{'a'}, 8, 0},
        {{'x'}, 8, -1},
        {{}, 8, 0},
        {{'a', 0, 'b', 'c', 0, 'b', 'c', 'd', 'e'}, 8, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(At(buf, TuMemFind(buf, c.bufLen, c.pattern.data(), c.pattern.size())), c.at);
    }
    const uint8_t text[] = {'x', 0, 'A', 'b', 'C', 'a', 'b', 'c'};
    // The search passes the zero byte and, being case-sensitive, skips "AbC" at 2. The buffer ends
    // right behind "abc", so the pattern's own terminator cannot be part of the match.
    EXPECT_EQ(At(text, TuMemFindStr(text, sizeof text, "abc")), 5);
    EXPECT_EQ(At(text, TuMemFindStr(text, 4, "abc")), -1);
}

TEST(TuStringSearch, MemCaseFindStr)
{
    const uint8_t buf[] = {'x', 'x', 'H', 'e', 'L', 'L', 'o', 0, 'h'};
    struct Case
    {
        const char* pattern;
        size_t bufLen;
        ptrdiff_t at;
    };
    // "xh" starts with a false match at 0, because the second 'x' is not 'h', and must be tried
    // again at 1. "hello" covers units 2 to 6, so a length of 6 cuts off its last letter.
    const Case cases[] = {
        {"hello", 9, 2}, {"HELLO", 9, 2}, {"hello", 6, -1},  {"o", 9, 6},
        {"xh", 9, 1},    {"", 9, 0},      {"hellox", 9, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(At(buf, TuMemCaseFindStr(buf, c.bufLen, c.pattern)), c.at);
    }
}

TEST(TuStringSearch, MemRChr)
{
    const uint8_t buf[] = {'a', 'b', 0xFF, 'a', 'c'};
    struct Case
    {
        int c;
        size_t len;
        ptrdiff_t at;
    };
    // Only the first len bytes count, so with length 3 the 'a' at index 3 is ignored and the one
    // at 0 is found. 0xFF is matched as an unsigned byte value.
    const Case cases[] = {
        {'a', 5, 3}, {'a', 3, 0}, {'c', 4, -1}, {0xFF, 5, 2}, {'a', 0, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(At(buf, TuMemRChr(buf, c.c, c.len)), c.at) << c.c << " " << c.len;
}

TEST(TuStringReplace, ReplaceCharChangesEveryOccurrence)
{
    char s[] = "a/b/c/";
    TuStrReplaceChar(s, '/', '\\');
    EXPECT_STREQ(s, "a\\b\\c\\");
    wchar_t w[] = L"x.y.z";
    TuWcsReplaceChar(w, L'.', L'-');
    EXPECT_STREQ(w, L"x-y-z");
}

// One replacement in place. The capacity includes the terminator, and the result is the number of
// replacements made.
struct ReplaceCase
{
    const char* text;
    size_t capacity;
    const char* find;
    const char* repl;
    const char* expected;
    int result;
};

// Each replacement in "x.x.x" adds two characters: 7, 9, then 11, which needs capacity 12. With 10
// or 11 the first two stay in the text but the result is 0, so 0 does not prove that the text is
// unchanged. In "aa" the search goes on behind the inserted "ba" and does not match its 'a' again.
const ReplaceCase kReplaceCases[] = {
    {"a-b-c", 16, "-", "--", "a--b--c", 2},
    {"abc", 16, "x", "yy", "abc", 0},
    {"x.x.x", 10, "x", "yyy", "yyy.yyy.x", 0}, // out of room after two
    {"x.x.x", 11, "x", "yyy", "yyy.yyy.x", 0},
    {"x.x.x", 12, "x", "yyy", "yyy.yyy.yyy", 3},
    {"aa", 16, "a", "ba", "baba", 2},             // the replacement holds the find text
    {"hello world", 12, "o", "", "hell wrld", 2}, // shrinking
    {"abc", 16, "", "z", "abc", 0},               // empty find
    {"ab", 4, "b", "cd", "acd", 1},               // exact fit
    {"ab", 3, "b", "cd", "ab", 0},
    {"abab", 5, "ab", "xy", "xyxy", 2},
};

TEST(TuStringReplace, ReplaceAllStaysWithinCapacity)
{
    for (const auto& c : kReplaceCases) {
        SCOPED_TRACE(testing::Message()
                     << c.text << " cap " << c.capacity << " " << c.find << "->" << c.repl);
        Guarded<char> buf(c.capacity, c.text);
        EXPECT_EQ(TuStrReplaceAll(buf.data(), c.capacity, c.find, c.repl), c.result);
        EXPECT_EQ(buf.text(), c.expected);
        EXPECT_TRUE(buf.GuardIntact());

        Guarded<wchar_t> wbuf(c.capacity, Widen(c.text));
        EXPECT_EQ(TuWcsReplaceAll(wbuf.data(), c.capacity, Widen(c.find).c_str(), Widen(c.repl).c_str()),
                  c.result);
        EXPECT_EQ(wbuf.text(), Widen(c.expected));
        EXPECT_TRUE(wbuf.GuardIntact());
    }
}

TEST(TuStringTok, WalksTokensAndLeavesSaveAtTheEnd)
{
    // Tokens are cut by writing NULs into the text, so it has to be a writable array and not a
    // literal.
    char text[] = ",,ab, c,,d";
    char* save = nullptr;
    std::vector<std::string> tokens;
    // Only the first call gets the text. The later ones pass null and go on from save, which must
    // be kept unchanged between calls.
    for (char* t = TuStrTok(text, ", ", &save); t != nullptr; t = TuStrTok(nullptr, ", ", &save))
        tokens.emplace_back(t);
    EXPECT_EQ(tokens, (std::vector<std::string>{"ab", "c", "d"}));
    // After the last token save rests on the terminator, at index 10 of the 11 bytes, and not
    // behind it.
    EXPECT_EQ(save, text + sizeof text - 1);

    char trailing[] = "ab,,";
    char* t = TuStrTok(trailing, ",", &save);
    EXPECT_STREQ(t, "ab");
    // The comma at 2 became the token's NUL, so save points at 3. The next call skips the comma
    // there, stops at the terminator at 4 and returns null.
    EXPECT_EQ(save, trailing + 3);
    EXPECT_EQ(TuStrTok(nullptr, ",", &save), nullptr);
    EXPECT_EQ(save, trailing + 4);

    char only[] = ";;;";
    EXPECT_EQ(TuStrTok(only, ";", &save), nullptr);
    EXPECT_EQ(save, only + 3);

    char other[] = "x";
    // A null delimiter list, a null save pointer, or no text together with an empty save is
    // answered with null.
    EXPECT_EQ(TuStrTok(other, nullptr, &save), nullptr);
    EXPECT_EQ(TuStrTok(other, ",", nullptr), nullptr);
    char* none = nullptr;
    EXPECT_EQ(TuStrTok(nullptr, ",", &none), nullptr);

    wchar_t wtext[] = L" a b";
    wchar_t* wsave = nullptr;
    EXPECT_STREQ(TuWcsTok(wtext, L" ", &wsave), L"a");
    EXPECT_EQ(wsave, wtext + 3);
    EXPECT_STREQ(TuWcsTok(nullptr, L" ", &wsave), L"b");
    EXPECT_EQ(wsave, wtext + 4);
    EXPECT_EQ(TuWcsTok(nullptr, L" ", &wsave), nullptr);
}

struct SplitCase
{
    // A null delimiter list selects the default set, in which the rows below use ';', ',' and the
    // space.
    const char* text;
    const char* delimiters;
    int max;
    std::vector<std::string> fields;
};

// Blanks before a field are skipped, but a blank after a closing quote ends that field. In the
// first row the ',' behind that blank then ends an empty third field, and 'd' is left over because
// max is 3. Quotes hide delimiters and are removed; an unclosed one runs to the end. A trailing
// delimiter adds an empty field.
const SplitCase kSplitCases[] = {
    {"a;\"b;c\" , d", nullptr, 3, {"a", "b;c", ""}},
    {"a;b", nullptr, 0, {}},
    {"a;b", nullptr, -1, {}},
    {"", nullptr, 2, {""}},
    {"a;", nullptr, 3, {"a", ""}},
    {"  x  y", nullptr, 5, {"x", "y"}},
    {"\"abc", nullptr, 3, {"abc"}},
    {"a|b|c", "|", 2, {"a", "b"}},
    {"\"b\"", nullptr, 3, {"b"}},
    {"\"b\" ", nullptr, 3, {"b", ""}},
    {"\"b\";c", nullptr, 3, {"b", "c"}},
    {"a,b c;d", nullptr, 5, {"a", "b", "c", "d"}},
    {"a b", ";", 2, {"a b"}},
};

TEST(TuStringSplit, StoresFieldsUpToMax)
{
    for (const auto& c : kSplitCases) {
        SCOPED_TRACE(testing::Message() << c.text << " max " << c.max);
        // Splitting writes into the text, so each row gets its own writable copy, terminator
        // included.
        std::vector<char> text(c.text, c.text + std::strlen(c.text) + 1);
        char sentinel = 0;
        // The pointers start at a dummy address, which shows whether slots beyond the returned
        // count were touched.
        char* f[5] = {&sentinel, &sentinel, &sentinel, &sentinel, &sentinel};
        // Five slots are passed whatever max is, so max must not be above 5 in a row.
        int n = TuStrSplit(text.data(), c.delimiters, c.max, &f[0], &f[1], &f[2], &f[3], &f[4]);
        // This has to stop the test on a mismatch, because n indexes the expected fields below.
        ASSERT_EQ(n, static_cast<int>(c.fields.size()));
        for (int i = 0; i < 5; ++i) {
            if (i < n) {
                // Fields point into the copied text and own nothing, so they are valid only as
                // long as that buffer is.
                EXPECT_GE(f[i], text.data());
                EXPECT_LT(f[i], text.data() + text.size());
                EXPECT_EQ(std::string(f[i]), c.fields[i]) << "field " << i;
            } else {
                EXPECT_EQ(f[i], &sentinel) << "field " << i;
            }
        }
    }
}

} // namespace
