// Reading every section of generated update catalogues of 1,000 and 10,000
// sections with ComponentInfoRead (the file loaded afresh each round), so
// that 10 times the input shows its time; the larger file beside the inih
// reader parsing it in the same run.
#include "peer_ratio.h"
#include "platform/profile.h"
#include "updater/component_info.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#if __has_include(<ini.h>)
#include <ini.h>
#define HAVE_INIH 1
#endif

namespace {

std::string g_dir;
// Slot 0 is for 1,000 sections, slot 1 for 10,000; a slot stays 0 if its benchmark was filtered
// out.
double g_ms[2] = {0, 0};
double g_peerMs = 0;

std::string Catalogue(int sections)
{
    return g_dir + "/update" + std::to_string(sections) + ".ver";
}

size_t ReadAll(const std::string& path)
{
    IniCacheClear();
    // 1 MiB leaves about 104 bytes for each of 10,000 names, terminator included; a larger
    // catalogue would need more room here.
    std::vector<char> names(1 << 20);
    uint32_t used = ProfileGetSectionNames(names.data(), static_cast<uint32_t>(names.size()), path.c_str());
    static _COMPONENT_INFO record;
    size_t usable = 0;
    // The names lie back to back, each ended by a NUL, so a 5-character name at offset 0 puts the
    // next one at 6.
    for (uint32_t at = 0; at < used; at += static_cast<uint32_t>(strlen(&names[at])) + 1)
        usable += ComponentInfoRead(path.c_str(), &names[at], &record, 0);
    return usable;
}

#ifdef HAVE_INIH
int CountEntry(void* user, const char*, const char*, const char* value)
{
    *static_cast<size_t*>(user) += value[0] != 0 ? 1 : 0;
    // inih takes zero from a handler as an error, so every entry must answer non-zero.
    return 1;
}
#endif

void BM_CatalogueRead(benchmark::State& state)
{
    int sections = static_cast<int>(state.range(0));
    std::string path = Catalogue(sections);
    PairTimes times = TimeBesidePeer(
        state, [&] { benchmark::DoNotOptimize(ReadAll(path)); },
        [&] {
#ifdef HAVE_INIH
            // The peer parses only the larger file; at 1,000 sections this callback does nothing,
            // and its time is not kept.
            if (sections == 10000) {
                size_t entries = 0;
                ini_parse(path.c_str(), CountEntry, &entries);
                benchmark::DoNotOptimize(entries);
            }
#endif
        });
    g_ms[sections == 10000 ? 1 : 0] = times.oursMs;
    if (sections == 10000)
        g_peerMs = times.peerMs;
    state.counters["ours_ms"] = times.oursMs;
}
BENCHMARK(BM_CatalogueRead)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    // mkdtemp fills in the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char dir[] = "/tmp/bench_updater_catalogue.XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    g_dir = dir;
    for (int sections : {1000, 10000}) {
        std::string command = "python3 " PELKS_SOURCE_DIR "/tests/fixtures/updater/mkcatalogue bench " +
                              std::to_string(sections) + " " + Catalogue(sections);
        if (system(command.c_str()) != 0)
            return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Zero when the small run was filtered out; 2 ms and 22 ms give 11.0. The limit of 12 is only
    // printed, the exit status ignores it.
    double growth = g_ms[0] > 0 ? g_ms[1] / g_ms[0] : 0;
    printf(
        "catalogue read: 1,000 sections %.3f ms, 10,000 sections %.3f ms: %.1fx the time for 10x the input "
        "(at most 12)\n",
        g_ms[0], g_ms[1], growth);
#ifdef HAVE_INIH
    printf("10,000 sections: ComponentInfoRead of every section %.3f ms, inih parse %.3f ms, ratio %.2f\n",
           g_ms[1], g_peerMs, g_peerMs > 0 ? g_ms[1] / g_peerMs : 0.0);
#else
    printf("10,000 sections: inih not installed, no comparison\n");
#endif
    // rmdir removes only an empty directory, so both catalogues go first.
    for (int sections : {1000, 10000})
        unlink(Catalogue(sections).c_str());
    rmdir(dir);
    return 0;
}
