// The updater's clock and random generator. Every read of "now" and every
// random draw of the subsystem goes through these, so tests can fix them.
#pragma once

#include <cstdint>

// Seconds since 1970; QalTime when NULL.
using UpdaterTimeHookFn = int64_t (*)();
extern UpdaterTimeHookFn UpdaterTimeHook;

// A draw of the process-wide generator (at least 16 random low bits); rand()
// when NULL. While set, seeding has no effect, so a test's sequence stays.
using UpdaterRandomHookFn = uint32_t (*)();
extern UpdaterRandomHookFn UpdaterRandomHook;

int64_t UpdaterNow();
uint32_t UpdaterRandom();
void UpdaterRandomSeed(uint32_t seed);
