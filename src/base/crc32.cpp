#include "base/crc32.h"

#include <array>
#include <cstring>

namespace {

constexpr uint32_t kCrc32Poly = 0xEDB88320u;
constexpr int kSlices = 16;

// Slice k maps a byte to its CRC contribution k bytes further on; slice 0 is
// the standard byte-wise table.
constexpr std::array<std::array<uint32_t, 256>, kSlices> MakeCrc32Tables()
{
    std::array<std::array<uint32_t, 256>, kSlices> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int b = 0; b < 8; ++b)
            c = (c & 1) ? (c >> 1) ^ kCrc32Poly : c >> 1;
        t[0][i] = c;
    }
    for (int k = 1; k < kSlices; ++k)
        for (uint32_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr std::array<uint16_t, 256> MakeCrc16Table()
{
    std::array<uint16_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 8;
        for (int b = 0; b < 8; ++b)
            c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
        t[i] = static_cast<uint16_t>(c);
    }
    return t;
}

constexpr auto kCrc32 = MakeCrc32Tables();
constexpr auto kCrc16 = MakeCrc16Table();

inline uint32_t Load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

uint16_t Crc16(const uint8_t* data, uint32_t length, uint16_t crc)
{
    for (uint32_t i = 0; i < length; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ kCrc16[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

uint32_t Crc32(const uint8_t* data, uint32_t length, uint32_t previous)
{
    uint32_t crc = ~previous;
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the sliced loop reads words little-endian");
    while (length >= kSlices) {
        uint32_t a = Load32(data) ^ crc;
        uint32_t b = Load32(data + 4);
        uint32_t c = Load32(data + 8);
        uint32_t d = Load32(data + 12);
        crc = kCrc32[15][a & 0xFF] ^ kCrc32[14][(a >> 8) & 0xFF] ^ kCrc32[13][(a >> 16) & 0xFF] ^
              kCrc32[12][a >> 24] ^ kCrc32[11][b & 0xFF] ^ kCrc32[10][(b >> 8) & 0xFF] ^
              kCrc32[9][(b >> 16) & 0xFF] ^ kCrc32[8][b >> 24] ^ kCrc32[7][c & 0xFF] ^
              kCrc32[6][(c >> 8) & 0xFF] ^ kCrc32[5][(c >> 16) & 0xFF] ^ kCrc32[4][c >> 24] ^
              kCrc32[3][d & 0xFF] ^ kCrc32[2][(d >> 8) & 0xFF] ^ kCrc32[1][(d >> 16) & 0xFF] ^
              kCrc32[0][d >> 24];
        data += kSlices;
        length -= kSlices;
    }
    while (length-- > 0)
        crc = (crc >> 8) ^ kCrc32[0][(crc ^ *data++) & 0xFF];
    return ~crc;
}

uint64_t Crc32Dual(const uint8_t* data, uint32_t length, uint64_t previous)
{
    uint32_t half = length / 2;
    uint64_t high = Crc32(data, half, static_cast<uint32_t>(previous >> 32));
    uint64_t low = Crc32(data + half, length - half, static_cast<uint32_t>(previous));
    return (high << 32) | low;
}
