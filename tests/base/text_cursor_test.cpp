/*
 * Checks text building through a cursor and a remaining size, along with a write loop and a few
 * small helpers. Each cursor call writes at the current position, then moves the pointer forward
 * and shrinks the size by the characters written, not counting the NUL, so calls can follow one
 * another on the same pair. Text that does not fit is cut for printf and dropped for strftime.
 */
#include "base/small_io.h"
#include "base/text_cursor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// One call with its starting room, return value, and the cursor and buffer state expected
// afterwards.
struct PrintfCase
{
    size_t left;
    const char* text;
    int result;
    size_t advance;
    size_t leftAfter;
    const char* content;
};

TEST(TextCursor, PrintfFitsCutsAndStops)
{
    const PrintfCase cases[] = {
        {0, "abc", 0, 0, 0, "#"},                   // nothing happens at all
        {1, "abc", 0, 0, 1, ""},                    // only a NUL
        {10, "abc", 3, 3, 7, "abc"},                // fits
        {4, "abc", 3, 3, 1, "abc"},                 // fits exactly with the NUL
        {10, "abcdefghijkl", 9, 9, 1, "abcdefghi"}, // cut to left - 1
        {3, "", 0, 0, 3, ""},
    };
    for (const auto& c : cases) {
        char buf[32];
        // The '#' fill shows whether anything was written: with no room, the first byte must still
        // be '#', not a NUL.
        std::memset(buf, '#', sizeof buf);
        buf[31] = '\0';
        char* cur = buf;
        size_t left = c.left;
        int n = CursorPrintf(&cur, &left, "%s", c.text);
        EXPECT_EQ(n, c.result) << c.text << " " << c.left;
        EXPECT_EQ(static_cast<size_t>(cur - buf), c.advance);
        EXPECT_EQ(left, c.leftAfter);
        EXPECT_EQ(std::string(buf, std::strlen(c.content)), c.content);
        if (c.left > 0) {
            EXPECT_EQ(buf[std::strlen(c.content)], '\0');
        }
    }
}

TEST(TextCursor, FullCursorOnlyRewritesTheNul)
{
    char buf[10];
    char* cur = buf;
    size_t left = sizeof buf;
    // The full text has 12 characters. A 10-byte buffer holds 9 plus the NUL, so the result is 9,
    // the number stored and not the number wanted.
    EXPECT_EQ(CursorPrintf(&cur, &left, "%d-%s", 123456, "abcde"), 9);
    EXPECT_EQ(left, 1u);
    EXPECT_EQ(CursorPrintf(&cur, &left, "more"), 0);
    EXPECT_EQ(cur, buf + 9);
    EXPECT_STREQ(buf, "123456-ab");
}

TEST(TextCursor, AppendsSuccessiveTexts)
{
    char buf[32];
    char* cur = buf;
    size_t left = sizeof buf;
    CursorPrintf(&cur, &left, "error");
    CursorPrintf(&cur, &left, ":%s", "warning");
    EXPECT_STREQ(buf, "error:warning");
    EXPECT_EQ(left, sizeof buf - 13);
}

TEST(TextCursor, StrftimeThatDoesNotFitLeavesEmptyText)
{
    // Fixes the time zone, so that the expected date doesn't depend on the machine's local time.
    setenv("TZ", "UTC", 1);
    tzset();
    char buf[8] = "xxxxxxx";
    char* cur = buf;
    size_t left = sizeof buf;
    // The text needs 19 characters and a NUL but only 8 bytes are available, so the cursor stays
    // put.
    EXPECT_EQ(CursorStrftime(&cur, &left, "%Y-%m-%d %H:%M:%S", 0), 0);
    EXPECT_EQ(cur, buf);
    EXPECT_EQ(left, sizeof buf);
    EXPECT_STREQ(buf, "");

    char big[32];
    cur = big;
    left = sizeof big;
    EXPECT_EQ(CursorStrftime(&cur, &left, "%Y-%m-%d", 86400), 10);
    EXPECT_STREQ(big, "1970-01-02");
    EXPECT_EQ(left, sizeof big - 10);
}

TEST(WriteAll, ZeroBytesMakesNoCall)
{
    errno = 0;
    // Descriptor -1 would make a real write fail with EBADF, so an untouched errno shows that none
    // was attempted.
    EXPECT_EQ(write_all(-1, reinterpret_cast<const uint8_t*>("x"), 0), 0);
    EXPECT_EQ(errno, 0);
}

TEST(WriteAll, WritesEverythingOrReportsTheFailingWrite)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const uint8_t data[] = "hello";
    EXPECT_EQ(write_all(fds[1], data, 5), 5);
    char got[6] = {};
    ASSERT_EQ(read(fds[0], got, 5), 5);
    EXPECT_STREQ(got, "hello");
    close(fds[0]);
    // With the read end closed, a write raises SIGPIPE, which would kill the test by default.
    // Ignoring it lets the write return EPIPE instead.
    signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(write_all(fds[1], data, 5), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);
}

TEST(SmallIo, NoThrowAllocationAndConstants)
{
    void* p = NewNoThrow(64);
    ASSERT_NE(p, nullptr);
    DeleteNoThrow(p);
    EXPECT_EQ(QalPlatformCode(), 260u);
    EXPECT_EQ(QalPlatformNumber(), 5u);
}

} // namespace
