// SHA-256, SHA-1, SHA-512 and MD5 of a 1 MiB buffer against OpenSSL's
// one-shot EVP_Digest. OpenSSL picks SHA extensions and AVX2 where the CPU
// has them: after the plain run the program runs itself once more with both
// masked (OPENSSL_ia32cap), the run the minimum ratios apply to.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <openssl/evp.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/hash_blocks.h"
#include "base/md5.h"
#include "base/sha1.h"
#include "base/sha2.h"
#include "peer_ratio.h"

namespace {

// Times four digests through one table, kAlgorithms, whose index also picks the slot in g_rates
// and g_portable. main checks the digests, registers the benchmarks, runs them and prints the
// rates from those two vectors. If the mask is not yet in the environment, it then sets it and
// replaces the process with a new run of the same program. That run recognises the mask and ends
// after its own table, so there are at most two.
constexpr size_t kSize = 1u << 20;
// Both set for the second run and compared to recognise it, so the two places must use the same
// text.
constexpr const char* kMask = ":~0x20000020";

const std::vector<uint8_t>& Data()
{
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d(kSize);
        std::mt19937_64 rng(11);
        for (auto& b : d)
            b = static_cast<uint8_t>(rng());
        return d;
    }();
    return data;
}

void Sha1Once(const uint8_t* p, uint32_t n, uint8_t* out)
{
    Sha1Context ctx;
    Sha1Init(&ctx);
    Sha1Update(&ctx, p, n);
    Sha1Final(&ctx);
    // The digest is read through the context, so it is copied out while ctx still exists.
    std::memcpy(out, Sha1Digest(&ctx), 20);
}

void Md5Once(const uint8_t* p, uint32_t n, uint8_t* out)
{
    Md5Context ctx;
    Md5Init(&ctx);
    Md5Update(&ctx, p, n);
    Md5Final(&ctx, out, 16);
}

void Sha256Once(const uint8_t* p, uint32_t n, uint8_t* out)
{
    Sha256Hash(p, n, out, 32);
}

void Sha512Once(const uint8_t* p, uint32_t n, uint8_t* out)
{
    Sha512Hash(p, n, out, 64);
}

// One row of the table: our function and OpenSSL's for the same digest. size is the digest's
// length in bytes, which SameDigests holds against the length OpenSSL reports.
struct Algorithm
{
    const char* name;
    void (*ours)(const uint8_t*, uint32_t, uint8_t*);
    const EVP_MD* (*peer)();
    size_t size;
    double minimum;                                       // the ratio the masked run must reach
    void (*portable1)(uint32_t*, const uint8_t*, size_t); // NULL: the cores have one road only
};

const Algorithm kAlgorithms[] = {
    {"sha256", Sha256Once, EVP_sha256, 32, 0.8, hash_blocks::Sha256Portable},
    {"sha1", Sha1Once, EVP_sha1, 20, 0.8, hash_blocks::Sha1Portable},
    {"sha512", Sha512Once, EVP_sha512, 64, 0.7, nullptr},
    {"md5", Md5Once, EVP_md5, 16, 0.85, nullptr},
};

// Ours and the peer timed back to back in every round, so that a busy
// machine slows both alike.
struct Rates
{
    double ours = 0;
    double peer = 0;
};
// A slot whose benchmark did not run stays at 0, and main prints no row for it.
std::vector<Rates> g_rates(std::size(kAlgorithms));
std::vector<Rates> g_portable(std::size(kAlgorithms));

// Millions of bytes per second for one pass over the buffer: 0.5 ms gives 1048576 / 0.5 / 1000 =
// 2097.2. A time of zero gives 0 instead of a division by zero.
double MBps(double ms)
{
    return ms > 0 ? static_cast<double>(kSize) / ms / 1e3 : 0;
}

void Peer(const Algorithm* a)
{
    const auto& d = Data();
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(d.data(), d.size(), out, &len, a->peer(), nullptr);
    benchmark::DoNotOptimize(out);
}

void BM_Pair(benchmark::State& state, size_t i)
{
    const Algorithm* a = &kAlgorithms[i];
    const auto& d = Data();
    // 64 bytes hold the longest digest in the table, that of SHA-512.
    uint8_t out[64];
    PairTimes t = TimeBesidePeer(
        state,
        [&] {
            a->ours(d.data(), static_cast<uint32_t>(d.size()), out);
            benchmark::DoNotOptimize(out);
        },
        [&] { Peer(a); });
    g_rates[i] = {MBps(t.oursMs), MBps(t.peerMs)};
    state.counters["ours_MBps"] = g_rates[i].ours;
    state.counters["peer_MBps"] = g_rates[i].peer;
}

