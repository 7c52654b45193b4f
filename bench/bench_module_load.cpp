// Loading a signed module file whose CODE is 16 MiB of zlib data (read,
// signature, descrambling, inflating, CRCs, relocations, the runnable
// mapping, start and stop) beside dlopen (RTLD_NOW, every page touched) of
// a shared object built from the same code, and beside the bare work the
// format demands on the same bytes: SHA-256 of the file, descrambling and
// inflating the code block, its CRC-32, one write of the code part to an
// unlinked file and its executable mapping. Printed as time ratios.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#define PELKS_TEST_MODULES PELKS_BINARY_DIR "/test_modules"
#include "../tests/engine/module_fixtures.h"
#include "base/crc32.h"
#include "base/sha2.h"
#include "engine/module_file.h"
#include "engine/module_loader.h"
#include "peer_ratio.h"
#include "streams/scramble.h"

namespace {

// Written by the two benchmarks and read by main once they have run.
PairTimes g_dlopen, g_bare;

// Stands in for the host callback that ModuleLoad takes. It is variadic, so it accepts any
// arguments after the first, and it answers 0 to all of them.
uint32_t NoHost(EngineWord, ...)
{
    return 0;
}

// What the bare work needs to find and unpack the code block. s is the base that the signature
// check reports, and the record's offset counts from there. The zero defaults remain when the file
// cannot be opened or checked, so the tag then differs from CODE.
struct CodeBlock
{
    uint32_t s = 0;
    uint32_t seed = 0;
    ModuleSectionRecord record{};
    uint32_t codeSize = 0;
};

CodeBlock FindCode(const std::vector<uint16_t>& path)
{
    CodeBlock c;
    QalFile* file = nullptr;
    if (ModuleFileOpen(path.data(), &file) != 0 || ModuleSignatureCheck(file, &c.s, nullptr, 0) != 0)
        return c;
    // The reads share this position and move it along, so they must stay in file order: header A,
    // header B, then the section records. Header A comes first also because its seed is needed to
    // read the others.
    uint32_t position = c.s;
    ModuleHeaderA a;
    ModuleHeaderB b;
    ModuleReadHeaderA(file, &position, &a);
    ModuleReadHeaderB(file, &position, c.s, a.seed, &b);
    c.seed = a.seed;
    c.codeSize = b.codeSize;
    // A NULL record ends the search as well, so a module without code returns with that tag.
    // BM_LoadBesideBareWork tests the tag for this reason.
    do
        ModuleReadSectionRecord(file, &position, c.s, a.seed, &c.record);
    while (c.record.tag != ModuleTag("CODE") && c.record.tag != ModuleTag("NULL"));
    ModuleFileClose(file);
    return c;
}

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads one byte in every 4096, enough to fault in each page of that size; 16 MiB takes 4096
// reads. The volatile pointer and the use of sum keep the compiler from dropping them.
void Touch(const uint8_t* from, const uint8_t* to)
{
    unsigned sum = 0;
    for (const volatile uint8_t* p = from; p < to; p += 4096)
        sum += *p;
    benchmark::DoNotOptimize(sum);
}

struct Setup
{
    Setup()
    {
        // The same folder in which the bare work creates its temporary file.
        setenv("MODMAPDIR", PELKS_BINARY_DIR, 1);
        // The test keys are put in place before FindCode, whose first step after opening the file
        // is the signature check.
        ModuleSetTrustedKeysForTests(keys.List("root"));
        dir.InstallLoader("bench");
        directory = U16(dir.Dir());
        filePath = U16(TestModulePath("bench"));
        code = FindCode(filePath);
    }
    // Runs before the members are destroyed, so the key setting is cleared while keys still
    // exists.
    ~Setup() { ModuleSetTrustedKeysForTests(nullptr); }

    bool LoadOnce()
    {
        ModuleState state{};
        uint32_t rc = ModuleLoad(directory.data(), &state, NoHost, 0, nullptr, nullptr, nullptr, 0);
        // Unload runs after a failed load too, on a state that began zeroed. The result is taken
        // from rc alone.
        ModuleUnload(&state);
        return rc == 0;
    }

