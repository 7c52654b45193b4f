/*
 * Carries out multi-word addition, multiplication, division and modular arithmetic on plain
 * arrays, keeping no state between calls. ModMul forms the full double-width product and lets
 * DivMod reduce it. ModExp branches on the lowest bit of the modulus: even moduli repeat ModMul,
 * while odd ones are repacked into 64-bit limbs, moved into Montgomery form by one division,
 * raised there and converted back. ModInverse runs the extended Euclidean algorithm on DivMod and
 * MulLow. Working buffers are carved out of the caller's scratch, so their order and sizes must
 * agree with the size functions in the header.
 */
#include "crypto/big_words.h"

#include <cstring>

namespace big_words {

namespace {

using u128 = unsigned __int128;

// With n 0 the pointer is not touched, so an empty tail or a null array of no words is accepted.
void Zero(uint32_t* a, size_t n)
{
    if (n > 0)
        std::memset(a, 0, n * sizeof *a);
}

// memmove keeps this correct when the ranges overlap, as when DivMod copies a short dividend into
// a remainder that is the same array.
void Copy(uint32_t* dst, const uint32_t* src, size_t n)
{
    if (n > 0)
        std::memmove(dst, src, n * sizeof *dst);
}

// Montgomery arithmetic modulo an odd m of L 64-bit limbs, R = 2^(64L).
struct Montgomery
{
    const uint64_t* m;
    size_t L;
    uint64_t minv; // -m^-1 mod 2^64
    // Mul and Sqr overwrite this, so no operand or result may live here. The extra limb catches
    // the carry that Reduce pushes past the 2L product limbs.
    uint64_t* t;   // 2L + 1 limbs of work space

    // out = a * b / R mod m: the product, then the reduction; out may alias
    // a or b.
    void Mul(uint64_t* out, const uint64_t* a, const uint64_t* b) const
    {
        std::memset(t, 0, (2 * L + 1) * sizeof *t);
        for (size_t i = 0; i < L; ++i) {
            uint64_t carry = 0;
            const uint64_t bi = b[i];
            for (size_t j = 0; j < L; ++j) {
                u128 s = static_cast<u128>(a[j]) * bi + t[i + j] + carry;
                t[i + j] = static_cast<uint64_t>(s);
                carry = static_cast<uint64_t>(s >> 64);
            }
            // Plain assignment is enough: row i is the first to reach limb i + L, which is still
            // zero.
            t[i + L] = carry;
        }
        Reduce(out);
    }

    // out = a * a / R mod m: the square (its cross products once, doubled)
    // and then the reduction, a quarter fewer products than Mul.
    void Sqr(uint64_t* out, const uint64_t* a) const
    {
        std::memset(t, 0, (2 * L + 1) * sizeof *t);
        for (size_t i = 0; i < L; ++i) {
            uint64_t carry = 0;
            // Only pairs with j > i are multiplied here; the doubling below accounts for the
            // mirrored pairs, and the squares a[i] * a[i] are added last.
            for (size_t j = i + 1; j < L; ++j) {
                u128 s = static_cast<u128>(a[i]) * a[j] + t[i + j] + carry;
                t[i + j] = static_cast<uint64_t>(s);
                carry = static_cast<uint64_t>(s >> 64);
            }
            t[i + L] = carry;
        }
        uint64_t top = 0;
        // Doubling loses no bit: twice the cross products is at most a * a, which fits in 2L
        // limbs.
        for (size_t i = 0; i < 2 * L; ++i) {
            uint64_t next = t[i] >> 63;
            t[i] = t[i] << 1 | top;
            top = next;
        }
        uint64_t carry = 0;
        // The square of limb i has weight 2i, so its two halves land on limbs 2i and 2i + 1, with
        // the carry running on to the next pair.
        for (size_t i = 0; i < L; ++i) {
            u128 sq = static_cast<u128>(a[i]) * a[i];
            u128 s = static_cast<u128>(t[2 * i]) + static_cast<uint64_t>(sq) + carry;
            t[2 * i] = static_cast<uint64_t>(s);
            s = static_cast<u128>(t[2 * i + 1]) + static_cast<uint64_t>(sq >> 64) +
                static_cast<uint64_t>(s >> 64);
            t[2 * i + 1] = static_cast<uint64_t>(s);
            carry = static_cast<uint64_t>(s >> 64);
        }
        Reduce(out);
    }

