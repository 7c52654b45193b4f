// Loading a 100,000-line settings file item by item, beside the inih reader
// reading the same file in the same run; and whole files of 10,000 and
// 100,000 sections through the loader, whose time must grow about linearly.
#include "peer_ratio.h"
#include "platform/config_syntax.h"
#include "runtime/config_loader.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <map>
#include <string>
#include <unistd.h>

#if __has_include(<ini.h>)
#include <ini.h>
// Without the header the peer functions drop out, the peer side of BM_SettingsFileLoad becomes an
// empty lambda, and main prints our time alone.
#define HAVE_INIH 1
#endif

namespace {

const int kLines = 100000;

std::string g_path;
std::string g_dir;
// Mean milliseconds per load, keyed by section count. BM_ConfigLoadSections fills it and main
// reads it after the run.
std::map<int, double> g_sectionsMs;
double g_oursMs = 0;
double g_peerMs = 0;

// Sections of 100 lines each, with every kind of value and some comments.
void WriteSample(const std::string& path)
{
    FILE* file = fopen(path.c_str(), "w");
    for (int line = 0; line < kLines; ++line) {
        if (line % 100 == 0) {
            fprintf(file, "[Section%d]\n", line / 100);
            continue;
        }
        switch (line % 8) {
        case 0:
            fprintf(file, "# comment line %d\n", line);
            break;
        case 1:
            fprintf(file, "count_%d = %d\n", line, line * 7);
            break;
        case 2:
            fprintf(file, "size_%d = %d Ki\n", line, line % 4096);
            break;
        case 3:
            fprintf(file, "flag_%d = %s\n", line, line % 3 ? "yes" : "no");
            break;
        case 4:
            fprintf(file, "path_%d = \"/Library/Application Support/Pelks/data_%d\"\n", line, line);
            break;
        case 5:
            fprintf(file, "text_%d = some plain text value %d\n", line, line);
            break;
        case 6:
            fprintf(file, "mask_%d = 0x%x\n", line, line);
            break;
        default:
            fprintf(file, "\n");
            break;
        }
    }
    fclose(file);
}

// Counts the items of the sample file. The line buffer and its size start empty and are handed to
// the reader by address on each call, so they must outlive the loop; the items are freed one by
// one inside it.
size_t LoadOurs()
{
    FILE* file = fopen(g_path.c_str(), "r");
    int counter = 0;
    char* line = nullptr;
    size_t size = 0;
    size_t items = 0;
    for (;;) {
        config_item* item = nullptr;
        // A status other than OK and a null item both end the loop, so the count covers the items
        // read up to that point.
        if (uu_config_read_item(file, &counter, &item, &line, &size) != UU_CONFIG_OK || item == nullptr)
            break;
        ++items;
        uu_config_item_free(item);
    }
    free(line);
    fclose(file);
    return items;
}

#ifdef HAVE_INIH
int CountEntry(void* user, const char*, const char*, const char* value)
{
    *static_cast<size_t*>(user) += value[0] != 0 ? 1 : 0;
    // inih takes a nonzero return as success and zero as an error on that line.
    return 1;
}

size_t LoadPeer()
{
    size_t entries = 0;
    ini_parse(g_path.c_str(), CountEntry, &entries);
    return entries;
}
#endif

void BM_SettingsFileLoad(benchmark::State& state)
{
    PairTimes times = TimeBesidePeer(
        state, [] { benchmark::DoNotOptimize(LoadOurs()); },
        [] {
#ifdef HAVE_INIH
            benchmark::DoNotOptimize(LoadPeer());
#endif
        });
    // Kept in globals because main prints its summary after the framework has finished. The
    // framework may call this function again with more iterations, and the last call's figures
    // stand.
    g_oursMs = times.oursMs;
    g_peerMs = times.peerMs;
    state.counters["ours_ms"] = g_oursMs;
    state.counters["inih_ms"] = g_peerMs;
    state.counters["ratio"] = g_peerMs > 0 ? g_oursMs / g_peerMs : 0;
}
BENCHMARK(BM_SettingsFileLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ConfigLoadSections(benchmark::State& state)
{
    const int sections = static_cast<int>(state.range(0));
    const std::string path = g_dir + "/sections.conf";
    FILE* file = fopen(path.c_str(), "w");
    for (int i = 0; i < sections; ++i)
        fprintf(file, "[section_%d]\nvalue = %d\n", i, i);
    fclose(file);
    double totalMs = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // The clock stops before the tree is destroyed and the heap trimmed, so the load alone is
        // timed.
        ConfigTree* tree = ConfigLoadFile(path.c_str(), "raw", nullptr, true, nullptr);
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(tree);
        ListDestroy(tree);
        // The next load starts on a settled heap, not on the freed tree's
        // chunks that malloc would merge on its first large request.
        malloc_trim(0);
        // The framework wants seconds: a load of 250 ms is reported as 0.25.
        state.SetIterationTime(took.count() / 1000);
        totalMs += took.count();
    }
    g_sectionsMs[sections] = totalMs / static_cast<double>(state.iterations());
    state.counters["ms"] = g_sectionsMs[sections];
    unlink(path.c_str());
}
BENCHMARK(BM_ConfigLoadSections)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/bench_settings.XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    g_dir = dir;
    g_path = g_dir + "/settings.conf";
    // LoadOurs and LoadPeer open this file without making it, so it has to exist before the
    // benchmarks run.
    WriteSample(g_path);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
#ifdef HAVE_INIH
    printf("settings file of %d lines: uu_config %.3f ms, inih %.3f ms, ratio %.2f (at most 2)\n", kLines,
           g_oursMs, g_peerMs, g_peerMs > 0 ? g_oursMs / g_peerMs : 0.0);
#else
    printf("settings file of %d lines: uu_config %.3f ms; inih not installed, no comparison\n", kLines,
           g_oursMs);
#endif
    // A size left out by a filter reads as 0 from the map, and for 10,000 that skips the line.
    // With 10 ms and 110 ms it prints 11.00.
    if (g_sectionsMs[10000] > 0)
        printf("settings loader: 100,000 sections in %.2f times the time of 10,000 (at most 12)\n",
               g_sectionsMs[100000] / g_sectionsMs[10000]);
    // rmdir takes an empty folder, so the sample goes first; BM_ConfigLoadSections has already
    // removed its own file.
    unlink(g_path.c_str());
    rmdir(dir);
    return 0;
}
