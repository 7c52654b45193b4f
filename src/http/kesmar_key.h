// The Kesmar scrambling of part contents: the 206-character key and the two
// constants of mode A, kept only here; every reader of uploaded data needs the
// same values. Positions count from 0 at each part's first content byte.
#pragma once

#include <cstdint>

constexpr uint32_t kKesmarKeyLength = 206;
extern const char kKesmarKey[kKesmarKeyLength + 1];
constexpr uint8_t kKesmarMaskM = 0x5A;
constexpr uint8_t kKesmarAddA = 0x3D;

// Mode A: b -> ((b ^ M) + A) ^ k, for file and byte contents.
void KesmarScrambleA(uint8_t* bytes, uint32_t length, uint64_t position);
// Mode B, for text fields: b -> b ^ k unless b equals k, so a text never
// gains a NUL byte.
void KesmarScrambleB(uint8_t* bytes, uint32_t length, uint64_t position);
