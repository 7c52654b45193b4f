// The two in-place byte scramblers of product files. Neither is a cipher: they
// keep casual readers out. Both cannot fail. Their constants are shared by
// every reader and writer of stored files and must never change.
#pragma once

#include <cstdint>

// Six wheels laid end to end, in the order of their lengths.
constexpr uint32_t kScrambleWheelLengths[6] = {11, 13, 17, 23, 29, 31};
constexpr uint32_t kScrambleWheelTableSize = 124;
extern const uint8_t kScrambleWheelTable[kScrambleWheelTableSize];

// Byte p of a scrambled file is stored as ((p ^ mask) + subtrahend) mod 256.
constexpr uint8_t kFileScrambleSubtrahend = 0x5D;
constexpr uint8_t kFileScrambleMask = 0xA7;

// XORs byte i with the six wheel bytes at (offset + i) mod length, so a piece
// scrambled at its position equals that piece of the whole unit; applying it
// twice restores the data.
void ScrambleXorWheels(uint8_t* buffer, uint32_t offset, uint32_t length);

// Both return length.
uint32_t ScrambledFileScramble(uint8_t* buffer, uint32_t length);
uint32_t ScrambledFileDescramble(uint8_t* buffer, uint32_t length);