    // out = t / R mod m for the product t (2L limbs, below m R): each step
    // clears the lowest limb.
    void Reduce(uint64_t* out) const
    {
        // Adding q * m does not change t mod m, and q is chosen so that the lowest remaining limb
        // becomes zero. With base-16 digits, m = 7 and t = 5: minv is 9, q = 45 mod 16 = 13, and 5
        // + 13 * 7 = 96 = 6 * 16, so the result is 6.
        for (size_t i = 0; i < L; ++i) {
            const uint64_t q = t[i] * minv;
            uint64_t carry = 0;
            for (size_t j = 0; j < L; ++j) {
                u128 s = static_cast<u128>(q) * m[j] + t[i + j] + carry;
                t[i + j] = static_cast<uint64_t>(s);
                carry = static_cast<uint64_t>(s >> 64);
            }
            // The row's carry may ripple through several upper limbs, at most into the spare limb
            // t[2L].
            for (size_t k = i + L; carry != 0 && k <= 2 * L; ++k) {
                u128 s = static_cast<u128>(t[k]) + carry;
                t[k] = static_cast<uint64_t>(s);
                carry = static_cast<uint64_t>(s >> 64);
            }
        }
        // The low L limbs are now zero, so skipping them divides by R. The product was below m R
        // and less than m R was added, so the quotient is below 2m, as Finish requires.
        Finish(out, t + L);
    }

    // out = v mod m for v (L + 1 limbs) below 2m.
    void Finish(uint64_t* out, const uint64_t* v) const
    {
        // A non-zero extra limb means v is at least R and therefore above m; otherwise the highest
        // differing limb decides, and equality also subtracts so that the result stays below m.
        bool geq = v[L] != 0;
        if (!geq) {
            geq = true;
            for (size_t j = L; j-- > 0;)
                if (v[j] != m[j]) {
                    geq = v[j] > m[j];
                    break;
                }
        }
        if (geq) {
            uint64_t borrow = 0;
            for (size_t j = 0; j < L; ++j) {
                // A negative difference wraps and sets the upper half, whose low bit is the
                // borrow. A borrow left after the last limb is cancelled by v[L] and can be
                // dropped.
                u128 d = static_cast<u128>(v[j]) - m[j] - borrow;
                out[j] = static_cast<uint64_t>(d);
                borrow = static_cast<uint64_t>(d >> 64) & 1;
            }
        } else {
            std::memmove(out, v, L * sizeof *out);
        }
    }
};

uint64_t NegInverse64(uint64_t m0)
{
    uint64_t inv = m0; // right to 3 bits for odd m0; each step doubles that
    // Newton's iteration: the correct low bits go 3, 6, 12, 24, 48, 96, so five rounds cover all
    // 64. An even m0 has no inverse and must not get here.
    for (int i = 0; i < 5; ++i)
        inv *= 2 - m0 * inv;
    return 0 - inv;
}

void ToLimbs(uint64_t* out, const uint32_t* w, size_t n, size_t L)
{
    // Words past n read as zero, so an odd n leaves the upper half of the last limb clear: three
    // words fill two limbs.
    for (size_t i = 0; i < L; ++i) {
        uint64_t lo = 2 * i < n ? w[2 * i] : 0;
        uint64_t hi = 2 * i + 1 < n ? w[2 * i + 1] : 0;
        out[i] = lo | hi << 32;
    }
}

void FromLimbs(uint32_t* out, const uint64_t* l, size_t n)
{
    // Even indexes take the low half of a limb and odd ones the high half. With an odd n the last
    // high half is dropped, which is zero for values below an n-word modulus.
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint32_t>(l[i / 2] >> (32 * (i % 2)));
}

// There is no bound check: bit must be below 32 times the words of exp.
bool ExpBit(const uint32_t* exp, size_t bit)
{
    return (exp[bit / 32] >> (bit % 32)) & 1;
}

} // namespace

uint32_t Add(uint32_t* a, const uint32_t* b, size_t n)
{
    uint64_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
        // Two words and a carry of 1 come to at most 2^33 - 1, so the 64-bit sum cannot overflow.
        carry += static_cast<uint64_t>(a[i]) + b[i];
        a[i] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
    return static_cast<uint32_t>(carry);
}

uint32_t Sub(uint32_t* a, const uint32_t* b, size_t n)
{
    uint32_t borrow = 0;
    for (size_t i = 0; i < n; ++i) {
        uint64_t d = static_cast<uint64_t>(a[i]) - b[i] - borrow;
        a[i] = static_cast<uint32_t>(d);
        // A negative difference wraps around 2^64 and sets bit 63; for example 0 - 1 stores
        // 0xFFFFFFFF and passes on a borrow of 1.
        borrow = static_cast<uint32_t>(d >> 63);
    }
    return borrow;
}

uint32_t MulWord(const uint32_t* a, uint32_t w, uint32_t* out, size_t n)
{
    uint64_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
        // a[i] is read before out[i] is written, so out may be a itself if it has room for n + 1
        // words.
        carry += static_cast<uint64_t>(a[i]) * w;
        out[i] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
    out[n] = static_cast<uint32_t>(carry);
    return out[n];
}

void Mul(uint32_t* out, const uint32_t* a, size_t an, const uint32_t* b, size_t bn)
{
    Zero(out, an + bn);
    for (size_t i = 0; i < bn; ++i) {
        // Skipping a row is correct because out was cleared first, leaving its top word at zero.
        if (b[i] == 0)
            continue;
        uint64_t carry = 0;
        for (size_t j = 0; j < an; ++j) {
            // The largest case, (2^32 - 1)^2 + 2 * (2^32 - 1), is exactly 2^64 - 1, so the
            // accumulator holds product, old word and carry.
            carry += static_cast<uint64_t>(a[j]) * b[i] + out[i + j];
            out[i + j] = static_cast<uint32_t>(carry);
            carry >>= 32;
        }
        out[i + an] = static_cast<uint32_t>(carry);
    }
}

void MulLow(uint32_t* out, const uint32_t* a, const uint32_t* b, size_t n)
{
    Zero(out, n);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] == 0)
            continue;
        uint64_t carry = 0;
        // Columns at n and above are never formed and the last carry is discarded, which gives the
        // reduction mod 2^(32n). It also makes the result right for two's-complement operands, as
        // ModInverse needs.
        for (size_t j = 0; i + j < n; ++j) {
            carry += static_cast<uint64_t>(a[j]) * b[i] + out[i + j];
            out[i + j] = static_cast<uint32_t>(carry);
            carry >>= 32;
        }
    }
}

