// GMP as the reference for the word-array arithmetic: conversions between
// word arrays (least significant word first) and mpz values, and the
// arithmetic's own rules where GMP's differ.
#pragma once

#include <cstdint>
#include <gmp.h>
#include <random>
#include <vector>

using WordVec = std::vector<uint32_t>;

class Mpz
{
public:
    Mpz() { mpz_init(z); }
    explicit Mpz(const uint32_t* w, size_t n)
    {
        mpz_init(z);
        mpz_import(z, n, -1, sizeof(uint32_t), 0, 0, w);
    }
    explicit Mpz(const WordVec& w) : Mpz(w.data(), w.size()) {}
    Mpz(const Mpz&) = delete;
    Mpz& operator=(const Mpz&) = delete;
    ~Mpz() { mpz_clear(z); }

    // The value as n words; empty when it does not fit.
    WordVec Words(size_t n) const
    {
        size_t count = (mpz_sizeinbase(z, 2) + 31) / 32;
        if (mpz_sgn(z) == 0)
            count = 0;
        if (count > n)
            return {};
        WordVec w(n, 0);
        size_t written = 0;
        mpz_export(w.data(), &written, -1, sizeof(uint32_t), 0, 0, z);
        return w;
    }

    mpz_t z;
};

// a^b mod m as the word arithmetic defines it: a zero exponent gives 1,
// whatever the modulus.
inline void RefModExp(Mpz& out, const Mpz& a, const Mpz& b, const Mpz& m)
{
    if (mpz_sgn(b.z) == 0)
        mpz_set_ui(out.z, 1);
    else
        mpz_powm(out.z, a.z, b.z, m.z);
}

// The inverse of a mod m as the word arithmetic defines it: modulo 1 it is
// 0; false when there is none.
inline bool RefModInverse(Mpz& out, const Mpz& a, const Mpz& m)
{
    if (mpz_cmp_ui(m.z, 1) == 0) {
        mpz_set_ui(out.z, 0);
        return true;
    }
    return mpz_invert(out.z, a.z, m.z) != 0;
}

// Random words, with runs of all-ones and zero words mixed in.
inline WordVec RandomWords(std::mt19937& rng, size_t n)
{
    WordVec w(n);
    const unsigned style = rng() % 4;
    for (auto& x : w) {
        x = static_cast<uint32_t>(rng());
        if (style == 1 && rng() % 3 == 0)
            x = 0xFFFFFFFFu;
        if (style == 2 && rng() % 3 == 0)
            x = 0;
    }
    return w;
}
