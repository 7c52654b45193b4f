// A benchmark main that, after the usual report, prints each of our
// measurements beside its peer's from the same run with their ratio
// (throughput ours / peer).
#pragma once

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// The counter and name suffix of a peer timed in the same rounds as ours: a
// pair {label, "BM_X", "BM_X" + kPeerSuffix, minimum} compares them.
inline constexpr const char* kPeerRateCounter = "peer_bytes_per_second";
inline constexpr const char* kPeerSuffix = "#peer";

struct PeerPair
{
    const char* label;
    const char* ours;
    const char* peer;
    double minimum; // the ratio the comparison must reach
};

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
                rates[run.benchmark_name()] = it->second.value;
            // A benchmark that timed its peer in the same rounds (PairedRates).
            auto peer = run.counters.find(kPeerRateCounter);
            if (peer != run.counters.end() && run.run_type == Run::RT_Iteration)
                rates[run.benchmark_name() + kPeerSuffix] = peer->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> rates;
};

inline int RunWithPeers(int argc, char** argv, const std::vector<PeerPair>& pairs)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const PeerPair& p : pairs) {
        auto ours = reporter.rates.find(p.ours);
        auto peer = reporter.rates.find(p.peer);
        if (ours == reporter.rates.end() || peer == reporter.rates.end() || peer->second <= 0)
            continue;
        double ratio = ours->second / peer->second;
        std::printf("%-28s ours %9.1f MB/s  peer %9.1f MB/s  ratio %.2f (needs %.2f)%s\n", p.label,
                    ours->second / 1e6, peer->second / 1e6, ratio, p.minimum,
                    ratio < p.minimum ? "  BELOW" : "");
    }
    return 0;
}

// Mean milliseconds per round of two pieces of work timed back to back in
// each round of a manual-time benchmark, each after an untimed preparation
// of its own (a fresh folder, say); the iteration time reported to the
// library is ours alone.
struct PairTimes
{
    double oursMs;
    double peerMs;
};

template <class PrepareOurs, class Ours, class PreparePeer, class Peer>
PairTimes TimeBesidePeerPrepared(benchmark::State& state, PrepareOurs&& prepareOurs, Ours&& ours,
                                 PreparePeer&& preparePeer, Peer&& peer)
{
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    double oursMs = 0;
    double peerMs = 0;
    int64_t rounds = 0;
    for (auto _ : state) {
        prepareOurs();
        auto t0 = Clock::now();
        ours();
        auto t1 = Clock::now();
        preparePeer();
        auto t2 = Clock::now();
        peer();
        auto t3 = Clock::now();
        oursMs += ms(t1 - t0);
        peerMs += ms(t3 - t2);
        ++rounds;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    return {oursMs / static_cast<double>(rounds), peerMs / static_cast<double>(rounds)};
}

template <class Ours, class Peer> PairTimes TimeBesidePeer(benchmark::State& state, Ours&& ours, Peer&& peer)
{
    auto nothing = [] {};
    return TimeBesidePeerPrepared(state, nothing, ours, nothing, peer);
}

// Ours and the peer timed in the same rounds, so that a machine busy with
// other work slows both alike; bytes is what one piece of work handles. Ours
// is the benchmark's bytes_per_second, the peer's its kPeerRateCounter.
inline void SetPairedRates(benchmark::State& state, uint64_t bytes, const PairTimes& times)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters[kPeerRateCounter] =
        times.peerMs > 0 ? static_cast<double>(bytes) / (times.peerMs / 1000) : 0;
}

template <class Ours, class Peer>
void PairedRates(benchmark::State& state, uint64_t bytes, Ours&& ours, Peer&& peer)
{
    SetPairedRates(state, bytes, TimeBesidePeer(state, ours, peer));
}
