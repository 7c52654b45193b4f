/*
 * Calls the runtime handlers directly and checks their result codes, outputs and side effects on
 * real memory, files, mappings and libraries. Results are 0 for success or a code, and the data
 * comes back through pointers; a missing output pointer is mostly answered with 7010, though some
 * outputs are optional. Handles follow an open, use, close order within a test. The log test swaps
 * the process-wide hook for a capturing function and puts the old one back.
 */
#include "engine/engine_abi.h"
#include "engine/engine_version.h"
#include "engine/runtime_files.h"
#include "engine/runtime_images.h"
#include "engine/runtime_memory.h"
#include "engine/runtime_services.h"
#include "module_fixtures.h"
#include "qal/qal_dir.h"
#include "qal/qal_error.h"
#include "qal/qal_file.h"
#include "qal/qal_mmap.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

std::u16string Wide(const uint16_t* text)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text));
}

TEST(RuntimeMemory, BlocksAndPages)
{
    void* block = nullptr;
    ASSERT_EQ(RuntimeMemAlloc(16, &block), 0u);
    memset(block, 7, 16);
    void* grown = nullptr;
    ASSERT_EQ(RuntimeMemRealloc(block, 64, &grown), 0u);
    // Byte 15 is the last of the old block and must survive the growth; `block` may not be used
    // after the call.
    EXPECT_EQ(static_cast<uint8_t*>(grown)[15], 7);
    EXPECT_EQ(RuntimeMemFree(grown), 0u);
    EXPECT_EQ(RuntimeMemFree(nullptr), 0u);

    EXPECT_EQ(RuntimePageAlloc(4096, 0, nullptr), 7010u);
    void* page = nullptr;
    ASSERT_EQ(RuntimePageAlloc(4096, 0, &page), 0u);
    static_cast<uint8_t*>(page)[4095] = 1;
    EXPECT_EQ(RuntimePageFree(page), 0u);
    // Unlike a null block, which is freed with result 0, a null page is an error.
    EXPECT_EQ(RuntimePageFree(nullptr), 7010u);
}

// Gives each test its own directory with a file f that holds the ten bytes abcdefghij, to which
// the offsets and sizes below refer.
class RuntimeFiles : public ::testing::Test
{
protected:
    void SetUp() override { std::ofstream(dir.Path("f")) << "abcdefghij"; }
    std::vector<uint16_t> Path(const std::string& name) { return U16(dir.Path(name)); }
    TempModuleDir dir{"runtime_files"};
};

