// CRC-32 of a 64 MiB buffer against zlib's crc32.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>
#include <zlib.h>

#include "base/crc32.h"
#include "peer_ratio.h"

namespace {

// Times CRC-32 over one pseudo-random buffer that Data() builds on first use. main compares both
// checksums before timing and returns 1 if they differ, which also fills the buffer before a
// benchmark needs it. Its 67108864 bytes fit the 32-bit lengths both functions are given.
constexpr size_t kSize = 64u << 20;

const std::vector<uint8_t>& Data()
{
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d(kSize);
        std::mt19937_64 rng(7);
        for (auto& b : d)
            b = static_cast<uint8_t>(rng());
        return d;
    }();
    return data;
}

void BM_Crc32(benchmark::State& state)
{
    const auto& d = Data();
    for (auto _ : state)
        benchmark::DoNotOptimize(Crc32(d.data(), static_cast<uint32_t>(d.size()), 0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond);

void BM_ZlibCrc32(benchmark::State& state)
{
    const auto& d = Data();
    // Both sides start from 0, zlib as its first argument and ours as its third, so each pass is a
    // complete checksum and not a continuation.
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0, d.data(), static_cast<uInt>(d.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    const auto& d = Data();
    if (Crc32(d.data(), static_cast<uint32_t>(d.size()), 0) !=
        crc32(0, d.data(), static_cast<uInt>(d.size()))) {
        std::fprintf(stderr, "CRC-32 differs from zlib's\n");
        return 1;
    }
    return RunWithPeers(argc, argv, {{"crc32 64 MiB", "BM_Crc32", "BM_ZlibCrc32", 0.8}});
}
