// SHA-1 over a caller-owned context. No status results: the caller passes
// valid pointers. Calling order: Sha1Init, any Sha1Update, Sha1Final, then
// Sha1Digest; a new message starts with Sha1Init.
#pragma once

#include <cstddef>
#include <cstdint>

struct Sha1Context
{
    uint32_t h[5];
    uint32_t buffered; // 0..63
    uint64_t blocks;   // 64-byte blocks compressed so far
    uint8_t block[64]; // buffered bytes; the digest after Sha1Digest
};

static_assert(sizeof(Sha1Context) == 96);
static_assert(offsetof(Sha1Context, h) == 0 && offsetof(Sha1Context, buffered) == 20 &&
              offsetof(Sha1Context, blocks) == 24 && offsetof(Sha1Context, block) == 32);

void Sha1Init(Sha1Context* ctx);
void Sha1Update(Sha1Context* ctx, const uint8_t* data, uint32_t length);
// While *length >= 64: compresses the block at *data, advances *data and
// reduces *length by 64, counting one block.
void Sha1Compress(Sha1Context* ctx, const uint8_t** data, uint32_t* length);
// Pads in a copy of the buffered bytes; the context's block is left alone.
void Sha1Final(Sha1Context* ctx);
// Writes h big-endian over the first 20 bytes of the block and returns them.
uint8_t* Sha1Digest(Sha1Context* ctx);
