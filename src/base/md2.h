// MD2 over a caller-owned context, with the corrected checksum step (each
// checksum byte XORed with S[M[j] ^ L]). Status results: 0 success, 1 a NULL
// context or output, 2 an output smaller than 16 bytes.
#pragma once

#include <cstdint>

struct Md2Context
{
    uint8_t state[16]; // X
    uint8_t checksum[16];
    uint8_t buffer[16];
    uint32_t buffered; // 0..15
};

enum : uint32_t
{
    kMd2Ok = 0,
    kMd2NullArgument = 1,
    kMd2OutputTooSmall = 2,
};

uint32_t Md2Init(Md2Context* ctx);
void Md2Update(Md2Context* ctx, const uint8_t* data, uint32_t length);
// One 16-byte block into the state (18 rounds over the 48-byte working
// array) and the checksum.
void Md2Transform(Md2Context* ctx, const uint8_t* block);
uint32_t Md2Final(Md2Context* ctx, uint8_t* out, uint32_t outSize);