int Compare(const uint32_t* a, const uint32_t* b, size_t n)
{
    for (size_t i = n; i-- > 0;)
        if (a[i] != b[i])
            return a[i] > b[i] ? 1 : -1;
    return 0;
}

bool IsZero(const uint32_t* a, size_t n)
{
    return Significant(a, n) == 0;
}

size_t Significant(const uint32_t* a, size_t n)
{
    while (n > 0 && a[n - 1] == 0)
        --n;
    return n;
}

uint32_t NormalizeShift(uint32_t top)
{
    // Zero needs its own case because __builtin_clz is undefined for it.
    return top == 0 ? 32 : static_cast<uint32_t>(__builtin_clz(top));
}

uint32_t EstimateDigit(uint32_t u2, uint32_t u1, uint32_t u0, uint32_t v1, uint32_t v0)
{
    constexpr uint64_t kBase = uint64_t{1} << 32;
    const uint64_t num = static_cast<uint64_t>(u2) << 32 | u1;
    uint64_t qhat = num / v1;
    uint64_t rhat = num % v1;
    // Reached when u2 equals v1. For v1 = u2 = 2^31 and the other words 0, num / v1 is 2^32, so
    // qhat becomes 2^32 - 1 and rhat 2^31.
    if (qhat >= kBase) {
        qhat = kBase - 1;
        rhat = num - qhat * v1;
    }
    // Once rhat reaches 2^32 the test could no longer succeed, and stopping there also keeps the
    // shift from overflowing.
    while (rhat < kBase && qhat * v0 > (rhat << 32 | u0)) {
        --qhat;
        rhat += v1;
    }
    return static_cast<uint32_t>(qhat);
}

