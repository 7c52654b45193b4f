// Stream objects beside the plain loops they stand in for: a temporary stream
// written then read (memory, then spill) against a write/read loop over a
// file, CopyTo against a 4 KiB read/write loop, scrambled file-stream writes
// against plain ones, and the two scramblers against memcpy.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "peer_ratio.h"
#include "streams/file_stream.h"
#include "streams/scramble.h"
#include "streams/temp_stream.h"

namespace {

// Both totals are whole multiples of the chunk, so the loops need no short last piece: 64 MiB is
// 1,024 chunks and 16 MiB is 256.
constexpr uint32_t kChunk = 64 * 1024;
constexpr uint64_t kTotal = 64ull << 20;
constexpr uint64_t kCopyTotal = 16ull << 20;

// Makes the scratch folder on the first call and returns the same path afterwards. The first call
// also changes the environment, which is why some benchmarks call it and drop the result. main
// removes the folder at the end.
const std::string& Folder()
{
    static const std::string folder = [] {
        std::string tmpl = std::string(PELKS_BINARY_DIR) + "/bench_streams.XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr)
            std::abort();
        // Points code that honours TMPDIR at the scratch folder, so that its temporary files land
        // on the same disk as the plain files and go away with the folder.
        setenv("TMPDIR", tmpl.c_str(), 1);
        return tmpl;
    }();
    return folder;
}

// One shared 64 KiB block, filled once. The bytes follow i * 31 + 7 cut to 8 bits: index 0 gives
// 7, index 9 gives 286 - 256 = 30, and the pattern repeats after 256 bytes.
std::vector<uint8_t>& Chunk()
{
    static std::vector<uint8_t> chunk = [] {
        std::vector<uint8_t> c(kChunk);
        for (size_t i = 0; i < c.size(); ++i)
            c[i] = static_cast<uint8_t>(i * 31 + 7);
        return c;
    }();
    return chunk;
}

void BM_TempStreamWriteRead(benchmark::State& state)
{
    // Called for its effect on TMPDIR, before the first stream is created.
    Folder();
    std::vector<uint8_t>& chunk = Chunk();
    std::vector<uint8_t> in(kChunk);
    for (auto _ : state) {
        // Making and removing the file are left out on both sides.
        state.PauseTiming();
        auto stream = std::make_unique<CTempStream>();
        stream->Create(nullptr, nullptr, STREAM_MODE_READ | STREAM_MODE_WRITE, nullptr);
        state.ResumeTiming();
        for (uint64_t at = 0; at < kTotal; at += kChunk)
            stream->Write(kStreamCurrent, chunk.data(), kChunk);
        // Back to the start, or the read pass would begin where the writes ended. The plain loop
        // does the same with lseek.
        stream->LSeek(0, 0);
        for (uint64_t at = 0; at < kTotal; at += kChunk)
            benchmark::DoNotOptimize(stream->Read(kStreamCurrent, in.data(), kChunk));
        state.PauseTiming();
        // Destroyed while the clock is paused, as the plain side closes and unlinks its file.
        stream.reset();
        state.ResumeTiming();
    }
    // Twice the total, since the bytes are written once and read once: 128 MiB an iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal * 2));
}
BENCHMARK(BM_TempStreamWriteRead)->Unit(benchmark::kMillisecond);

void BM_PlainFileWriteRead(benchmark::State& state)
{
    std::string path = Folder() + "/plain";
    std::vector<uint8_t>& chunk = Chunk();
    std::vector<uint8_t> in(kChunk);
    for (auto _ : state) {
        state.PauseTiming();
        // O_TRUNC makes the round start from an empty file even if an earlier one was left behind.
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        state.ResumeTiming();
        for (uint64_t at = 0; at < kTotal; at += kChunk)
            benchmark::DoNotOptimize(write(fd, chunk.data(), kChunk));
        lseek(fd, 0, SEEK_SET);
        for (uint64_t at = 0; at < kTotal; at += kChunk)
            benchmark::DoNotOptimize(read(fd, in.data(), kChunk));
        state.PauseTiming();
        close(fd);
        unlink(path.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal * 2));
}
BENCHMARK(BM_PlainFileWriteRead)->Unit(benchmark::kMillisecond);

// Writes the 16 MiB source on the first call; both copy benchmarks then read the same file. A
// short write aborts, because the rates are worked out from kCopyTotal and not from the file's
// real size.
const std::string& CopySource()
{
    static const std::string path = [] {
        std::string p = Folder() + "/copy_source";
        int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        for (uint64_t at = 0; at < kCopyTotal; at += kChunk)
            if (write(fd, Chunk().data(), kChunk) != kChunk)
                std::abort();
        close(fd);
        return p;
    }();
    return path;
}

void BM_StreamCopyTo(benchmark::State& state)
{
    std::string target = Folder() + "/copy_ours";
    for (auto _ : state) {
        // The streams live inside the loop body, so opening and destroying them is timed, just as
        // open and close are in BM_ReadWriteLoop4K.
        CFileStream source;
        CFileStream destination;
        source.Create(CopySource().c_str(), nullptr, 0, nullptr);
        destination.Create(target.c_str(), nullptr, 0, nullptr);
        if (source.CopyTo(&destination, STREAM_COPY_REPLACE) != STREAM_OK)
            state.SkipWithError("copy failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCopyTotal));
}
BENCHMARK(BM_StreamCopyTo)->Unit(benchmark::kMillisecond);

void BM_ReadWriteLoop4K(benchmark::State& state)
{
    std::string target = Folder() + "/copy_peer";
    std::vector<uint8_t> buffer(4096);
    for (auto _ : state) {
        int in = open(CopySource().c_str(), O_RDONLY | O_CLOEXEC);
        int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ssize_t n;
        // Writes exactly what was read. A result of 0 at the end of the file, or a negative one on
        // failure, ends the loop; 16 MiB takes 4,096 full buffers.
        while ((n = read(in, buffer.data(), buffer.size())) > 0)
            benchmark::DoNotOptimize(write(out, buffer.data(), static_cast<size_t>(n)));
        close(in);
        close(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCopyTotal));
}
BENCHMARK(BM_ReadWriteLoop4K)->Unit(benchmark::kMillisecond);

// Both sides of the paired benchmark run this same function, so creation, chunk size and deletion
// cost alike and the extra mode bit is the sole difference.
void WriteFileStream(uint32_t extraMode)
{
    std::vector<uint8_t>& chunk = Chunk();
    CFileStream stream;
    stream.Create(nullptr, nullptr, STREAM_MODE_WRITE | extraMode, nullptr);
    for (uint64_t at = 0; at < kTotal; at += kChunk)
        stream.Write(kStreamCurrent, chunk.data(), kChunk);
    stream.Delete(0);
}

// Scrambled writes beside plain ones in the same rounds, so that a busy disk
// or machine slows both alike.
void BM_ScrambledFileStreamWrite(benchmark::State& state)
{
    Folder();
    // The two sides are passed as lambdas to one benchmark, with the bytes a single call writes,
    // so that both rates come from the same rounds.
    PairedRates(
        state, kTotal, [] { WriteFileStream(STREAM_MODE_SCRAMBLED); }, [] { WriteFileStream(0); });
}
BENCHMARK(BM_ScrambledFileStreamWrite)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr uint32_t kScrambleSize = 16u << 20;

// Shared by the scramblers and memcpy, so one benchmark starts from whatever the one before left
// in it. Filling it on first use also touches its pages before a timed loop begins.
std::vector<uint8_t>& ScrambleBuffer()
{
    static std::vector<uint8_t> buffer(kScrambleSize, 0x5A);
    return buffer;
}

void BM_ScrambleXorWheels(benchmark::State& state)
{
    std::vector<uint8_t>& buffer = ScrambleBuffer();
    for (auto _ : state) {
        ScrambleXorWheels(buffer.data(), 12345, kScrambleSize);
        // Makes the compiler assume the memory is read, so it can't drop the work as unused.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kScrambleSize));
}
BENCHMARK(BM_ScrambleXorWheels)->Unit(benchmark::kMillisecond);

void BM_FileScrambler(benchmark::State& state)
{
    std::vector<uint8_t>& buffer = ScrambleBuffer();
    for (auto _ : state) {
        // Starts one byte in, at an odd address, with the length cut by one to stay inside the
        // buffer. The byte count below uses the same 16,777,215.
        ScrambledFileScramble(buffer.data() + 1, kScrambleSize - 1);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (kScrambleSize - 1)));
}
BENCHMARK(BM_FileScrambler)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state)
{
    std::vector<uint8_t>& buffer = ScrambleBuffer();
    // Zero-filled here, so the first-touch page faults fall outside the timing.
    std::vector<uint8_t> out(kScrambleSize);
    for (auto _ : state) {
        memcpy(out.data(), buffer.data(), kScrambleSize);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kScrambleSize));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// A nonzero result from remove is passed on and stops the nftw walk at that entry.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

} // namespace

int main(int argc, char** argv)
{
    // The names must match the registered ones exactly. UseManualTime adds "/manual_time" to a
    // benchmark's name, which is why the paired entry carries it and the others don't.
    int rc =
        RunWithPeers(argc, argv,
                     {
                         {"temp stream 64 MiB w+r", "BM_TempStreamWriteRead", "BM_PlainFileWriteRead", 0.8},
                         {"CopyTo 16 MiB", "BM_StreamCopyTo", "BM_ReadWriteLoop4K", 0.8},
                         {"scrambled file writes", "BM_ScrambledFileStreamWrite/manual_time",
                          "BM_ScrambledFileStreamWrite/manual_time#peer", 0.7},
                         // Beside memcpy the scramblers need 1 GB/s and 4 GB/s themselves.
                         {"ScrambleXorWheels", "BM_ScrambleXorWheels", "BM_Memcpy", 0.0},
                         {"file scrambler", "BM_FileScrambler", "BM_Memcpy", 0.0},
                     });
    // FTW_DEPTH visits a folder's contents before the folder itself, which remove needs since it
    // takes empty folders only; FTW_PHYS keeps the walk from following symbolic links. This must
    // come after the benchmarks, which use the folder.
    nftw(Folder().c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return rc;
}
