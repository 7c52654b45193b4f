// Appending lines to a buffer and consuming them from the front, as a reader
// of a child's output does, against the same loop over a std::string.
#include "peer_ratio.h"
#include "platform/uu_buffer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const int kLines = 200000;
const size_t kThreshold = 4096;
const size_t kBacklog = 8192;

double g_oursMs = 0;
double g_peerMs = 0;

// Each round appends one line; once the backlog is reached, whole lines are
// consumed from the front.
size_t RunOurs(const char* const* lines, const size_t* lengths)
{
    uu_buffer* buf = uu_buffer_create(0);
    size_t consumed = 0;
    for (int i = 0; i < kLines; ++i) {
        uu_buffer_append(buf, lines[i % 64], lengths[i % 64]);
        while (uu_buffer_length(buf) > kBacklog) {
            // A newline is sure to be found: the data starts at a line's first byte, over 8192
            // bytes are held, and the longest line has 92. The pointer is fetched again on each
            // pass because consuming moves the front.
            const char* data = uu_buffer_data(buf);
            const char* end = static_cast<const char*>(memchr(data, '\n', uu_buffer_length(buf)));
            size_t n = static_cast<size_t>(end - data) + 1;
            consumed += n;
            uu_buffer_consume(buf, n, kThreshold);
        }
    }
    uu_buffer_free(buf);
    return consumed;
}

size_t RunPeer(const char* const* lines, const size_t* lengths)
{
    std::string buf;
    // Bytes before skip are already consumed but still stored, so the live length is buf.size() -
    // skip; skip never passes the size because each line is found inside the live part.
    size_t skip = 0;
    size_t consumed = 0;
    for (int i = 0; i < kLines; ++i) {
        buf.append(lines[i % 64], lengths[i % 64]);
        while (buf.size() - skip > kBacklog) {
            const char* data = buf.data() + skip;
            const char* end = static_cast<const char*>(memchr(data, '\n', buf.size() - skip));
            size_t n = static_cast<size_t>(end - data) + 1;
            consumed += n;
            skip += n;
            // Erasing shifts the rest down, so it waits until over 4096 bytes are dead: with
            // 92-byte lines that is every 45th line (4140 bytes).
            if (skip > kThreshold) {
                buf.erase(0, skip);
                skip = 0;
            }
        }
    }
    return consumed;
}

void BM_AppendConsume(benchmark::State& state)
{
    // texts owns the bytes that lines points into, so it must stay unchanged while the rounds run.
    // Lengths go from 28 bytes (i = 0) to 92 (i = 63), newline included.
    std::string texts[64];
    const char* lines[64];
    size_t lengths[64];
    for (int i = 0; i < 64; ++i) {
        texts[i] = "line " + std::to_string(i) +
                   " of the step output: " + std::string(static_cast<size_t>(i), '.') + "\n";
        lines[i] = texts[i].c_str();
        lengths[i] = texts[i].size();
    }
    PairTimes times = TimeBesidePeer(
        state, [&] { benchmark::DoNotOptimize(RunOurs(lines, lengths)); },
        [&] { benchmark::DoNotOptimize(RunPeer(lines, lengths)); });
    g_oursMs = times.oursMs;
    g_peerMs = times.peerMs;
    state.counters["uu_buffer_ms"] = g_oursMs;
    state.counters["std_string_ms"] = g_peerMs;
    // Peer over ours, so above 1 means uu_buffer is faster: 4 ms against 5 ms gives 1.25.
    state.counters["ratio"] = g_oursMs > 0 ? g_peerMs / g_oursMs : 0;
}
BENCHMARK(BM_AppendConsume)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printf("append and consume of %d lines: uu_buffer %.3f ms, std::string %.3f ms, "
           "speed ratio %.2f (at least 0.8)\n",
           kLines, g_oursMs, g_peerMs, g_oursMs > 0 ? g_peerMs / g_oursMs : 0.0);
    return 0;
}
