/*
 * Wraps the word kernels in functions on BigNum, a malloc'ed word array with its count, checking
 * pointers and counts and managing the storage. Arithmetic that yields a new array computes into
 * fresh buffers and hands them to the destination through Install after the kernel has succeeded,
 * so a failure leaves the destination as it was and a destination may also be an operand. Scratch
 * is held by smart pointers and released on each return path. A BigNum must pass through BigInit
 * before its first use, since later calls free whatever its pointer holds.
 */
#include "crypto/bignum.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "crypto/big_words.h"

namespace {

// Storage comes from malloc, so the smart pointers must release it with free and not with delete.
struct FreeWords
{
    void operator()(void* p) const { std::free(p); }
};
using Words = std::unique_ptr<uint32_t, FreeWords>;
using Limbs = std::unique_ptr<uint64_t, FreeWords>;

// A count of 0 is no storage.
Words NewWords(size_t count)
{
    // Callers must therefore tell a null result for count 0, which is valid, from a failed
    // allocation.
    if (count == 0)
        return nullptr;
    return Words(static_cast<uint32_t*>(std::malloc(count * sizeof(uint32_t))));
}

bool HasStorage(const BigNum* n)
{
    return n != nullptr && n->words != nullptr && n->count > 0;
}

// False as well when either side has no storage, so callers may use both word pointers after it
// succeeds.
bool SameCount(const BigNum* a, const BigNum* b)
{
    return HasStorage(a) && HasStorage(b) && a->count == b->count;
}

// Replaces n's storage with words of count words.
void Install(BigNum* n, Words words, uint32_t count)
{
    // The old words go first, so a result must be complete in words before this call when n is
    // also an operand.
    std::free(n->words);
    n->words = words.release();
    n->count = n->words != nullptr ? count : 0;
}

} // namespace

// Does not free: calling it on a number that owns words would leak them.
void BigInit(BigNum* n)
{
    if (n == nullptr)
        return;
    n->words = nullptr;
    n->count = 0;
}

void BigFree(BigNum* n)
{
    if (n == nullptr)
        return;
    std::free(n->words);
    // Resetting the fields makes a second BigFree harmless.
    BigInit(n);
}

bool BigAlloc(BigNum* n, uint32_t count)
{
    if (n == nullptr)
        return false;
    Words w = NewWords(count);
    if (w == nullptr && count > 0)
        return false;
    // The previous pointer is overwritten without being freed, so n must own nothing on entry. The
    // new words are uninitialised.
    n->words = w.release();
    n->count = count;
    return true;
}

bool BigSetWordCount(BigNum* n, uint32_t count)
{
    if (n == nullptr)
        return false;
    // A matching count keeps the storage and its contents; otherwise the old value is lost, and a
    // failed allocation leaves n empty.
    if (n->count == count && (n->words != nullptr || count == 0))
        return true;
    BigFree(n);
    return BigAlloc(n, count);
}

bool BigSetBits(BigNum* n, uint32_t bits)
{
    // Rounds up without adding first, so it cannot overflow near the top of the range: 33 bits
    // give 2 words.
    return BigSetWordCount(n, bits / 32 + (bits % 32 != 0 ? 1 : 0));
}

// Unlike BigSetWordCount this preserves the value, padding with zero words on growth, and leaves n
// intact when allocation fails.
bool BigResize(BigNum* n, uint32_t count, int keepHigh)
{
    if (n == nullptr)
        return false;
    if (n->count == count && (n->words != nullptr || count == 0))
        return true;
    Words w = NewWords(count);
    if (w == nullptr && count > 0)
        return false;
    const uint32_t old = n->words != nullptr ? n->count : 0;
    const uint32_t kept = old < count ? old : count;
    if (count > 0)
        std::memset(w.get(), 0, count * sizeof(uint32_t));
    if (kept > 0) {
        // Shrinking normally drops the high words. With keepHigh 1, going from 4 words to 2 starts
        // at word 2 and keeps words 2 and 3.
        const uint32_t from = keepHigh == 1 && count < old ? old - count : 0;
        std::memcpy(w.get(), n->words + from, kept * sizeof(uint32_t));
    }
    Install(n, std::move(w), count);
    return true;
}

