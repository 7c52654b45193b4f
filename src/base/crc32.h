// CRC-16/CCITT (polynomial 0x1021, MSB first, no final XOR) and the CRC-32 of
// IEEE 802.3. Each continues from the value it is given.
#pragma once

#include <cstdint>

uint16_t Crc16(const uint8_t* data, uint32_t length, uint16_t crc);
// previous 0 starts a new CRC.
uint32_t Crc32(const uint8_t* data, uint32_t length, uint32_t previous);
// High half: Crc32 of the first length / 2 bytes; low half: of the rest.
uint64_t Crc32Dual(const uint8_t* data, uint32_t length, uint64_t previous);
