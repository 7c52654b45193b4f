// Byte-order loads and stores and rotations shared by the hash cores
// (internal to src/base).
#pragma once

#include <cstdint>
#include <cstring>

namespace hash_bytes {

// Bytes 01 02 03 04 load as 0x04030201 and swap to 0x01020304. memcpy lets p have any alignment.
inline uint32_t Load32BE(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap32(v);
}

inline uint64_t Load64BE(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
}

inline uint32_t Load32LE(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void Store32BE(uint8_t* p, uint32_t v)
{
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, sizeof v);
}

inline void Store64BE(uint8_t* p, uint64_t v)
{
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, sizeof v);
}

inline void Store32LE(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, sizeof v);
}

// n must be 1 to 31, since 0 would shift by the full width, which is undefined. Rotr32(1, 1) is
// 0x80000000.
inline uint32_t Rotr32(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

inline uint32_t Rotl32(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

// Here n must be 1 to 63.
inline uint64_t Rotr64(uint64_t x, int n)
{
    return (x >> n) | (x << (64 - n));
}

// The big-endian helpers rely on this too, as they swap unconditionally.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the little-endian loads are plain copies");

} // namespace hash_bytes
