// BigDivMod and Big1024DivMod on fuzzer-chosen words against GMP: the
// quotient and remainder GMP gives, or a refusal exactly when the divisor is
// zero or the quotient is too wide.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <gmp.h>
#include <vector>

#include "crypto/bignum.h"
#include "crypto/bignum1024.h"

namespace {

using Words = std::vector<uint32_t>;

// Reads words from the input; missing ones are zero.
Words Take(const uint8_t*& p, const uint8_t* end, size_t n)
{
    Words w(n, 0);
    for (size_t i = 0; i < n; ++i)
        for (int b = 0; b < 4 && p < end; ++b)
            w[i] |= static_cast<uint32_t>(*p++) << (8 * b);
    return w;
}

// true when z fits in n words, which then hold it.
bool Export(mpz_t z, Words& out, size_t n)
{
    if (mpz_sgn(z) != 0 && (mpz_sizeinbase(z, 2) + 31) / 32 > n)
        return false;
    out.assign(n, 0);
    mpz_export(out.data(), nullptr, -1, 4, 0, 0, z);
    return true;
}

struct Reference
{
    bool ok;
    Words q;
    Words r;
};

Reference Gmp(const Words& a, const Words& d, size_t n)
{
    mpz_t za, zd, zq, zr;
    mpz_inits(za, zd, zq, zr, nullptr);
    mpz_import(za, a.size(), -1, 4, 0, 0, a.data());
    mpz_import(zd, d.size(), -1, 4, 0, 0, d.data());
    Reference ref{false, {}, {}};
    if (mpz_sgn(zd) != 0) {
        mpz_tdiv_qr(zq, zr, za, zd);
        ref.ok = Export(zq, ref.q, n) && Export(zr, ref.r, n);
    }
    mpz_clears(za, zd, zq, zr, nullptr);
    return ref;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t* p = data + 1;
    const uint8_t* end = data + size;
    const size_t n = 1 + data[0] % 40;
    const Words a = Take(p, end, 2 * n);
    Words d = Take(p, end, n);
    // Shorter divisors: zero top words from the selector's high bits.
    for (size_t i = n - (data[0] >> 6) % n; i < n && data[0] >= 0x40; ++i)
        d[i] = 0;

    BigNum ba, bd, q, r;
    BigInit(&ba);
    BigInit(&bd);
    BigInit(&q);
    BigInit(&r);
    BigAlloc(&ba, static_cast<uint32_t>(2 * n));
    BigAlloc(&bd, static_cast<uint32_t>(n));
    std::memcpy(ba.words, a.data(), 8 * n);
    std::memcpy(bd.words, d.data(), 4 * n);
    Reference ref = Gmp(a, d, n);
    bool ok = BigDivMod(&q, &r, &ba, &bd);
    if (ok != ref.ok || (ok && (std::memcmp(q.words, ref.q.data(), 4 * n) != 0 ||
                                std::memcmp(r.words, ref.r.data(), 4 * n) != 0)))
        __builtin_trap();
    BigFree(&ba);
    BigFree(&bd);
    BigFree(&q);
    BigFree(&r);

    // The same words in the 1024-bit shapes, the dividend's high half where
    // the divisor's top is.
    if (n > 32)
        return 0;
    Words wide(64, 0), div(32, 0);
    std::copy(a.begin(), a.end(), wide.begin() + static_cast<long>(32 - n));
    std::copy(d.begin(), d.end(), div.begin());
    BigNum1024 d1024, q1024, r1024;
    std::memcpy(d1024.limb, div.data(), sizeof d1024.limb);
    Reference ref1024 = Gmp(wide, div, 32);
    bool ok1024 = Big1024DivMod(&q1024, &r1024, wide.data(), &d1024);
    if (ok1024 != ref1024.ok || (ok1024 && (std::memcmp(q1024.limb, ref1024.q.data(), 128) != 0 ||
                                            std::memcmp(r1024.limb, ref1024.r.data(), 128) != 0)))
        __builtin_trap();
    return 0;
}
