/*
 * Exercises big numbers whose word count is chosen at run time, in two layers. The shape and
 * comparison tests fix what each call does to the word count and which counts it accepts; the
 * arithmetic tests then rely on those rules and compare values with GMP or with hand-worked
 * numbers. Num owns one BigNum for the length of a scope and gives its words back as a WordVec,
 * lowest first, so an expected result states both value and width. Refused calls are also checked
 * for leaving their outputs as they were.
 */
#include "crypto/bignum.h"

#include <cstring>
#include <gtest/gtest.h>

#include "gmp_ref.h"

namespace {

// A handle that frees itself.
struct Num
{
    Num() { BigInit(&n); }
    explicit Num(const WordVec& w)
    {
        BigInit(&n);
        // A constructor cannot use the ASSERT_ macros, since they return from the enclosing
        // function with a value expression, so a failed allocation is recorded with EXPECT_.
        EXPECT_TRUE(BigAlloc(&n, static_cast<uint32_t>(w.size())));
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!w.empty())
            std::memcpy(n.words, w.data(), w.size() * 4);
    }
    ~Num() { BigFree(&n); }
    // A handle without storage reads as an empty vector, so tests can compare it like any other.
    WordVec Vec() const { return n.words ? WordVec(n.words, n.words + n.count) : WordVec(); }
    // Lets &a on a Num go straight to calls that take a BigNum pointer. Because of this, & does
    // not give the address of the Num itself.
    BigNum* operator&() { return &n; }
    BigNum n;
};

TEST(BigNumShape, FromBytes)
{
    const uint8_t five[] = {1, 2, 3, 4, 5};
    Num a;
    // A handle with no storage is given just enough words: five bytes round up to two. The bytes
    // are most significant first, so the last four form word 0 and the leading 1 lands in word 1.
    ASSERT_TRUE(BigFromBytes(&a, five, 5));
    EXPECT_EQ(a.Vec(), (WordVec{0x02030405, 1}));

    Num b(WordVec(8, 0xFFFFFFFF));
    // Existing storage keeps its eight words; the all-ones start shows that the words above the
    // value are cleared.
    ASSERT_TRUE(BigFromBytes(&b, five, 5));
    EXPECT_EQ(b.Vec(), (WordVec{0x02030405, 1, 0, 0, 0, 0, 0, 0}));

    EXPECT_FALSE(BigFromBytes(&b, nullptr, 5));
    EXPECT_FALSE(BigFromBytes(&b, five, 0));
    EXPECT_EQ(b.n.count, 8u);
    EXPECT_EQ(BigWordsForBytes(nullptr, 5), 2u);
    EXPECT_EQ(BigWordsForBytes(nullptr, 8), 2u);
    // The size follows the storage, 8 words of 4 bytes, and not the five significant bytes.
    // Big1024ByteSize differs here: it counts significant bytes.
    EXPECT_EQ(BigByteSize(&b), 32u);
}

TEST(BigNumShape, ResizeCopiesLowOrHighWords)
{
    struct Case
    {
        WordVec start;
        uint32_t count;
        int keepHigh;
        WordVec expect;
    };
    const Case cases[] = {
        {{1, 2, 3, 4}, 2, 0, {1, 2}}, {{1, 2, 3, 4}, 2, 1, {3, 4}}, {{1, 2}, 4, 0, {1, 2, 0, 0}},
        {{1, 2}, 4, 1, {1, 2, 0, 0}}, {{}, 3, 0, {0, 0, 0}},        {{7, 8}, 2, 1, {7, 8}},
    };
    for (const Case& c : cases) {
        Num n(c.start);
        // keepHigh matters only when shrinking: {1, 2, 3, 4} cut to two words gives {1, 2} or {3,
        // 4}. When growing, both settings keep the words in place and put zeros above them.
        ASSERT_TRUE(BigResize(&n, c.count, c.keepHigh));
        EXPECT_EQ(n.Vec(), c.expect);
    }
    Num s;
    EXPECT_TRUE(BigSetBits(&s, 33));
    EXPECT_EQ(s.n.count, 2u);
    EXPECT_TRUE(BigSetBits(&s, 64));
    EXPECT_EQ(s.n.count, 2u);
}

