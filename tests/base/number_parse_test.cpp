/*
 * Drives the text-to-integer functions through tables of inputs and expected results. The general
 * functions return 0, ERANGE or EINVAL and can report where parsing stopped; the Parse functions
 * return only success or failure. Outputs start with a marker value, so a test can tell a stored
 * result from an untouched one.
 */
#include "base/number_parse.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// Differs from each value the tests expect to be stored, so finding it afterwards proves that the
// call wrote nothing.
constexpr int64_t kSentinel64 = 0x5A5A5A5A5A5A5A5A;
constexpr int32_t kSentinel32 = 0x5A5A5A5A;

struct Case64
{
    const char* text;
    int base;
    uint32_t flags;
    int result;
    // Unsigned results are compared by their bits as a signed number: 2^64 - 1 appears as -1 and
    // 2^63 as INT64_MIN.
    int64_t value;
    ptrdiff_t end; // offset of *end in text
};

// Out-of-range text is clamped to the nearest limit with ERANGE. Text without digits gives 0 with
// no error, and the end goes back to the very start, even before skipped spaces. Base 0 picks the
// base from the prefix: "019" is octal because of its leading 0, so it stops at the 9 with value 1
// and end 2. A base such as 37, 1 or -1 gives EINVAL and leaves the output alone.
const Case64 kCases64[] = {
    {"123", 10, 0, 0, 123, 3},
    {"  -42xyz", 10, 0, 0, -42, 5},
    {"+7", 10, 0, 0, 7, 2},
    {"\t\n 9", 10, 0, 0, 9, 4},
    {" -9223372036854775808", 10, 0, 0, INT64_MIN, 21},
    {"9223372036854775807", 10, 0, 0, INT64_MAX, 19},
    {"9223372036854775808", 10, 0, ERANGE, INT64_MAX, 19},
    {"-9223372036854775809", 10, 0, ERANGE, INT64_MIN, 20},
    {"9223372036854775808", 10, kTuStrToIntUnsigned, 0, INT64_MIN, 19}, // 2^63 as unsigned
    {"18446744073709551615", 10, kTuStrToIntUnsigned, 0, -1, 20},
    {"18446744073709551616", 10, kTuStrToIntUnsigned, ERANGE, -1, 20},
    {"-18446744073709551616", 10, kTuStrToIntUnsigned, ERANGE, -1, 21},
    {"-1", 10, kTuStrToIntUnsigned, 0, -1, 2},
    {"99999999999999999999999", 10, 0, ERANGE, INT64_MAX, 23}, // *end behind all digits
    {"0x1A", 0, 0, 0, 26, 4},
    {"0X1a", 0, 0, 0, 26, 4},
    {"017", 0, 0, 0, 15, 3},
    {"019", 0, 0, 0, 1, 2},
    {"19", 0, 0, 0, 19, 2},
    {"0", 0, 0, 0, 0, 1},
    {"0x1f", 16, 0, 0, 31, 4},
    {"ff", 16, 0, 0, 255, 2},
    {"zz", 36, 0, 0, 35 * 36 + 35, 2},
    {"1012", 2, 0, 0, 5, 3},
    {"0x", 0, 0, 0, 0, 0}, // a prefix without hex digits is no number
    {"0xg", 16, 0, 0, 0, 0},
    {"", 10, 0, 0, 0, 0},
    {"abc", 10, 0, 0, 0, 0},
    {"  -", 10, 0, 0, 0, 0},
    {"12", 37, 0, EINVAL, kSentinel64, 0},
    {"12", 1, 0, EINVAL, kSentinel64, 0},
    {"12", -1, 0, EINVAL, kSentinel64, 0},
};

TEST(NumberParse, Int64Table)
{
    for (const auto& c : kCases64) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" base " << c.base << " flags " << c.flags);
        int64_t out = kSentinel64;
        const char* end = nullptr;
        EXPECT_EQ(TuStrToInt64(c.text, &end, c.base, c.flags, &out), c.result);
        EXPECT_EQ(out, c.value);
        EXPECT_EQ(end - c.text, c.end);

        // Passing no end pointer must change neither the status nor the value.
        int64_t noEnd = kSentinel64;
        EXPECT_EQ(TuStrToInt64(c.text, nullptr, c.base, c.flags, &noEnd), c.result);
        EXPECT_EQ(noEnd, c.value);
    }
}

struct Case32
{
    const char* text;
    uint32_t flags;
    int result;
    int32_t value;
    ptrdiff_t end;
};

