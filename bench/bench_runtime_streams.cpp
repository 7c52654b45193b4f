// The module stream handlers beside the same CStream calls made directly
// (64 KiB pieces on a temporary stream), and the module text conversions
// beside iconv on 4 KiB texts.
#include "engine/runtime_streams.h"
#include "engine/runtime_text.h"
#include "peer_ratio.h"
#include "streams/stream.h"
#include "streams/temp_stream.h"

#include <iconv.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kPiece = 64 * 1024;
// 64 pieces of 64 KiB make 4 MiB, written once and read once per round.
constexpr uint32_t kPieces = 64;
constexpr uint32_t kMode = STREAM_MODE_TEMPORARY | STREAM_MODE_READ | STREAM_MODE_WRITE;

// Writes all the pieces in ascending order, then reads them back over the same buffer. Later
// rounds reuse the same offsets, so the stream stays at 4 MiB.
void RoundOfHandlers(CStream* stream, std::vector<char>& buffer)
{
    uint32_t count = 0;
    // The index is widened before the multiplication, so the offset is computed in 64 bits.
    for (uint32_t i = 0; i < kPieces; ++i)
        StreamWrite(stream, uint64_t{i} * kPiece, kPiece, buffer.data(), &count);
    for (uint32_t i = 0; i < kPieces; ++i)
        StreamRead(stream, uint64_t{i} * kPiece, kPiece, buffer.data(), &count);
    benchmark::DoNotOptimize(count);
}

// Must keep the same order, offsets and sizes as RoundOfHandlers, so that the difference between
// the two is the cost of the handlers. Here the count is the return value, not an output argument.
void RoundDirect(CStream* stream, std::vector<char>& buffer)
{
    uint32_t count = 0;
    for (uint32_t i = 0; i < kPieces; ++i)
        count = stream->Write(int64_t{i} * kPiece, buffer.data(), kPiece);
    for (uint32_t i = 0; i < kPieces; ++i)
        count = stream->Read(int64_t{i} * kPiece, buffer.data(), kPiece);
    benchmark::DoNotOptimize(count);
}

void BM_StreamHandlers(benchmark::State& state)
{
    CStream* ours = nullptr;
    StreamCreateFromFile(nullptr, nullptr, kMode, &ours);
    // A second stream with the same mode, so the two sides do not share contents or position.
    CTempStream direct;
    direct.Create(nullptr, nullptr, kMode, nullptr);
    std::vector<char> buffer(kPiece, 'x');
    // The factor 2 counts writing and reading: 65,536 * 64 * 2 = 8,388,608 bytes per round.
    PairedRates(state, uint64_t{kPiece} * kPieces * 2, [&] { RoundOfHandlers(ours, buffer); },
                [&] { RoundDirect(&direct, buffer); });
    // The handler made this stream, so a handler releases it; the direct one ends with its scope.
    StreamDestroy(ours);
}
BENCHMARK(BM_StreamHandlers)->UseManualTime()->Unit(benchmark::kMicrosecond);

std::string Text()
{
    std::string text;
    // Mixes UTF-8 sequences of one, two and three bytes. The literal is split after \x9F because
    // the letter e would otherwise be read as another hex digit.
    while (text.size() < 4096)
        text += "Gr\xC3\xBC\xC3\x9F" "e, world \xE2\x82\xAC ";
    text.resize(4090);
    return text;
}

void BM_TextToU16(benchmark::State& state)
{
    const std::string text = Text();
    // UTF-16 never needs more units than UTF-8 needs bytes, so one unit per byte is enough, plus
    // one for a terminator.
    std::vector<uint16_t> out(text.size() + 1);
    std::vector<char> back(text.size() * 2);
    // iconv_open takes the target encoding first. Naming the byte order explicitly keeps iconv
    // from writing a byte order mark.
    iconv_t toU16 = iconv_open("UTF-16LE", "UTF-8");
    PairedRates(
        state, text.size(),
        [&] {
            uint32_t written = 0;
            RuntimeTextToU16(text.c_str(), -1, out.data(), static_cast<uint32_t>(out.size()), 65001, &written);
            benchmark::DoNotOptimize(written);
        },
        [&] {
            // iconv advances these pointers and counts down the sizes, so all four are set again
            // in every round. The cast is there for its parameter type.
            char* in = const_cast<char*>(text.c_str());
            size_t inLeft = text.size() + 1;
            char* outPos = reinterpret_cast<char*>(out.data());
            // iconv counts in bytes, hence two per unit: 4091 units are 8182 bytes.
            size_t outLeft = out.size() * 2;
            iconv(toU16, &in, &inLeft, &outPos, &outLeft);
            benchmark::DoNotOptimize(outPos);
        });
    iconv_close(toU16);
}
BENCHMARK(BM_TextToU16)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_U16ToText(benchmark::State& state)
{
    const std::string text = Text();
    std::vector<uint16_t> units(text.size() + 1);
    uint32_t written = 0;
    // The input is prepared once, outside the timing, and both sides then convert the same units.
    RuntimeTextToU16(text.c_str(), -1, units.data(), static_cast<uint32_t>(units.size()), 65001, &written);
    std::vector<char> out(text.size() * 2);
    iconv_t fromU16 = iconv_open("UTF-8", "UTF-16LE");
    // written is a number of units, so it is doubled to give input bytes. This direction is
    // measured in UTF-16 bytes, the other in UTF-8 bytes.
    PairedRates(
        state, written * 2,
        [&] {
            uint32_t bytes = 0;
            RuntimeU16ToText(units.data(), -1, out.data(), static_cast<uint32_t>(out.size()), 65001, &bytes);
            benchmark::DoNotOptimize(bytes);
        },
        [&] {
            char* in = reinterpret_cast<char*>(units.data());
            size_t inLeft = written * 2;
            char* outPos = out.data();
            size_t outLeft = out.size();
            iconv(fromU16, &in, &inLeft, &outPos, &outLeft);
            benchmark::DoNotOptimize(outPos);
        });
    iconv_close(fromU16);
}
BENCHMARK(BM_U16ToText)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Both figures of a pair come from one benchmark, which runs the two sides itself; the peer's
    // rate is looked up under the same name with #peer added.
    return RunWithPeers(argc, argv,
                        {{"stream handlers 64 KiB", "BM_StreamHandlers/manual_time",
                          "BM_StreamHandlers/manual_time#peer", 0.9},
                         {"text to UTF-16 4 KiB", "BM_TextToU16/manual_time", "BM_TextToU16/manual_time#peer", 0.0},
                         {"UTF-16 to text 4 KiB", "BM_U16ToText/manual_time", "BM_U16ToText/manual_time#peer",
                          0.0}});
}
