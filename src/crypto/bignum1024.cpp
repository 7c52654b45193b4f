/*
 * Fixes the big_words kernels at 32 limbs for 1024-bit numbers, with 64-limb arrays for products
 * and dividends. Products, quotients and modular results are built in local storage and copied out
 * last, so a result may be one of the operands; Big1024MulWord writes straight to out. Add and Sub
 * work in place on their first argument. When a division or modular kernel refuses its input the
 * result is zeroed, so callers must go by the returned bool, not by the number.
 */
#include "crypto/bignum1024.h"

#include <cstring>

#include "crypto/big_words.h"

namespace {

constexpr size_t N = kBig1024Limbs;

void Clear(BigNum1024* a)
{
    // Big1024DivMod passes its q here on failure, and that may be NULL.
    if (a != nullptr)
        std::memset(a->limb, 0, sizeof a->limb);
}

} // namespace

uint32_t Big1024AddWords(uint32_t* a, const uint32_t* b, int n)
{
    // A negative n would become a huge size_t, so it is stopped before the cast.
    return n < 1 ? 0 : big_words::Add(a, b, static_cast<size_t>(n));
}

uint32_t Big1024SubWords(uint32_t* a, const uint32_t* b, int n)
{
    return n < 1 ? 0 : big_words::Sub(a, b, static_cast<size_t>(n));
}

void Big1024Add(BigNum1024* a, const BigNum1024* b)
{
    // The carry is dropped: 2^1024 - 1 plus 1 gives 0.
    big_words::Add(a->limb, b->limb, N);
}

uint32_t Big1024Sub(BigNum1024* a, const BigNum1024* b)
{
    return big_words::Sub(a->limb, b->limb, N);
}

uint32_t Big1024MulWord(const BigNum1024* a, uint32_t w, uint32_t* out)
{
    return big_words::MulWord(a->limb, w, out, N);
}

void Big1024Mul(uint32_t* out, const BigNum1024* a, const BigNum1024* b)
{
    uint32_t product[2 * N];
    big_words::Mul(product, a->limb, N, b->limb, N);
    std::memcpy(out, product, sizeof product);
}

void Big1024MulLow(BigNum1024* out, const BigNum1024* a, const BigNum1024* b)
{
    uint32_t product[N];
    big_words::MulLow(product, a->limb, b->limb, N);
    std::memcpy(out->limb, product, sizeof product);
}

// With d = 1 and a = 2^1024 this fails, as the quotient would need 33 limbs. On failure an operand
// that shares storage with q or r is zeroed too.
bool Big1024DivMod(BigNum1024* q, BigNum1024* r, const uint32_t* a, const BigNum1024* d)
{
    uint32_t scratch[big_words::DivScratch(2 * N, N)];
    BigNum1024 quot;
    BigNum1024 rem;
    if (big_words::DivMod(quot.limb, N, rem.limb, a, 2 * N, d->limb, N, scratch) !=
        big_words::DivResult::ok) {
        Clear(q);
        Clear(r);
        return false;
    }
    if (q != nullptr)
        *q = quot;
    *r = rem;
    return true;
}

bool Big1024Mod(BigNum1024* q, BigNum1024* r, const BigNum1024* a, const BigNum1024* m)
{
    // With the upper 32 limbs zero the quotient is at most a and fits, so a zero modulus is what
    // can fail here.
    uint32_t wide[2 * N];
    Big1024ToDouble(wide, a);
    return Big1024DivMod(q, r, wide, m);
}

bool Big1024ModMul(BigNum1024* out, const BigNum1024* a, const BigNum1024* b, const BigNum1024* m)
{
    uint32_t scratch[big_words::ModMulScratch(N)];
    BigNum1024 result;
    if (!big_words::ModMul(result.limb, a->limb, b->limb, m->limb, N, scratch)) {
        Clear(out);
        return false;
    }
    *out = result;
    return true;
}

bool Big1024ModExp(BigNum1024* out, const BigNum1024* base, const BigNum1024* exp, const BigNum1024* m)
{
    uint32_t words[big_words::ModExpWords(N)];
    uint64_t limbs[big_words::ModExpLimbs(N)];
    BigNum1024 result;
    if (!big_words::ModExp(result.limb, base->limb, exp->limb, m->limb, N, words, limbs)) {
        Clear(out);
        return false;
    }
    *out = result;
    return true;
}

bool Big1024ModInverse(BigNum1024* out, const BigNum1024* a, const BigNum1024* m)
{
    uint32_t scratch[big_words::ModInverseScratch(N)];
    BigNum1024 result;
    if (!big_words::ModInverse(result.limb, a->limb, m->limb, N, scratch)) {
        Clear(out);
        return false;
    }
    *out = result;
    return true;
}

bool Big1024IsZero(const BigNum1024* a)
{
    return big_words::IsZero(a->limb, N);
}

bool Big1024Equal(const BigNum1024* a, const BigNum1024* b)
{
    return big_words::Compare(a->limb, b->limb, N) == 0;
}

int Big1024Compare(const BigNum1024* a, const BigNum1024* b)
{
    return big_words::Compare(a->limb, b->limb, N);
}

void Big1024Copy(BigNum1024* dst, const BigNum1024* src)
{
    std::memmove(dst->limb, src->limb, sizeof dst->limb);
}

void Big1024Swap(BigNum1024* a, BigNum1024* b)
{
    BigNum1024 t = *a;
    *a = *b;
    *b = t;
}

void Big1024SetWord(BigNum1024* a, uint32_t w)
{
    Clear(a);
    a->limb[0] = w;
}

void Big1024ToDouble(uint32_t* dst, const BigNum1024* src)
{
    // The limbs move before the upper half is zeroed, so src may lie inside dst.
    std::memmove(dst, src->limb, sizeof src->limb);
    std::memset(dst + N, 0, sizeof src->limb);
}

void Big1024FromBytes(BigNum1024* dst, const uint8_t* bytes, uint32_t n)
{
    // The loop ORs bytes in, so the limbs must start at zero. Bytes 01 02 03 04 05 give limb[0] =
    // 0x02030405 and limb[1] = 1.
    Clear(dst);
    if (bytes == nullptr)
        return;
    const uint32_t take = n < 4 * N ? n : 4 * N;
    for (uint32_t i = 0; i < take; ++i)
        dst->limb[i / 4] |= static_cast<uint32_t>(bytes[take - 1 - i]) << (8 * (i % 4));
}

void Big1024ToBytes(const BigNum1024* src, uint32_t n, uint8_t* out)
{
    // Fills out from its end: limb[0] = 0x01020304 with n = 2 gives 03 04.
    for (uint32_t i = 0; i < n; ++i)
        out[n - 1 - i] = i < 4 * N ? static_cast<uint8_t>(src->limb[i / 4] >> (8 * (i % 4))) : 0;
}

uint32_t Big1024ByteSize(const BigNum1024* a)
{
    // Counts whole limbs: the value 1 gives 4, and 2^32 gives 8.
    return static_cast<uint32_t>(4 * big_words::Significant(a->limb, N));
}

uint32_t Big1024NormalizeShift(uint32_t top)
{
    return big_words::NormalizeShift(top);
}

uint32_t Big1024EstimateDigit(uint32_t u2, uint32_t u1, uint32_t u0, uint32_t v1, uint32_t v0)
{
    return big_words::EstimateDigit(u2, u1, u0, v1, v0);
}
