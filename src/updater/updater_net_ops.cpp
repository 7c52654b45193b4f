/*
 * Holds the default resolver and time-outs, and converts seconds to capped milliseconds.
 */
#include "updater/updater_net_ops.h"

#include "qal/qal_addr.h"

#include <cstdint>

UpdaterNetTable UpdaterNetOps = {QalResolve, 60000, 60};

int32_t UpdaterNetMilliseconds(uint32_t seconds)
{
    // 32 bits would wrap from 4,294,968 seconds on; 2,147,483 seconds is the largest value left
    // uncapped.
    uint64_t ms = static_cast<uint64_t>(seconds) * 1000;
    return ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
}
