/*
 * Checks the small path, string and formatting helpers, mostly at the edges: empty text, a count
 * of zero, a buffer one character too small. Results that the helpers allocate are released with
 * free by the test. The separator cases run through one table for all three character widths, so
 * the variants cannot drift apart.
 */
#include "qal/qal_error.h"
#include "qal/qal_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

TEST(QalUtil, PlatformRecord)
{
    EXPECT_STREQ(QalPlatformInfo.name, "Macintosh");
    EXPECT_STREQ(QalPlatformInfo.separator, "/");
}

struct SeparatorCase
{
    const char* path;
    uint32_t size;
    const char* expected;
};

// The size is the whole capacity in characters, terminator included. "/tmp" needs 4 + 1 + 1 = 6 to
// gain a separator, so at 5 it stays as it is. Empty text and text already ending in a separator
// are unchanged at any size listed.
const SeparatorCase kSeparatorCases[] = {
    {"", 10, ""},        {"/tmp/", 10, "/tmp/"}, {"/tmp", 5, "/tmp"}, {"/tmp", 6, "/tmp/"},
    {"/tmp", 0, "/tmp"}, {"a", 3, "a/"},         {"a", 2, "a"},       {"/", 10, "/"},
};

TEST(QalUtil, AddSeparatorInEveryTextForm)
{
    for (const SeparatorCase& c : kSeparatorCases) {
        SCOPED_TRACE(std::string(c.path) + " size " + std::to_string(c.size));
        char narrow[16] = {};
        wchar_t wide[16] = {};
        uint16_t u16[16] = {};
        for (size_t i = 0; c.path[i] != '\0'; ++i) {
            narrow[i] = c.path[i];
            wide[i] = static_cast<wchar_t>(c.path[i]);
            u16[i] = static_cast<uint16_t>(c.path[i]);
        }
        QalPathAddSeparator(narrow, c.size);
        QalPathAddSeparatorW(wide, c.size);
        QalPathAddSeparatorU16(u16, c.size);
        EXPECT_STREQ(narrow, c.expected);
        std::string fromWide, fromU16;
        for (size_t i = 0; wide[i] != 0; ++i)
            fromWide += static_cast<char>(wide[i]);
        for (size_t i = 0; u16[i] != 0; ++i)
            fromU16 += static_cast<char>(u16[i]);
        EXPECT_EQ(fromWide, c.expected);
        EXPECT_EQ(fromU16, c.expected);
    }
}

TEST(QalUtil, BaseName)
{
    EXPECT_STREQ(QalBaseName("/usr/lib"), "lib");
    EXPECT_STREQ(QalBaseName("lib"), "lib");
    EXPECT_STREQ(QalBaseName("/usr/"), "");
    const char* path = "a/b";
    // The result points into the argument; it is not a copy and must not be freed.
    EXPECT_EQ(QalBaseName(path), path + 2);
}

TEST(QalUtil, StrndupStopsAtNulOrCount)
{
    const char bytes[] = {'a', 'b', 'c', '\0', 'd', 'e'};
    char* copy = QalStrndup(bytes, sizeof bytes);
    EXPECT_STREQ(copy, "abc");
    free(copy);
    copy = QalStrndup("abcdef", 3);
    EXPECT_STREQ(copy, "abc");
    free(copy);
    // No NUL within the count: nothing beyond it is read.
    const char unterminated[] = {'x', 'y'};
    copy = QalStrndup(unterminated, 2);
    EXPECT_STREQ(copy, "xy");
    free(copy);
    copy = QalStrndup("abc", 0);
    EXPECT_STREQ(copy, "");
    free(copy);
}

TEST(QalUtil, StrCopyLen)
{
    char dst[8];
    std::memset(dst, 'z', sizeof dst);
    // A size of 0 leaves no room even for the terminator, so the call fails and writes nothing.
    EXPECT_EQ(QalStrCopyLen("abc", 0, dst, 0), -1);
    EXPECT_EQ(dst[0], 'z');
    // The return value counts the characters copied without the terminator, so a size of 4 yields
    // 3 and the text is cut.
    EXPECT_EQ(QalStrCopyLen("abcdef", 0, dst, 4), 3);
    EXPECT_STREQ(dst, "abc");
    EXPECT_EQ(QalStrCopyLen("abcdef", 0, dst, 8), 6);
    EXPECT_STREQ(dst, "abcdef");
    EXPECT_EQ(QalStrCopyLen("", 0, dst, 8), 0);
    EXPECT_STREQ(dst, "");
    EXPECT_EQ(QalStrCopyLen("abc", 0, dst, 1), 0);
    EXPECT_STREQ(dst, "");
}

TEST(QalUtil, VasprintfGrowsUntilTheTextFits)
{
    // Neighbouring lengths around 99 and 198 would expose an off-by-one in counting the terminator
    // when the buffer grows.
    for (size_t length : {0u, 1u, 98u, 99u, 100u, 197u, 198u, 199u, 5000u}) {
        SCOPED_TRACE(length);
        std::string text(length, 'q');
        char* out = nullptr;
        ASSERT_EQ(QalAsprintf(&out, "%s", text.c_str()), static_cast<int>(length));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out), text);
        free(out);
    }
}

TEST(QalUtil, VasprintfReusesItsArgumentsOnEveryAttempt)
{
    std::string big(700, 'b');
    char* out = nullptr;
    // The text is 710 characters long. A va_list cannot be read twice, so each new attempt needs a
    // fresh copy or the later arguments come out wrong.
    int n = QalAsprintf(&out, "%d-%s-%s-%c", 42, big.c_str(), "tail", 'z');
    std::string expected = "42-" + big + "-tail-z";
    ASSERT_EQ(n, static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(out), expected);
    free(out);
}

TEST(QalUtil, VasprintfFormattingErrorFails)
{
    // A wide character no character set can encode makes the conversion fail.
    const wchar_t bad[] = {static_cast<wchar_t>(0x7FFFFFFF), 0};
    // Pointing out at itself gives a recognisable value that is not null, so the test can tell
    // that a failed call leaves it untouched.
    char* out = reinterpret_cast<char*>(&out);
    char* const before = out;
    EXPECT_EQ(QalAsprintf(&out, "%ls", bad), -1);
    EXPECT_EQ(out, before);
    // The lower half of the last error holds the class and the upper half the code.
    EXPECT_EQ(QalGetLastError() & 0xFFFFFFFF, uint64_t{QAL_ERRCLASS_ERRNO});
    EXPECT_NE(QalGetLastError() >> 32, 0u);
}

TEST(QalUtil, GetPid)
{
    EXPECT_EQ(QalGetPid(), static_cast<int>(getpid()));
}

} // namespace