TEST(BigNumShape, CopiesHalvesAndExchanges)
{
    Num a(WordVec{1, 2, 3, 4, 5});
    Num d;
    ASSERT_TRUE(BigToDouble(&d, &a));
    EXPECT_EQ(d.Vec(), (WordVec{1, 2, 3, 4, 5, 0, 0, 0, 0, 0}));
    Num h;
    // An odd count rounds down: five words give a lower half of two.
    ASSERT_TRUE(BigLowerHalf(&h, &a));
    EXPECT_EQ(h.Vec(), (WordVec{1, 2}));
    Num empty;
    EXPECT_FALSE(BigLowerHalf(&h, &empty));
    EXPECT_EQ(h.Vec(), (WordVec{1, 2}));

    Num c(WordVec{9, 9});
    EXPECT_TRUE(BigCopy(&c, &h));
    EXPECT_EQ(c.Vec(), (WordVec{1, 2}));
    // BigCopy wants equal counts and leaves the target alone otherwise, while BigAssign below
    // takes on the source's count, even when source and target are the same handle.
    EXPECT_FALSE(BigCopy(&c, &a)) << "counts differ";
    EXPECT_EQ(c.Vec(), (WordVec{1, 2}));
    ASSERT_TRUE(BigAssign(&c, &a));
    EXPECT_EQ(c.Vec(), a.Vec());
    ASSERT_TRUE(BigAssign(&c, &c));
    EXPECT_EQ(c.Vec(), a.Vec());

    Num x(WordVec{1, 1}), y(WordVec{2, 2}), z(WordVec{3});
    EXPECT_TRUE(BigExchange(&x, &y));
    EXPECT_EQ(x.Vec(), (WordVec{2, 2}));
    EXPECT_EQ(y.Vec(), (WordVec{1, 1}));
    EXPECT_FALSE(BigExchange(&x, &z));
    // BigSwap trades counts along with contents, so it accepts the one-word and two-word pair that
    // BigExchange has just refused.
    BigSwap(&x, &z);
    EXPECT_EQ(x.Vec(), (WordVec{3}));
    EXPECT_EQ(z.Vec(), (WordVec{2, 2}));

    BigSetWord(&a, 42);
    EXPECT_EQ(a.Vec(), (WordVec{42, 0, 0, 0, 0}));
    BigZero(&a);
    EXPECT_EQ(BigIsZero(&a), 1);
    EXPECT_EQ(BigIsZero(&empty), 1);
}

TEST(BigNumCompare, CountsAndStorage)
{
    Num four(WordVec{0, 0, 0, 9}), five(WordVec{1, 0, 0, 0, 0}), empty;
    // Different counts give -1 in either order, even though four holds 9 * 2^96 and five holds 1.
    // The result orders values only when the counts match.
    EXPECT_EQ(BigCompare(&four, &five), -1);
    EXPECT_EQ(BigCompare(&five, &four), -1);
    EXPECT_EQ(BigCompare(&four, &empty), -1);
    Num a(WordVec{5, 1}), b(WordVec{6, 0});
    EXPECT_EQ(BigCompare(&a, &b), 1);
    EXPECT_EQ(BigCompare(&b, &a), -1);
    EXPECT_EQ(BigCompare(&a, &a), 0);
    EXPECT_EQ(BigEqual(&a, &a), 1);
    EXPECT_EQ(BigEqual(&a, &b), 0);
    // Two empty handles are not equal, although BigIsZero reports an empty one as zero.
    EXPECT_EQ(BigEqual(&empty, &empty), 0);
    const uint32_t w1[] = {1, 2}, w2[] = {1, 3};
    EXPECT_EQ(BigCompareWords(w1, w2, 2), -1);
    EXPECT_EQ(BigEqualWords(nullptr, w1, w1, 2), 1);
    EXPECT_EQ(BigIsZeroWords(nullptr, w1, 0), 1);
}

