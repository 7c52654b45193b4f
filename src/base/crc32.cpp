#include "base/crc32.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define PELKS_CRC_FOLD 1
#endif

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

// The sliced table loop over the inverted register.
uint32_t Crc32Tables(const uint8_t* data, size_t length, uint32_t crc)
{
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
    return crc;
}

#ifdef PELKS_CRC_FOLD
// Carry-less multiplication folding over the inverted register, for a length
// of at least 64 that is a multiple of 16. Four 128-bit lanes are folded
// forward by 512 bits at a time, then into one lane, which is reduced to 64
// and 32 bits and finally by Barrett reduction. The constants are the
// bit-reflected x^n mod P for the fold distances and the reduction pair
// (P, floor(x^64 / P)).
#define PELKS_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

PELKS_FOLD_TARGET inline __m128i Load128(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// lane * k (both 64-bit halves) + next: moves a lane forward by k's distance.
PELKS_FOLD_TARGET inline __m128i Fold(__m128i lane, __m128i k, __m128i next)
{
    __m128i lo = _mm_clmulepi64_si128(lane, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(lane, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

PELKS_FOLD_TARGET uint32_t Crc32Fold(const uint8_t* data, size_t length, uint32_t crc)
{
    const __m128i fold512 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i fold128 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i fold64 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i barrett = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);

    __m128i a = _mm_xor_si128(Load128(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i b = Load128(data + 16);
    __m128i c = Load128(data + 32);
    __m128i d = Load128(data + 48);
    data += 64;
    length -= 64;
    for (; length >= 64; data += 64, length -= 64) {
        a = Fold(a, fold512, Load128(data));
        b = Fold(b, fold512, Load128(data + 16));
        c = Fold(c, fold512, Load128(data + 32));
        d = Fold(d, fold512, Load128(data + 48));
    }
    a = Fold(a, fold128, b);
    a = Fold(a, fold128, c);
    a = Fold(a, fold128, d);
    for (; length >= 16; data += 16, length -= 16)
        a = Fold(a, fold128, Load128(data));

    // 128 -> 64 bits.
    __m128i t = _mm_clmulepi64_si128(a, fold128, 0x10);
    a = _mm_xor_si128(_mm_srli_si128(a, 8), t);
    // 64 -> 32 bits.
    t = _mm_srli_si128(a, 4);
    a = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(a, low32), fold64, 0x00), t);
    // Barrett reduction.
    t = _mm_clmulepi64_si128(_mm_and_si128(a, low32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
    a = _mm_xor_si128(a, t);
    return static_cast<uint32_t>(_mm_extract_epi32(a, 1));
}

bool HasFold()
{
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}
#endif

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
#ifdef PELKS_CRC_FOLD
    if (length >= 64 && HasFold()) {
        size_t folded = length & ~size_t{15};
        crc = Crc32Fold(data, folded, crc);
        data += folded;
        length -= static_cast<uint32_t>(folded);
    }
#endif
    return ~Crc32Tables(data, length, crc);
}

uint64_t Crc32Dual(const uint8_t* data, uint32_t length, uint64_t previous)
{
    uint32_t half = length / 2;
    uint64_t high = Crc32(data, half, static_cast<uint32_t>(previous >> 32));
    uint64_t low = Crc32(data + half, length - half, static_cast<uint32_t>(previous));
    return (high << 32) | low;
}
