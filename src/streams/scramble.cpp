/*
 * Scrambles bytes in place in two independent ways, 16 at a time with a byte loop for the rest.
 * The wheel form XORs data with a key stream that depends on the position; its six wheels are
 * merged at startup into three pair tables, so each byte needs three lookups instead of six. The
 * file form applies the same XOR and addition to every byte whatever its position, and has a
 * separate inverse.
 */
#include "streams/scramble.h"

#include <array>
#include <cstring>

const uint8_t kScrambleWheelTable[kScrambleWheelTableSize] = {
    0xEB, 0x13, 0xC9, 0x4C, 0x07, 0x98, 0xD1, 0xE9, 0x80, 0x27, 0x9B, 0x08, 0xBE, 0x1F, 0x08, 0xEE,
    0x4E, 0x1A, 0xC3, 0xE2, 0x2C, 0xA6, 0xF1, 0x9E, 0xC0, 0x62, 0x98, 0x89, 0x44, 0x7B, 0x79, 0x51,
    0x1A, 0x4A, 0x23, 0x0B, 0x40, 0x03, 0xCC, 0x23, 0x06, 0xB3, 0x39, 0x12, 0xA7, 0x65, 0x8F, 0x20,
    0x59, 0x02, 0x89, 0xBA, 0x6A, 0x4A, 0xA7, 0x28, 0x2F, 0xC5, 0xCD, 0xB8, 0xC7, 0x6C, 0x0B, 0x98,
    0x47, 0xD2, 0x99, 0xBC, 0x4D, 0xD9, 0xC6, 0x8C, 0xC0, 0x70, 0xD3, 0x9D, 0x84, 0xF3, 0xED, 0xFC,
    0xB3, 0x3D, 0x73, 0x79, 0x7A, 0x77, 0x29, 0x95, 0x10, 0xED, 0x37, 0x1B, 0x7A, 0xB3, 0x45, 0x70,
    0x99, 0xC1, 0x23, 0x6F, 0x91, 0x77, 0x6B, 0x68, 0x58, 0x7B, 0x8D, 0xE8, 0x7B, 0x95, 0x8D, 0x12,
    0x9D, 0xF3, 0x90, 0xAC, 0xB4, 0xC7, 0xBF, 0xD2, 0x58, 0x3B, 0x32, 0x6A,
};

namespace {

// Arithmetic on this type works on each byte separately and wraps modulo 256, so the vector loops
// give the same bytes as the scalar tails.
typedef uint8_t Lanes __attribute__((vector_size(16)));
constexpr uint32_t kLanes = sizeof(Lanes);

// Copies through memcpy because neither the buffers nor the table indexes are aligned to 16 bytes.
Lanes LoadLanes(const uint8_t* p)
{
    Lanes v;
    memcpy(&v, p, sizeof v);
    return v;
}

void StoreLanes(uint8_t* p, Lanes v)
{
    memcpy(p, &v, sizeof v);
}

// Sums the lengths of the wheels before this one: wheel 2 starts at 11 + 13 = 24.
constexpr uint32_t WheelStart(uint32_t wheel)
{
    uint32_t start = 0;
    for (uint32_t k = 0; k < wheel; ++k)
        start += kScrambleWheelLengths[k];
    return start;
}

// Two wheels combined: the key stream of both repeats after the product of
// their lengths. The table runs kLanes bytes past the period so that a whole
// run of lanes can be read from any index below it.
template <uint32_t First> struct WheelPair
{
    static constexpr uint32_t kA = kScrambleWheelLengths[First];
    static constexpr uint32_t kB = kScrambleWheelLengths[First + 1];
    // The two lengths have no common factor, so the pair repeats only after their product: 143,
    // 391 and 899 bytes for the three pairs.
    static constexpr uint32_t kPeriod = kA * kB;
    std::array<uint8_t, kPeriod + kLanes> bytes{};

    WheelPair()
    {
        const uint8_t* a = kScrambleWheelTable + WheelStart(First);
        const uint8_t* b = kScrambleWheelTable + WheelStart(First + 1);
        for (uint32_t i = 0; i < bytes.size(); ++i)
            bytes[i] = a[i % kA] ^ b[i % kB];
    }
};

const WheelPair<0> wheels01;
const WheelPair<2> wheels23;
const WheelPair<4> wheels45;

// One subtraction is enough because the index starts below the period and the step is at most 16,
// less than the smallest period. For period 143, index 140 plus 16 gives 156, which wraps to 13.
template <uint32_t Period> void Advance(uint32_t& index, uint32_t step)
{
    index += step;
    if (index >= Period)
        index -= Period;
}

} // namespace

void ScrambleXorWheels(uint8_t* buffer, uint32_t offset, uint32_t length)
{
    // Offset 150 gives index 7 in the first pair, which is where both its wheels stand: 150 mod 11
    // and 150 mod 13 are both 7.
    uint32_t i1 = offset % wheels01.kPeriod;
    uint32_t i2 = offset % wheels23.kPeriod;
    uint32_t i3 = offset % wheels45.kPeriod;
    const uint8_t* t1 = wheels01.bytes.data();
    const uint8_t* t2 = wheels23.bytes.data();
    const uint8_t* t3 = wheels45.bytes.data();
    for (; length >= kLanes; length -= kLanes, buffer += kLanes) {
        StoreLanes(buffer, LoadLanes(buffer) ^ LoadLanes(t1 + i1) ^ LoadLanes(t2 + i2) ^ LoadLanes(t3 + i3));
        Advance<wheels01.kPeriod>(i1, kLanes);
        Advance<wheels23.kPeriod>(i2, kLanes);
        Advance<wheels45.kPeriod>(i3, kLanes);
    }
    for (uint32_t i = 0; i < length; ++i) {
        buffer[i] ^= t1[i1] ^ t2[i2] ^ t3[i3];
        Advance<wheels01.kPeriod>(i1, 1);
        Advance<wheels23.kPeriod>(i2, 1);
        Advance<wheels45.kPeriod>(i3, 1);
    }
}

// Byte 0x10 becomes 0xB7 after the XOR, and adding 0x5D gives 0x114, stored as 0x14.
uint32_t ScrambledFileScramble(uint8_t* buffer, uint32_t length)
{
    uint32_t i = 0;
    for (; i + kLanes <= length; i += kLanes)
        StoreLanes(buffer + i, (LoadLanes(buffer + i) ^ kFileScrambleMask) + kFileScrambleSubtrahend);
    for (; i < length; ++i)
        buffer[i] = static_cast<uint8_t>((buffer[i] ^ kFileScrambleMask) + kFileScrambleSubtrahend);
    return length;
}

// Undoes the two steps in reverse order: 0x14 minus 0x5D wraps to 0xB7, and the XOR gives 0x10
// back. Swapping the steps would not restore the data.
uint32_t ScrambledFileDescramble(uint8_t* buffer, uint32_t length)
{
    uint32_t i = 0;
    for (; i + kLanes <= length; i += kLanes)
        StoreLanes(buffer + i, (LoadLanes(buffer + i) - kFileScrambleSubtrahend) ^ kFileScrambleMask);
    for (; i < length; ++i)
        buffer[i] = static_cast<uint8_t>((buffer[i] - kFileScrambleSubtrahend) ^ kFileScrambleMask);
    return length;
}
