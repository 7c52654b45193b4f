// A full update run and a full mirror run, each beside the curl program
// fetching the same files, all against one Debian nginx on loopback started
// here. The update tree is made at run time: a package root and signer of
// its own (mknup's writers, through the openssl tool), an installation of
// the loader and 20 modules at build 100, and a catalogue of 1,000 sections
// of which 20 name the signed level-0 packages of build 101 for those
// modules; the other sections are chains of modules in a group the host
// does not take (small signed packages, served too) and program components
// of another product.
// Update run: each round starts from a fresh copy of the installation and
// an empty data folder (untimed), times UpdaterRun (catalogue, lists, 20
// downloads checked, install) and then one curl run fetching the catalogue
// and the 20 packages into files. The loader calls are answered by the
// tests' fake loader.
// Mirror run: each round mirrors the server into an empty folder with
// UpdaterMirrorDownload; curl fetches what the first round fetched (GETs
// answered 200 in nginx's access log): the catalogue and every module
// package, which the mirror checks before it keeps the newest of each chain.
// Besides the totals both print the run's milliseconds by stage from the
// host's stage events: catalogue and lists, downloads (for the mirror with
// the mirror's completion), install.
#include "loopback_nginx.h"
#include "peer_ratio.h"
#include "platform/profile.h"
#include "support/fake_loader.h"
#include "updater/mirror_run.h"
#include "updater/nup_test_roots.h"
#include "updater/update_profile.h"
#include "updater/updater_context.h"
#include "updater/updater_events.h"
#include "updater/updater_run.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kPackages = 20;
constexpr int kSections = 1000;
constexpr int kBodyBytes = 256 << 10;
// The sections the update run passes over; every tenth is a program component.
constexpr int kOthers = kSections - 1 - kPackages;
constexpr int kOtherBodyBytes = 4 << 10;
constexpr uint32_t kInstalledBuild = 100;
constexpr uint32_t kNewBuild = 101;
constexpr const char* kGroup = "sorinth";
constexpr size_t kGroupListBytes = 512; // the group-list event's text

// Writes the installation's module files and the signed packages with
// mknup's writers: the run's (size bytes each) and the passed-over modules'
// (small); the certified-key block is made once, the signatures in parallel.
constexpr const char* kMakePackages = R"(
import concurrent.futures, functools, os, random, sys, tempfile, types
source, out = sys.argv[1], sys.argv[2]
count, size, old, new, others, other_size = map(int, sys.argv[3:9])
fixtures = os.path.join(source, "tests", "fixtures")
sys.path.insert(0, os.path.join(fixtures, "pgp"))
import pgp_build as pgp
path = os.path.join(fixtures, "updater", "mknup")
mknup = types.ModuleType("mknup")
mknup.__file__ = path
exec(compile(open(path).read(), path, "exec"), mknup.__dict__)
pgp.block = functools.lru_cache(maxsize=None)(pgp.block)
def module(kind, build, body):
    return mknup.fake_module(build, body, kind, 1)
def fields(kind, build, filename):
    return [("name", kind), ("category", "engine"), ("type", kind), ("build", str(build)),
            ("filename", filename), ("buildregname", kind + "Build"), ("platform", "x64")]
jobs = []
for i in range(count):
    kind, filename = "bench%02d" % i, "qm%03d_64.dat" % (i + 1)
    rand = random.Random(i)
    with open(os.path.join(out, "modules", filename), "wb") as f:
        f.write(module(kind, old, rand.randbytes(size)))
    jobs.append((os.path.join("bench", kind + "0.nup"),
                 mknup.module_nup(fields(kind, new, filename), module(kind, new, rand.randbytes(size)))))
for i in (i for i in range(others) if i % 10 != 9):
    kind, build = "remote%d_" % (i // 10), 1000 + i
    info = fields(kind, build, "r%d.dat" % i) + ([("base", str(build - 1))] if i % 10 else [])
    body = random.Random(-1 - i).randbytes(other_size)
    jobs.append((os.path.join("remote", "r%d.nup" % i), mknup.module_nup(info, module(kind, build, body))))
with tempfile.TemporaryDirectory() as tmp:
    root, signer = pgp.Key(tmp, "root", 1), pgp.Key(tmp, "signer", 1)
    pgp.block(root, signer, uid=mknup.USER_ID)
    def write(job):
        with open(os.path.join(out, "packages", job[0]), "wb") as f:
            f.write(mknup.signed(root, signer, job[1]))
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        list(pool.map(write, jobs))
    with open(os.path.join(out, "keys.txt"), "w") as f:
        f.write(mknup.key_line("root", root.keyid, pgp.TIME, root.mpis[0], root.mpis[1], mknup.USER_ID))
)";

