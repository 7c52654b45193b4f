// Base64 encoding and decoding of 1 MiB against OpenSSL's EVP_EncodeBlock and
// EVP_DecodeBlock. Throughput counts the binary bytes in both directions.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <openssl/evp.h>
#include <random>
#include <vector>

#include "base/base64.h"
#include "peer_ratio.h"

namespace {

// Times the Base64 encoder and decoder on one pseudo-random buffer that Binary() builds once and
// Text() holds in encoded form. The benchmarks and the check in main share both. main compares
// each direction with the expected bytes before it times anything and returns 1 on a difference.
// RunWithPeers then receives the benchmark names to set against each other.
constexpr size_t kSize = 1u << 20; // a multiple of 3 is not needed; the tail is padded

const std::vector<uint8_t>& Binary()
{
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d(kSize);
        std::mt19937 rng(3);
        for (auto& b : d)
            b = static_cast<uint8_t>(rng());
        return d;
    }();
    return data;
}

const std::vector<char>& Text()
{
    static const std::vector<char> text = [] {
        // Four characters for each started group of three bytes: 1048576 bytes make 349526 groups,
        // so 1398104 characters, and 2 more of spare room.
        std::vector<char> t(4 * ((kSize + 2) / 3) + 2);
        uint32_t len = 0;
        Base64Encode(Binary().data(), kSize, t.data(), static_cast<int>(t.size()), &len);
        // len counts one character past the Base64 text. It is cut off here because
        // EVP_DecodeBlock needs a length that is a multiple of four.
        t.resize(len - 1);
        return t;
    }();
    return text;
}

void BM_Encode(benchmark::State& state)
{
    std::vector<char> out(Text().size() + 2);
    for (auto _ : state) {
        uint32_t len = 0;
        Base64Encode(Binary().data(), kSize, out.data(), static_cast<int>(out.size()), &len);
        benchmark::DoNotOptimize(len);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_Encode);

void BM_OpenSslEncode(benchmark::State& state)
{
    // EVP_EncodeBlock writes a NUL after the text, so the buffer must be longer than Text().
    std::vector<unsigned char> out(Text().size() + 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), Binary().data(), static_cast<int>(kSize)));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_OpenSslEncode);

// Decoding beside OpenSSL's EVP_DecodeBlock in the same rounds.
void BM_Decode(benchmark::State& state)
{
    std::vector<uint8_t> out(kSize + 3);
    // EVP_DecodeBlock writes whole groups, padding included: 349526 * 3 = 1048578 bytes, 2 more
    // than kSize.
    std::vector<unsigned char> peerOut(kSize + 3);
    const auto* text = reinterpret_cast<const unsigned char*>(Text().data());
    PairedRates(
        state, kSize,
        [&] {
            uint32_t len = 0;
            Base64Decode(Text().data(), static_cast<int>(Text().size()), out.data(),
                         static_cast<int>(out.size()), &len);
            benchmark::DoNotOptimize(len);
            benchmark::ClobberMemory();
        },
        [&] {
            benchmark::DoNotOptimize(EVP_DecodeBlock(peerOut.data(), text, static_cast<int>(Text().size())));
            benchmark::ClobberMemory();
        });
}
// Manual timing adds "/manual_time" to the benchmark's name, which is why main asks for it in that
// form.
BENCHMARK(BM_Decode)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    std::vector<unsigned char> peer(Text().size() + 2);
    EVP_EncodeBlock(peer.data(), Binary().data(), static_cast<int>(kSize));
    std::vector<uint8_t> back(kSize + 3);
    uint32_t len = 0;
    // The order matters: the decode in the second operand fills back and len, which the last two
    // operands read.
    if (std::memcmp(peer.data(), Text().data(), Text().size()) != 0 ||
        !Base64Decode(Text().data(), static_cast<int>(Text().size()), back.data(),
                      static_cast<int>(back.size()), &len) ||
        len != kSize || std::memcmp(back.data(), Binary().data(), kSize) != 0) {
        std::fprintf(stderr, "base64 differs from the peer's\n");
        return 1;
    }
    return RunWithPeers(
        argc, argv,
        {{"base64 encode 1 MiB", "BM_Encode", "BM_OpenSslEncode", 1.0},
         {"base64 decode 1 MiB", "BM_Decode/manual_time", "BM_Decode/manual_time#peer", 1.0}});
}
