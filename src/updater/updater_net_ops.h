// The download stack's name resolver and time-outs, replaceable by tests
// (set before other threads start): a test resolves its own names to
// loopback or makes them fail, and shortens the waits.
#pragma once

#include <cstdint>

struct QalAddrInfo;

struct UpdaterNetTable
{
    // As QalResolve: a chain the caller frees with QalAddrFree, or NULL.
    QalAddrInfo* (*resolve)(const char* host, int32_t port, uint32_t flags);
    uint32_t connectTimeoutMs; // per address tried
    uint32_t ioTimeoutSeconds; // every send and receive of the transport
};

// QalResolve, 60,000 ms and 60 s.
extern UpdaterNetTable UpdaterNetOps;

// A time-out in whole seconds as milliseconds for the OS layer's waits.
int32_t UpdaterNetMilliseconds(uint32_t seconds);