struct Tree
{
    std::string folder;             // the bench's own, under the server's folder
    std::string installation;       // the module files as installed
    std::string serverFolder;       // "upd" of the document root
    std::vector<std::string> files; // what a run fetches, relative to serverFolder
    uint64_t bytes = 0;             // their sizes
};

LoopbackNginx g_server;
Tree g_tree;
std::map<std::string, TestRoot> g_roots;

const NupTrustedKey* BenchRoot()
{
    return &g_roots.at("root").key;
}

std::string Kind(int i)
{
    char text[16];
    snprintf(text, sizeof text, "bench%02d", i);
    return text;
}

// The catalogue's 1,000 sections: SETUP, the 20 packages the run takes and
// what it passes over.
void WriteCatalogue(const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    out << "[SETUP]\r\nUpdateProb=100\r\nUpdateMaxDelay=0\r\n";
    for (int i = 0; i < kPackages; ++i) {
        std::string kind = Kind(i);
        char filename[32];
        snprintf(filename, sizeof filename, "qm%03d_64.dat", i + 1);
        auto size = fs::file_size(g_tree.serverFolder + "/bench/" + kind + "0.nup");
        out << "[" << kind << "0]\r\ncategory=engine\r\ntype=" << kind
            << "\r\nplatform=x64\r\nbuild=" << kNewBuild << "\r\nlevel=0\r\nfile=bench/" << kind
            << "0.nup\r\nfilename=" << filename << "\r\nsize=" << size << "\r\nbuildregname=" << kind
            << "Build\r\ngroup=" << kGroup << "\r\ndate=2026-12-01\r\n";
    }
    for (int i = 0; i < kOthers; ++i) {
        if (i % 10 == 9) {
            out << "[PCU_" << i << "]\r\nname=PCU_" << i << "\r\ncategory=component\r\nplatform=WINNT64\r\n"
                << "language=1033\r\nversion=3." << i % 7 << "." << i << ".0\r\ndisplay_name=Component%20"
                << i << "\r\nfile=pcu/p" << i << ".exe\r\nsize=" << 100000 + i << "\r\n";
        } else {
            auto size = fs::file_size(g_tree.serverFolder + "/remote/r" + std::to_string(i) + ".nup");
            out << "[remote" << i / 10 << "_" << i % 10 << "]\r\ncategory=engine\r\ntype=remote" << i / 10
                << "_\r\nplatform=x64\r\nbuild=" << 1000 + i << "\r\nlevel=" << i % 10 << "\r\n";
            if (i % 10 != 0)
                out << "base=" << 999 + i << "\r\n";
            out << "file=remote/r" << i << ".nup\r\nfilename=r" << i << ".dat\r\nsize=" << size << "\r\n";
        }
        out << "group=remote\r\ndate=2026-12-01\r\n";
    }
}

bool MakeTree()
{
    Tree& t = g_tree;
    t.folder = g_server.folder() + "/tree";
    t.installation = t.folder + "/modules";
    t.serverFolder = g_server.root() + "/upd";
    fs::create_directories(t.installation);
    fs::create_directories(t.folder + "/packages/bench");
    fs::create_directories(t.folder + "/packages/remote");
    fs::create_directories(g_server.root());
    FakeLoader::WriteModule(t.installation + "/qm000_32.dat", {"loader", "1.1", 1, 0, "LOADER"});
    std::string script = t.folder + "/make_packages.py";
    std::ofstream(script) << kMakePackages;
    std::string command = "python3 " + script + " " PELKS_SOURCE_DIR " " + t.folder;
    for (int value : {kPackages, kBodyBytes, static_cast<int>(kInstalledBuild), static_cast<int>(kNewBuild),
                      kOthers, kOtherBodyBytes})
        command += " " + std::to_string(value);
    if (system(command.c_str()) != 0)
        return false;
    LoadRoots(t.folder + "/keys.txt", g_roots);
    if (g_roots.count("root") == 0)
        return false;
    fs::rename(t.folder + "/packages", t.serverFolder);
    for (int i = 0; i < kPackages; ++i)
        t.files.push_back("bench/" + Kind(i) + "0.nup");
    WriteCatalogue(t.serverFolder + "/update.ver");
    t.files.insert(t.files.begin(), "update.ver");
    for (const std::string& name : t.files)
        t.bytes += fs::file_size(t.serverFolder + "/" + name);
    return true;
}

// The run's time by stage, from the host's stage events: the catalogue and
// the lists, the downloads, the install; the finishing stage counts with
// the one before it.
struct StageClock
{
    std::chrono::steady_clock::time_point since;
    int span = -1;
    double ms[3] = {};