DivResult DivMod(uint32_t* q, size_t qn, uint32_t* r, const uint32_t* u, size_t un, const uint32_t* v,
                 size_t vn, uint32_t* scratch)
{
    // Leading zero words are trimmed from both operands so that the divisor's top word is
    // non-zero, which normalisation and the digit estimates rely on.
    const size_t t = Significant(v, vn);
    if (t == 0)
        return DivResult::zeroDivisor;
    const size_t us = Significant(u, un);
    if (us < t) {
        if (q != nullptr)
            Zero(q, qn);
        if (r != nullptr) {
            Copy(r, u, us);
            Zero(r + us, vn - us);
        }
        return DivResult::ok;
    }
    const size_t top = us - t; // quotient digits 0..top

    if (t == 1) {
        // One-word divisor: no estimate needed. Digits above qn come first,
        // so a too-wide quotient is known before anything is written.
        uint64_t rem = 0;
        // A dry run to test the width: 2^32 / 1 has digit 1 at j = 1 and fails with qn = 1, while
        // 2^32 / 2 has digit 0 there and passes. Without a q there is nothing to overflow.
        for (size_t j = us; j-- > 0;) {
            uint64_t cur = rem << 32 | u[j];
            uint64_t digit = cur / v[0];
            rem = cur % v[0];
            if (j >= qn && digit != 0 && q != nullptr)
                return DivResult::quotientTooWide;
        }
        rem = 0;
        for (size_t j = us; j-- > 0;) {
            uint64_t cur = rem << 32 | u[j];
            if (q != nullptr && j < qn)
                q[j] = static_cast<uint32_t>(cur / v[0]);
            rem = cur % v[0];
        }
        if (q != nullptr)
            for (size_t j = us; j < qn; ++j)
                q[j] = 0;
        if (r != nullptr) {
            Zero(r, vn);
            r[0] = static_cast<uint32_t>(rem);
        }
        return DivResult::ok;
    }

    uint32_t* vv = scratch;     // normalised divisor, t words
    uint32_t* w = scratch + vn; // normalised dividend, us + 1 words
    // Shifting both operands by s sets the divisor's top bit, which keeps the estimate within one
    // of the true digit. The s == 0 cases are separate because a 32-bit shift of a 32-bit word is
    // undefined.
    const uint32_t s = NormalizeShift(v[t - 1]);
    for (size_t i = t; i-- > 0;)
        vv[i] = s == 0 ? v[i] : v[i] << s | (i > 0 ? v[i - 1] >> (32 - s) : 0);
    w[us] = s == 0 ? 0 : u[us - 1] >> (32 - s);
    for (size_t i = us; i-- > 0;)
        w[i] = s == 0 ? u[i] : u[i] << s | (i > 0 ? u[i - 1] >> (32 - s) : 0);

    // Before each step the top t words of the window are below the divisor, so the digit fits in
    // one word. Digits come highest first, so a too-wide quotient is found before q is touched.
    for (size_t j = top + 1; j-- > 0;) {
        uint32_t qhat = EstimateDigit(w[j + t], w[j + t - 1], w[j + t - 2], vv[t - 1], vv[t - 2]);
        uint64_t carry = 0;
        int64_t borrow = 0;
        // Subtracts qhat * vv from the window in one pass, carry holding the product's high half
        // and borrow the subtraction's.
        for (size_t i = 0; i < t; ++i) {
            uint64_t p = static_cast<uint64_t>(qhat) * vv[i] + carry;
            carry = p >> 32;
            int64_t d = static_cast<int64_t>(w[i + j]) - static_cast<uint32_t>(p) - borrow;
            w[i + j] = static_cast<uint32_t>(d);
            borrow = d < 0 ? 1 : 0;
        }
        int64_t d = static_cast<int64_t>(w[j + t]) - static_cast<int64_t>(carry) - borrow;
        w[j + t] = static_cast<uint32_t>(d);
        if (d < 0) {
            // The estimate was one too big: add the divisor back, the carry
            // going into the window's top word.
            --qhat;
            uint64_t c = 0;
            for (size_t i = 0; i < t; ++i) {
                c += static_cast<uint64_t>(w[i + j]) + vv[i];
                w[i + j] = static_cast<uint32_t>(c);
                c >>= 32;
            }
            w[j + t] += static_cast<uint32_t>(c);
        }
        if (q != nullptr) {
            if (j >= qn) {
                if (qhat != 0)
                    return DivResult::quotientTooWide;
            } else {
                q[j] = qhat;
            }
        }
    }
    if (q != nullptr)
        for (size_t j = top + 1; j < qn; ++j)
            q[j] = 0;
    if (r != nullptr) {
        // The remainder sits in the low t words still shifted by s. w[t] is zero by now, so
        // reading w[i + 1] for the last word adds no stray bits.
        for (size_t i = 0; i < t; ++i)
            r[i] = s == 0 ? w[i] : w[i] >> s | w[i + 1] << (32 - s);
        Zero(r + t, vn - t);
    }
    return DivResult::ok;
}