TEST(BigNumArithmetic, SmallCases)
{
    Num one(WordVec{1}), two(WordVec{2});
    // 1 - 2 wraps to 0xFFFFFFFF with borrow 1, and adding 2 again carries out and restores 1. A
    // return of -1, as for the pair below, means the counts differ.
    EXPECT_EQ(BigSub(&one, &two), 1);
    EXPECT_EQ(one.Vec(), (WordVec{0xFFFFFFFF}));
    EXPECT_EQ(BigAdd(&one, &two), 1);
    EXPECT_EQ(one.Vec(), (WordVec{1}));
    Num pair(WordVec{1, 0});
    EXPECT_EQ(BigAdd(&pair, &one), -1);
    EXPECT_EQ(BigSub(&pair, &one), -1);

    Num three(WordVec{3}), seven(WordVec{7}), inv;
    ASSERT_TRUE(BigModInverse(&inv, &three, &seven));
    EXPECT_EQ(inv.Vec(), (WordVec{5}));
    Num six(WordVec{6}), nine(WordVec{9});
    EXPECT_FALSE(BigModInverse(&inv, &six, &nine)) << "gcd 3";
    EXPECT_EQ(inv.Vec(), (WordVec{5})) << "a refused result is left alone";

    // 2^65537 mod m by repeated squaring: 2^(2^16) then one more doubling.
    const WordVec m{0x89ABCDEF, 0x01234567};
    const uint64_t mod = 0x0123456789ABCDEFull;
    // mod is below 2^57, so the square of a reduced acc stays below 2^114 and fits in 128 bits.
    unsigned __int128 acc = 2;
    for (int i = 0; i < 16; ++i)
        acc = acc * acc % mod;
    acc = acc * 2 % mod;
    Num base(WordVec{2, 0}), e(WordVec{65537, 0}), mm(m), r;
    ASSERT_TRUE(BigModExp(&r, &base, &e, &mm));
    EXPECT_EQ(r.Vec(), (WordVec{static_cast<uint32_t>(acc), static_cast<uint32_t>(acc >> 32)}));
    Num zero(WordVec{0, 0});
    ASSERT_TRUE(BigModExp(&r, &base, &zero, &mm));
    EXPECT_EQ(r.Vec(), (WordVec{1, 0}));
    EXPECT_FALSE(BigModExp(&r, &base, &e, &zero)) << "zero modulus";

    const uint32_t a[] = {0xFFFFFFFF, 0xFFFFFFFF};
    uint32_t out[3];
    // (2^64 - 1) * (2^32 - 1) has the words 1, 0xFFFFFFFF, 0xFFFFFFFE from lowest to highest; the
    // third is the return value.
    EXPECT_EQ(BigMulWord(a, 0xFFFFFFFF, out, 2), 0xFFFFFFFEu);
    EXPECT_EQ(out[0], 1u);
    EXPECT_EQ(out[1], 0xFFFFFFFFu);
    EXPECT_EQ(BigNormalizeShift(1), 31u);
    EXPECT_EQ(BigNormalizeShift(0x80000000), 0u);
    // Window top equal to the divisor top: the estimate saturates.
    EXPECT_EQ(BigEstimateDigit(0x80000000, 0, 0, 0x80000000, 0), 0xFFFFFFFFu);
}

TEST(BigNumArithmetic, DivModRefusals)
{
    Num a(WordVec{1, 2, 3, 4}), d(WordVec{0, 0}), q(WordVec{7}), r(WordVec{8});
    EXPECT_FALSE(BigDivMod(&q, &r, &a, &d)) << "zero divisor";
    Num small(WordVec{3, 0});
    // The quotient fits only if the dividend's upper half is less than the divisor. Here that half
    // is 4 * 2^32 + 3 against a divisor of 3.
    EXPECT_FALSE(BigDivMod(&q, &r, &a, &small)) << "quotient wider than 2 words";
    Num odd(WordVec{1, 2, 3});
    EXPECT_FALSE(BigDivMod(&q, &r, &odd, &small)) << "dividend not twice the divisor";
    // One handle cannot receive both quotient and remainder.
    EXPECT_FALSE(BigDivMod(&q, &q, &a, &small));
    // The one-word contents prove that no refusal above resized or cleared an output, unlike
    // Big1024DivMod, which zeroes its results.
    EXPECT_EQ(q.Vec(), (WordVec{7}));
    EXPECT_EQ(r.Vec(), (WordVec{8}));
    Num big(WordVec{0, 5});
    // The upper half 4 * 2^32 + 3 is below 5 * 2^32, so this one is accepted, and q and r grow
    // from one word to the divisor's two.
    ASSERT_TRUE(BigDivMod(&q, &r, &a, &big));
    EXPECT_EQ(q.n.count, 2u);
    EXPECT_EQ(r.n.count, 2u);
    Num m(WordVec{0, 0, 0, 0});
    EXPECT_FALSE(BigMod(&q, &r, &a, &m));
    EXPECT_FALSE(BigModMul(&r, &a, &a, &m));
    EXPECT_FALSE(BigModInverse(&r, &a, &m));
}

