// The system clock of the run loop: seconds and nanoseconds of the monotonic
// clock, and the arithmetic the loop does on them.
#pragma once

#include <cstdint>

struct MachTime
{
    uint32_t seconds;
    int32_t nanoseconds;
};

MachTime MachClockNow(void);
// a strictly earlier than b (seconds compared as signed).
bool MachTimeBefore(MachTime a, MachTime b);
bool MachTimeEqual(MachTime a, MachTime b);
MachTime MachTimeAddMs(MachTime t, uint64_t ms);
// a - b, or {0, 0} when a is not later than b.
MachTime MachTimeDiff(MachTime a, MachTime b);
uint32_t MachTimeToMs(MachTime t);
