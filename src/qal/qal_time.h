// Clocks, FILETIME conversions, broken-down times, deadlines and sleeps.
#pragma once

#include <cstdint>
#include <ctime>

// 100-ns units between 1601-01-01 and 1970-01-01.
constexpr uint64_t kQalFileTimeEpochOffset = 116444736000000000ull;

// The fields of struct tm, in its order.
struct QalTm
{
    int sec;
    int min;
    int hour;
    int mday;
    int mon;
    int year;
    int wday;
    int yday;
    int isdst;
};

// Wall-clock time since 1970 in µs and ms (a clock that cannot be read aborts).
uint64_t QalTimeUs(void);
uint64_t QalTimeMs(void);
// For a start taken as the low 32 bits of QalTimeMs.
uint32_t QalElapsedMs(uint32_t start);
// b - a, or 0 when b is earlier.
uint64_t QalTimeDiff(uint64_t a, uint64_t b);

uint64_t QalFileTimeNow(void);
uint64_t QalUnixToFileTime(int64_t seconds);
uint64_t QalFileTimeToUnix(uint64_t filetime);

// Seconds since 1970.
int64_t QalTime(void);
// Broken-down and composed times: 0, or -1 (the broken-down forms with the
// errno as last error; the composed ones set none).
int QalLocalTime(uint64_t seconds, QalTm* out);
int QalGmTime(uint64_t seconds, QalTm* out);
int QalMkTime(const QalTm* tm, int64_t* out);
int QalTimeGm(const QalTm* tm, int64_t* out);
// 0, or -1 when the time cannot be broken down or the text does not fit (or
// is empty): last error ERANGE then.
int QalStrftime(char* out, uint32_t size, const char* format, uint64_t seconds, int utc);
int QalWcsftime(wchar_t* out, uint32_t size, const wchar_t* format, uint64_t seconds, int utc);

// An absolute time on the monotonic clock that the layer's timed waits use.
void QalDeadlineAfterMs(struct timespec* out, int32_t ms);
// `base` + ms, with the nanoseconds brought back into range.
struct timespec QalDeadlineAdd(struct timespec base, int32_t ms);
// Sleeps the whole time on the monotonic clock, resuming after signals;
// negative sleeps nothing.
void QalSleepMs(int32_t ms);