// "4294967296" is 2^32, whose low 32 bits are all zero; expecting INT32_MAX shows that the value
// is clamped, not cut down to 32 bits.
const Case32 kCases32[] = {
    {"2147483647", 0, 0, INT32_MAX, 10},
    {"2147483648", 0, ERANGE, INT32_MAX, 10},
    {"-2147483648", 0, 0, INT32_MIN, 11},
    {"-2147483649", 0, ERANGE, INT32_MIN, 11},
    {"4294967295", kTuStrToIntUnsigned, 0, -1, 10},
    {"4294967296", kTuStrToIntUnsigned, ERANGE, -1, 10},
    {"4294967296", 0, ERANGE, INT32_MAX, 10},
    {"-12", 0, 0, -12, 3},
    {"x", 0, 0, 0, 0},
};

TEST(NumberParse, Int32Table)
{
    for (const auto& c : kCases32) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" flags " << c.flags);
        int32_t out = kSentinel32;
        const char* end = nullptr;
        EXPECT_EQ(TuStrToInt32(c.text, &end, 10, c.flags, &out), c.result);
        EXPECT_EQ(out, c.value);
        EXPECT_EQ(end - c.text, c.end);
        // The Dec form has no flags parameter, so only rows with flags 0 apply to it.
        if (c.flags == 0) {
            int32_t dec = kSentinel32;
            EXPECT_EQ(TuStrToInt32Dec(c.text, &dec), c.result);
            EXPECT_EQ(dec, c.value);
        }
    }
}

TEST(NumberParse, OverflowStopsTheScanOnlyWithoutAnEndPointer)
{
    // With an end pointer the digits behind the overflow are still consumed.
    const char* text = "123456789012345678901234567890";
    const char* end = nullptr;
    int64_t out = 0;
    EXPECT_EQ(TuStrToInt64(text, &end, 10, 0, &out), ERANGE);
    EXPECT_EQ(end, text + std::strlen(text));
    EXPECT_EQ(TuStrToInt64Dec(text, &out), ERANGE);
    EXPECT_EQ(out, INT64_MAX);
}

TEST(NumberParse, NullArgumentsAreRejected)
{
    int64_t out = kSentinel64;
    // Starts out non-null, so the check for nullptr below proves that the call stored it. With
    // null text the end becomes null; with a null output it is set to the start of the text.
    const char* end = "unchanged";
    EXPECT_EQ(TuStrToInt64(nullptr, &end, 10, 0, &out), EINVAL);
    EXPECT_EQ(end, nullptr);
    EXPECT_EQ(out, kSentinel64);
    const char* text = "12";
    EXPECT_EQ(TuStrToInt64(text, &end, 10, 0, nullptr), EINVAL);
    EXPECT_EQ(end, text);
    int32_t out32 = kSentinel32;
    EXPECT_EQ(TuStrToInt32(nullptr, nullptr, 10, 0, &out32), EINVAL);
    EXPECT_EQ(out32, kSentinel32);
    EXPECT_EQ(TuStrToInt32(text, nullptr, 10, 0, nullptr), EINVAL);
    EXPECT_EQ(TuStrToInt64Dec(nullptr, &out), EINVAL);
}

TEST(NumberParse, ParseInt64)
{
    struct Case
    {
        const char* text;
        bool ok;
        int64_t value;
    };
    // Here text without digits counts as success with 0, and trailing characters are ignored.
    // "0x10" gives 0 because decimal parsing stops at the x. Only overflow and a null text fail,
    // and both leave the output as it was.
    const Case cases[] = {
        {"42", true, 42},    {"-42", true, -42},
        {"", true, 0},       {"letters", true, 0},
        {"12abc", true, 12}, {"9223372036854775808", false, kSentinel64},
        {"0x10", true, 0},   {nullptr, false, kSentinel64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "NULL" : c.text);
        int64_t out = kSentinel64;
        EXPECT_EQ(TuParseInt64(c.text, &out), c.ok);
        EXPECT_EQ(out, c.value);
    }
}

TEST(NumberParse, ParseByte)
{
    struct Case
    {
        const char* text;
        bool ok;
        uint8_t value;
    };
    // Values outside 0 to 255 are refused, not wrapped: "-1" does not become 255. On failure the
    // 0xA5 set before the call stays.
    const Case cases[] = {
        {"255", true, 255}, {"0", true, 0}, {"256", false, 0xA5},   {"-1", false, 0xA5},
        {"17x", true, 17},  {"", true, 0},  {nullptr, false, 0xA5}, {"99999999999", false, 0xA5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "NULL" : c.text);
        uint8_t out = 0xA5;
        EXPECT_EQ(TuParseByte(c.text, &out), c.ok);
        EXPECT_EQ(out, c.value);
    }
}

} // namespace
