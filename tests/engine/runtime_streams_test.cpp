/*
 * Checks the stream calls from creation to destruction: which class a mode and an attribute list
 * select, what reads, writes and seeks return, and what is written to the trace hook. A stream is
 * a raw pointer that ends with StreamDestroy or with the release of its last reference. Closing
 * only ends access to the file; the object keeps its name and can be reopened, renamed or deleted.
 * The fixture gives each test a directory, points TMPDIR at it, and clears the global trace
 * buffers that Capture fills.
 */
#include "dispatch_forms.h"
#include "engine/runtime_streams.h"
#include "module_fixtures.h"
#include "qal/qal_file_attrs.h"
#include "streams/disk_stream.h"
#include "streams/file_stream.h"
#include "streams/shared_temp_stream.h"
#include "streams/stream.h"
#include "streams/sync_temp_stream.h"
#include "streams/temp_stream.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <typeindex>
#include <vector>

namespace {

// Shows up as 0x30 in the expected trace lines, of which STREAM_MODE_READ is 0x10.
constexpr uint32_t kReadWrite = STREAM_MODE_READ | STREAM_MODE_WRITE;
constexpr uint32_t kNewFile = kReadWrite | STREAM_MODE_CREATE_ALWAYS;

// Builds an attribute list inside a plain 128-byte buffer. Each kind gets the same one-byte value,
// because the tests look at which kinds are present and not at what they hold.
std::vector<uint8_t> AttrList(std::initializer_list<uint32_t> kinds)
{
    std::vector<uint8_t> list(128);
    auto* p = reinterpret_cast<_qal_filename_attrs_t_*>(list.data());
    QalAttrsInit(p, 128);
    for (uint32_t kind : kinds)
        QalAttrsInsert(p, 128, kind, "x", 1);
    return list;
}

// Only a view into the vector, so the vector must outlive every use of the pointer.
const _qal_filename_attrs_t_* Attrs(const std::vector<uint8_t>& list)
{
    return reinterpret_cast<const _qal_filename_attrs_t_*>(list.data());
}

TEST(RuntimeStreams, ClassByModeAndAttributeKinds)
{
    struct Case
    {
        uint32_t mode;
        std::initializer_list<uint32_t> kinds;
        // A type_info cannot be copied into a table; type_index wraps it so that it can be stored
        // and compared.
        std::type_index type;
    };
    const std::type_index file = typeid(CFileStream);
    const std::type_index temp = typeid(CTempStream);
    const std::type_index sync = typeid(CSynchronizedTempStream);
    const std::type_index shared = typeid(CSharedTempStream);
    // The rows pin down the precedence. Bit 0x1 or the LEND attribute makes a stream temporary.
    // The sync bit or attribute counts only for a temporary stream, and shared wins over sync. The
    // SHARED attribute is enough alone, but bit 0x20000 needs 0x1 beside it: 0x20000 gives a file
    // stream, 0x20001 a shared one.
    const Case cases[] = {
        {0, {}, file},
        {0x1, {}, temp},
        {0x1 | 0x80000, {}, sync},
        {0x1 | 0x20000, {}, shared},
        {0x1 | 0x20000 | 0x80000, {}, shared},
        {0x20000, {}, file},
        {0x80000, {}, file},
        {0, {STREAM_ATTR_SHARED}, shared},
        {0, {STREAM_ATTR_LEND}, temp},
        {0x80000, {STREAM_ATTR_LEND}, sync},
        {0, {STREAM_ATTR_LEND, STREAM_ATTR_SYNC}, sync},
        {0x1, {STREAM_ATTR_SYNC}, sync},
        {0, {STREAM_ATTR_SYNC}, file},
        {0x1, {STREAM_ATTR_DIGEST}, temp},
    };
    for (const Case& c : cases) {
        auto list = AttrList(c.kinds);
        CStream* stream = StreamNewForMode(c.mode, Attrs(list));
        ASSERT_NE(stream, nullptr);
        // The stream is polymorphic, so typeid on the dereferenced pointer gives the class really
        // created and not CStream.
        EXPECT_EQ(std::type_index(typeid(*stream)), c.type) << std::hex << c.mode << " kinds " << c.kinds.size();
        delete stream;
    }
}

// Global because the hook's parameters leave no room for a test object. Entry i here and entry i
// of gElapsed come from the same trace call.
std::vector<std::string> gLines;
std::vector<uint32_t> gElapsed;

// Formats a trace line as printf would; text beyond 511 characters is cut off.
void Capture(uint32_t elapsedMs, const char* format, ...)
{
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    gLines.emplace_back(line);
    gElapsed.push_back(elapsedMs);
}

class RuntimeStreamsFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gLines.clear();
        gElapsed.clear();
        const char* saved = getenv("TMPDIR");
        // Copied at once, since the setenv below may invalidate the pointer that getenv returned.
        savedTmp_ = saved != nullptr ? saved : "";
        // Tells a variable that was unset from one that was empty, so TearDown can restore either
        // state exactly.
        hadTmp_ = saved != nullptr;
        setenv("TMPDIR", dir.Dir().c_str(), 1);
    }
    void TearDown() override
    {
        // The hook is global too; left in place, it would keep collecting lines from the tests
        // that follow.
        StreamTraceHook = nullptr;
        if (hadTmp_)
            setenv("TMPDIR", savedTmp_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    // Returns null when the creation fails, because EXPECT does not stop the test; callers assert
    // on the result before using it.
    CStream* Create(const std::string& name, uint32_t mode, const _qal_filename_attrs_t_* attrs = nullptr)
    {
        auto path = U16(dir.Path(name));
        CStream* stream = nullptr;
        EXPECT_EQ(StreamCreateFromFile(path.data(), attrs, mode, &stream), 0u) << name;
        return stream;
    }
    // Prints a pointer with %p, so that the text can be compared with the pointers in trace lines.
    std::string Ptr(const void* p)
    {
        char text[32];
        snprintf(text, sizeof text, "%p", p);
        return text;
    }

    TempModuleDir dir{"runtime_streams"};
    std::string savedTmp_;
    bool hadTmp_ = false;
};

// Each operation on a file and on a temporary stream, in both call forms.
TEST_F(RuntimeStreamsFiles, OperationsOnFileAndTemporaryStreams)
{
    // CREATE_ALWAYS empties "data" on each round, so the length of 10 checked below holds for the
    // second call form as well.
    for (uint32_t mode : {kNewFile, STREAM_MODE_TEMPORARY | kReadWrite}) {
        for (bool viaList : {false, true}) {
            SCOPED_TRACE(std::to_string(mode) + (viaList ? " va_list" : " direct"));
            CStream* stream = Create("data", mode);
            ASSERT_NE(stream, nullptr);
            EXPECT_EQ(stream->refCount, 1u);
            uint32_t count = 0;
            const char text[] = "0123456789";
            // A 64-bit position travels as two 32-bit words, low word first. Both all ones mean
            // the current position, which is 0 in a new stream.
            EXPECT_EQ(DispatchInForm(viaList, 205, W(stream), EngineWord{0xFFFFFFFF}, EngineWord{0xFFFFFFFF},
                                     EngineWord{10}, W(text), W(&count)),
                      0u);
            EXPECT_EQ(count, 10u);
            uint64_t length = 0;
            EXPECT_EQ(DispatchInForm(viaList, 207, W(stream), W(&length)), 0u);
            EXPECT_EQ(length, 10u);
            char buffer[16] = {};
            EXPECT_EQ(DispatchInForm(viaList, 204, W(stream), EngineWord{3}, EngineWord{0}, EngineWord{4}, W(buffer),
                                     W(&count)),
                      0u);
            EXPECT_EQ(std::string(buffer, count), "3456");
            // All ones: at the current position, which the read left at 7.
            EXPECT_EQ(StreamRead(stream, ~uint64_t{0}, 8, buffer, nullptr), 0u);
            // Eight bytes were asked for with three left, and a short read is still a success.
            // Only three characters are compared because the rest of the buffer is not part of
            // this read.
            EXPECT_EQ(std::string(buffer, 3), "789");
            uint64_t position = 0;
            // The two words form the 64-bit value -2, and origin 2 counts from the end: 10 - 2 =
            // 8.
            EXPECT_EQ(DispatchInForm(viaList, 206, W(stream), EngineWord(-2), EngineWord(-1), EngineWord{2},
                                     W(&position)),
                      0u);
            EXPECT_EQ(position, 8u);
            // An unknown origin is refused and the position stays at 8.
            EXPECT_EQ(StreamSeek(stream, 0, 7, &position), 7008u);
            EXPECT_EQ(position, 8u);
            EXPECT_EQ(DispatchInForm(viaList, 209, W(stream)), 3000u);

            uint32_t refs = 0;
            // Call 220 takes a second reference and 221 gives it back, so the stream is at one
            // reference again before the final call.
            EXPECT_EQ(DispatchInForm(viaList, 220, W(stream), W(&refs)), 0u);
            EXPECT_EQ(refs, 2u);
            int32_t left = 0;
            EXPECT_EQ(DispatchInForm(viaList, 221, W(stream), W(&left)), 0u);
            EXPECT_EQ(left, 1);
            uint32_t lastError = 99;
            EXPECT_EQ(StreamGetLastError(stream, &lastError), 0u);
            // Compared with the field and not with a fixed number; the 99 above shows that the
            // call stores something.
            EXPECT_EQ(lastError, stream->lastError);
            EXPECT_EQ(DispatchInForm(viaList, 201, W(stream)), 0u);
        }
    }
}

TEST_F(RuntimeStreamsFiles, FailurePathsOfAClosedFileStream)
{
    CStream* stream = Create("closed", kNewFile);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(StreamWrite(stream, 0, 3, "abc", nullptr), 0u);
    EXPECT_EQ(StreamClose(stream), 0u);
    // Marker values: a failed read or write must leave the count as it was, unlike a failed socket
    // receive, which stores all ones.
    uint32_t count = 77;
    char buffer[4];
    uint64_t value = 77;
    EXPECT_EQ(StreamRead(stream, 0, 3, buffer, &count), 9001u);
    EXPECT_EQ(StreamWrite(stream, 0, 3, "abc", &count), 9002u);
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(StreamSeek(stream, 0, 0, &value), 7008u);
    EXPECT_EQ(StreamGetLength(stream, &value), 0u); // by its name
    EXPECT_EQ(value, 3u);
    // Reopening works on the same object, through the name it kept, and the three bytes written
    // earlier are still there.
    EXPECT_EQ(StreamOpen(stream, STREAM_MODE_READ), 0u);
    // A second open is refused without disturbing the first, as the read that follows shows.
    EXPECT_EQ(StreamOpen(stream, STREAM_MODE_READ), 9005u);
    EXPECT_EQ(StreamRead(stream, 0, 3, buffer, &count), 0u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(StreamWrite(stream, 0, 3, "xyz", &count), 9002u); // opened for reading only
    EXPECT_EQ(StreamDestroy(stream), 0u);
}

TEST_F(RuntimeStreamsFiles, DeleteRenameAndCopy)
{
    CStream* source = Create("source", kNewFile);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(StreamWrite(source, 0, 5, "hello", nullptr), 0u);
    CStream* copy = nullptr;
    ASSERT_EQ(StreamCreateFromFile(nullptr, nullptr, STREAM_MODE_TEMPORARY | kReadWrite, &copy), 0u);
    // The write left the source at position 5, yet all five bytes arrive, so the copy does not
    // start from the current position.
    EXPECT_EQ(StreamCopyTo(source, copy, 0), 0u);
    char buffer[8] = {};
    uint32_t count = 0;
    EXPECT_EQ(StreamRead(copy, 0, 8, buffer, &count), 0u);
    EXPECT_EQ(std::string(buffer, count), "hello");
    EXPECT_EQ(StreamCopyTo(source, nullptr, 0), 7010u);
    EXPECT_EQ(StreamCopyTo(nullptr, copy, 0), 7010u);

    EXPECT_EQ(StreamClose(source), 0u);
    auto renamed = U16(dir.Path("renamed"));
    // The stream takes over the new name. That is why the delete below, through the same object,
    // removes "renamed".
    EXPECT_EQ(StreamRename(source, renamed.data(), nullptr, 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(dir.Path("renamed")));
    EXPECT_FALSE(std::filesystem::exists(dir.Path("source")));
    EXPECT_EQ(StreamRename(source, nullptr, nullptr, 0), 7010u);
    EXPECT_EQ(StreamDelete(source, 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.Path("renamed")));
    EXPECT_EQ(StreamExist(source), 3001u);
    uint64_t length = 0;
    // A closed stream looks up its length by name, so with the file deleted the call fails with
    // 5000.
    EXPECT_EQ(StreamGetLength(source, &length), 5000u);
    // Deleting the file does not end the object; it still has to be destroyed.
    EXPECT_EQ(StreamDestroy(source), 0u);
    EXPECT_EQ(StreamDestroy(copy), 0u);
}

TEST_F(RuntimeStreamsFiles, NameAndAttributeSizes)
{
    auto list = AttrList({STREAM_ATTR_DIGEST});
    const uint32_t attrsLength = QalAttrsSize(Attrs(list));
    CStream* stream = Create("named", kNewFile, Attrs(list));
    ASSERT_NE(stream, nullptr);
    const std::string path = dir.Path("named");
    // Counted in 16-bit units and including the terminating zero.
    const uint32_t nameLength = static_cast<uint32_t>(path.size() + 1);

    struct Case
    {
        const char* what;
        bool nameBuffer;
        uint32_t nameSize;
        bool attrsBuffer;
        uint32_t attrsSize;
        uint32_t result;
        bool nameCopied;
        bool attrsCopied;
    };
    // Name and attributes are handled independently: when one buffer is too small the result is
    // 7009, but the other part is still copied.
    const Case cases[] = {
        {"sizes only", false, 0, false, 0, 0, false, false},
        {"both fit", true, nameLength, true, attrsLength, 0, true, true},
        {"name one unit short", true, nameLength - 1, true, attrsLength, 7009, false, true},
        {"attributes one byte short", true, nameLength + 4, true, attrsLength - 1, 7009, true, false},
        {"name only", true, nameLength, false, 0, 0, true, false},
    };
    for (const Case& c : cases) {
        // Filled with markers and eight elements longer than needed, so that both a missing copy
        // and a write past the end can be seen.
        std::vector<uint16_t> name(nameLength + 8, 0xBEEF);
        std::vector<uint8_t> attrs(attrsLength + 8, 0xEE);
        // The sizes go in as room available and come back as room needed, so each case works on
        // its own copies.
        uint32_t nameSize = c.nameSize;
        uint32_t attrsSize = c.attrsSize;
        EXPECT_EQ(StreamGetNameAndAttrs(stream, c.nameBuffer ? name.data() : nullptr, &nameSize,
                                        c.attrsBuffer ? attrs.data() : nullptr, &attrsSize),
                  c.result)
            << c.what;
        // The needed sizes are reported in every case, also when a buffer was absent or too small.
        EXPECT_EQ(nameSize, nameLength) << c.what;
        EXPECT_EQ(attrsSize, attrsLength) << c.what;
        EXPECT_EQ(name[0] == path[0], c.nameCopied) << c.what;
        if (c.nameCopied) {
            EXPECT_EQ(name[nameLength - 1], 0) << c.what;
        }
        // Looks at the first unit that must stay untouched. With a needed length of 20, a stated
        // size of 24 checks name[24], a size of 19 checks name[20], and without a buffer name[0]
        // is checked.
        EXPECT_EQ(name[c.nameBuffer ? std::max(c.nameSize, nameLength) : 0], 0xBEEF) << c.what;
        EXPECT_EQ(attrs[0] != 0xEE, c.attrsCopied) << c.what;
        EXPECT_EQ(attrs[attrsLength], 0xEE) << c.what;
    }
    uint16_t name[4];
    uint8_t attrs[4];
    uint32_t size = 4;
    EXPECT_EQ(StreamGetNameAndAttrs(nullptr, nullptr, &size, nullptr, &size), 7010u);
    // A buffer without a size pointer is refused, since its room would be unknown.
    EXPECT_EQ(StreamGetNameAndAttrs(stream, name, nullptr, nullptr, nullptr), 7010u);
    EXPECT_EQ(StreamGetNameAndAttrs(stream, nullptr, nullptr, attrs, nullptr), 7010u);
    EXPECT_EQ(StreamDestroy(stream), 0u);

    // A stream that was never given a name or attributes has neither.
    CFileStream bare;
    uint32_t attrsSize = 4;
    size = 4;
    EXPECT_EQ(StreamGetNameAndAttrs(&bare, name, &size, attrs, &attrsSize), 5000u);
}

TEST_F(RuntimeStreamsFiles, TraceLinesAndFailedCreates)
{
    CStream* stream = nullptr;
    auto missing = U16(dir.Path("no/such/file"));
    EXPECT_EQ(StreamCreateFromFile(missing.data(), nullptr, STREAM_MODE_READ, &stream), 9010u);
    EXPECT_EQ(stream, nullptr);
    EXPECT_TRUE(gLines.empty()); // no hook, no line

    StreamTraceHook = Capture;
    EXPECT_NE(StreamCreateFromFile(missing.data(), nullptr, STREAM_MODE_READ, &stream), 0u);
    EXPECT_EQ(stream, nullptr);
    ASSERT_EQ(gLines.size(), 1u);
    // A find from the right limited to position 0 is a "starts with" test. The pointer printed
    // after it is not known here, as the stream was not handed out.
    EXPECT_EQ(gLines[0].rfind("StreamCreateFromFile(", 0), 0u);
    EXPECT_NE(gLines[0].find(", " + dir.Path("no/such/file") + ", 0x10) = 9010"), std::string::npos) << gLines[0];

    gLines.clear();
    ASSERT_EQ(StreamCreateFromFile(nullptr, nullptr, 0, &stream), 0u);
    // Taken while the stream exists, because the expected lines are built after it has been
    // destroyed.
    const std::string p = Ptr(stream);
    char buffer[4];
    EXPECT_EQ(StreamOpen(stream, kReadWrite), 0u);
    EXPECT_EQ(StreamWrite(stream, 0, 3, "abc", nullptr), 0u);
    EXPECT_EQ(StreamRead(stream, ~uint64_t{0}, 4, buffer, nullptr), 0u);
    EXPECT_EQ(StreamClose(stream), 0u);
    // Reading a closed stream fails, and the trace shows the count as -1 in unsigned 64-bit form,
    // 18446744073709551615.
    EXPECT_EQ(StreamRead(stream, 5, 4, buffer, nullptr), 9001u);
    EXPECT_EQ(StreamDestroy(stream), 0u);
    // The number after the equals sign is a result code for create and open but a byte count for
    // read and write; close and destroy print none. The first read shows 0 because the write had
    // left the position at the end.
    const std::vector<std::string> expected = {
        "StreamCreateFromFile(" + p + ", (null), 0x0) = 0",
        "StreamOpen(" + p + ", 0x30) = 0",
        "StreamWrite(" + p + ", 0, 3) = 3",
        "StreamRead(" + p + ", 18446744073709551615, 4) = 0",
        "StreamClose(" + p + ")",
        "StreamRead(" + p + ", 5, 4) = 18446744073709551615",
        "StreamDestroy(" + p + ")",
    };
    EXPECT_EQ(gLines, expected);
    // A generous limit that no ordinary run reaches, but that a wrapped or unset time would
    // exceed.
    for (uint32_t elapsed : gElapsed)
        EXPECT_LT(elapsed, 10000u);

    EXPECT_EQ(StreamCreateFromFile(nullptr, nullptr, 0, nullptr), 7010u);
    EXPECT_EQ(StreamCreateFromDisk(nullptr, nullptr, 0, &stream), 7010u);
}

TEST(RuntimeStreams, ReleaseAtOneDeletesWithoutClosing)
{
    CStream* stream = nullptr;
    // A new stream holds one reference, so a single release ends it and no StreamDestroy may
    // follow.
    ASSERT_EQ(StreamCreateFromFile(nullptr, nullptr, STREAM_MODE_TEMPORARY | kReadWrite, &stream), 0u);
    int32_t left = 5;
    EXPECT_EQ(StreamRelease(stream, &left), 0u); // ASan reports a leak or a use if this were wrong
    EXPECT_EQ(left, 0);
}

TEST(RuntimeStreams, NullStreamsAndDiskStreams)
{
    struct Row
    {
        uint32_t id;
        // The number of words a call takes. HostCallbackWords must agree, because the caller's
        // arguments are read by that count.
        int words;
    };
    // Every stream row with a NULL stream and otherwise zero words.
    const Row rows[] = {{201, 1}, {202, 2}, {203, 1}, {204, 6}, {205, 6}, {206, 5}, {207, 2}, {208, 5},
                        {209, 1}, {210, 3}, {211, 2}, {212, 4}, {216, 3}, {217, 3}, {218, 2}, {219, 2},
                        {220, 2}, {221, 2}, {222, 2}};
    for (const Row& row : rows) {
        EXPECT_EQ(HostCallbackWords(row.id), row.words);
        // Six words are passed to every row, the largest count in the table; calls that take fewer
        // leave the rest unread.
        EXPECT_EQ(DispatchInForm(false, row.id, EngineWord{0}, EngineWord{0}, EngineWord{0}, EngineWord{0},
                                 EngineWord{0}, EngineWord{0}),
                  7010u)
            << row.id;
    }
    // These two numbers answer 7000 whatever the argument, not the 7010 of a null stream.
    for (uint32_t id : {213u, 214u})
        EXPECT_EQ(HostDispatch(id, EngineWord{0}), 7000u);

    // No device behind the path: the disk stream's own answer, nothing kept.
    auto device = U16("/dev/none-such");
    CStream* stream = nullptr;
    // A mode other than 0 opens the device during creation, so the missing path fails here and
    // null is stored. With mode 0 below, the same path gives a stream.
    uint32_t result = StreamCreateFromDisk(device.data(), nullptr, STREAM_MODE_READ, &stream);
    EXPECT_NE(result, 0u);
    EXPECT_EQ(stream, nullptr);
    ASSERT_EQ(StreamCreateFromDisk(device.data(), nullptr, 0, &stream), 0u);
    EXPECT_EQ(typeid(*stream), typeid(CDiskStream));
    uint32_t bits = 0;
    EXPECT_EQ(StreamGetAttrs(stream, nullptr), 7010u);
    // Only the argument error is ruled out, because what a missing device answers is left open
    // here.
    EXPECT_NE(StreamGetAttrs(stream, &bits), 7010u);
    EXPECT_EQ(StreamDestroy(stream), 0u);
}

} // namespace