    void Enter(uint32_t stage)
    {
        auto now = std::chrono::steady_clock::now();
        if (span >= 0)
            ms[span] += std::chrono::duration<double, std::milli>(now - since).count();
        since = now;
        switch (stage) {
        case kUpdStageCatalogue:
            span = 0;
            break;
        case kUpdStageDownloading:
            span = 1;
            break;
        case kUpdStageInstalling:
            span = 2;
            break;
        case kUpdStageFinishing:
            break;
        default:
            span = -1;
        }
    }
};
StageClock g_stages;

// What a host answers: the product's groups, yes to the download size, the
// default of every question.
uint32_t Host(uint32_t event, void* record, void*)
{
    if (record == nullptr)
        return 0;
    switch (event) {
    case kUpdEventStage:
        g_stages.Enter(static_cast<const UpdValueRecord*>(record)->value);
        return 0;
    case kUpdEventProgress:
        return static_cast<const UpdProgressRecord*>(record)->words[2];
    case kUpdEventGroupList:
        snprintf(static_cast<char*>(record), kGroupListBytes, "%s", kGroup);
        return 0;
    case kUpdEventDownloadSize:
        return 1;
    default:
        return 0;
    }
}

// The host's profile for a run on the bench's server.
void HostProfile(UpdateProfile* profile, const std::string& dataDirectory)
{
    memset(profile, 0, sizeof *profile);
    profile->size = sizeof *profile;
    profile->options = kUpdOptionNoComponents;
    profile->language = 1033;
    profile->callback = Host;
    snprintf(profile->productFamily, sizeof profile->productFamily, "uqs");
    snprintf(profile->server, sizeof profile->server, "%s", g_server.Url(false, "/upd/").c_str());
    snprintf(profile->dataDirectory, sizeof profile->dataDirectory, "%s", dataDirectory.c_str());
}

// A fresh installation and an empty data folder, and a context over them.
UpdaterContext* FreshInstallation(UpdateProfile* profile)
{
    std::string modules = g_tree.folder + "/run/modules";
    std::string data = g_tree.folder + "/run/data";
    fs::remove_all(g_tree.folder + "/run");
    fs::create_directories(data);
    fs::copy(g_tree.installation, modules, fs::copy_options::recursive);
    HostProfile(profile, data);
    return UpdaterCreate(data.c_str(), modules.c_str(), "1.0.0.0", "", 1);
}

// Every module at the new build after a run.
bool Updated()
{
    for (int i = 0; i < kPackages; ++i) {
        char name[32];
        snprintf(name, sizeof name, "/run/modules/qm%03d_64.dat", i + 1);
        auto module = FakeLoader::ReadModule(g_tree.folder + name);
        if (!module || module->build != kNewBuild || module->type != Kind(i))
            return false;
    }
    return true;
}

// One curl run fetching the given files of the server's folder into files.
bool CurlFetch(const std::vector<std::string>& files)
{
    std::string into = g_tree.folder + "/curl";
    std::string config = g_tree.folder + "/fetch.curl";
    {
        std::ofstream out(config);
        for (size_t i = 0; i < files.size(); ++i)
            out << "url = \"" << g_server.Url(false, "/upd/" + files[i]) << "\"\noutput = \"" << into << "/"
                << i << "\"\n";
    }
    return RunCurl({"-sSf", "--proxy", "", "-K", config});
}

