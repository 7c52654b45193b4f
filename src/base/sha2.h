// SHA-224, SHA-256, SHA-384 and SHA-512 over caller-owned contexts. The
// SHA-256 core serves SHA-224 and SHA-256, the SHA-512 core SHA-384 and
// SHA-512. Nothing is allocated.
//
// Every function returns a status: 0 success, 1 a NULL context, NULL data
// (update and one-shot forms, also for length 0) or NULL output (final and
// one-shot forms), 2 an output buffer too small. Exactly the digest length is
// written; bytes of a larger buffer beyond it are left alone. After a final
// step the context is spent until the next Init.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t
{
    kShaOk = 0,
    kShaNullArgument = 1,
    kShaOutputTooSmall = 2,
};

struct Sha256Context
{
    uint64_t completedBytes; // a multiple of 64; the bit length after Final
    uint32_t buffered;       // 0..63
    uint8_t buffer[128];     // room for two padding blocks
    uint32_t h[8];
};

struct Sha512Context
{
    uint64_t completedBytes; // a multiple of 128; the bit length after Final
    uint32_t buffered;       // 0..127
    uint8_t buffer[256];
    uint64_t h[8];
};

uint32_t Sha224Init(Sha256Context* ctx);
uint32_t Sha256Init(Sha256Context* ctx);
uint32_t Sha384Init(Sha512Context* ctx);
uint32_t Sha512Init(Sha512Context* ctx);
uint32_t Sha256InitWith(Sha256Context* ctx, const uint32_t h[8]);
uint32_t Sha512InitWith(Sha512Context* ctx, const uint64_t h[8]);

uint32_t Sha256Update(Sha256Context* ctx, const uint8_t* data, uint32_t length);
uint32_t Sha512Update(Sha512Context* ctx, const uint8_t* data, uint32_t length);

uint32_t Sha224Final(Sha256Context* ctx, uint8_t* out, uint32_t outSize);
uint32_t Sha256Final(Sha256Context* ctx, uint8_t* out, uint32_t outSize);
uint32_t Sha384Final(Sha512Context* ctx, uint8_t* out, uint32_t outSize);
uint32_t Sha512Final(Sha512Context* ctx, uint8_t* out, uint32_t outSize);
// Pads, finishes and writes h[0..words-1] big-endian; needs outSize / 4 (or
// / 8) >= words.
uint32_t Sha256FinalWords(Sha256Context* ctx, uint8_t* out, uint32_t outSize, uint32_t words);
uint32_t Sha512FinalWords(Sha512Context* ctx, uint8_t* out, uint32_t outSize, uint32_t words);

uint32_t Sha224Hash(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t outSize);
uint32_t Sha256Hash(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t outSize);
uint32_t Sha384Hash(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t outSize);
uint32_t Sha512Hash(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t outSize);

// Compresses count whole blocks (64 or 128 bytes) into h; the counters are
// not touched. A count below 1 does nothing.
uint32_t Sha256Compress(Sha256Context* ctx, const uint8_t* blocks, int count);
uint32_t Sha512Compress(Sha512Context* ctx, const uint8_t* blocks, int count);
