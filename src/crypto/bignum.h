// BigNum: the non-negative integer of the signature code, a malloc'd array
// of 32-bit words (least significant first) and its word count. The count is
// part of the value's shape: there is no sign, no growth and no trimming of
// leading zero words. Two-operand operations need equal counts; modular ones
// work on operands of the modulus's count.
//
// Results are bool unless stated: false when a count precondition fails, a
// handle is NULL, a divisor or modulus is zero or memory runs out, and then
// the other operands are unchanged (a number being resized is either
// unchanged or left without storage). Result handles may be the same as
// operand handles. Nothing aborts.
#pragma once

#include <cstdint>

struct BigNum
{
    uint32_t* words; // NULL: no storage
    uint32_t count;
};

// Lifetime and shape.
void BigInit(BigNum* n);
void BigFree(BigNum* n);

// A number that frees its words when it leaves scope.
struct ScopedBig
{
    ScopedBig() { BigInit(&n); }
    ~ScopedBig() { BigFree(&n); }
    ScopedBig(const ScopedBig&) = delete;
    ScopedBig& operator=(const ScopedBig&) = delete;
    BigNum n;
};

// New storage of count words, contents undefined; the old storage is not
// freed (for a handle just started).
bool BigAlloc(BigNum* n, uint32_t count);
// Same count: nothing; otherwise new storage, contents undefined.
bool BigSetWordCount(BigNum* n, uint32_t count);
bool BigSetBits(BigNum* n, uint32_t bits);
// New count keeping the low words, or, when shrinking with keepHigh = 1, the
// top count words (a right shift by whole words); new words are zero.
bool BigResize(BigNum* n, uint32_t count, int keepHigh);
void BigZero(BigNum* n);
void BigSetWord(BigNum* n, uint32_t w);
uint32_t BigWordCount(const BigNum* n);
uint32_t* BigWords(const BigNum* n);
uint32_t BigByteSize(const BigNum* n);
uint32_t BigWordsForBytes(const void* ignored, uint32_t bytes);
// Big-endian bytes; the storage is replaced by ceil(length / 4) words only
// when it holds fewer than length bytes; the bytes above the input are zero.
// False for NULL bytes or length 0.
bool BigFromBytes(BigNum* n, const uint8_t* bytes, uint32_t length);
bool BigAssign(BigNum* dst, const BigNum* src);
// Copies the words when both have storage of equal counts.
bool BigCopy(BigNum* dst, const BigNum* src);
// dst: src's words, then as many zero words.
bool BigToDouble(BigNum* dst, const BigNum* src);
// dst: the low count / 2 words of src.
bool BigLowerHalf(BigNum* dst, const BigNum* src);
void BigSwap(BigNum* a, BigNum* b);
// Exchanges the contents of two numbers of equal count.
bool BigExchange(BigNum* a, BigNum* b);

// Comparison.
int BigIsZero(const BigNum* n); // 1 also without storage
int BigEqual(const BigNum* a, const BigNum* b);
// 1, 0, -1; also -1 when the counts differ or either has no storage.
int BigCompare(const BigNum* a, const BigNum* b);

// Word-array primitives over n words.
uint32_t BigAddWords(uint32_t* a, const uint32_t* b, uint32_t n);
uint32_t BigSubWords(uint32_t* a, const uint32_t* b, uint32_t n);
// out (n + 1 words) = a * w; returns the top word.
uint32_t BigMulWord(const uint32_t* a, uint32_t w, uint32_t* out, uint32_t n);
int BigIsZeroWords(const void* ignored, const uint32_t* a, uint32_t n);
int BigEqualWords(const void* ignored, const uint32_t* a, const uint32_t* b, uint32_t n);
int BigCompareWords(const uint32_t* a, const uint32_t* b, uint32_t n);
// The quotient-digit steps of the division: the left shift that normalises
// a divisor's top word (32 for 0), and the digit of a normalised window
// (u2 u1 u0) by the normalised divisor top (v1 v0), saturated at 2^32 - 1.
uint32_t BigNormalizeShift(uint32_t top);
uint32_t BigEstimateDigit(uint32_t u2, uint32_t u1, uint32_t u0, uint32_t v1, uint32_t v0);

// Arithmetic.
// a += b modulo 2^(32 count): the carry, -1 when the counts differ.
int BigAdd(BigNum* a, const BigNum* b);
// a -= b: 1 when it wrapped below zero, 0 otherwise, -1 when the counts differ.
int BigSub(BigNum* a, const BigNum* b);
// out (2n words) = a * b.
bool BigMul(BigNum* out, const BigNum* a, const BigNum* b);
// r (n words) = a * b mod 2^(32n).
bool BigMulLow(BigNum* r, const BigNum* a, const BigNum* b);
// a of 2n words, d of n: q and r of n words, a = q * d + r, r < d. False for
// a zero divisor or a quotient that does not fit in n words.
bool BigDivMod(BigNum* q, BigNum* r, const BigNum* a, const BigNum* d);
// a and m of n words: q = a div m, r = a mod m.
bool BigMod(BigNum* q, BigNum* r, const BigNum* a, const BigNum* m);
bool BigModMul(BigNum* r, const BigNum* a, const BigNum* b, const BigNum* m);
// base is reduced modulo m first; exponent 0 gives 1.
bool BigModExp(BigNum* r, const BigNum* base, const BigNum* exp, const BigNum* m);
// False when gcd(a, m) != 1.
bool BigModInverse(BigNum* r, const BigNum* a, const BigNum* m);