bool ModMul(uint32_t* out, const uint32_t* a, const uint32_t* b, const uint32_t* m, size_t n,
            uint32_t* scratch)
{
    if (IsZero(m, n))
        return false;
    uint32_t* prod = scratch;
    // The product goes to scratch before out is written, which is what permits out to alias a or
    // b.
    Mul(prod, a, n, b, n);
    return DivMod(nullptr, 0, out, prod, 2 * n, m, n, scratch + 2 * n) == DivResult::ok;
}

bool ModExp(uint32_t* out, const uint32_t* base, const uint32_t* exp, const uint32_t* m, size_t n,
            uint32_t* words, uint64_t* limbs)
{
    if (IsZero(m, n))
        return false;
    const size_t expWords = Significant(exp, n);
    if (expWords == 0) {
        Zero(out, n);
        out[0] = 1;
        return true;
    }
    const size_t bits = 32 * expWords;
    const size_t L = (n + 1) / 2;
    const size_t wide = n + 2 * L;
    uint32_t* widened = words;
    uint32_t* divScratch = widened + wide;
    uint32_t* rem = divScratch + DivScratch(wide, n);
    uint32_t* even = rem + n;

    if ((m[0] & 1) == 0) {
        // Right to left with plain modular products.
        uint32_t* acc = even;
        uint32_t* sq = even + n;
        uint32_t* mulScratch = sq + n;
        // Montgomery reduction needs an odd modulus, so here sq holds base^(2^bit) and acc
        // collects the powers whose exponent bit is set. Starting acc at 1 is already reduced,
        // since an even non-zero m is at least 2.
        DivMod(nullptr, 0, sq, base, n, m, n, divScratch);
        Zero(acc, n);
        acc[0] = 1;
        for (size_t bit = 0; bit < bits; ++bit) {
            if (ExpBit(exp, bit))
                ModMul(acc, acc, sq, m, n, mulScratch);
            ModMul(sq, sq, sq, m, n, mulScratch);
        }
        Copy(out, acc, n);
        return true;
    }

    uint64_t* mod = limbs;
    uint64_t* table = mod + L;
    uint64_t* acc = table + 16 * L;
    uint64_t* work = acc + L;
    uint64_t* plainOne = work + 2 * L + 1;
    ToLimbs(mod, m, n, L);
    Montgomery mont{mod, L, NegInverse64(mod[0]), work};

    // x * R mod m for x = 1 and x = base: x shifted up by 2L words, divided.
    auto toMont = [&](uint64_t* dst, const uint32_t* x, size_t xn) {
        // Placing x above 2L zero words multiplies it by R, so a single division both reduces x
        // and converts it.
        Zero(widened, wide);
        Copy(widened + 2 * L, x, xn);
        DivMod(nullptr, 0, rem, widened, wide, m, n, divScratch);
        ToLimbs(dst, rem, n, L);
    };
    // Sliding windows over odd powers, the window growing with the exponent
    // so that short exponents (65537) build no table they do not use.
    size_t top = bits - 1;
    while (!ExpBit(exp, top))
        --top;
    // A width w needs 2^(w - 1) table entries, at most 16. For 65537 top is 16, so the width is 1
    // and the table holds just the base.
    const size_t width = top >= 239 ? 5 : top >= 79 ? 4 : top >= 23 ? 3 : 1;
    toMont(table, base, n);
    if (width > 1) {
        // plainOne is borrowed for base^2 while the table is built; entry i becomes base^(2i + 1),
        // and the slot is refilled with 1 at the end.
        uint64_t* square = plainOne;
        mont.Sqr(square, table);
        for (size_t i = 1; i < (size_t{1} << (width - 1)); ++i)
            mont.Mul(table + i * L, table + (i - 1) * L, square);
    }
    bool started = false;
    for (size_t i = top + 1; i-- > 0;) {
        // acc is not read before it is set: the loop starts on the highest set bit, so the first
        // pass takes the window branch.
        if (!ExpBit(exp, i)) {
            mont.Sqr(acc, acc);
            continue;
        }
        // Trailing zeros are trimmed so that the window's value is odd. At width 3 the bits 1011
        // give 101 = 5, table entry 2, and then 1: one squaring and a product make 5 * 2 + 1 = 11.
        size_t low = i + 1 >= width ? i + 1 - width : 0;
        while (!ExpBit(exp, low))
            ++low;
        size_t value = 0;
        for (size_t b = i + 1; b-- > low;)
            value = value << 1 | (ExpBit(exp, b) ? 1 : 0);
        const uint64_t* power = table + (value - 1) / 2 * L;
        if (started) {
            for (size_t k = low; k <= i; ++k)
                mont.Sqr(acc, acc);
            mont.Mul(acc, acc, power);
        } else {
            std::memcpy(acc, power, L * sizeof *acc);
            started = true;
        }
        // The loop's own decrement then moves on to the bit just below the window.
        i = low;
    }
    std::memset(plainOne, 0, L * sizeof *plainOne);
    plainOne[0] = 1;
    // Multiplying by a plain 1 divides by R and so leaves Montgomery form. out is written after
    // the inputs have been used, so it may alias them.
    mont.Mul(acc, acc, plainOne);
    FromLimbs(out, acc, n);
    return true;
}

