// A benchmark main that, after the usual report, prints each of our
// measurements beside its peer's from the same run with their ratio
// (throughput ours / peer).
#pragma once

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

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
