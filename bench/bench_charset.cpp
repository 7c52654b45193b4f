// A 1 MiB UTF-8 text converted to UTF-16LE and back, against a plain iconv
// loop over descriptors opened once.
#include <benchmark/benchmark.h>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <string>
#include <vector>

#include "base/tu_charset.h"
#include "peer_ratio.h"

namespace {

// Times a round trip through the Tu functions beside the same trip made with iconv directly.
// Text() repeats a line with UTF-8 sequences of one to four bytes until another copy would pass 1
// MiB, so it ends on a whole character. main sets a UTF-8 locale before the first conversion and
// requires the text to come back unchanged before it starts the benchmarks.
const std::string& Text()
{
    static const std::string text = [] {
        const std::string piece = "Plain ASCII words, "
                                  "caf\xC3\xA9 na\xC3\xAFve \xE2\x82\xAC 5, "
                                  "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 "
                                  "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\n";
        std::string t;
        while (t.size() + piece.size() <= (1u << 20))
            t += piece;
        return t;
    }();
    return text;
}

// The extra unit is for the terminator. The three bytes E2 82 AC become one unit and the four
// bytes F0 9F 98 80 become two.
size_t Units()
{
    return Text().size() + 1; // never more UTF-16 units than UTF-8 bytes
}

// Converts a whole buffer and stores the number of bytes produced in *written. An invalid sequence
// is skipped byte by byte; a full output buffer or a sequence cut off at the end stops the loop,
// and what was written so far counts.
void Convert(iconv_t cd, const void* in, size_t inBytes, void* out, size_t outBytes, size_t* written)
{
    // Puts the descriptor back in its initial state, since the benchmark reuses it for every
    // iteration.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* inPos = const_cast<char*>(static_cast<const char*>(in));
    char* outPos = static_cast<char*>(out);
    size_t inLeft = inBytes;
    size_t outLeft = outBytes;
    while (inLeft > 0 && iconv(cd, &inPos, &inLeft, &outPos, &outLeft) == static_cast<size_t>(-1)) {
        if (errno != EILSEQ || inLeft == 0)
            break;
        // iconv has already moved inPos to the bad byte, so 41 FF 42 read as UTF-8 gives A, skips
        // FF and goes on with B.
        ++inPos;
        --inLeft;
    }
    *written = outBytes - outLeft;
}

void BM_TuRoundTrip(benchmark::State& state)
{
    std::vector<uint16_t> u16(Units());
    std::string back(Text().size() + 1, '\0');
    for (auto _ : state) {
        TuLocaleToU16(Text().c_str(), u16.data(), u16.size());
        TuU16ToLocale(u16.data(), back.data(), back.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Text().size()));
}
BENCHMARK(BM_TuRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_IconvRoundTrip(benchmark::State& state)
{
    iconv_t toU16 = iconv_open("UTF-16LE", "UTF-8");
    iconv_t toUtf8 = iconv_open("UTF-8", "UTF-16LE");
    std::vector<uint16_t> u16(Units());
    std::string back(Text().size() + 1, '\0');
    for (auto _ : state) {
        size_t bytes = 0;
        // The capacity is in bytes and leaves out one unit, so the terminator below fits even when
        // the buffer is full.
        Convert(toU16, Text().data(), Text().size(), u16.data(), 2 * u16.size() - 2, &bytes);
        u16[bytes / 2] = 0;
        size_t out = 0;
        Convert(toUtf8, u16.data(), bytes, back.data(), back.size() - 1, &out);
        back[out] = '\0';
        benchmark::ClobberMemory();
    }
    iconv_close(toU16);
    iconv_close(toUtf8);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Text().size()));
}
BENCHMARK(BM_IconvRoundTrip)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // A process starts in the "C" locale, so this must come before any Tu conversion.
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) {
        std::fprintf(stderr, "the C.UTF-8 locale is missing\n");
        return 1;
    }
    std::vector<uint16_t> u16(Units());
    std::string back(Text().size() + 1, '\0');
    TuLocaleToU16(Text().c_str(), u16.data(), u16.size());
    TuU16ToLocale(u16.data(), back.data(), back.size());
    if (std::strcmp(back.c_str(), Text().c_str()) != 0) {
        std::fprintf(stderr, "the round trip changed the text\n");
        return 1;
    }
    return RunWithPeers(argc, argv,
                        {{"UTF-8 -> UTF-16LE -> UTF-8 1 MiB", "BM_TuRoundTrip", "BM_IconvRoundTrip", 0.8}});
}
