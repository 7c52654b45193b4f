// Word-array kernels behind BigNum and BigNum1024 (internal to src/crypto).
// Numbers are arrays of 32-bit words, least significant first. Kernels never
// allocate: the callers hand in scratch of the sizes the *Scratch functions
// give, on the heap (BigNum) or on the stack (BigNum1024).
#pragma once

#include <cstddef>
#include <cstdint>

namespace big_words {

uint32_t Add(uint32_t* a, const uint32_t* b, size_t n);
uint32_t Sub(uint32_t* a, const uint32_t* b, size_t n);
// out (n + 1 words) = a * w; returns the top word.
uint32_t MulWord(const uint32_t* a, uint32_t w, uint32_t* out, size_t n);
// out (an + bn words, not overlapping a or b) = a * b.
void Mul(uint32_t* out, const uint32_t* a, size_t an, const uint32_t* b, size_t bn);
// out (n words, not overlapping a or b) = a * b mod 2^(32n).
void MulLow(uint32_t* out, const uint32_t* a, const uint32_t* b, size_t n);
int Compare(const uint32_t* a, const uint32_t* b, size_t n);
bool IsZero(const uint32_t* a, size_t n);
// Words up to and including the highest non-zero one.
size_t Significant(const uint32_t* a, size_t n);

// Left shifts that bring a non-zero top word's top bit to bit 31.
uint32_t NormalizeShift(uint32_t top);
// Quotient digit of the top of a normalised window (u2 u1 u0) by the
// normalised divisor top (v1 v0): the two-word estimate saturated at
// 2^32 - 1, refined with the next words. Never too small, at most one too big.
uint32_t EstimateDigit(uint32_t u2, uint32_t u1, uint32_t u0, uint32_t v1, uint32_t v0);

enum class DivResult
{
    ok,
    zeroDivisor,
    quotientTooWide,
};

constexpr size_t DivScratch(size_t un, size_t vn)
{
    return un + 1 + vn;
}
// Knuth's algorithm D: u (un words) = q * v + r with r < v. q has qn words
// (NULL: not stored, never too wide), r has vn words (NULL: not stored).
// On a failure nothing is written.
DivResult DivMod(uint32_t* q, size_t qn, uint32_t* r, const uint32_t* u, size_t un, const uint32_t* v,
                 size_t vn, uint32_t* scratch);

constexpr size_t ModMulScratch(size_t n)
{
    return 2 * n + DivScratch(2 * n, n);
}
// out = a * b mod m, all n words; false for m = 0. out may alias a or b.
bool ModMul(uint32_t* out, const uint32_t* a, const uint32_t* b, const uint32_t* m, size_t n,
            uint32_t* scratch);

// Scratch of ModExp: 32-bit words and 64-bit Montgomery limbs.
constexpr size_t ModExpLimbs(size_t n)
{
    // Modulus, 16 table entries, accumulator, product (2L + 1), plain one.
    return 21 * ((n + 1) / 2) + 1;
}
constexpr size_t ModExpWords(size_t n)
{
    // The value widened by R for a conversion, its division, its remainder;
    // then the even-modulus road: two values and a ModMul.
    const size_t wide = n + 2 * ((n + 1) / 2);
    return wide + DivScratch(wide, n) + n + 2 * n + ModMulScratch(n);
}
// out = base^exp mod m, all n words; base is reduced first; exp 0 gives 1.
// False for m = 0. out may alias the inputs. Odd moduli go through
// Montgomery multiplication on 64-bit limbs with sliding windows.
bool ModExp(uint32_t* out, const uint32_t* base, const uint32_t* exp, const uint32_t* m, size_t n,
            uint32_t* words, uint64_t* limbs);

constexpr size_t ModInverseScratch(size_t n)
{
    return 8 * (n + 1) + 2 * (n + 1) + DivScratch(n + 1, n + 1);
}
// out = a^-1 mod m, n words; false when gcd(a, m) != 1 or m = 0.
bool ModInverse(uint32_t* out, const uint32_t* a, const uint32_t* m, size_t n, uint32_t* scratch);

} // namespace big_words