TEST_F(RuntimeFiles, ReadsAtOffsetsAndAtTheCurrentPosition)
{
    auto path = Path("f");
    QalFile* file = nullptr;
    EXPECT_EQ(RuntimeFileOpen(path.data(), nullptr, 3, 3, 0, nullptr), 7010u);
    ASSERT_EQ(RuntimeFileOpen(path.data(), nullptr, 3, 3, 0, &file), 0u);
    char buffer[16];
    uint32_t count = 0;
    // The order matters, because each read moves the current position. The first two reads take 0
    // to 3 and 3 to 5. Reading 5 bytes at offset 8 gives just "ij" and leaves the position at the
    // end, so the next read without an offset is empty; had the position stayed behind, it would
    // return "fghi". An offset past the end is an empty read and no error.
    struct Step
    {
        uint64_t offset;
        uint32_t length;
        const char* expected;
    } steps[] = {
        {kRuntimeOffsetNone, 3, "abc"}, {kRuntimeOffsetNone, 2, "de"}, {0, 2, "ab"},
        {8, 5, "ij"},                   {kRuntimeOffsetNone, 4, ""},  {100, 4, ""},
    };
    for (const Step& s : steps) {
        ASSERT_EQ(RuntimeFileRead(file, buffer, s.length, s.offset, &count), 0u);
        EXPECT_EQ(std::string(buffer, count), s.expected);
    }
    EXPECT_EQ(RuntimeFileWrite(file, "XY", 2, 1, &count), 0u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(RuntimeFileRead(file, buffer, 4, 0, nullptr), 0u);
    EXPECT_EQ(std::string(buffer, 4), "aXYd");
    uint64_t position = 0;
    // Three bytes back from the end of ten is 7; a target before the start is refused with 7008.
    EXPECT_EQ(RuntimeFileSeek(file, -3, 2, &position), 0u);
    EXPECT_EQ(position, 7u);
    EXPECT_EQ(RuntimeFileSeek(file, -100, 0, &position), 7008u);
    EXPECT_EQ(RuntimeFileRead(file, buffer, 1, uint64_t{1} << 63, &count), 7008u);
    uint64_t size = 0;
    EXPECT_EQ(RuntimeFileSize(file, &size), 0u);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(RuntimeFileTruncate(file, 4), 0u);
    EXPECT_EQ(RuntimeFileFlush(file), 0u);
    uint64_t mtime = 0;
    uint32_t attributes = 0;
    EXPECT_EQ(RuntimeFileStat(file, &mtime, &size, &attributes), 0u);
    EXPECT_EQ(size, 4u);
    EXPECT_NE(attributes & QAL_FILE_ATTR_REGULAR, 0u);
    EXPECT_GT(mtime, 0u);
    EXPECT_EQ(RuntimeFileClose(file), 0u);
    EXPECT_EQ(RuntimeFileClose(nullptr), 0u);
}

TEST_F(RuntimeFiles, OsLayerErrorsAreMapped)
{
    auto missing = Path("missing");
    auto inMissingDir = Path("nodir/x");
    auto f = Path("f");
    auto g = Path("g");
    std::ofstream(dir.Path("g")) << "g";
    // Not null beforehand, so the check shows that a failed open clears the handle.
    QalFile* file = reinterpret_cast<QalFile*>(1);
    EXPECT_EQ(RuntimeFileOpen(missing.data(), nullptr, 1, 3, 0, &file), 7016u);
    EXPECT_EQ(file, nullptr);
    // The OS layer reports a missing folder as not found too.
    EXPECT_EQ(RuntimeFileOpen(inMissingDir.data(), nullptr, 3, 2, 0, &file), 7016u);
    EXPECT_EQ(RuntimeFileRemove(missing.data(), nullptr), 7016u);
    // An existing destination (an OS-layer code beyond the table).
    EXPECT_EQ(RuntimeFileRename(f.data(), nullptr, g.data(), nullptr, 0), 5000u);
    // The last argument allows an existing destination to be replaced; with 0 the same rename was
    // refused.
    EXPECT_EQ(RuntimeFileRename(f.data(), nullptr, g.data(), nullptr, 1), 0u);
    EXPECT_EQ(RuntimeFileRemove(g.data(), nullptr), 0u);
    EXPECT_EQ(RuntimeFileRemove(g.data(), nullptr), 7016u);
    // The whole table, as every mapped handler applies it.
    const uint32_t table[] = {0, 5000, 7002, 7004, 7005, 5000, 5000, 5000, 7009, 5000, 7010, 7016, 7020, 7018, 7019, 5000};
    for (uint32_t code = 0; code < 16; ++code) {
        // Codes without an entry of their own fall to 5000; code 11, for example, becomes the 7016
        // seen above for a missing file.
        QalSetErrorCode(code);
        EXPECT_EQ(RuntimeMappedResult(), table[code]) << code;
    }
}

// A path longer than the OS layer's buffer is refused, never cut to the
// existing file its first 1023 bytes name.
TEST_F(RuntimeFiles, OverlongPathsAreRefusedNotCut)
{
    std::string cut = PathOfLength(dir.Path(""), 1023);
    std::ofstream(cut) << "kept";
    auto exact = U16(cut);
    auto longer = U16(cut + "/more");
    auto other = Path("other");
    std::ofstream(dir.Path("other")) << "other";
    QalFile* file = nullptr;
    // The control: a path of exactly 1023 bytes still works, so the refusals below come from the
    // length.
    ASSERT_EQ(RuntimeFileOpen(exact.data(), nullptr, 1, 3, 0, &file), 0u);
    EXPECT_EQ(RuntimeFileClose(file), 0u);
    file = reinterpret_cast<QalFile*>(1);
    EXPECT_EQ(RuntimeFileOpen(longer.data(), nullptr, 1, 3, 0, &file), 7009u);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(RuntimeFileRemove(longer.data(), nullptr), 7009u);
    EXPECT_EQ(RuntimeFileRename(longer.data(), nullptr, other.data(), nullptr, 1), 7009u);
    // With replacing allowed, a shortened destination would have overwritten the kept file with
    // the text of `other`.
    EXPECT_EQ(RuntimeFileRename(other.data(), nullptr, longer.data(), nullptr, 1), 7009u);
    RuntimeDirListing* listing = nullptr;
    EXPECT_EQ(RuntimeDirOpen(longer.data(), 0, &listing), 7009u);
    std::ifstream in(cut);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "kept");
    EXPECT_TRUE(std::filesystem::exists(dir.Path("other")));
}

