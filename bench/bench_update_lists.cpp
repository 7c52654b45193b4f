// Building a run's lists from generated catalogues of 1,000 and 10,000
// sections (module types with chains of ten levels): the installed list,
// the update list and the merge with a local list that holds the first
// half of every other type's chain (made before the clock starts), the
// catalogue loaded afresh each round; prints how many times longer 10 times
// the input takes.
#include "platform/profile.h"
#include "updater/list_builders.h"
#include "updater/update_profile.h"
#include "updater/updater_context.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr int kLevels = 10;
std::string g_dir;
double g_ms[2] = {0, 0};

std::string Catalogue(int sections)
{
    return g_dir + "/upd" + std::to_string(sections) + ".ver";
}

uint32_t Build(int type, int level)
{
    return static_cast<uint32_t>(1000 * type + level + 1);
}

void WriteCatalogue(int sections)
{
    std::ofstream out(Catalogue(sections), std::ios::binary);
    out << "[SETUP]\r\nCompUpgradeProb=0\r\n";
    for (int t = 0; t < sections / kLevels; ++t)
        for (int level = 0; level < kLevels; ++level) {
            out << "[MOD" << t << "_" << level << "]\r\ncategory=engine\r\ntype=MOD" << t << "_\r\n"
                << "platform=x86\r\ngroup=g\r\nbuild=" << Build(t, level) << "\r\nlevel=" << level << "\r\n"
                << "base=" << (level == 0 ? 0x10000000u : Build(t, level - 1)) << "\r\nsize=" << 1000 + level
                << "\r\nfile=mod" << t << "_" << level << ".nup\r\n";
        }
}

// The packages already on disk: levels 0 to 4 of every other type.
void FillLocal(CLocalList* local, int sections)
{
    for (int t = 0; t < sections / kLevels; t += 2)
        for (int level = 0; level < kLevels / 2; ++level) {
            _COMPONENT_INFO r;
            memset(&r, 0, sizeof r);
            snprintf(r.name, sizeof r.name, "MOD%d_%d", t, level);
            snprintf(r.type, sizeof r.type, "MOD%d_", t);
            r.flags = kCompLocal | kCompVersioned;
            r.category = kCategoryEngine;
            r.level = level;
            r.versionNumber = Build(t, level);
            r.base = level == 0 ? 0x10000000 : static_cast<int32_t>(Build(t, level - 1));
            r.size = 1000 + level;
            local->Add(r);
        }
}

// The lists are made (and the local list filled) before the clock starts.
size_t BuildLists(const std::string& catalogue, UpdaterContext* context, UpdateLists* lists)
{
    IniCacheClear();
    CGroupList groups;
    groups.Add(GroupCrc("g"));
    CListBase moduleFiles;
    CInstalledList installed;
    int32_t count = BuildInstalledList(&installed, context, catalogue.c_str(), &groups, &moduleFiles);
    BuildUpdateList(&lists->update, context, catalogue.c_str(), installed.GetData(), count);
    MergeLocalPackages(&lists->update, &lists->local);
    return static_cast<size_t>(lists->update.GetSize());
}

void BM_BuildLists(benchmark::State& state)
{
    int sections = static_cast<int>(state.range(0));
    UpdateProfile profile;
    memset(&profile, 0, sizeof profile);
    strcpy(profile.productFamily, "uqs");
    profile.options = kUpdOptionNoComponents;
    UpdaterContext* context = UpdaterCreate(g_dir.c_str(), g_dir.c_str(), "1.0.0.0", "code", 0);
    context->profile = &profile;
    CLocalList local;
    FillLocal(&local, sections);
    std::string path = Catalogue(sections);
    double total = 0;
    for (auto _ : state) {
        auto lists = std::make_unique<UpdateLists>();
        for (long i = 0; i < local.GetSize(); ++i)
            lists->local.Add(local[i]);
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(BuildLists(path, context, lists.get()));
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count() / 1000);
        total += took.count();
    }
    g_ms[sections == 10000 ? 1 : 0] = total / static_cast<double>(state.iterations());
    state.counters["ours_ms"] = g_ms[sections == 10000 ? 1 : 0];
    UpdaterDestroy(context);
}
BENCHMARK(BM_BuildLists)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    char dir[] = "/tmp/bench_update_lists.XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    g_dir = dir;
    // The larger lists' blocks stay in the heap between rounds, as in a
    // long-running host, so the rounds time the lists rather than the page
    // faults of blocks mapped afresh each round.
    mallopt(M_MMAP_THRESHOLD, 512 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    for (int sections : {1000, 10000})
        WriteCatalogue(sections);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    double growth = g_ms[0] > 0 ? g_ms[1] / g_ms[0] : 0;
    printf("update lists: 1,000 sections %.3f ms, 10,000 sections %.3f ms: %.1fx the time for 10x the input "
           "(at most 12)\n",
           g_ms[0], g_ms[1], growth);
    for (int sections : {1000, 10000})
        unlink(Catalogue(sections).c_str());
    rmdir(dir);
    return 0;
}