void BigZero(BigNum* n)
{
    if (HasStorage(n))
        std::memset(n->words, 0, n->count * sizeof(uint32_t));
}

void BigSetWord(BigNum* n, uint32_t w)
{
    // Does nothing without storage, so the number must be sized before a value is set.
    if (!HasStorage(n))
        return;
    BigZero(n);
    n->words[0] = w;
}

uint32_t BigWordCount(const BigNum* n)
{
    return n != nullptr ? n->count : 0;
}

// The pointer is the live storage and goes stale once the number is resized, freed or given a new
// result.
uint32_t* BigWords(const BigNum* n)
{
    return n != nullptr ? n->words : nullptr;
}

uint32_t BigByteSize(const BigNum* n)
{
    return BigWordCount(n) * 4;
}

// The first argument is ignored; the byte count is rounded up to whole words.
uint32_t BigWordsForBytes(const void*, uint32_t bytes)
{
    return bytes / 4 + (bytes % 4 != 0 ? 1 : 0);
}

bool BigFromBytes(BigNum* n, const uint8_t* bytes, uint32_t length)
{
    if (n == nullptr || bytes == nullptr || length == 0)
        return false;
    // Large enough storage is reused at its current count, so the result may have zero words on
    // top. The 64-bit product avoids overflow for large counts.
    if (n->words == nullptr || uint64_t{n->count} * 4 < length) {
        BigFree(n);
        if (!BigAlloc(n, BigWordsForBytes(nullptr, length)))
            return false;
    }
    BigZero(n);
    // The input is big-endian, so it is read from its end: 01 02 03 04 05 gives word 0 =
    // 0x02030405 and word 1 = 0x01. The words were cleared above, so bytes must not point into n.
    for (uint32_t i = 0; i < length; ++i)
        n->words[i / 4] |= static_cast<uint32_t>(bytes[length - 1 - i]) << (8 * (i % 4));
    return true;
}

bool BigAssign(BigNum* dst, const BigNum* src)
{
    if (dst == nullptr || src == nullptr)
        return false;
    if (dst == src)
        return true;
    // A source without storage is a valid value here and leaves dst empty; BigCopy refuses it and
    // also needs equal counts, as it reuses dst's words.
    Words w = HasStorage(src) ? NewWords(src->count) : nullptr;
    if (HasStorage(src) && w == nullptr)
        return false;
    if (w != nullptr)
        std::memcpy(w.get(), src->words, src->count * sizeof(uint32_t));
    Install(dst, std::move(w), HasStorage(src) ? src->count : 0);
    return true;
}

bool BigCopy(BigNum* dst, const BigNum* src)
{
    if (!SameCount(dst, src))
        return false;
    std::memmove(dst->words, src->words, src->count * sizeof(uint32_t));
    return true;
}

bool BigToDouble(BigNum* dst, const BigNum* src)
{
    if (dst == nullptr || !HasStorage(src))
        return false;
    const uint32_t n = src->count;
    // A fresh buffer lets dst be src: the value is copied before the old words are freed.
    Words w = NewWords(size_t{2} * n);
    if (w == nullptr)
        return false;
    std::memcpy(w.get(), src->words, n * sizeof(uint32_t));
    std::memset(w.get() + n, 0, n * sizeof(uint32_t));
    Install(dst, std::move(w), 2 * n);
    return true;
}

bool BigLowerHalf(BigNum* dst, const BigNum* src)
{
    if (dst == nullptr || !HasStorage(src))
        return false;
    // An odd count rounds down: 5 words keep the low 2, and a single word leaves dst empty.
    const uint32_t half = src->count / 2;
    Words w = NewWords(half);
    if (w == nullptr && half > 0)
        return false;
    if (half > 0)
        std::memcpy(w.get(), src->words, half * sizeof(uint32_t));
    Install(dst, std::move(w), half);
    return true;
}