// Division cases that steer the estimate: an add-back (two classic
// dividends), a saturated estimate, no and full normalisation, zero top
// words of the divisor.
TEST(BigNumArithmetic, CraftedDivisions)
{
    struct Case
    {
        WordVec a;
        WordVec d;
    };
    // Each dividend has twice the divisor's words and an upper half below the divisor, as
    // BigDivMod requires. In the third case 0x80000000 heads both numbers, so dividing by that
    // word alone would give more than one word can hold; the true quotient is 0xFFFFFFFF and the
    // remainder {0xFFFFFFFF, 0x7FFFFFFF, 0}. The last case divides exactly, giving 0xFFFFFFFE.
    const Case cases[] = {
        {{0, 0, 0x80000000, 0x7FFFFFFF, 0, 0}, {1, 0, 0x80000000}},
        {{3, 0, 0x80000000, 0, 0, 0}, {1, 0, 0x20000000}},
        {{0, 0xFFFFFFFE, 0x80000000, 0, 0, 0}, {0xFFFFFFFF, 0x80000000, 0}},
        {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE}, {0xFFFFFFFF, 0xFFFFFFFF}},
        {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0}, {1, 1}},
        {{5, 6, 7, 8, 0, 0, 0, 0}, {9, 1, 0, 0}},
        {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0}, {0xFFFFFFFF, 0xFFFFFFFF, 1}},
        {{0, 0, 0, 0x7FFFFFFF, 0, 0}, {0, 0, 0x80000000}},
    };
    for (const Case& c : cases) {
        Num a(c.a), d(c.d), q, r;
        ASSERT_TRUE(BigDivMod(&q, &r, &a, &d));
        Mpz za(c.a), zd(c.d), zq, zr;
        mpz_tdiv_qr(zq.z, zr.z, za.z, zd.z);
        EXPECT_EQ(q.Vec(), zq.Words(c.d.size()));
        EXPECT_EQ(r.Vec(), zr.Words(c.d.size()));
    }
}

// Random operands of 1 to 130 words against GMP.
TEST(BigNumArithmetic, RandomAgainstGmp)
{
    std::mt19937 rng(2024);
    for (int round = 0; round < 400; ++round) {
        // The first 130 rounds visit each word count from 1 to 130 once; later rounds draw it at
        // random.
        const size_t n = round < 130 ? static_cast<size_t>(round + 1) : 1 + rng() % 130;
        SCOPED_TRACE(n);
        WordVec av = RandomWords(rng, n), bv = RandomWords(rng, n), mv = RandomWords(rng, n);
        if (rng() % 4 == 0 && n > 1)
            mv[n - 1] = 0; // a modulus with a zero top word
        // This has to follow the clearing of the top word, which can itself leave zero, and
        // precede m and zm, which must get the same words.
        if (mpz_sgn(Mpz(mv).z) == 0)
            mv[0] = 1;
        Num a(av), b(bv), m(mv);
        Mpz za(av), zb(bv), zm(mv), t, u;

        Num prod;
        ASSERT_TRUE(BigMul(&prod, &a, &b));
        mpz_mul(t.z, za.z, zb.z);
        ASSERT_EQ(prod.Vec(), t.Words(2 * n));

        Num low;
        ASSERT_TRUE(BigMulLow(&low, &a, &b));
        mpz_fdiv_r_2exp(u.z, t.z, 32 * n);
        ASSERT_EQ(low.Vec(), u.Words(n));

        // The product divided by m: refused exactly when GMP's quotient does
        // not fit in n words.
        Num q, r;
        bool ok = BigDivMod(&q, &r, &prod, &m);
        // From here t holds the quotient and no longer the product, so the ModMul check below
        // multiplies again.
        mpz_tdiv_qr(t.z, u.z, Mpz(prod.Vec()).z, zm.z);
        WordVec qExpect = t.Words(n);
        ASSERT_EQ(ok, !qExpect.empty());
        if (ok) {
            ASSERT_EQ(q.Vec(), qExpect);
            ASSERT_EQ(r.Vec(), u.Words(n));
        }

        ASSERT_TRUE(BigMod(&q, &r, &a, &m));
        mpz_tdiv_qr(t.z, u.z, za.z, zm.z);
        ASSERT_EQ(q.Vec(), t.Words(n));
        ASSERT_EQ(r.Vec(), u.Words(n));

        ASSERT_TRUE(BigModMul(&r, &a, &b, &m));
        mpz_mul(t.z, za.z, zb.z);
        mpz_mod(t.z, t.z, zm.z);
        ASSERT_EQ(r.Vec(), t.Words(n));

        if (n <= 40) {
            // base above the modulus, odd and even moduli.
            ASSERT_TRUE(BigModExp(&r, &a, &b, &m));
            RefModExp(t, za, zb, zm);
            ASSERT_EQ(r.Vec(), t.Words(n)) << "m odd: " << (mv[0] & 1);
        }

        bool inv = BigModInverse(&r, &a, &m);
        ASSERT_EQ(inv, RefModInverse(t, za, zm));
        if (inv) {
            ASSERT_EQ(r.Vec(), t.Words(n));
        }

        Num sum(av);
        int carry = BigAdd(&sum, &b);
        mpz_add(t.z, za.z, zb.z);
        // Bit 32 * n of the full sum is exactly the carry out of n words. The subtraction further
        // down must borrow that same bit to get back to a.
        ASSERT_EQ(carry, mpz_tstbit(t.z, 32 * n));
        mpz_fdiv_r_2exp(t.z, t.z, 32 * n);
        ASSERT_EQ(sum.Vec(), t.Words(n));
        ASSERT_EQ(BigSub(&sum, &b), carry);
        ASSERT_EQ(sum.Vec(), av);
        // mpz_cmp promises only a sign, so it is reduced to -1, 0 or 1 before comparing.
        ASSERT_EQ(BigCompare(&a, &b), mpz_cmp(za.z, zb.z) > 0 ? 1 : mpz_cmp(za.z, zb.z) < 0 ? -1 : 0);
    }
}

