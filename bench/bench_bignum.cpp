// BigModExp with a 2048-bit odd modulus, exponents 65537 and of 2048 bits,
// beside GMP's mpz_powm on the same operands. The ratio is of the rates
// (modulus bytes per second): 1 means as fast as GMP.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <gmp.h>
#include <random>
#include <vector>

#include "crypto/bignum.h"
#include "peer_ratio.h"

namespace {

constexpr uint32_t kWords = 64;

struct Operands
{
    std::vector<uint32_t> base, modulus, shortExp, longExp;
};

const Operands& Ops()
{
    static const Operands ops = [] {
        Operands o;
        std::mt19937 rng(2048);
        for (auto* v : {&o.base, &o.modulus, &o.longExp}) {
            v->resize(kWords);
            for (auto& w : *v)
                w = static_cast<uint32_t>(rng());
        }
        o.modulus[kWords - 1] |= 0x80000000u;
        o.modulus[0] |= 1;
        o.base[kWords - 1] &= 0x7FFFFFFFu;
        o.shortExp.assign(kWords, 0);
        o.shortExp[0] = 65537;
        return o;
    }();
    return ops;
}

BigNum Make(const std::vector<uint32_t>& w)
{
    BigNum n;
    BigInit(&n);
    BigAlloc(&n, kWords);
    std::memcpy(n.words, w.data(), 4 * kWords);
    return n;
}

void ToMpz(mpz_t z, const std::vector<uint32_t>& w)
{
    mpz_init(z);
    mpz_import(z, w.size(), -1, 4, 0, 0, w.data());
}

void BM_Ours(benchmark::State& state, bool longExp)
{
    const Operands& o = Ops();
    BigNum base = Make(o.base), mod = Make(o.modulus), exp = Make(longExp ? o.longExp : o.shortExp), r;
    BigInit(&r);
    for (auto _ : state)
        benchmark::DoNotOptimize(BigModExp(&r, &base, &exp, &mod));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 4 * kWords));
    for (BigNum* n : {&base, &mod, &exp, &r})
        BigFree(n);
}

void BM_Gmp(benchmark::State& state, bool longExp)
{
    const Operands& o = Ops();
    mpz_t base, mod, exp, r;
    ToMpz(base, o.base);
    ToMpz(mod, o.modulus);
    ToMpz(exp, longExp ? o.longExp : o.shortExp);
    mpz_init(r);
    for (auto _ : state) {
        mpz_powm(r, base, exp, mod);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 4 * kWords));
    mpz_clears(base, mod, exp, r, nullptr);
}

BENCHMARK_CAPTURE(BM_Ours, e65537, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Gmp, e65537, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Ours, e2048, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Gmp, e2048, true)->Unit(benchmark::kMicrosecond);

// Both give the same value before anything is timed.
bool SameResults()
{
    const Operands& o = Ops();
    for (bool longExp : {false, true}) {
        BigNum base = Make(o.base), mod = Make(o.modulus), exp = Make(longExp ? o.longExp : o.shortExp), r;
        BigInit(&r);
        mpz_t zb, zm, ze, zr, ours;
        ToMpz(zb, o.base);
        ToMpz(zm, o.modulus);
        ToMpz(ze, longExp ? o.longExp : o.shortExp);
        mpz_init(zr);
        mpz_powm(zr, zb, ze, zm);
        bool same = BigModExp(&r, &base, &exp, &mod);
        mpz_init(ours);
        mpz_import(ours, r.count, -1, 4, 0, 0, r.words);
        same = same && mpz_cmp(ours, zr) == 0;
        mpz_clears(zb, zm, ze, zr, ours, nullptr);
        for (BigNum* n : {&base, &mod, &exp, &r})
            BigFree(n);
        if (!same)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (!SameResults()) {
        std::fprintf(stderr, "BigModExp differs from mpz_powm\n");
        return 1;
    }
    return RunWithPeers(argc, argv,
                        {{"modexp 2048, e = 65537", "BM_Ours/e65537", "BM_Gmp/e65537", 0.0},
                         {"modexp 2048, e of 2048 bits", "BM_Ours/e2048", "BM_Gmp/e2048", 0.0}});
}
