/*
 * Reads two clocks for different purposes: the wall clock for timestamps and FILETIME values, the
 * monotonic clock for deadlines and sleeps, which therefore do not shift when the system time is
 * set. Calendar functions go through the system's tm and copy to or from QalTm, so callers see
 * only the latter. QalDeadlineAdd does the arithmetic for both QalDeadlineAfterMs and QalSleepMs.
 */
#include "qal/qal_time.h"

#include "base/abort.h"
#include "qal/qal_error.h"
#include "qal/qal_internal.h"

#include <cerrno>
#include <cwchar>
#include <sys/select.h>
#include <sys/time.h>

namespace {

const char kSource[] = "Shared/Library/QalOsApi/unix/qal_unix";
constexpr int64_t kNsPerSecond = 1000000000;

// The caller passes the line to report, so an abort tells which use of the clock failed.
timeval WallClock(int abortLine)
{
    timeval now;
    if (gettimeofday(&now, nullptr) != 0)
        AbortCheck(kSource, abortLine);
    return now;
}

timespec Monotonic(int abortLine)
{
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        AbortCheck(kSource, abortLine);
    return now;
}

void ToTm(const tm& from, QalTm* to)
{
    *to = {from.tm_sec,  from.tm_min,  from.tm_hour, from.tm_mday, from.tm_mon,
           from.tm_year, from.tm_wday, from.tm_yday, from.tm_isdst};
}

tm FromTm(const QalTm& from)
{
    // Zeroed first, because the system's tm can have fields without a counterpart in QalTm.
    tm to{};
    to.tm_sec = from.sec;
    to.tm_min = from.min;
    to.tm_hour = from.hour;
    to.tm_mday = from.mday;
    to.tm_mon = from.mon;
    to.tm_year = from.year;
    to.tm_wday = from.wday;
    to.tm_yday = from.yday;
    to.tm_isdst = from.isdst;
    return to;
}

bool BreakDown(uint64_t seconds, int utc, tm* out)
{
    time_t t = static_cast<time_t>(seconds);
    return (utc != 0 ? gmtime_r(&t, out) : localtime_r(&t, out)) != nullptr;
}

// strftime reports a text that does not fit by writing nothing, without errno.
void SetFormatError()
{
    // Works only if the caller cleared errno beforehand; a stale value would be reported in place
    // of ERANGE.
    QalSetErrnoError(errno != 0 ? errno : ERANGE);
}

int BreakDownInto(uint64_t seconds, int utc, QalTm* out)
{
    tm broken;
    if (!BreakDown(seconds, utc, &broken))
        return QalFailErrno();
    ToTm(broken, out);
    return 0;
}

// Seconds of the broken-down time by `convert` (mktime or timegm).
int Compose(const QalTm& from, time_t (*convert)(tm*), int64_t* out)
{
    // mktime and timegm normalise the structure they are given, so they work on a copy and the
    // caller's fields stay as they were.
    tm copy = FromTm(from);
    time_t t = convert(&copy);
    if (t == static_cast<time_t>(-1))
        return -1;
    // A null out is allowed and leaves just the check that the time can be composed.
    if (out != nullptr)
        *out = static_cast<int64_t>(t);
    return 0;
}

} // namespace

uint64_t QalTimeUs(void)
{
    timeval now = WallClock(179);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_usec);
}

uint64_t QalTimeMs(void)
{
    return QalTimeUs() / 1000u;
}

uint32_t QalElapsedMs(uint32_t start)
{
    // Unsigned subtraction survives a wrap of the 32-bit counter: start 0xFFFFFFF0 and now 0x10
    // give 32 ms. Spans beyond about 49.7 days come out too short.
    return static_cast<uint32_t>(QalTimeMs()) - start;
}

uint64_t QalTimeDiff(uint64_t a, uint64_t b)
{
    return b < a ? 0 : b - a;
}

uint64_t QalFileTimeNow(void)
{
    timeval now = WallClock(162);
    // One microsecond is ten units of 100 ns.
    return QalUnixToFileTime(now.tv_sec) + static_cast<uint64_t>(now.tv_usec) * 10u;
}

