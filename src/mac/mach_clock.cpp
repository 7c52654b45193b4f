/*
 * Reads the monotonic clock as 32-bit seconds plus nanoseconds and does arithmetic on such times.
 * Sums and differences are formed in 64 bits, then go through one normalising step that brings the
 * nanoseconds into 0 to 999999999 and cuts the seconds to 32 bits.
 */
#include "mac/mach_clock.h"

#include "base/abort.h"

#include <ctime>

namespace {

constexpr int32_t kNsPerSecond = 1000000000;

MachTime Normalise(int64_t seconds, int64_t nanoseconds)
{
    seconds += nanoseconds / kNsPerSecond;
    nanoseconds %= kNsPerSecond;
    // A remainder keeps its sign in C++, so one second is borrowed: 5 s and -1 ns become 4 s and
    // 999999999 ns.
    if (nanoseconds < 0) {
        nanoseconds += kNsPerSecond;
        --seconds;
    }
    return MachTime{static_cast<uint32_t>(seconds), static_cast<int32_t>(nanoseconds)};
}

} // namespace

MachTime MachClockNow(void)
{
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        AbortCheck("Shared/Library/Platform/Unix/loop/ERunLoop", 0);
    return MachTime{static_cast<uint32_t>(now.tv_sec), static_cast<int32_t>(now.tv_nsec)};
}

bool MachTimeBefore(MachTime a, MachTime b)
{
    int32_t as = static_cast<int32_t>(a.seconds);
    int32_t bs = static_cast<int32_t>(b.seconds);
    return as < bs || (as == bs && a.nanoseconds < b.nanoseconds);
}

bool MachTimeEqual(MachTime a, MachTime b)
{
    return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}

MachTime MachTimeAddMs(MachTime t, uint64_t ms)
{
    return Normalise(static_cast<int64_t>(t.seconds) + static_cast<int64_t>(ms / 1000),
                     static_cast<int64_t>(t.nanoseconds) + static_cast<int64_t>(ms % 1000) * 1000000);
}

MachTime MachTimeDiff(MachTime a, MachTime b)
{
    if (!MachTimeBefore(b, a))
        return MachTime{0, 0};
    return Normalise(static_cast<int64_t>(a.seconds) - static_cast<int64_t>(b.seconds),
                     static_cast<int64_t>(a.nanoseconds) - b.nanoseconds);
}

uint32_t MachTimeToMs(MachTime t)
{
    // Drops fractions of a millisecond and wraps modulo 2^32, after about 49.7 days.
    return t.seconds * 1000u + static_cast<uint32_t>(t.nanoseconds / 1000000);
}