void BigSwap(BigNum* a, BigNum* b)
{
    if (a == nullptr || b == nullptr)
        return;
    // Trades storage pointers and counts, so the sizes may differ; BigExchange instead swaps the
    // contents and leaves each array at its address.
    BigNum t = *a;
    *a = *b;
    *b = t;
}

bool BigExchange(BigNum* a, BigNum* b)
{
    if (!SameCount(a, b))
        return false;
    for (uint32_t i = 0; i < a->count; ++i) {
        uint32_t t = a->words[i];
        a->words[i] = b->words[i];
        b->words[i] = t;
    }
    return true;
}

int BigIsZero(const BigNum* n)
{
    // A null or empty number counts as zero.
    return !HasStorage(n) || big_words::IsZero(n->words, n->count) ? 1 : 0;
}

int BigEqual(const BigNum* a, const BigNum* b)
{
    // Numbers of different counts are unequal even when their values match, since no zero padding
    // is considered.
    return SameCount(a, b) && big_words::Compare(a->words, b->words, a->count) == 0 ? 1 : 0;
}

int BigCompare(const BigNum* a, const BigNum* b)
{
    // -1 also reports mismatched counts, so the result orders the values only when the counts
    // agree.
    if (!SameCount(a, b))
        return -1;
    return big_words::Compare(a->words, b->words, a->count);
}

uint32_t BigAddWords(uint32_t* a, const uint32_t* b, uint32_t n)
{
    return big_words::Add(a, b, n);
}

uint32_t BigSubWords(uint32_t* a, const uint32_t* b, uint32_t n)
{
    return big_words::Sub(a, b, n);
}

uint32_t BigMulWord(const uint32_t* a, uint32_t w, uint32_t* out, uint32_t n)
{
    return big_words::MulWord(a, w, out, n);
}

int BigIsZeroWords(const void*, const uint32_t* a, uint32_t n)
{
    return big_words::IsZero(a, n) ? 1 : 0;
}

int BigEqualWords(const void*, const uint32_t* a, const uint32_t* b, uint32_t n)
{
    return big_words::Compare(a, b, n) == 0 ? 1 : 0;
}

int BigCompareWords(const uint32_t* a, const uint32_t* b, uint32_t n)
{
    return big_words::Compare(a, b, n);
}

uint32_t BigNormalizeShift(uint32_t top)
{
    return big_words::NormalizeShift(top);
}

uint32_t BigEstimateDigit(uint32_t u2, uint32_t u1, uint32_t u0, uint32_t v1, uint32_t v0)
{
    return big_words::EstimateDigit(u2, u1, u0, v1, v0);
}

int BigAdd(BigNum* a, const BigNum* b)
{
    // -1 means nothing was added; otherwise the result is the carry out of the top word, 0 or 1,
    // with a updated in place.
    if (!SameCount(a, b))
        return -1;
    return static_cast<int>(big_words::Add(a->words, b->words, a->count));
}

int BigSub(BigNum* a, const BigNum* b)
{
    if (!SameCount(a, b))
        return -1;
    return static_cast<int>(big_words::Sub(a->words, b->words, a->count));
}

bool BigMul(BigNum* out, const BigNum* a, const BigNum* b)
{
    if (out == nullptr || !SameCount(a, b))
        return false;
    const uint32_t n = a->count;
    // Twice the operand count holds any product, so no carry can be lost.
    Words w = NewWords(size_t{2} * n);
    if (w == nullptr)
        return false;
    big_words::Mul(w.get(), a->words, n, b->words, n);
    Install(out, std::move(w), 2 * n);
    return true;
}

bool BigMulLow(BigNum* r, const BigNum* a, const BigNum* b)
{
    if (r == nullptr || !SameCount(a, b))
        return false;
    const uint32_t n = a->count;
    Words w = NewWords(n);
    if (w == nullptr)
        return false;
    big_words::MulLow(w.get(), a->words, b->words, n);
    Install(r, std::move(w), n);
    return true;
}