// The portable block code where the cores would use the SHA extensions.
void BM_PortablePair(benchmark::State& state, size_t i)
{
    const Algorithm* a = &kAlgorithms[i];
    const auto& d = Data();
    // Eight words are enough for SHA-256, and SHA-1 uses five. The state starts at zero and
    // carries over between rounds, so it is no real digest; only the block work is measured.
    uint32_t h[8] = {};
    PairTimes t = TimeBesidePeer(
        state,
        [&] {
            // 1048576 / 64 = 16384 whole blocks, with no padding block.
            if (a->portable1 != nullptr)
                a->portable1(h, d.data(), d.size() / 64);
            benchmark::DoNotOptimize(h);
        },
        [&] { Peer(a); });
    g_portable[i] = {MBps(t.oursMs), MBps(t.peerMs)};
    state.counters["ours_MBps"] = g_portable[i].ours;
    state.counters["peer_MBps"] = g_portable[i].peer;
}

bool SameDigests()
{
    const auto& d = Data();
    for (const Algorithm& a : kAlgorithms) {
        uint8_t ours[64], peer[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        a.ours(d.data(), static_cast<uint32_t>(d.size()), ours);
        EVP_Digest(d.data(), d.size(), peer, &len, a.peer(), nullptr);
        // The length is compared first, so memcmp reads only bytes that both digests have.
        if (len != a.size || std::memcmp(ours, peer, len) != 0) {
            std::fprintf(stderr, "%s differs from OpenSSL's\n", a.name);
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (!SameDigests())
        return 1;
    // Copied before benchmark::Initialize removes the flags it knows from argv, so the second run
    // gets the same options.
    std::vector<std::string> args(argv, argv + argc);
    const char* cap = std::getenv("OPENSSL_ia32cap");
    const bool masked = cap != nullptr && std::strcmp(cap, kMask) == 0;
    std::printf("== OpenSSL %s; our SHA-1 and SHA-256 %s the SHA extensions\n",
                masked ? "with SHA extensions and AVX2 masked (the ratios apply)"
                       : "with every CPU feature it finds",
                hash_blocks::HasShaExtensions() ? "use" : "lack");
    for (size_t i = 0; i < std::size(kAlgorithms); ++i) {
        benchmark::RegisterBenchmark(kAlgorithms[i].name, BM_Pair, i)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
        // Without the extensions, or for a row with no portable function, nothing is registered.
        if (kAlgorithms[i].portable1 != nullptr && hash_blocks::HasShaExtensions())
            benchmark::RegisterBenchmark((std::string(kAlgorithms[i].name) + "/portable").c_str(),
                                         BM_PortablePair, i)
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (size_t i = 0; i < std::size(kAlgorithms); ++i) {
        const Algorithm& a = kAlgorithms[i];
        // A minimum of 0 prints the ratio without a limit. For sha1 in the masked run, 450 against
        // 600 MB/s prints 0.75 (needs 0.80) and BELOW, which is only a mark: the exit status stays
        // 0.
        auto line = [&](const char* label, const Rates& r, double minimum) {
            if (r.peer <= 0)
                return;
            const double ratio = r.ours / r.peer;
            std::printf("%-18s ours %8.1f MB/s  peer %8.1f MB/s  ratio %.2f", label, r.ours, r.peer, ratio);
            if (minimum > 0)
                std::printf(" (needs %.2f)%s", minimum, ratio < minimum ? "  BELOW" : "");
            std::printf("\n");
        };
        line(a.name, g_rates[i], masked ? a.minimum : 0);
        line((std::string(a.name) + " portable").c_str(), g_portable[i], 0);
    }
    if (masked)
        return 0;
    // execv discards whatever stdio still has in its buffers, so the table is written out first.
    std::fflush(stdout);
    // OpenSSL reads this variable when it starts up, so the mask takes effect only in a new
    // process. The 1 replaces a different value already set.
    setenv("OPENSSL_ia32cap", kMask, 1);
    std::vector<char*> again;
    // These pointers lead into the strings of args, which must stay unchanged until execv.
    for (auto& a : args)
        again.push_back(a.data());
    again.push_back(nullptr);
    // Names the running binary whatever argv[0] says. execv returns only on failure, so the lines
    // below are the error path.
    execv("/proc/self/exe", again.data());
    std::perror("bench_hash: running again with the mask");
    return 1;
}