void BM_UpdateRun(benchmark::State& state)
{
    FakeLoader fake;
    for (int i = 0; i < kPackages; ++i)
        fake.SetModuleId(Kind(i), 1, static_cast<uint32_t>(i + 2));
    UpdateProfile profile;
    UpdaterContext* context = nullptr;
    g_stages = StageClock{};
    std::string curlFolder = g_tree.folder + "/curl";
    PairTimes times = TimeBesidePeerPrepared(
        state,
        [&] {
            UpdaterDestroy(context);
            context = FreshInstallation(&profile);
        },
        [&] {
            uint32_t flags = 0;
            if (context == nullptr || UpdaterRun(context, &profile, &flags) != 0)
                state.SkipWithError("the update run failed");
            g_stages.Enter(kUpdStageNone);
        },
        [&] {
            fs::remove_all(curlFolder);
            fs::create_directories(curlFolder);
        },
        [&] {
            if (!CurlFetch(g_tree.files))
                state.SkipWithError("curl failed");
        });
    if (!Updated())
        state.SkipWithError("the modules are not at the new build");
    UpdaterDestroy(context);
    SetPairedRates(state, g_tree.bytes, times);
    state.counters["ours_ms"] = times.oursMs;
    state.counters["curl_ms"] = times.peerMs;
    auto rounds = static_cast<double>(state.iterations());
    state.counters["lists_ms"] = g_stages.ms[0] / rounds;
    state.counters["download_ms"] = g_stages.ms[1] / rounds;
    state.counters["install_ms"] = g_stages.ms[2] / rounds;
}
BENCHMARK(BM_UpdateRun)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// The files of the server's folder fetched since the access log held from
// bytes: each GET answered 200, once each, in the order of the log.
std::vector<std::string> FetchedSince(uintmax_t from)
{
    std::ifstream log(g_server.folder() + "/access.log");
    log.seekg(static_cast<std::streamoff>(from));
    const std::string prefix = "\"GET /upd/";
    std::vector<std::string> files;
    std::set<std::string> seen;
    for (std::string line; std::getline(log, line);) {
        size_t at = line.find(prefix);
        size_t end = at == std::string::npos ? at : line.find(' ', at + prefix.size());
        size_t quote = end == std::string::npos ? end : line.find('"', end);
        if (quote == std::string::npos || line.compare(quote + 1, 5, " 200 ") != 0)
            continue;
        std::string name = line.substr(at + prefix.size(), end - at - prefix.size());
        if (seen.insert(name).second)
            files.push_back(name);
    }
    return files;
}

uintmax_t AccessLogSize()
{
    std::error_code error;
    uintmax_t size = fs::file_size(g_server.folder() + "/access.log", error);
    return error ? 0 : size;
}

// A full mirror of the server into an empty folder each round, beside curl
// fetching the catalogue and the packages the mirror took.
void BM_MirrorRun(benchmark::State& state)
{
    std::string mirror = g_tree.folder + "/mirror";
    std::string hostData = g_tree.folder + "/mirror-host";
    auto settings = std::make_unique<MirrorSettings>();
    memset(settings.get(), 0, sizeof *settings);
    settings->enabled = 1;
    snprintf(settings->directory, sizeof settings->directory, "%s", mirror.c_str());
    UpdateProfile profile;
    HostProfile(&profile, hostData);
    profile.mirrorSettings = settings.get();
    std::vector<std::string> files;
    uintmax_t logged = 0;
    g_stages = StageClock{};
    std::string curlFolder = g_tree.folder + "/curl";
    PairTimes times = TimeBesidePeerPrepared(
        state,
        [&] {
            logged = AccessLogSize();
            fs::remove_all(mirror);
            fs::remove_all(hostData);
            fs::create_directories(mirror);
            fs::create_directories(hostData);
        },
        [&] {
            if (UpdaterMirrorDownload(&profile) != 0)
                state.SkipWithError("the mirror run failed");
            g_stages.Enter(kUpdStageNone);
        },
        [&] {
            if (files.empty())
                files = FetchedSince(logged);
            fs::remove_all(curlFolder);
            fs::create_directories(curlFolder);
        },
        [&] {
            if (!CurlFetch(files))
                state.SkipWithError("curl failed");
        });
    uint64_t bytes = 0;
    for (const std::string& name : files)
        bytes += fs::file_size(g_tree.serverFolder + "/" + name);
    SetPairedRates(state, bytes, times);
    state.counters["ours_ms"] = times.oursMs;
    state.counters["curl_ms"] = times.peerMs;
    state.counters["files"] = static_cast<double>(files.size());
    auto rounds = static_cast<double>(state.iterations());
    state.counters["lists_ms"] = g_stages.ms[0] / rounds;
    state.counters["download_ms"] = g_stages.ms[1] / rounds;
}
BENCHMARK(BM_MirrorRun)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The access log tells which files the mirror run fetched.
    if (!g_server.Start("bench-update-run", false, "", "  access_log access.log;\n") || !MakeTree()) {
        fprintf(stderr, "the server or the update tree could not be made\n");
        g_server.Stop();
        return 1;
    }
    NupTrustedKeyHook = BenchRoot;
    printf("update tree: %zu files, %llu bytes\n", g_tree.files.size(),
           static_cast<unsigned long long>(g_tree.bytes));
    int rc = RunWithPeers(argc, argv,
                          {{"update run (1,000 sections)", "BM_UpdateRun/iterations:10/manual_time",
                            "BM_UpdateRun/iterations:10/manual_time#peer", 0.0},
                           {"mirror run (1,000 sections)", "BM_MirrorRun/iterations:5/manual_time",
                            "BM_MirrorRun/iterations:5/manual_time#peer", 0.0}});
    g_server.Stop();
    return rc;
}
