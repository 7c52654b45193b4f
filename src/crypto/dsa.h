// DSA of FIPS 186 on 1024-bit numbers (SHA-1 digests, 160-bit q).
#pragma once

#include <cstdint>

#include "crypto/bignum1024.h"

struct DsaKey1024
{
    BigNum1024 p;
    BigNum1024 q;
    BigNum1024 g;
    BigNum1024 y;
};

struct DsaPrivateKey1024
{
    BigNum1024 p;
    BigNum1024 q;
    BigNum1024 g;
    BigNum1024 y;
    BigNum1024 x;
};

// Each number from big-endian bytes (Big1024FromBytes).
void DsaKeyLoad(DsaKey1024* key, const uint8_t* p, uint32_t pLength, const uint8_t* q, uint32_t qLength,
                const uint8_t* g, uint32_t gLength, const uint8_t* y, uint32_t yLength);
void DsaPrivateKeyLoad(DsaPrivateKey1024* key, const uint8_t* p, uint32_t pLength, const uint8_t* q,
                       uint32_t qLength, const uint8_t* g, uint32_t gLength, const uint8_t* y,
                       uint32_t yLength, const uint8_t* x, uint32_t xLength);

// False unless 0 < r < q, 0 < s < q and the signature holds for digest h.
bool DsaVerify(const BigNum1024* r, const BigNum1024* s, const BigNum1024* h, const DsaKey1024* key);
// Signs h with the per-message secret k: false unless 0 < k < q (and when
// r or s comes out zero). Only tests sign.
bool DsaSign(const BigNum1024* k, const BigNum1024* h, const DsaPrivateKey1024* key, BigNum1024* r,
             BigNum1024* s);
