// RAR extraction of archives made by the tests' writer at run time: a 64 MiB
// RAR 2.0 archive of mixed text and binary data, 16 MiB of audio and of
// RAR 1.5, each beside an independent decoder run as a program on the same
// archive (the only one installed here that reads these kinds); stored
// extraction on its own, in MB/s. Times are wall-clock, since the peer runs
// in a process of its own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "fixtures/updater/rar_writer.h"
#include "peer_ratio.h"
#include "qal/qal_file.h"
#include "updater/rar_reader.h"

namespace {

using rarfix::Archive;
using rarfix::Entry;
using rarfix::Method;

struct Fixture
{
    std::string archive;
    // Size of the unpacked data, not of the archive file; the throughput figures are based on it.
    size_t size;
};

std::string Folder()
{
    // The initialiser runs once, so every caller gets the same folder. mkdtemp replaces the X
    // characters inside t's own buffer, after which t holds the real path.
    static std::string folder = [] {
        std::string t = std::string(PELKS_BINARY_DIR) + "/bench_rar.XXXXXX";
        return mkdtemp(t.data()) != nullptr ? t : std::string("/tmp");
    }();
    return folder;
}

Fixture Make(const char* name, Method m, size_t size)
{
    Archive a;
    Entry e;
    e.name = "data";
    e.method = m;
    e.channels = 2;
    // The audio method gets two-channel wave data, matching the channel count set above; the other
    // methods get the mixed data.
    e.data = m == Method::Audio20 ? rarfix::WaveData(size, 2, 7) : rarfix::MixedData(size, 7);
    a.entries.push_back(e);
    rarfix::Bytes bytes = rarfix::Build(a);
    std::string path = Folder() + "/" + name + ".rar";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return {path, size};
}

const Fixture& Lz20()
{
    // Built on first call and then kept. Registration passes the function, not the archive, so an
    // archive is written only when a benchmark that uses it runs.
    static const Fixture f = Make("lz20", Method::Lz20, 64u << 20);
    return f;
}

const Fixture& Lz15()
{
    static const Fixture f = Make("lz15", Method::Lz15, 16u << 20);
    return f;
}

const Fixture& Audio()
{
    static const Fixture f = Make("audio", Method::Audio20, 16u << 20);
    return f;
}

const Fixture& Stored()
{
    static const Fixture f = Make("stored", Method::Stored, 64u << 20);
    return f;
}

bool OursOnce(const Fixture& f)
{
    std::string out = Folder() + "/ours.out";
    QalFile* in = QalFileOpen(f.archive.c_str(), nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING);
    // The output is created anew each time, so every round writes the whole file again.
    QalFile* o = QalFileOpen(out.c_str(), nullptr, QAL_FILE_ACCESS_WRITE, QAL_FILE_CREATE_ALWAYS);
    RarReader* r = nullptr;
    // The && chain stops at the first failure, so no step runs on a reader that was not opened.
    // The archive has a single entry, hence one header read before the extraction.
    bool ok = in != nullptr && o != nullptr && RarOpen(in, &r) == RAR_OK &&
              RarNextHeader(r, nullptr, 0) == RAR_OK && RarExtract(r, o) == RAR_OK;
    // The reader was opened on the input file, so it is closed before that file is.
    RarClose(r);
    QalFileClose(o);
    QalFileClose(in);
    return ok;
}

bool PeerOnce(const Fixture& f)
{
    // The -f option overwrites the output of the previous round without asking. The measured time
    // includes starting the shell and the program.
    std::string cmd = "unar -q -f -o '" + Folder() + "/peer' '" + f.archive + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

bool PeerInstalled()
{
    // The shell's command -v exits with a nonzero status when it finds no such program.
    return std::system("command -v unar >/dev/null 2>&1") == 0;
}

void Ours(benchmark::State& state, const Fixture& (*fixture)())
{
    // Fetched before the loop, so that generating and writing the archive is not timed.
    const Fixture& f = fixture();
    for (auto _ : state)
        if (!OursOnce(f))
            state.SkipWithError("extraction failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size));
}

void Peer(benchmark::State& state, const Fixture& (*fixture)())
{
    // Tested before the fixture is fetched, which saves building a large archive for a peer that
    // cannot run.
    if (!PeerInstalled()) {
        state.SkipWithError("unar is not installed");
        return;
    }
    const Fixture& f = fixture();
    for (auto _ : state)
        if (!PeerOnce(f))
            state.SkipWithError("the peer failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size));
}

// The captured argument is the fixture function. Name replaces the generated name and UseRealTime
// appends /real_time, which together give the names that main looks up.
BENCHMARK_CAPTURE(Ours, lz20, Lz20)->Name("BM_RarOurs20")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Peer, lz20, Lz20)->Name("BM_RarPeer20")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Ours, audio, Audio)->Name("BM_RarOursAudio")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Peer, audio, Audio)->Name("BM_RarPeerAudio")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Ours, lz15, Lz15)->Name("BM_RarOurs15")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Peer, lz15, Lz15)->Name("BM_RarPeer15")->Unit(benchmark::kMillisecond)->UseRealTime();
// No peer is registered for stored data, so this one appears in the normal report but not among
// main's pairs.
BENCHMARK_CAPTURE(Ours, stored, Stored)
    ->Name("BM_RarOursStored")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    int rc =
        RunWithPeers(argc, argv,
                     {{"RAR 2.0 64 MiB", "BM_RarOurs20/real_time", "BM_RarPeer20/real_time", 0.8},
                      {"RAR 2.0 audio 16 MiB", "BM_RarOursAudio/real_time", "BM_RarPeerAudio/real_time", 0.8},
                      {"RAR 1.5 16 MiB", "BM_RarOurs15/real_time", "BM_RarPeer15/real_time", 0.8}});
    std::system(("rm -rf '" + Folder() + "'").c_str());
    return rc;
}
