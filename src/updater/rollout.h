// The staged roll-out: a catalogue may let only a share of the installations
// take an update at first, and everybody after a deadline.
#pragma once

#include <cstdint>

// Whether this installation may go ahead. The share is 1/p of the draws,
// where p is the catalogue's probabilityKey value (0: everybody) divided by
// the whole hours since lastAttempt (kUpdNone: no attempt yet); a deadline
// (seconds since 1970) that has passed lets everybody through. The clock
// and the draw are the updater's hooks.
bool StagedRolloutTest(const char* catalogue, const char* section, const char* probabilityKey,
                       const char* deadlineKey, uint32_t lastAttempt);