namespace {

// q and r of d's count from a of qWords + ... words; both results or none.
bool Divide(BigNum* q, BigNum* r, const BigNum* a, const BigNum* d)
{
    const uint32_t n = d->count;
    Words qw = NewWords(n);
    Words rw = NewWords(n);
    Words scratch = NewWords(big_words::DivScratch(a->count, n));
    if (qw == nullptr || rw == nullptr || scratch == nullptr)
        return false;
    // Fails for a zero divisor and for a quotient wider than n words. With one-word d = 5 and a =
    // 5 * 2^32 the quotient 2^32 needs two words, so both outputs stay unchanged.
    if (big_words::DivMod(qw.get(), n, rw.get(), a->words, a->count, d->words, n, scratch.get()) !=
        big_words::DivResult::ok)
        return false;
    // a and d are no longer read from here on, so q or r may be one of them.
    Install(q, std::move(qw), n);
    Install(r, std::move(rw), n);
    return true;
}

} // namespace

bool BigDivMod(BigNum* q, BigNum* r, const BigNum* a, const BigNum* d)
{
    // q and r must differ, or installing the remainder would free the quotient just stored.
    if (q == nullptr || r == nullptr || q == r || !HasStorage(a) || !HasStorage(d) ||
        a->count != uint64_t{2} * d->count)
        return false;
    return Divide(q, r, a, d);
}

bool BigMod(BigNum* q, BigNum* r, const BigNum* a, const BigNum* m)
{
    // With equal counts the quotient fits in n words, so only a zero m or a failed allocation can
    // make the division fail.
    if (q == nullptr || r == nullptr || q == r || !SameCount(a, m))
        return false;
    return Divide(q, r, a, m);
}

bool BigModMul(BigNum* r, const BigNum* a, const BigNum* b, const BigNum* m)
{
    if (r == nullptr || !SameCount(a, b) || !SameCount(a, m))
        return false;
    const uint32_t n = m->count;
    Words w = NewWords(n);
    Words scratch = NewWords(big_words::ModMulScratch(n));
    if (w == nullptr || scratch == nullptr)
        return false;
    // Fails for a zero modulus, before r is replaced.
    if (!big_words::ModMul(w.get(), a->words, b->words, m->words, n, scratch.get()))
        return false;
    Install(r, std::move(w), n);
    return true;
}

bool BigModExp(BigNum* r, const BigNum* base, const BigNum* exp, const BigNum* m)
{
    if (r == nullptr || !SameCount(base, exp) || !SameCount(base, m))
        return false;
    const uint32_t n = m->count;
    Words w = NewWords(n);
    // The two scratch areas have different element types: 32-bit words for divisions and the
    // even-modulus path, 64-bit limbs for Montgomery arithmetic.
    Words words = NewWords(big_words::ModExpWords(n));
    Limbs limbs(static_cast<uint64_t*>(std::malloc(big_words::ModExpLimbs(n) * sizeof(uint64_t))));
    if (w == nullptr || words == nullptr || limbs == nullptr)
        return false;
    if (!big_words::ModExp(w.get(), base->words, exp->words, m->words, n, words.get(), limbs.get()))
        return false;
    Install(r, std::move(w), n);
    return true;
}

bool BigModInverse(BigNum* r, const BigNum* a, const BigNum* m)
{
    if (r == nullptr || !SameCount(a, m))
        return false;
    const uint32_t n = m->count;
    Words w = NewWords(n);
    Words scratch = NewWords(big_words::ModInverseScratch(n));
    if (w == nullptr || scratch == nullptr)
        return false;
    // False here includes the case where a and m share a factor, such as 2 and 4; r then keeps its
    // old value.
    if (!big_words::ModInverse(w.get(), a->words, m->words, n, scratch.get()))
        return false;
    Install(r, std::move(w), n);
    return true;
}
