// BigNum1024: numbers of exactly 1024 bits, 32 limbs of 32 bits, least
// significant first, plain values copied by memcpy. Double-width values
// (products, dividends) are arrays of 64 limbs. Nothing allocates: the work
// space lives on the stack. The word-array kernels are BigNum's.
//
// The division and modular operations return false, with their results
// zeroed, for a zero divisor or modulus or a quotient wider than 32 limbs;
// Big1024ModInverse also when gcd(a, m) != 1.
#pragma once

#include <cstdint>

constexpr uint32_t kBig1024Limbs = 32;

struct BigNum1024
{
    uint32_t limb[kBig1024Limbs];
};

// Over n limbs; nothing and 0 for n < 1.
uint32_t Big1024AddWords(uint32_t* a, const uint32_t* b, int n);
uint32_t Big1024SubWords(uint32_t* a, const uint32_t* b, int n);
// Modulo 2^1024.
void Big1024Add(BigNum1024* a, const BigNum1024* b);
uint32_t Big1024Sub(BigNum1024* a, const BigNum1024* b);
// out: 33 limbs; returns the top one.
uint32_t Big1024MulWord(const BigNum1024* a, uint32_t w, uint32_t* out);
// out: 64 limbs.
void Big1024Mul(uint32_t* out, const BigNum1024* a, const BigNum1024* b);
void Big1024MulLow(BigNum1024* out, const BigNum1024* a, const BigNum1024* b);
// a: 64 limbs. q may be NULL.
bool Big1024DivMod(BigNum1024* q, BigNum1024* r, const uint32_t* a, const BigNum1024* d);
// r = a mod m; q (a div m) may be NULL.
bool Big1024Mod(BigNum1024* q, BigNum1024* r, const BigNum1024* a, const BigNum1024* m);
bool Big1024ModMul(BigNum1024* out, const BigNum1024* a, const BigNum1024* b, const BigNum1024* m);
// base is reduced modulo m first; exponent 0 gives 1.
bool Big1024ModExp(BigNum1024* out, const BigNum1024* base, const BigNum1024* exp, const BigNum1024* m);
bool Big1024ModInverse(BigNum1024* out, const BigNum1024* a, const BigNum1024* m);

bool Big1024IsZero(const BigNum1024* a);
bool Big1024Equal(const BigNum1024* a, const BigNum1024* b);
int Big1024Compare(const BigNum1024* a, const BigNum1024* b);
void Big1024Copy(BigNum1024* dst, const BigNum1024* src);
void Big1024Swap(BigNum1024* a, BigNum1024* b);
void Big1024SetWord(BigNum1024* a, uint32_t w);
// dst: 64 limbs, src then 32 zero limbs.
void Big1024ToDouble(uint32_t* dst, const BigNum1024* src);
// Big-endian bytes: at most the first 128 are taken, the last of them the
// least significant; the rest of dst is zero.
void Big1024FromBytes(BigNum1024* dst, const uint8_t* bytes, uint32_t n);
// The n low bytes, most significant first (zeros above bit 1023).
void Big1024ToBytes(const BigNum1024* src, uint32_t n, uint8_t* out);
// 4 * the limbs up to the highest non-zero one.
uint32_t Big1024ByteSize(const BigNum1024* a);
uint32_t Big1024NormalizeShift(uint32_t top);
uint32_t Big1024EstimateDigit(uint32_t u2, uint32_t u1, uint32_t u0, uint32_t v1, uint32_t v0);
