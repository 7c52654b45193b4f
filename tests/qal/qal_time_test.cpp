/*
 * Checks the time functions in four groups: conversions between clocks and epochs, millisecond
 * arithmetic, broken-down and formatted times, and sleeping. Where a result depends on the current
 * time, the test reads the system clock before and after the call and expects the result to lie
 * between the two readings, so no fixed value or tolerance for slow machines is needed. Failures
 * are checked through both the return value and the last error, which several tests clear first so
 * that an older error cannot pass for a new one.
 */
#include "qal/qal_error.h"
#include "qal/qal_time.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/time.h>

namespace {

constexpr uint64_t kLeapDay2000 = 951782400; // 2000-02-29 00:00:00 UTC

TEST(QalTime, FileTimeConversions)
{
    // File times count 100 ns units from 1601, so the Unix epoch lies 11644473600 seconds *
    // 10000000 units after their zero.
    EXPECT_EQ(QalUnixToFileTime(0), 116444736000000000ull);
    EXPECT_EQ(QalFileTimeToUnix(116444736000000000ull), 0u);
    EXPECT_EQ(QalUnixToFileTime(946684800), 125911584000000000ull);
    // 9999999 units is one short of a full second, so the conversion back must drop the fraction
    // and not round up.
    EXPECT_EQ(QalFileTimeToUnix(125911584000000000ull + 9999999), 946684800u);
    // Before 1970 the count of seconds wraps, as an unsigned difference does.
    EXPECT_EQ(QalFileTimeToUnix(0), static_cast<uint64_t>(-11644473600ll));
}

TEST(QalTime, WallClocksAgreeWithTheSystem)
{
    timeval before;
    gettimeofday(&before, nullptr);
    uint64_t us = QalTimeUs();
    uint64_t ms = QalTimeMs();
    uint64_t ft = QalFileTimeNow();
    int64_t secs = QalTime();
    timeval after;
    gettimeofday(&after, nullptr);
    uint64_t lo = static_cast<uint64_t>(before.tv_sec) * 1000000 + before.tv_usec;
    uint64_t hi = static_cast<uint64_t>(after.tv_sec) * 1000000 + after.tv_usec;
    EXPECT_GE(us, lo);
    EXPECT_LE(us, hi);
    EXPECT_GE(ms, lo / 1000);
    EXPECT_LE(ms, hi / 1000);
    // lo and hi are microseconds, hence the factor 10 to reach 100 ns units.
    EXPECT_GE(ft, QalUnixToFileTime(0) + lo * 10);
    EXPECT_LE(ft, QalUnixToFileTime(0) + hi * 10);
    // time() reads a coarse clock that may trail gettimeofday by a tick.
    EXPECT_GE(secs, before.tv_sec - 1);
    EXPECT_LE(secs, after.tv_sec);
}

TEST(QalTime, DifferencesAndElapsedTime)
{
    // An end before the start gives 0, not a huge wrapped difference.
    EXPECT_EQ(QalTimeDiff(5, 3), 0u);
    EXPECT_EQ(QalTimeDiff(3, 5), 2u);
    EXPECT_EQ(QalTimeDiff(7, 7), 0u);
    // A start a little before now, taken modulo 2^32 as callers take it.
    uint32_t start = static_cast<uint32_t>(QalTimeMs()) - 5000;
    uint32_t elapsed = QalElapsedMs(start);
    EXPECT_GE(elapsed, 5000u);
    // A subtraction the wrong way round would wrap to about 2^32 - 5000 and pass the check above;
    // this upper bound catches it.
    EXPECT_LT(elapsed, 0x80000000u);
}

TEST(QalTime, DeadlineArithmetic)
{
    struct Case
    {
        timespec base;
        int32_t ms;
        timespec expected;
    };
    // 12.9 s plus 1500 ms leaves 1400000000 ns, which carries one second and gives 14.4 s. The
    // case ending in {6, 0} reaches exactly 1000000000 ns, which must carry too.
    const Case cases[] = {
        {{12, 900000000}, 1500, {14, 400000000}},
        {{12, 900000000}, 0, {12, 900000000}},
        {{0, 999999999}, 1, {1, 999999}},
        {{5, 0}, 999, {5, 999000000}},
        {{5, 1000000}, 999, {6, 0}},
        {{100, 0}, 86400000, {86500, 0}},
    };
    for (const Case& c : cases) {
        timespec got = QalDeadlineAdd(c.base, c.ms);
        EXPECT_EQ(got.tv_sec, c.expected.tv_sec) << c.ms;
        EXPECT_EQ(got.tv_nsec, c.expected.tv_nsec) << c.ms;
    }
}

TEST(QalTime, DeadlinesLieOnTheMonotonicClock)
{
    timespec before;
    clock_gettime(CLOCK_MONOTONIC, &before);
    timespec deadline;
    QalDeadlineAfterMs(&deadline, 1500);
    timespec after;
    clock_gettime(CLOCK_MONOTONIC, &after);
    auto ns = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    EXPECT_GE(ns(deadline), ns(before) + 1500000000);
    EXPECT_LE(ns(deadline), ns(after) + 1500000000);
    EXPECT_LT(deadline.tv_nsec, 1000000000);
}

TEST(QalTime, BrokenDownTimes)
{
    QalTm tm{};
    ASSERT_EQ(QalGmTime(0, &tm), 0);
    EXPECT_EQ(tm.year, 70);
    EXPECT_EQ(tm.mon, 0);
    EXPECT_EQ(tm.mday, 1);
    EXPECT_EQ(tm.wday, 4);
    EXPECT_EQ(tm.yday, 0);

    // 3723 seconds is 1 h 2 min 3 s. February is month 1, and its 29th is day 31 + 28 = 59 of the
    // year, counted from 0.
    ASSERT_EQ(QalGmTime(kLeapDay2000 + 3723, &tm), 0);
    EXPECT_EQ(tm.year, 100);
    EXPECT_EQ(tm.mon, 1);
    EXPECT_EQ(tm.mday, 29);
    EXPECT_EQ(tm.yday, 59);
    EXPECT_EQ(tm.hour, 1);
    EXPECT_EQ(tm.min, 2);
    EXPECT_EQ(tm.sec, 3);
    int64_t back = 0;
    ASSERT_EQ(QalTimeGm(&tm, &back), 0);
    EXPECT_EQ(back, static_cast<int64_t>(kLeapDay2000 + 3723));
    EXPECT_EQ(QalTimeGm(&tm, nullptr), 0);

    // The machine's time zone is unknown here, so only the round trip through local time is
    // checked, not the fields.
    ASSERT_EQ(QalLocalTime(kLeapDay2000, &tm), 0);
    ASSERT_EQ(QalMkTime(&tm, &back), 0);
    EXPECT_EQ(back, static_cast<int64_t>(kLeapDay2000));
}

TEST(QalTime, OutOfRangeTimesFail)
{
    QalTm tm{};
    QalSetLastError(0, 0);
    EXPECT_EQ(QalGmTime(0x7FFFFFFFFFFFFFFFull, &tm), -1);
    EXPECT_EQ(QalGetLastError(), (uint64_t{EOVERFLOW} << 32));
    EXPECT_EQ(QalLocalTime(0x7FFFFFFFFFFFFFFFull, &tm), -1);

    // One second before the epoch converts to -1, which reads as failure.
    QalTm before{59, 59, 23, 31, 11, 69, 0, 0, 0};
    int64_t out = 42;
    EXPECT_EQ(QalTimeGm(&before, &out), -1);
    // The caller's value is left alone when the conversion reports failure.
    EXPECT_EQ(out, 42);
}

TEST(QalTime, FormattedTimes)
{
    char text[64];
    ASSERT_EQ(QalStrftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", kLeapDay2000 + 61, 1), 0);
    EXPECT_STREQ(text, "2000-02-29 00:01:01");

    wchar_t wide[64];
    ASSERT_EQ(QalWcsftime(wide, 64, L"%d.%m.%Y", kLeapDay2000, 1), 0);
    EXPECT_STREQ(wide, L"29.02.2000");

    // The expected hour comes from QalLocalTime, since the last argument 0 asks for local time and
    // 1 for UTC.
    QalTm tm{};
    ASSERT_EQ(QalLocalTime(kLeapDay2000, &tm), 0);
    ASSERT_EQ(QalStrftime(text, sizeof text, "%H", kLeapDay2000, 0), 0);
    EXPECT_EQ(std::atoi(text), tm.hour);
}

TEST(QalTime, FormattingThatDoesNotFitFails)
{
    char text[4];
    QalSetLastError(0, 0);
    EXPECT_EQ(QalStrftime(text, sizeof text, "%Y-%m-%d", kLeapDay2000, 1), -1);
    EXPECT_EQ(QalGetLastError(), (uint64_t{ERANGE} << 32));
    wchar_t wide[4];
    QalSetLastError(0, 0);
    EXPECT_EQ(QalWcsftime(wide, 4, L"%Y-%m-%d", kLeapDay2000, 1), -1);
    EXPECT_EQ(QalGetLastError(), (uint64_t{ERANGE} << 32));
    // The buffer is too small here as well, so EOVERFLOW instead of ERANGE shows that the time is
    // converted before any text is written.
    EXPECT_EQ(QalStrftime(text, sizeof text, "%Y", 0x7FFFFFFFFFFFFFFFull, 1), -1);
    EXPECT_EQ(QalGetLastError(), (uint64_t{EOVERFLOW} << 32));
}

volatile sig_atomic_t g_alarms = 0;

void CountAlarm(int)
{
    g_alarms = g_alarms + 1;
}

TEST(QalTime, SleepsSurviveSignalsAndOddLengths)
{
    QalSleepMs(0);
    QalSleepMs(-5);
    QalSleepMs(2);

    g_alarms = 0;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = CountAlarm;
    struct sigaction old;
    ASSERT_EQ(sigaction(SIGALRM, &action, &old), 0);
    // The interval stays zero, so the timer fires once, about 2 ms into the 30 ms sleep.
    itimerval timer{};
    timer.it_value.tv_usec = 2000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
    // The alarm interrupts the select, which must not be taken for a failure.
    QalSleepMs(30);
    EXPECT_EQ(g_alarms, 1);
    // Later tests in the same process get the previous handler back.
    sigaction(SIGALRM, &old, nullptr);
}

} // namespace
