// MD5 over a caller-owned context. Status results: 0 success, 1 a NULL
// context or output, 2 an output smaller than 16 bytes.
#pragma once

#include <cstdint>

struct Md5Context
{
    uint32_t state[4];
    uint32_t bits[2]; // message length in bits, low word first
    uint8_t buffer[64];
};

enum : uint32_t
{
    kMd5Ok = 0,
    kMd5NullArgument = 1,
    kMd5OutputTooSmall = 2,
};

uint32_t Md5Init(Md5Context* ctx);
uint32_t Md5InitWith(Md5Context* ctx, const uint32_t state[4]);
// Checks no pointers.
void Md5Update(Md5Context* ctx, const uint8_t* data, uint32_t length);
uint32_t Md5Final(Md5Context* ctx, uint8_t* out, uint32_t outSize);
// Md5Final without the size check; nothing for a NULL pointer.
void Md5FinalUnchecked(Md5Context* ctx, uint8_t* out);