    TestKeys keys;
    TempModuleDir dir{"bench_module_load"};
    std::vector<uint16_t> directory;
    std::vector<uint16_t> filePath;
    CodeBlock code;
};

void BM_LoadBesideDlopen(benchmark::State& state)
{
    Setup setup;
    std::string so = std::string(PELKS_TEST_MODULES) + "/bench_module.so";
    bool ok = true;
    // LoadOnce stands to the left of && so that it still runs after an earlier failure. Once
    // false, ok stays false.
    g_dlopen = TimeBesidePeer(
        state, [&] { ok = setup.LoadOnce() && ok; },
        [&] {
            void* handle = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) {
                ok = false;
                return;
            }
            auto* from = static_cast<const uint8_t*>(dlsym(handle, "bench_filler"));
            auto* to = static_cast<const uint8_t*>(dlsym(handle, "bench_filler_end"));
            // dlopen maps file pages lazily, so without the touching the peer would skip most of
            // the cost of bringing the code into memory.
            if (from != nullptr && to != nullptr)
                Touch(from, to);
            // Dropping the handle lets the next round load again; on an object still open, dlopen
            // would merely raise its reference count.
            dlclose(handle);
        });
    if (!ok)
        state.SkipWithError("the bench module did not load");
}

void BM_LoadBesideBareWork(benchmark::State& state)
{
    Setup setup;
    std::string path = TestModulePath("bench");
    bool ok = setup.code.record.tag == ModuleTag("CODE");
    g_bare = TimeBesidePeer(
        state, [&] { ok = setup.LoadOnce() && ok; },
        [&] {
            // Read anew each round, which is part of the work and also needed because descrambling
            // changes the buffer in place.
            std::vector<uint8_t> file = ReadAll(path);
            Sha256Context sha;
            Sha256Init(&sha);
            // Hashing comes before descrambling, so the digest covers the bytes as they are in the
            // file.
            Sha256Update(&sha, file.data(), file.size());
            uint8_t digest[32];
            Sha256Final(&sha, digest, sizeof digest);
            benchmark::DoNotOptimize(digest);
            const ModuleSectionRecord& r = setup.code.record;
            // With s = 100 and a record offset of 50, the stored block begins at byte 150 of the
            // file.
            uint8_t* stored = file.data() + setup.code.s + r.offset;
            ScrambleXorWheels(stored, setup.code.seed * 256 + r.offset, r.storedSize);
            std::vector<uint8_t> unpacked(r.unpackedSize);
            // Holds the room available on entry to uncompress and the size produced on return.
            uLongf length = r.unpackedSize;
            uncompress(unpacked.data(), &length, stored, r.storedSize);
            // This also catches a failed or short inflate, since the untouched rest of the buffer
            // is zero and would not give the recorded CRC.
            ok = Crc32(unpacked.data(), r.unpackedSize, 0) == r.crc && ok;
            // mkstemp overwrites the X characters, so the name must be a writable array and is set
            // afresh each round.
            char name[] = PELKS_BINARY_DIR "/modmap.XXXXXX";
            int fd = mkstemp(name);
            // The name disappears at once, but the file lives on while the descriptor or the
            // mapping refers to it, so nothing is left behind.
            unlink(name);
            ok = write(fd, unpacked.data(), setup.code.codeSize) == ssize_t(setup.code.codeSize) && ok;
            void* map = mmap(nullptr, setup.code.codeSize, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
            // The mapping keeps its own reference to the file and stays valid after the close.
            close(fd);
            ok = map != MAP_FAILED && ok;
            if (map != MAP_FAILED)
                munmap(map, setup.code.codeSize);
        });
    if (!ok)
        state.SkipWithError("the bare work failed");
}

BENCHMARK(BM_LoadBesideDlopen)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBesideBareWork)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Times, not rates, so lower is better: 30 ms against 25 ms prints 1.20x. A peer time of zero
    // gives 0.0 instead of a division by zero.
    auto times = [](const PairTimes& t) { return t.peerMs > 0 ? t.oursMs / t.peerMs : 0.0; };
    std::printf("module load, 16 MiB zlib code  ours %8.1f ms  dlopen+touch %8.1f ms  %.2fx the time\n",
                g_dlopen.oursMs, g_dlopen.peerMs, times(g_dlopen));
    std::printf("module load, 16 MiB zlib code  ours %8.1f ms  bare work    %8.1f ms  %.2fx the time "
                "(needs at most 1.3x)\n",
                g_bare.oursMs, g_bare.peerMs, times(g_bare));
    return 0;
}