TEST_F(RuntimeFiles, TemporaryFileIsCreatedPrivateAndNamed)
{
    auto prefix = U16("tmpf");
    auto directory = U16(dir.Path(""));
    uint16_t path[512];
    QalFile* file = nullptr;
    ASSERT_EQ(RuntimeTempFileOpen(prefix.data(), path, 512, directory.data(), &file), 0u);
    std::u16string made = Wide(path);
    std::string narrow(made.begin(), made.end());
    // A prefix test: the path has to begin with the directory, the prefix and a dot; the next
    // check leaves six characters after them.
    EXPECT_EQ(narrow.rfind(dir.Path("tmpf."), 0), 0u) << narrow;
    EXPECT_EQ(narrow.size(), dir.Path("tmpf.").size() + 6);
    struct stat st;
    ASSERT_EQ(stat(narrow.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(RuntimeFileWrite(file, "x", 1, kRuntimeOffsetNone, nullptr), 0u);
    EXPECT_EQ(RuntimeFileClose(file), 0u);
    auto noDir = U16(dir.Path("nodir"));
    EXPECT_EQ(RuntimeTempFileOpen(prefix.data(), path, 512, noDir.data(), &file), 7016u);
    EXPECT_EQ(file, nullptr);
}

TEST_F(RuntimeFiles, ListingWalksTheMatches)
{
    std::ofstream(dir.Path("a.txt")) << "a";
    std::ofstream(dir.Path("bb.txt")) << "bb";
    auto pattern = U16(dir.Path("*.txt"));
    auto none = U16(dir.Path("*.none"));
    RuntimeDirListing* listing = nullptr;
    EXPECT_EQ(RuntimeDirOpen(nullptr, 0, &listing), 7010u);
    EXPECT_EQ(RuntimeDirOpen(pattern.data(), 0, nullptr), 7010u);
    EXPECT_EQ(RuntimeDirOpen(none.data(), 0, &listing), 5000u);
    ASSERT_EQ(RuntimeDirOpen(pattern.data(), 0, &listing), 0u);
    const uint16_t* name = nullptr;
    QalFileInfo info{};
    ASSERT_EQ(RuntimeDirNext(listing, &name, &info), 0u);
    EXPECT_EQ(Wide(name), u"a.txt");
    EXPECT_EQ(info.size, 1u);
    ASSERT_EQ(RuntimeDirNext(listing, &name, nullptr), 0u);
    EXPECT_EQ(Wide(name), u"bb.txt");
    const uint16_t* last = name;
    // The end of the list answers 5000 and changes neither the caller's pointer nor the name in
    // the listing.
    EXPECT_EQ(RuntimeDirNext(listing, &name, nullptr), 5000u);
    EXPECT_EQ(name, last);
    EXPECT_EQ(Wide(listing->name), u"bb.txt");
    EXPECT_EQ(RuntimeDirNext(nullptr, &name, nullptr), 7010u);
    EXPECT_EQ(RuntimeDirClose(listing), 0u);
    EXPECT_EQ(RuntimeDirClose(nullptr), 7010u);
}

// The three sizes are for code, for data that becomes read-only at the commit, and for data that
// stays writable. They have to be whole pages: 4097 is refused with 7002. A region goes through
// reserve, start, commit and release in that order.
TEST(RuntimeImages, RegionsReserveCommitAndRelease)
{
    setenv("MODMAPDIR", PELKS_BINARY_DIR, 1);
    QalModMapRegion* region = nullptr;
    void* base = nullptr;
    EXPECT_EQ(RuntimeImageReserve(4096, 0, 0, nullptr), 7010u);
    EXPECT_EQ(RuntimeImageReserve(4097, 0, 0, &region), 7002u);
    EXPECT_EQ(region, nullptr);
    EXPECT_EQ(RuntimeImageStart(nullptr, &base), 7010u);
    EXPECT_EQ(RuntimeImageCommit(nullptr), 7010u);
    EXPECT_EQ(RuntimeImageRelease(nullptr), 7010u);

    // Without a code part only the data part becomes read-only.
    ASSERT_EQ(RuntimeImageReserve(0, 4096, 4096, &region), 0u);
    EXPECT_EQ(RuntimeImageStart(region, nullptr), 7010u);
    ASSERT_EQ(RuntimeImageStart(region, &base), 0u);
    // The region has to lie below 4 GiB, so that its address fits into 32 bits.
    EXPECT_LT(reinterpret_cast<uintptr_t>(base), uintptr_t{1} << 32);
    ASSERT_EQ(RuntimeImageCommit(region), 0u);
    EXPECT_EQ(MappingPermissions(base), "r--p");
    EXPECT_EQ(MappingPermissions(static_cast<uint8_t*>(base) + 4096), "rw-p");
    EXPECT_EQ(RuntimeImageRelease(region), 0u);

    ASSERT_EQ(RuntimeImageReserve(4096, 4096, 0, &region), 0u);
    ASSERT_EQ(RuntimeImageStart(region, &base), 0u);
    const uint8_t code[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3}; // mov eax, 42; ret
    // Written before the commit, which takes the write permission away and makes the page
    // executable.
    memcpy(base, code, sizeof code);
    ASSERT_EQ(RuntimeImageCommit(region), 0u);
    EXPECT_EQ(MappingPermissions(base), "r-xp");
    EXPECT_EQ(reinterpret_cast<uint32_t (*)()>(base)(), 42u);
    EXPECT_EQ(RuntimeImageRelease(region), 0u);
}

// A library or symbol that is not found is no error: the result is 0 and the output null, so
// callers have to look at the output. A missing argument gives 7010.
TEST(RuntimeLibraries, LoadLooksUpAndAnswersZeroForMissingOnes)
{
    void* handle = reinterpret_cast<void*>(1);
    auto missing = U16("libpelks_no_such_library");
    EXPECT_EQ(RuntimeDllLoad(missing.data(), &handle), 0u);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(RuntimeDllLoad(nullptr, &handle), 7010u);
    auto zlib = U16("libz");
    ASSERT_EQ(RuntimeDllLoad(zlib.data(), &handle), 0u);
    ASSERT_NE(handle, nullptr);
    void* symbol = nullptr;
    EXPECT_EQ(RuntimeDllSymbol(handle, "zlibVersion", &symbol), 0u);
    EXPECT_NE(symbol, nullptr);
    symbol = reinterpret_cast<void*>(1);
    EXPECT_EQ(RuntimeDllSymbol(handle, "no_such_symbol_here", &symbol), 0u);
    EXPECT_EQ(symbol, nullptr);
    EXPECT_EQ(RuntimeDllSymbol(handle, "zlibVersion", nullptr), 7010u);
    EXPECT_EQ(RuntimeDllUnload(handle), 0u);
}

// Filled by CaptureLog; a global because the hook's parameters leave no room for a pointer to test
// data.
std::string logged;

// The finished text has to come as the argument of a plain %s. Used as the format itself, a
// percent sign in it would be read as a directive.
void CaptureLog(int level, const char* format, ...)
{
    EXPECT_EQ(level, 1);
    EXPECT_STREQ(format, "%s");
    va_list args;
    va_start(args, format);
    logged = va_arg(args, const char*);
    va_end(args);
}

// RuntimePrintToLog takes the address of a va_list, which has to be started inside a variadic
// function; this one is the bridge.
uint32_t PrintThroughVaList(int32_t* length, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    uint32_t result = RuntimePrintToLog(format, &args, length);
    va_end(args);
    return result;
}

TEST(RuntimeServices, ClocksVersionLogAndUnsupportedIds)
{
    uint64_t now = 0;
    EXPECT_EQ(RuntimeTimeUs(nullptr), 7010u);
    ASSERT_EQ(RuntimeTimeUs(&now), 0u);
    // The bound is 1.7 billion seconds in microseconds, so a clock that counts from boot or in
    // milliseconds would fail.
    EXPECT_GT(now, uint64_t{1700000000} * 1000000);
    uint64_t diff = 1;
    EXPECT_EQ(RuntimeTimeDiff(10, 25, &diff), 0u);
    EXPECT_EQ(diff, 15u);
    // An end before the start gives 0 instead of wrapping round to a huge unsigned number.
    EXPECT_EQ(RuntimeTimeDiff(25, 10, &diff), 0u);
    EXPECT_EQ(diff, 0u);
    EXPECT_EQ(RuntimeTimeDiff(1, 2, nullptr), 7010u);

    EngineVersionWords words{};
    EXPECT_EQ(RuntimeBinaryVersion(&words), 0u);
    EXPECT_EQ(words.major, 6);
    EXPECT_EQ(words.minor, 5);
    EXPECT_EQ(words.build, 432u);
    EXPECT_STREQ(EngineInterfaceVersion(), "6.5.432");
    EXPECT_STREQ(EngineInterfaceVersionText(), "6.5.432");

    // The checks up to the restore are EXPECTs, which do not leave the test early, so a failure
    // among them still puts the old hook back.
    QalLogHookFn saved = QalLogHook;
    QalLogHook = CaptureLog;
    int32_t length = 0;
    // 7000 comes back although the text was logged, the same code as from RuntimeNotSupported, so
    // it does not mean that printing failed.
    EXPECT_EQ(PrintThroughVaList(&length, "%s=%d", "answer", 42), 7000u);
    EXPECT_EQ(logged, "answer=42");
    EXPECT_EQ(length, 9);
    // The reported length is that of the full text, 5000, while the log gets 4095 characters.
    std::string longText(5000, 'x');
    EXPECT_EQ(PrintThroughVaList(&length, "%s", longText.c_str()), 7000u);
    EXPECT_EQ(length, 5000);
    EXPECT_EQ(logged.size(), 4095u);
    QalLogHook = nullptr;
    EXPECT_EQ(PrintThroughVaList(nullptr, "quiet"), 7000u);
    QalLogHook = saved;
    EXPECT_EQ(RuntimeNotSupported(), 7000u);
}

} // namespace
