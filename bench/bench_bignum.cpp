// BigModExp with a 2048-bit odd modulus, exponents 65537 and of 2048 bits,
// beside GMP's mpz_powm on the same operands; the ratio is GMP's time over
// ours (1: as fast as GMP).
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <gmp.h>
#include <random>
#include <vector>

#include "crypto/bignum.h"
#include "peer_ratio.h"

namespace {

// Times modular exponentiation on operands drawn from a fixed seed, 64 words of 32 bits each.
// Ops() builds them once, and Make and ToMpz turn the same word vectors into each library's form.
// SameResults must succeed before the benchmarks start. BM_Pair leaves its times in g_times, at 0
// for the short exponent and 1 for the long one, and main prints its table from there. The ratio
// does not affect the exit status.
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
        // Word 0 is the least significant, so the top bit of word 63 makes the modulus exactly
        // 2048 bits long.
        o.modulus[kWords - 1] |= 0x80000000u;
        o.modulus[0] |= 1;
        // Keeps the base below the modulus: base < 2^2047 <= modulus.
        o.base[kWords - 1] &= 0x7FFFFFFFu;
        // Padded with zeros to kWords, because Make copies that many words from whichever vector
        // it gets.
        o.shortExp.assign(kWords, 0);
        o.shortExp[0] = 65537;
        return o;
    }();
    return ops;
}

// The caller releases the result with BigFree. w must hold at least kWords words, as 256 bytes are
// copied whatever its size.
BigNum Make(const std::vector<uint32_t>& w)
{
    BigNum n;
    BigInit(&n);
    BigAlloc(&n, kWords);
    std::memcpy(n.words, w.data(), 4 * kWords);
    return n;
}

// Initialises z itself, so z must be fresh, and the caller clears it. The import takes the least
// significant word first, 4 bytes per word in native byte order.
void ToMpz(mpz_t z, const std::vector<uint32_t>& w)
{
    mpz_init(z);
    mpz_import(z, w.size(), -1, 4, 0, 0, w.data());
}

// Ours and GMP back to back in every round, so that a busy machine slows
// both alike.
PairTimes g_times[2];

void BM_Pair(benchmark::State& state, bool longExp)
{
    const Operands& o = Ops();
    BigNum base = Make(o.base), mod = Make(o.modulus), exp = Make(longExp ? o.longExp : o.shortExp), r;
    BigInit(&r);
    mpz_t zb, zm, ze, zr;
    ToMpz(zb, o.base);
    ToMpz(zm, o.modulus);
    ToMpz(ze, longExp ? o.longExp : o.shortExp);
    mpz_init(zr);
    // Operands are converted outside the two lambdas, so each holds the exponentiation alone.
    g_times[longExp] = TimeBesidePeer(
        state, [&] { benchmark::DoNotOptimize(BigModExp(&r, &base, &exp, &mod)); },
        [&] {
            mpz_powm(zr, zb, ze, zm);
            benchmark::DoNotOptimize(zr);
        });
    state.counters["ours_us"] = 1000 * g_times[longExp].oursMs;
    state.counters["gmp_us"] = 1000 * g_times[longExp].peerMs;
    mpz_clears(zb, zm, ze, zr, nullptr);
    for (BigNum* n : {&base, &mod, &exp, &r})
        BigFree(n);
}

BENCHMARK_CAPTURE(BM_Pair, e65537, false)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Pair, e2048, true)->UseManualTime()->Unit(benchmark::kMicrosecond);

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
        // A false return from BigModExp counts as a difference too.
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
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const char* labels[2] = {"exponent 65537", "exponent of 2048 bits"};
    // GMP's 50 us over our 40 us would print 1.25; without a time above zero for ours the ratio
    // prints as 0.00.
    for (int i = 0; i < 2; ++i)
        std::printf("modexp 2048, %-22s ours %9.1f us  GMP %9.1f us  speed ratio %.2f\n", labels[i],
                    1000 * g_times[i].oursMs, 1000 * g_times[i].peerMs,
                    g_times[i].oursMs > 0 ? g_times[i].peerMs / g_times[i].oursMs : 0.0);
    return 0;
}