uint64_t QalUnixToFileTime(int64_t seconds)
{
    // Second 0 gives the offset itself. Negative seconds work through unsigned wrap: -1 ends up
    // 10000000 units below the offset.
    return static_cast<uint64_t>(seconds) * 10000000u + kQalFileTimeEpochOffset;
}

uint64_t QalFileTimeToUnix(uint64_t filetime)
{
    // Parts of a second are cut off: 116444736015000000 becomes 11644473601 - 11644473600 = 1.
    return filetime / 10000000u - kQalFileTimeEpochOffset / 10000000u;
}

int64_t QalTime(void)
{
    return static_cast<int64_t>(time(nullptr));
}

int QalLocalTime(uint64_t seconds, QalTm* out)
{
    return BreakDownInto(seconds, 0, out);
}

int QalGmTime(uint64_t seconds, QalTm* out)
{
    return BreakDownInto(seconds, 1, out);
}

int QalMkTime(const QalTm* tm, int64_t* out)
{
    return Compose(*tm, mktime, out);
}

int QalTimeGm(const QalTm* tm, int64_t* out)
{
    return Compose(*tm, timegm, out);
}

int QalStrftime(char* out, uint32_t size, const char* format, uint64_t seconds, int utc)
{
    tm broken;
    errno = 0;
    if (!BreakDown(seconds, utc, &broken) || strftime(out, size, format, &broken) == 0) {
        SetFormatError();
        return -1;
    }
    return 0;
}

int QalWcsftime(wchar_t* out, uint32_t size, const wchar_t* format, uint64_t seconds, int utc)
{
    tm broken;
    errno = 0;
    if (!BreakDown(seconds, utc, &broken) || wcsftime(out, size, format, &broken) == 0) {
        SetFormatError();
        return -1;
    }
    return 0;
}

timespec QalDeadlineAdd(timespec base, int32_t ms)
{
    // Division truncates towards zero, so the remainder keeps the sign of ms. Adding -1500 ms to
    // 10 s + 200000000 ns gives 9 s and -300000000 ns, then 8 s and 700000000 ns. One correction
    // is enough if base has its nanoseconds in range, as the remainder stays below a second.
    int64_t sec = static_cast<int64_t>(base.tv_sec) + ms / 1000;
    int64_t nsec = static_cast<int64_t>(ms % 1000) * 1000000 + base.tv_nsec;
    if (nsec >= kNsPerSecond) {
        nsec -= kNsPerSecond;
        ++sec;
    } else if (nsec < 0) {
        nsec += kNsPerSecond;
        --sec;
    }
    timespec out;
    out.tv_sec = static_cast<time_t>(sec);
    out.tv_nsec = static_cast<long>(nsec);
    return out;
}

void QalDeadlineAfterMs(struct timespec* out, int32_t ms)
{
    *out = QalDeadlineAdd(Monotonic(35), ms);
}

void QalSleepMs(int32_t ms)
{
    if (ms < 0)
        ms = 0;
    // An interrupted sleep resumes for the rest of its time.
    timespec deadline = QalDeadlineAdd(Monotonic(55), ms);
    for (;;) {
        // The rest is measured anew against the fixed deadline, so interruptions do not add up to
        // a longer sleep.
        timespec now = Monotonic(55);
        int64_t leftNs = (static_cast<int64_t>(deadline.tv_sec) - now.tv_sec) * kNsPerSecond +
                         (deadline.tv_nsec - now.tv_nsec);
        // The deadline may have passed during a signal handler; a zero timeout makes select return
        // at once.
        if (leftNs < 0)
            leftNs = 0;
        timeval timeout;
        timeout.tv_sec = static_cast<time_t>(leftNs / kNsPerSecond);
        timeout.tv_usec = static_cast<suseconds_t>((leftNs % kNsPerSecond) / 1000);
        // With no descriptors to watch, select is a plain sleep and 0 means the time ran out.
        if (select(0, nullptr, nullptr, nullptr, &timeout) == 0)
            return;
        if (errno != EINTR)
            AbortCheck(kSource, 55);
    }
}