bool ModInverse(uint32_t* out, const uint32_t* a, const uint32_t* m, size_t n, uint32_t* scratch)
{
    if (IsZero(m, n))
        return false;
    // Coefficients carry one word more than the operands, so that their
    // two's-complement sign stays readable when m uses its top bit.
    const size_t N = n + 1;
    uint32_t* r0 = scratch;
    uint32_t* r1 = r0 + N;
    uint32_t* rem = r1 + N;
    uint32_t* c0 = rem + N;
    uint32_t* c1 = c0 + N;
    uint32_t* cnext = c1 + N;
    uint32_t* quot = cnext + N;
    uint32_t* prod = quot + N;
    uint32_t* mm = prod + N;
    uint32_t* divScratch = mm + N;
    Copy(r0, a, n);
    r0[n] = 0;
    Copy(r1, m, n);
    r1[n] = 0;
    Copy(mm, r1, N);
    Zero(c0, N);
    c0[0] = 1;
    Zero(c1, N);
    // Throughout, r0 = c0 * a and r1 = c1 * a modulo m, and r0 ends as the gcd. For a = 3 and m =
    // 7 the quotients are 0, 2, 3, c0 ends as -2, and adding 7 gives 5; 3 * 5 = 15 = 1 mod 7.
    while (!IsZero(r1, N)) {
        // The result needs no check: r1 is non-zero here and the quotient has as many words as the
        // dividend.
        DivMod(quot, N, rem, r0, N, r1, N, divScratch);
        // Rotating pointers saves copies and keeps the three buffers distinct, so DivMod never
        // writes over its own inputs.
        uint32_t* spare = r0;
        r0 = r1;
        r1 = rem;
        rem = spare;
        MulLow(prod, quot, c1, N);
        Copy(cnext, c0, N);
        Sub(cnext, prod, N);
        spare = c0;
        c0 = c1;
        c1 = cnext;
        cnext = spare;
    }
    if (Significant(r0, N) != 1 || r0[0] != 1)
        return false;
    // The top bit marks a negative coefficient; adding m wraps it into the non-negative range, and
    // the carry out is dropped on purpose.
    if (c0[N - 1] >> 31)
        Add(c0, mm, N);
    if (Compare(c0, mm, N) >= 0)
        Sub(c0, mm, N);
    Copy(out, c0, n);
    return true;
}

} // namespace big_words
