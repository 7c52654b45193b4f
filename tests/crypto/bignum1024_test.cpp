/*
 * Checks 1024-bit fixed-width arithmetic against hand-worked values and against GMP. Operands are
 * made as word vectors, lowest word first; From and Vec carry them into and out of BigNum1024
 * while Mpz gives the same words to GMP, so both sides start equal and are compared word by word.
 * Small cases pin down byte order, borrows and refusals, random rounds cover the general case, and
 * crafted dividends reach quotient digits that random ones would rarely produce.
 */
#include "crypto/bignum1024.h"

#include <cstring>
#include <gtest/gtest.h>

#include "gmp_ref.h"

namespace {

BigNum1024 From(const WordVec& w)
{
    BigNum1024 v{};
    std::memcpy(v.limb, w.data(), 4 * std::min<size_t>(w.size(), 32));
    return v;
}

WordVec Vec(const BigNum1024& v)
{
    return WordVec(v.limb, v.limb + 32);
}

// A random value of up to 32 limbs: the rest zero, so that shorter moduli
// and divisors with zero top limbs come up.
WordVec Random(std::mt19937& rng, size_t maxLimbs = 32)
{
    WordVec w = RandomWords(rng, 1 + rng() % maxLimbs);
    w.resize(32, 0);
    return w;
}

TEST(BigNum1024Bytes, FromAndToBytes)
{
    uint8_t bytes[130];
    for (int i = 0; i < 130; ++i)
        bytes[i] = static_cast<uint8_t>(i + 1);
    BigNum1024 v;
    // Only the first 128 of the 130 bytes are taken, most significant first, so the last two, 0x81
    // and 0x82, reach no limb.
    Big1024FromBytes(&v, bytes, 130);
    EXPECT_EQ(v.limb[0], 0x7D7E7F80u) << "bytes 125..128 are the lowest limb";
    EXPECT_EQ(v.limb[31], 0x01020304u);
    Big1024FromBytes(&v, bytes, 20);
    EXPECT_EQ(v.limb[0], 0x11121314u);
    EXPECT_EQ(v.limb[4], 0x01020304u);
    for (int i = 5; i < 32; ++i)
        ASSERT_EQ(v.limb[i], 0u);
    EXPECT_EQ(Big1024ByteSize(&v), 20u);
    uint8_t out[22];
    Big1024ToBytes(&v, 22, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(std::memcmp(out + 2, bytes, 20), 0);
    Big1024SetWord(&v, 0);
    EXPECT_EQ(Big1024ByteSize(&v), 0u);
    EXPECT_TRUE(Big1024IsZero(&v));
}

TEST(BigNum1024Arithmetic, SmallCases)
{
    BigNum1024 three, seven, inv, zero, one, out;
    Big1024SetWord(&three, 3);
    Big1024SetWord(&seven, 7);
    Big1024SetWord(&zero, 0);
    Big1024SetWord(&one, 1);
    ASSERT_TRUE(Big1024ModInverse(&inv, &three, &seven));
    EXPECT_EQ(inv.limb[0], 5u);
    ASSERT_TRUE(Big1024ModExp(&out, &three, &zero, &seven));
    EXPECT_TRUE(Big1024Equal(&out, &one));

    // A zero divisor or modulus: false, results zeroed.
    uint32_t wide[64] = {5};
    // Both start as 3 so that the zeroing on refusal can be seen.
    BigNum1024 q = three, r = three;
    EXPECT_FALSE(Big1024DivMod(&q, &r, wide, &zero));
    EXPECT_TRUE(Big1024IsZero(&q));
    EXPECT_TRUE(Big1024IsZero(&r));
    out = three;
    EXPECT_FALSE(Big1024ModMul(&out, &three, &three, &zero));
    EXPECT_TRUE(Big1024IsZero(&out));
    EXPECT_FALSE(Big1024ModExp(&out, &three, &three, &zero));
    // A quotient wider than 32 limbs.
    wide[63] = 1;
    // The dividend is now 2^2016 + 5; a third of it needs over 2000 bits and cannot fit in 1024.
    EXPECT_FALSE(Big1024DivMod(&q, &r, wide, &three));
    BigNum1024 six;
    Big1024SetWord(&six, 6);
    EXPECT_FALSE(Big1024ModInverse(&out, &three, &six));

    EXPECT_EQ(Big1024AddWords(three.limb, seven.limb, 0), 0u);
    EXPECT_EQ(three.limb[0], 3u);
    // 3 - 7 wraps to 2^1024 - 4 with a borrow. The swap below then hands that large value to
    // seven, which is why seven compares greater.
    EXPECT_EQ(Big1024Sub(&three, &seven), 1u);
    EXPECT_EQ(three.limb[31], 0xFFFFFFFFu);
    Big1024Swap(&three, &seven);
    EXPECT_EQ(three.limb[0], 7u);
    EXPECT_EQ(Big1024Compare(&seven, &three), 1);
}

TEST(BigNum1024Arithmetic, RandomAgainstGmp)
{
    std::mt19937 rng(1024);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        WordVec av = Random(rng), bv = Random(rng), mv = Random(rng);
        // GMP aborts on division by zero, so a zero modulus is replaced here, before m and zm are
        // both built from mv.
        if (mpz_sgn(Mpz(mv).z) == 0)
            mv[0] = 3;
        BigNum1024 a = From(av), b = From(bv), m = From(mv), out;
        Mpz za(av), zb(bv), zm(mv), t, u;

        uint32_t prod[64];
        Big1024Mul(prod, &a, &b);
        mpz_mul(t.z, za.z, zb.z);
        ASSERT_EQ(WordVec(prod, prod + 64), t.Words(64));

        Big1024MulLow(&out, &a, &b);
        mpz_fdiv_r_2exp(u.z, t.z, 1024);
        ASSERT_EQ(Vec(out), u.Words(32));

        uint32_t top[33];
        Big1024MulWord(&a, bv[0], top);
        mpz_mul_ui(u.z, za.z, bv[0]);
        ASSERT_EQ(WordVec(top, top + 33), u.Words(33));

        BigNum1024 q, r;
        bool ok = Big1024DivMod(&q, &r, prod, &m);
        // t goes in as the product and comes out as the quotient. An empty qExpect stands for a
        // quotient wider than 32 words, which Big1024DivMod has to refuse.
        mpz_tdiv_qr(t.z, u.z, t.z, zm.z);
        WordVec qExpect = t.Words(32);
        ASSERT_EQ(ok, !qExpect.empty());
        if (ok) {
            ASSERT_EQ(Vec(q), qExpect);
            ASSERT_EQ(Vec(r), u.Words(32));
        }

        ASSERT_TRUE(Big1024Mod(&q, &r, &a, &m));
        mpz_tdiv_qr(t.z, u.z, za.z, zm.z);
        ASSERT_EQ(Vec(q), t.Words(32));
        ASSERT_EQ(Vec(r), u.Words(32));

        ASSERT_TRUE(Big1024ModMul(&out, &a, &b, &m));
        mpz_mul(t.z, za.z, zb.z);
        mpz_mod(t.z, t.z, zm.z);
        ASSERT_EQ(Vec(out), t.Words(32));

        if (round % 3 == 0) {
            ASSERT_TRUE(Big1024ModExp(&out, &a, &b, &m));
            RefModExp(t, za, zb, zm);
            ASSERT_EQ(Vec(out), t.Words(32));
        }

        bool inv = Big1024ModInverse(&out, &a, &m);
        ASSERT_EQ(inv, RefModInverse(t, za, zm));
        if (inv) {
            ASSERT_EQ(Vec(out), t.Words(32));
        }

        BigNum1024 sum = a;
        Big1024Add(&sum, &b);
        mpz_add(t.z, za.z, zb.z);
        mpz_fdiv_r_2exp(t.z, t.z, 1024);
        ASSERT_EQ(Vec(sum), t.Words(32));
        mpz_add(u.z, za.z, zb.z);
        // When a + b passes 2^1024, the stored sum is a + b - 2^1024. That is less than b, so
        // taking b away borrows once and gives a back.
        ASSERT_EQ(Big1024Sub(&sum, &b), mpz_sizeinbase(u.z, 2) > 1024 ? 1u : 0u)
            << "borrow when the sum wrapped";
        ASSERT_EQ(Vec(sum), av);
    }
}

// Divisors of every normalisation, all-ones words and add-back digits, on
// 64-limb dividends.
TEST(BigNum1024Arithmetic, CraftedDivisions)
{
    std::vector<std::pair<WordVec, WordVec>> cases;
    WordVec a(64, 0xFFFFFFFF), d(32, 0xFFFFFFFF);
    // With d = 2^1024 - 1 this dividend equals d * d + d - 1, so the quotient is d itself, all
    // ones, and the remainder is d - 1.
    a[32] = 0xFFFFFFFE; // the top half just below d: the widest quotient that fits
    cases.push_back({a, d});
    for (uint32_t top : {1u, 0x80000000u, 0x7FFFFFFFu, 0x00010000u}) {
        WordVec dv(32, 0);
        dv[31] = top;
        dv[0] = 1;
        WordVec av(64, 0);
        // These two limbs hold top * 2^32 - 1, which divided by top alone gives the digit
        // 0xFFFFFFFF. For top = 1 the divisor's low limb then pulls the true digit down to
        // 0xFFFFFFFE.
        av[62] = top - 1;
        av[61] = 0xFFFFFFFF;
        cases.push_back({av, dv});
    }
    WordVec addBack(64, 0), addBackD(32, 0);
    // Dividing the leading limbs, 2^63 - 2^31, by 2^31 suggests 0xFFFFFFFF. Times the divisor that
    // overshoots by 0xFFFFFFFF because of its lowest limb, and the zero limb between hides this
    // from an estimate on the top two. The true quotient is 0xFFFFFFFE, with remainder limbs 2,
    // 0xFFFFFFFF, 0x7FFFFFFF.
    addBack[2] = 0x80000000;
    addBack[3] = 0x7FFFFFFF;
    addBackD[0] = 1;
    addBackD[2] = 0x80000000;
    cases.push_back({addBack, addBackD});
    for (auto& [av, dv] : cases) {
        BigNum1024 dn = From(dv), q, r;
        ASSERT_TRUE(Big1024DivMod(&q, &r, av.data(), &dn));
        Mpz za(av), zd(dv), zq, zr;
        mpz_tdiv_qr(zq.z, zr.z, za.z, zd.z);
        EXPECT_EQ(Vec(q), zq.Words(32));
        EXPECT_EQ(Vec(r), zr.Words(32));
    }
}

} // namespace
