/*
 * Checks text conversion between narrow and 16-bit strings, ASCII case handling, and the date and
 * time calls. Most tests walk a table of cases and compare the return code, the count and the
 * buffer, with canary values showing where a call must not write. Conversion and local time depend
 * on process-wide settings, so LocaleScope and ZoneScope set these for one case and reset them
 * when it ends. The last test sends a few of the same calls through DispatchInForm in both
 * argument forms.
 */
#include "dispatch_forms.h"
#include "engine/host_dispatch.h"
#include "engine/runtime_text.h"
#include "module_fixtures.h"
#include "qal/qal_time.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Neither canary occurs in an expected output, so a changed cell always means a write.
constexpr uint16_t kCanary16 = 0xBEEF;
constexpr char kCanary8 = '#';

// Switches the character-type locale (and TZ) for one test, and back.
class LocaleScope
{
public:
    // A locale the system does not have fails the test under its own name, instead of letting the
    // rows run under the wrong one.
    explicit LocaleScope(const char* ctype) { EXPECT_NE(setlocale(LC_CTYPE, ctype), nullptr) << ctype; }
    // Goes back to "C", the locale a C program starts in, and not to whatever was set before.
    ~LocaleScope() { setlocale(LC_CTYPE, "C"); }
};

// Changes the time zone for one case. The C library takes up a new TZ value through tzset, so both
// ends call it. The end removes the variable and does not bring back an earlier value.
class ZoneScope
{
public:
    explicit ZoneScope(const char* zone)
    {
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope()
    {
        unsetenv("TZ");
        tzset();
    }
};

// One conversion to 16-bit units. A length of -1 means the whole text with its terminator, and an
// out size of 0 asks for the needed size. The output holds only the units that must be written, so
// everything after it has to stay untouched.
struct ToU16Case
{
    const char* name;
    const char* ctype;
    uint32_t codePage;
    std::string input; // without the terminator the call adds
    int32_t length;
    uint32_t outSize;
    uint32_t written;
    std::vector<uint16_t> output;
};

TEST(RuntimeText, NarrowToU16)
{
    // "abc" with its terminator needs 4 units, so size 4 fits and size 3 writes nothing at all.
    // The size queries count the whole text: "abcde" gives 6 despite the length of 2, and code
    // page 1252 is accepted although a real conversion with it ends the process. The four-byte
    // character becomes two surrogates, hence 3 with the terminator. Code page 0 follows the
    // current locale. The literal after \xFF is split because b would otherwise be read as another
    // hex digit.
    const ToU16Case cases[] = {
        {"whole text", "C", 65001, "abc", -1, 10, 4, {'a', 'b', 'c', 0}},
        {"length without terminator", "C", 65001, "abc", 2, 10, 2, {'a', 'b'}},
        {"exact fit", "C", 65001, "abc", -1, 4, 4, {'a', 'b', 'c', 0}},
        {"length past the out size", "C", 65001, "abc", -1, 3, 0, {}},
        {"size query", "C", 65001, "abc", -1, 0, 4, {}},
        {"size query ignores the length", "C", 65001, "abc", 1, 0, 4, {}},
        {"size query ignores the code page", "C", 1252, "abcde", 2, 0, 6, {}},
        {"negative length", "C", 65001, "abc", -5, 10, 0, {}},
        {"UTF-8 two bytes", "C", 65001, "\xC3\xA4", -1, 10, 2, {0xE4, 0}},
        {"UTF-8 four bytes", "C", 65001, "\xF0\x9F\x98\x80", -1, 10, 3, {0xD83D, 0xDE00, 0}},
        {"invalid UTF-8 skipped", "C", 65001, "a\xFF" "b", -1, 10, 3, {'a', 'b', 0}},
        {"CP437 high bytes", "C", 437, "\x80\x81\xE1", -1, 10, 4, {0x00C7, 0x00FC, 0x00DF, 0}},
        {"code page 1 is CP437", "C", 1, "\x9C", -1, 10, 2, {0x00A3, 0}},
        {"locale C keeps ASCII", "C", 0, "ab\xC3\xA4", -1, 10, 3, {'a', 'b', 0}},
        {"locale C.UTF-8", "C.UTF-8", 0, "ab\xC3\xA4", -1, 10, 4, {'a', 'b', 0xE4, 0}},
    };
    for (const ToU16Case& c : cases) {
        LocaleScope locale(c.ctype);
        // Longer than the largest size passed, 10, so writes past the stated size are caught too.
        std::vector<uint16_t> out(12, kCanary16);
        uint32_t written = 0xFFFF;
        EXPECT_EQ(RuntimeTextToU16(c.input.c_str(), c.length, out.data(), c.outSize, c.codePage, &written), 0u)
            << c.name;
        EXPECT_EQ(written, c.written) << c.name;
        for (size_t i = 0; i < c.output.size(); ++i)
            EXPECT_EQ(out[i], c.output[i]) << c.name << " unit " << i;
        // Covers unused space within the stated size as well as the space after it.
        for (size_t i = c.output.size(); i < out.size(); ++i)
            EXPECT_EQ(out[i], kCanary16) << c.name << " unit " << i;
    }
    // Starts at 7 to show that a null buffer sets the count to 0. Null text and a null count
    // pointer are accepted with code 0 too.
    uint32_t written = 7;
    uint16_t out[4];
    EXPECT_EQ(RuntimeTextToU16("abc", -1, nullptr, 4, 65001, &written), 0u);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(RuntimeTextToU16(nullptr, -1, out, 4, 65001, &written), 0u);
    EXPECT_EQ(RuntimeTextToU16("abc", -1, out, 4, 65001, nullptr), 0u);
}

// The opposite direction. Here the output spells out its terminator where one is expected, so its
// size equals the count, except for size queries, which write nothing.
struct ToTextCase
{
    const char* name;
    const char* ctype;
    uint32_t codePage;
    std::u16string input;
    int32_t length;
    uint32_t outSize;
    uint32_t written;
    std::string output;
};

TEST(RuntimeText, U16ToNarrow)
{
    // Strings built with an explicit size include the terminator: 4 bytes for "abc". Two
    // characters of two bytes each into 3 bytes leave one whole character, with no half character
    // and no terminator. The size query ignores the length and the code page and gives an upper
    // bound: units times the locale's largest character size, plus 32. For five units that is 5 +
    // 32 = 37 under C and 5 * 6 + 32 = 62 under C.UTF-8.
    const ToTextCase cases[] = {
        {"whole text", "C", 65001, u"abc", -1, 10, 4, std::string("abc", 4)},
        {"UTF-8 expands", "C", 65001, u"\u00e4", -1, 10, 3, std::string("\xC3\xA4", 3)},
        {"cut at the out size", "C", 65001, u"\u00e4\u00e4", -1, 3, 2, "\xC3\xA4"},
        {"length past the out size", "C", 65001, u"abcd", -1, 4, 0, ""},
        {"length without terminator", "C", 65001, u"abcd", 2, 10, 2, "ab"},
        {"negative length", "C", 65001, u"abc", -2, 10, 0, ""},
        {"lone surrogate skipped", "C", 65001, u"\xD800" "a", -1, 10, 2, std::string("a", 2)},
        {"CP437", "C", 437, u"\u00c7\u00df", -1, 10, 3, std::string("\x80\xE1", 3)},
        {"CP437 unmappable skipped", "C", 1, u"a\u20acb", -1, 10, 3, std::string("ab", 3)},
        {"size query under C", "C", 65001, u"abcde", -1, 0, 5 + 32, ""},
        {"size query under C.UTF-8", "C.UTF-8", 1252, u"abcde", 3, 0, 5 * 6 + 32, ""},
        {"locale C.UTF-8", "C.UTF-8", 0, u"\u00e4", -1, 10, 3, std::string("\xC3\xA4", 3)},
    };
    for (const ToTextCase& c : cases) {
        LocaleScope locale(c.ctype);
        std::vector<char> out(16, kCanary8);
        uint32_t written = 0xFFFF;
        EXPECT_EQ(RuntimeU16ToText(reinterpret_cast<const uint16_t*>(c.input.c_str()), c.length, out.data(),
                                   c.outSize, c.codePage, &written),
                  0u)
            << c.name;
        EXPECT_EQ(written, c.written) << c.name;
        // Compared by size and not as a C string, so the terminator is part of the check.
        EXPECT_EQ(std::string(out.data(), c.output.size()), c.output) << c.name;
        for (size_t i = c.output.size(); i < out.size(); ++i)
            EXPECT_EQ(out[i], kCanary8) << c.name << " byte " << i;
    }
}

TEST(RuntimeTextDeathTest, UnknownCodePageEndsTheProcess)
{
    uint16_t wide[4];
    char narrow[4];
    const uint16_t text[] = {'a', 0};
    // The death assertions run their statement in a child process, so the test program itself
    // survives. Both directions must end the process for an unknown code page.
    EXPECT_DEATH(RuntimeTextToU16("a", -1, wide, 4, 1252, nullptr), "");
    EXPECT_DEATH(RuntimeU16ToText(text, -1, narrow, 4, 2, nullptr), "");
}

TEST(RuntimeText, CaseFolding)
{
    struct Case
    {
        int32_t in;
        uint32_t lower;
        uint32_t upper;
    };
    // The punctuation rows sit directly outside the letter ranges: @ and [ around A to Z, the
    // backquote and { around a to z. Codes above ASCII stay as they are, and -1 comes back with
    // all bits set.
    const Case cases[] = {
        {'Q', 'q', 'Q'}, {'q', 'q', 'Q'}, {'[', '[', '['}, {'@', '@', '@'}, {'`', '`', '`'},
        {'{', '{', '{'}, {0xC4, 0xC4, 0xC4}, {0xE4, 0xE4, 0xE4}, {-1, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        uint32_t lower = 0;
        uint32_t upper = 0;
        EXPECT_EQ(RuntimeCharToLower(c.in, &lower), 0u);
        EXPECT_EQ(RuntimeCharToUpper(c.in, &upper), 0u);
        EXPECT_EQ(lower, c.lower) << c.in;
        EXPECT_EQ(upper, c.upper) << c.in;
    }
    // A missing output has a return value of its own here.
    EXPECT_EQ(RuntimeCharToLower('A', nullptr), kRuntimeNoOutput);
    EXPECT_EQ(RuntimeCharToUpper('a', nullptr), kRuntimeNoOutput);
}

TEST(RuntimeText, CaseInsensitiveCompares)
{
    struct Case
    {
        const char* a;
        const char* b;
        uint32_t n;
        int sign;
    };
    // "abc" and "ABD" are equal over 2 characters and differ at the third, where c sorts before d.
    // "ab" against "AB" with a limit of 10 shows that the terminator ends the comparison early.
    const Case cases[] = {
        {"abc", "ABD", 2, 0}, {"abc", "ABD", 3, -1}, {"Zeta", "alpha", 4, 1}, {"ab", "AB", 10, 0}, {"", "a", 1, -1},
    };
    for (const Case& c : cases) {
        int32_t narrow = 99;
        EXPECT_EQ(RuntimeTextNCaseCompare(c.a, c.b, c.n, HostWord{}, &narrow), 0u);
        // Widening character by character is enough, because the case texts are plain ASCII. Both
        // versions then run on the same data.
        std::u16string a(c.a, c.a + strlen(c.a));
        std::u16string b(c.b, c.b + strlen(c.b));
        int32_t wide = 99;
        EXPECT_EQ(RuntimeU16NCaseCompare(reinterpret_cast<const uint16_t*>(a.c_str()),
                                         reinterpret_cast<const uint16_t*>(b.c_str()), c.n, &wide),
                  0u);
        // Reduces the result to -1, 0 or 1, so a version may return any size of difference.
        EXPECT_EQ((narrow > 0) - (narrow < 0), c.sign) << c.a << " " << c.b;
        EXPECT_EQ((wide > 0) - (wide < 0), c.sign) << c.a << " " << c.b;
    }
    EXPECT_EQ(RuntimeTextNCaseCompare("a", "b", 1, HostWord{}, nullptr), 0u);
    // With a null text the calls return 0 but write no result.
    int32_t untouched = 99;
    EXPECT_EQ(RuntimeTextNCaseCompare(nullptr, "b", 1, HostWord{}, &untouched), 0u);
    EXPECT_EQ(RuntimeU16NCaseCompare(nullptr, nullptr, 1, &untouched), 0u);
    EXPECT_EQ(untouched, 99);
}

// 1 March 2024, 09:05:07 UTC.
constexpr uint64_t kMarchFirst = 1709251200;
// Adds 32,707 seconds to midnight, giving 1709283907.
constexpr uint64_t kMorning = kMarchFirst + 9 * 3600 + 5 * 60 + 7;

TEST(RuntimeText, DateAndTimeTexts)
{
    struct Case
    {
        const char* zone;
        uint64_t seconds;
        uint32_t utc;
        std::string date;
        std::string time;
    };
    // Day and month are padded with a space, and clock fields with a zero. EST5 lies five hours
    // behind UTC, so midnight on 1 March is 19:00 on 29 February, a leap day, and 09:05:07 becomes
    // 04:05:07. With the utc flag set the zone has no effect.
    const Case cases[] = {
        {"UTC", kMarchFirst, 1, " 1. 3.2024", "00:00:00"},  {"UTC", kMorning, 0, " 1. 3.2024", "09:05:07"},
        {"EST5", kMarchFirst, 1, " 1. 3.2024", "00:00:00"}, {"EST5", kMarchFirst, 0, "29. 2.2024", "19:00:00"},
        {"EST5", kMorning, 0, " 1. 3.2024", "04:05:07"},
    };
    for (const Case& c : cases) {
        ZoneScope zone(c.zone);
        uint16_t out[32];
        ASSERT_EQ(RuntimeDateText(c.seconds, c.utc, out, 32), 0u);
        EXPECT_EQ(Narrow(out), c.date) << c.zone << " " << c.seconds;
        ASSERT_EQ(RuntimeTimeText(c.seconds, c.utc, out, 32), 0u);
        EXPECT_EQ(Narrow(out), c.time) << c.zone << " " << c.seconds;
    }
    uint16_t cut[8] = {kCanary16, kCanary16, kCanary16, kCanary16, kCanary16, kCanary16, kCanary16, kCanary16};
    // Size 4 leaves three characters and a terminator. The cut still counts as success, and the
    // unit after it must be untouched.
    ASSERT_EQ(RuntimeDateText(kMarchFirst, 1, cut, 4), 0u);
    EXPECT_EQ(Narrow(cut), " 1.");
    EXPECT_EQ(cut[4], kCanary16);
    ASSERT_EQ(RuntimeTimeText(kMarchFirst, 1, cut + 5, 0), 0u);
    EXPECT_EQ(cut[5], kCanary16);
    EXPECT_EQ(RuntimeTimeText(kMarchFirst, 1, nullptr, 4), 7010u);
    // So many seconds give a year that does not fit the integer field of the broken-down time.
    EXPECT_EQ(RuntimeDateText(uint64_t{1} << 62, 1, cut, 8), 5000u);
    EXPECT_EQ(RuntimeTimeText(uint64_t{1} << 62, 0, cut, 8), 5000u);
}

TEST(RuntimeText, SplitAndJoinTimes)
{
    for (const char* zone : {"UTC", "EST5"}) {
        ZoneScope scope(zone);
        bool est = strcmp(zone, "EST5") == 0;
        QalTm utc{};
        // The flag has the opposite sense to the one in the text calls: here 0 means UTC and 1
        // means local time.
        ASSERT_EQ(RuntimeTimeSplit(kMorning, 0, &utc), 0u);
        EXPECT_EQ(utc.hour, 9);
        EXPECT_EQ(utc.min, 5);
        EXPECT_EQ(utc.sec, 7);
        EXPECT_EQ(utc.mday, 1);
        // Months count from 0 and years from 1900, so 2 and 124 mean March 2024. Weekday 5 is
        // Friday, and day 60 follows the 31 days of January and 29 of February.
        EXPECT_EQ(utc.mon, 2);
        EXPECT_EQ(utc.year, 124);
        EXPECT_EQ(utc.wday, 5);
        EXPECT_EQ(utc.yday, 60);
        QalTm local{};
        ASSERT_EQ(RuntimeTimeSplit(kMorning, 1, &local), 0u);
        EXPECT_EQ(local.hour, est ? 4 : 9);
        int64_t joined = 0;
        ASSERT_EQ(RuntimeTimeJoin(&utc, 0, &joined), 0u);
        EXPECT_EQ(joined, static_cast<int64_t>(kMorning));
        ASSERT_EQ(RuntimeTimeJoin(&local, 1, &joined), 0u);
        EXPECT_EQ(joined, static_cast<int64_t>(kMorning));
        // The broken-down UTC fields read as local time are off by the zone.
        ASSERT_EQ(RuntimeTimeJoin(&utc, 1, &joined), 0u);
        // Reading 09:05:07 as EST5 means 14:05:07 UTC, which is 18,000 seconds later.
        EXPECT_EQ(joined, static_cast<int64_t>(kMorning) + (est ? 5 * 3600 : 0));
    }
    QalTm tm{};
    int64_t seconds = 0;
    EXPECT_EQ(RuntimeTimeSplit(kMorning, 0, nullptr), 7010u);
    EXPECT_EQ(RuntimeTimeSplit(uint64_t{1} << 62, 0, &tm), 5000u);
    EXPECT_EQ(RuntimeTimeJoin(nullptr, 0, &seconds), 7010u);
    EXPECT_EQ(RuntimeTimeJoin(&tm, 0, nullptr), 7010u);

    uint64_t now = 0;
    EXPECT_EQ(RuntimeTimeNow(nullptr), 7010u);
    // Sampled before the call, so the result cannot be smaller. Two seconds are allowed for a slow
    // run.
    uint64_t before = static_cast<uint64_t>(time(nullptr));
    ASSERT_EQ(RuntimeTimeNow(&now), 0u);
    EXPECT_GE(now, before);
    EXPECT_LE(now, before + 2);
}

TEST(RuntimeText, DispatchedRows)
{
    for (bool viaList : {false, true}) {
        uint16_t out[8] = {};
        uint32_t written = 0;
        EXPECT_EQ(DispatchInForm(viaList, 600, W("ab"), EngineWord(-1), W(out), EngineWord{8}, EngineWord{65001},
                                 W(&written)),
                  0u);
        // Two letters and the terminator.
        EXPECT_EQ(written, 3u);
        EXPECT_EQ(Narrow(out), "ab");
        // The 64-bit time travels as two 32-bit words, low half first. Eight units hold seven
        // characters of the date and a terminator, which cuts the year after its first digit.
        EXPECT_EQ(DispatchInForm(viaList, 2013, EngineWord{kMarchFirst & 0xFFFFFFFF}, EngineWord{kMarchFirst >> 32},
                                 EngineWord{1}, W(out), EngineWord{8}),
                  0u);
        EXPECT_EQ(Narrow(out), " 1. 3.2");
        uint32_t folded = 0;
        // The extra third word must not affect the result.
        EXPECT_EQ(DispatchInForm(viaList, 602, EngineWord{'Q'}, W(&folded), EngineWord{77}), 0u);
        EXPECT_EQ(folded, uint32_t{'q'});
    }
}

} // namespace