// Moduli that use their top bit, where a coefficient of the inverse needs
// the full width; and exponents of the modulus's full width.
TEST(BigNumArithmetic, FullWidthModuli)
{
    std::mt19937 rng(5);
    for (int round = 0; round < 60; ++round) {
        const size_t n = 1 + rng() % 64;
        WordVec mv = RandomWords(rng, n), av = RandomWords(rng, n), ev = RandomWords(rng, n);
        // The top bit forces the full width and the low bit makes the modulus odd; with one word
        // both land in the same word. The modulus is thus always above 1.
        mv[n - 1] |= 0x80000000u;
        mv[0] |= 1;
        Num m(mv), a(av), e(ev), r;
        Mpz zm(mv), za(av), ze(ev), t;
        bool inv = BigModInverse(&r, &a, &m);
        ASSERT_EQ(inv, mpz_invert(t.z, za.z, zm.z) != 0) << n;
        if (inv) {
            ASSERT_EQ(r.Vec(), t.Words(n)) << n;
        }
        ASSERT_TRUE(BigModExp(&r, &a, &e, &m));
        mpz_powm(t.z, za.z, ze.z, zm.z);
        ASSERT_EQ(r.Vec(), t.Words(n)) << n;
    }
}

TEST(BigNumArithmetic, ResultsMayAliasOperands)
{
    Num a(WordVec{12345, 0}), m(WordVec{1000003, 0});
    // One handle is result and both factors: 12345 * 12345 = 152399025, which leaves 398569 modulo
    // 1000003.
    ASSERT_TRUE(BigModMul(&a, &a, &a, &m));
    EXPECT_EQ(a.Vec(), (WordVec{static_cast<uint32_t>(12345ull * 12345 % 1000003), 0}));
    Num b(WordVec{3, 0});
    ASSERT_TRUE(BigModExp(&b, &b, &b, &m));
    EXPECT_EQ(b.Vec(), (WordVec{27, 0}));
    Num c(WordVec{2, 1});
    // c is 2^32 + 2 and its square 2^64 + 4 * 2^32 + 4. The result needs four words where c has
    // two, so both factors must be read before c's storage is replaced.
    ASSERT_TRUE(BigMul(&c, &c, &c));
    EXPECT_EQ(c.Vec(), (WordVec{4, 4, 1, 0}));
}

} // namespace
