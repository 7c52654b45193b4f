/*
 * Checks a growable byte buffer whose unread bytes start at skip, run for len bytes and are
 * followed by a terminating zero inside a block of cap bytes. Appending grows the block, consuming
 * moves skip forward and may compact, and reserve with commit lets a caller fill the space
 * directly. The tests look at the fields as well as the content, because growth, compaction and
 * the absence of a block are part of the expected behaviour. Buffers are held by a smart pointer,
 * so a failed assertion still frees them.
 */
#include "platform/uu_buffer.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct BufferDeleter
{
    void operator()(uu_buffer* buf) const { uu_buffer_free(buf); }
};
using BufferPtr = std::unique_ptr<uu_buffer, BufferDeleter>;

// A capacity of 0 gives a buffer without a block. The check is EXPECT because ASSERT returns
// without a value and cannot be used in a function that returns one.
BufferPtr NewBuffer()
{
    BufferPtr buf(uu_buffer_create(0));
    EXPECT_NE(buf, nullptr);
    return buf;
}

// Uses the accessor that may return null, since uu_buffer_data would allocate a block and so
// change the state under test. The explicit length keeps embedded zeros.
std::string Content(const uu_buffer* buf)
{
    return std::string(uu_buffer_data_or_null(buf) ? uu_buffer_data_or_null(buf) : "", uu_buffer_length(buf));
}

// Every check of the invariants the buffer promises whenever it has a block.
void ExpectInvariants(const uu_buffer* buf)
{
    if (buf->data == nullptr) {
        EXPECT_EQ(buf->cap, 0u);
        return;
    }
    // Strictly less, because the byte at skip + len belongs to the terminator.
    EXPECT_LT(buf->skip + buf->len, buf->cap);
    EXPECT_EQ(buf->data[buf->skip + buf->len], 0);
}

// Changes the process-wide locale for one scope. The old name is copied into a string before the
// second setlocale, which may overwrite the storage the first call returned.
class LocaleGuard
{
public:
    explicit LocaleGuard(const char* name) : old_(setlocale(LC_ALL, nullptr))
    {
        ok_ = setlocale(LC_ALL, name) != nullptr;
    }
    ~LocaleGuard() { setlocale(LC_ALL, old_.c_str()); }
    bool ok() const { return ok_; }

private:
    std::string old_;
    bool ok_;
};

TEST(UuBuffer, CreateWithCapacityHasTerminatedBlock)
{
    BufferPtr buf(uu_buffer_create(16));
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf->cap, 16u);
    EXPECT_EQ(buf->len, 0u);
    EXPECT_STREQ(uu_buffer_data(buf.get()), "");
    // One of the 16 bytes is kept for the terminator, which leaves 15.
    EXPECT_EQ(uu_buffer_space(buf.get()), 15u);
}

TEST(UuBuffer, DataOnNewBufferGivesEmptyStringAndOneByteBlock)
{
    BufferPtr buf = NewBuffer();
    EXPECT_EQ(uu_buffer_data_or_null(buf.get()), nullptr);
    EXPECT_EQ(uu_buffer_end(buf.get()), nullptr);
    EXPECT_EQ(uu_buffer_space(buf.get()), 0u);
    // Asking for the data creates a one-byte block holding just the terminator, so callers get a
    // valid empty string instead of null.
    char* data = uu_buffer_data(buf.get());
    ASSERT_NE(data, nullptr);
    EXPECT_STREQ(data, "");
    EXPECT_EQ(buf->cap, 1u);
    EXPECT_EQ(uu_buffer_cdata(buf.get()), data);
    EXPECT_EQ(uu_buffer_end(buf.get()), data);
}

TEST(UuBuffer, GrowthRuleGivesSlackByNeed)
{
    struct Case
    {
        size_t bytes;
        size_t cap;
    };
    // need = bytes + 1 for a fresh buffer.
    const Case cases[] = {{10, 1035}, {10238, 11263}, {10239, 11264}, {19999, 22000}};
    for (const Case& c : cases) {
        BufferPtr buf = NewBuffer();
        std::vector<char> bytes(c.bytes, 'x');
        ASSERT_EQ(uu_buffer_append(buf.get(), bytes.data(), bytes.size()), buf.get());
        EXPECT_EQ(buf->cap, c.cap) << "bytes " << c.bytes;
        EXPECT_EQ(buf->len, c.bytes);
        ExpectInvariants(buf.get());
    }
}

TEST(UuBuffer, GrowthKeepsContentAndSkipPrefix)
{
    BufferPtr buf = NewBuffer();
    uu_buffer_append_str(buf.get(), "abcdef");
    uu_buffer_consume(buf.get(), 2, SIZE_MAX);
    std::string big(2000, 'z');
    uu_buffer_append_str(buf.get(), big.c_str());
    EXPECT_EQ(buf->skip, 2u);
    EXPECT_EQ(Content(buf.get()), "cdef" + big);
    // The consumed prefix counts towards the need: 2 skipped, 4 kept, 2000 new and the terminator,
    // plus 1024 of slack. The first block had 7 + 1024 = 1031 bytes, so it had to grow.
    EXPECT_EQ(buf->cap, 2u + 4 + 2000 + 1 + 1024);
    ExpectInvariants(buf.get());
}

TEST(UuBuffer, AppendingNothingAllocatesNothing)
{
    BufferPtr buf = NewBuffer();
    EXPECT_EQ(uu_buffer_append(buf.get(), "x", 0), buf.get());
    EXPECT_EQ(uu_buffer_append_str(buf.get(), ""), buf.get());
    EXPECT_EQ(uu_buffer_printf(buf.get(), "%s", ""), buf.get());
    const uint16_t empty16[] = {0};
    EXPECT_EQ(uu_buffer_append_u16(buf.get(), empty16), buf.get());
    EXPECT_EQ(uu_buffer_append_str_u16(buf.get(), ""), buf.get());
    // A block here would mean that one of the empty appends had reserved room for a terminator
    // alone.
    EXPECT_EQ(buf->data, nullptr);
    EXPECT_EQ(buf->cap, 0u);
}

TEST(UuBuffer, AppendMembersAddTheirBytes)
{
    BufferPtr buf = NewBuffer();
    uu_buffer_append_str(buf.get(), "ab");
    uu_buffer_append_str_z(buf.get(), "cd");
    uu_buffer_append(buf.get(), "\x01\x00\x02", 3);
    const uint16_t u16[] = {'h', 'i', 0};
    uu_buffer_append_u16(buf.get(), u16);
    // "ab", then "cd" with its zero, three raw bytes and two UTF-16 units without a terminator
    // make 2 + 3 + 3 + 4 = 12 bytes.
    EXPECT_EQ(Content(buf.get()), std::string("abcd\0\x01\x00\x02h\0i\0", 12));
    ExpectInvariants(buf.get());
}

TEST(UuBuffer, AppendBufferCopiesUnreadBytesAlsoFromItself)
{
    BufferPtr a = NewBuffer();
    BufferPtr b = NewBuffer();
    uu_buffer_append_str(b.get(), "xxhello");
    uu_buffer_consume(b.get(), 2, SIZE_MAX);
    uu_buffer_append_buffer(a.get(), b.get());
    EXPECT_EQ(Content(a.get()), "hello");
    EXPECT_EQ(Content(b.get()), "hello");

    // Growth moves the block while the source lies inside it.
    std::string big(1100, 'q');
    uu_buffer_append_str(a.get(), big.c_str());
    // The block is 2130 bytes by now: 1105 of content, the terminator and 1024 of slack. Doubling
    // the content needs 2211, so this append must grow, and a source pointer taken before the
    // growth would be stale.
    uu_buffer_append_buffer(a.get(), a.get());
    EXPECT_EQ(Content(a.get()), "hello" + big + "hello" + big);
    ExpectInvariants(a.get());
}

TEST(UuBuffer, StrU16ConversionsAppendUtf16Units)
{
    BufferPtr buf = NewBuffer();
    uu_buffer_append_str_u16z(buf.get(), "abc");
    // Three units and a two-byte terminator give 8 bytes, low byte first; the variant without z
    // stops at 6.
    EXPECT_EQ(Content(buf.get()), std::string("a\0b\0c\0\0\0", 8));
    uu_buffer_clear(buf.get());
    uu_buffer_append_str_u16(buf.get(), "abc");
    EXPECT_EQ(Content(buf.get()), std::string("a\0b\0c\0", 6));
}

TEST(UuBuffer, WcsConversionsGiveLocaleText)
{
    // The conversion follows the current locale, and the expected bytes are UTF-8, so the test is
    // skipped where this locale is not installed.
    LocaleGuard locale("C.UTF-8");
    if (!locale.ok())
        GTEST_SKIP() << "no C.UTF-8 locale";
    const uint16_t text[] = {'h', 0xE9, 'l', 0x20AC, 0};
    BufferPtr buf = NewBuffer();
    uu_buffer_append_wcs(buf.get(), text);
    EXPECT_EQ(Content(buf.get()), "h\xC3\xA9l\xE2\x82\xAC");
    EXPECT_EQ(uu_buffer_append_wcs_z(buf.get(), text), buf.get());
    // The four units take 1 + 2 + 1 + 3 = 7 bytes in UTF-8. Two copies and the one zero of the z
    // variant make 15.
    EXPECT_EQ(Content(buf.get()), std::string("h\xC3\xA9l\xE2\x82\xAC"
                                              "h\xC3\xA9l\xE2\x82\xAC\0",
                                              15));
    uu_buffer_clear(buf.get());
    uu_buffer_append_str_u16(buf.get(), "\xC3\xA9");
    EXPECT_EQ(Content(buf.get()), std::string("\xE9\0", 2));
}

TEST(UuBuffer, PrintfMembers)
{
    BufferPtr buf = NewBuffer();
    EXPECT_EQ(uu_buffer_printf(buf.get(), "%d-%s", 42, "x"), buf.get());
    EXPECT_EQ(uu_buffer_printf_z(buf.get(), "%c", 'y'), buf.get());
    // The z variant adds its zero behind the text, so the five characters of both calls are
    // followed by one terminator that counts as content.
    EXPECT_EQ(Content(buf.get()), std::string("42-xy\0", 6));
    uu_buffer_clear(buf.get());
    EXPECT_EQ(uu_buffer_printf_u16(buf.get(), "%d", 7), buf.get());
    EXPECT_EQ(uu_buffer_printf_u16z(buf.get(), "%s", "z"), buf.get());
    EXPECT_EQ(Content(buf.get()), std::string("7\0z\0\0\0", 6));
    // A long text goes through more than one formatting round.
    uu_buffer_clear(buf.get());
    std::string big(5000, 'k');
    uu_buffer_printf(buf.get(), "<%s>", big.c_str());
    EXPECT_EQ(Content(buf.get()), "<" + big + ">");
}

TEST(UuBuffer, TaggedRecords)
{
    BufferPtr buf = NewBuffer();
    EXPECT_EQ(uu_buffer_append_tagged(buf.get(), 7, "xyz", 3), 0);
    EXPECT_EQ(uu_buffer_append_tagged_u32(buf.get(), 8, 0xA1B2C3D4u), 0);
    const uint16_t u16[] = {'a', 'b', 0};
    EXPECT_EQ(uu_buffer_append_tagged_u16(buf.get(), 9, u16), 0);
    EXPECT_EQ(uu_buffer_append_tagged_str_u16(buf.get(), 10, "cd"), 0);

    std::string expected;
    // Builds the head expected before each payload: tag and length, four bytes each, in the
    // machine's own byte order.
    auto head = [&](uint32_t tag, uint32_t length) {
        expected.append(reinterpret_cast<const char*>(&tag), 4);
        expected.append(reinterpret_cast<const char*>(&length), 4);
    };
    head(7, 3);
    expected += "xyz";
    head(8, 4);
    uint32_t value = 0xA1B2C3D4u;
    expected.append(reinterpret_cast<const char*>(&value), 4);
    // Text payloads include their terminator in the length: two units and a zero unit make 6
    // bytes.
    head(9, 6);
    expected.append("a\0b\0\0\0", 6);
    head(10, 6);
    expected.append("c\0d\0\0\0", 6);
    EXPECT_EQ(Content(buf.get()), expected);
}

TEST(UuBuffer, TaggedRecordRefusesWhatItsHeadCannotDescribe)
{
    BufferPtr buf = NewBuffer();
    EXPECT_EQ(uu_buffer_append_tagged_str_u16(buf.get(), 1, nullptr), -1);
    // The payload is never read: the length is refused first.
    char one = 0;
    // A length of 2^32 does not fit the head's 32-bit field; cut down, it would become 0 and
    // describe an empty record.
    EXPECT_EQ(uu_buffer_append_tagged(buf.get(), 1, &one, size_t(1) << 32), -1);
    EXPECT_EQ(buf->len, 0u);
}

TEST(UuBuffer, ConsumeAllKeepsSkipAndNextAppendGoesBehindIt)
{
    // After 3 of 8 bytes are consumed, 5 are left: the first value takes exactly those and the
    // second asks for more than there are. Both must leave the same state.
    for (size_t n : {size_t(5), size_t(99)}) {
        BufferPtr buf = NewBuffer();
        uu_buffer_append_str(buf.get(), "abcdefgh");
        uu_buffer_consume(buf.get(), 3, SIZE_MAX);
        EXPECT_EQ(buf->skip, 3u);
        // The threshold of 0 would allow compaction, but with no bytes left there is nothing to
        // move, so skip stays at 3.
        uu_buffer_consume(buf.get(), n, 0);
        EXPECT_EQ(buf->len, 0u);
        EXPECT_EQ(buf->skip, 3u);
        EXPECT_EQ(buf->data[3], 0);
        uu_buffer_append_str(buf.get(), "XY");
        EXPECT_EQ(buf->data + 3, uu_buffer_data_or_null(buf.get()));
        EXPECT_EQ(Content(buf.get()), "XY");
        ExpectInvariants(buf.get());
    }
}

TEST(UuBuffer, ConsumeCompactsOnlyPastThreshold)
{
    BufferPtr buf = NewBuffer();
    uu_buffer_append_str(buf.get(), "0123456789");
    // The third argument is the skip that is still tolerated. A skip of 4 does not exceed 4, so
    // nothing moves; one byte more makes it 5, and the five unread bytes move to the start of the
    // block.
    uu_buffer_consume(buf.get(), 4, 4);
    EXPECT_EQ(buf->skip, 4u);
    EXPECT_EQ(Content(buf.get()), "456789");
    uu_buffer_consume(buf.get(), 1, 4);
    EXPECT_EQ(buf->skip, 0u);
    EXPECT_EQ(std::string(buf->data), "56789");
    ExpectInvariants(buf.get());

    BufferPtr empty = NewBuffer();
    EXPECT_EQ(uu_buffer_consume(empty.get(), 3, 0), empty.get());
    EXPECT_EQ(empty->data, nullptr);
}

TEST(UuBuffer, DeleteRanges)
{
    struct Case
    {
        size_t offset;
        size_t n;
        const char* left;
        size_t skip;
    };
    const Case cases[] = {
        {2, 3, "abfgh", 0},    // inside
        {5, 50, "abcde", 0},   // runs past the end
        {8, 1, "abcdefgh", 0}, // at the end: nothing
        {0, 2, "cdefgh", 2},   // as consume
        {0, 8, "", 0},         // everything, skip stays
    };
    for (const Case& c : cases) {
        BufferPtr buf = NewBuffer();
        uu_buffer_append_str(buf.get(), "abcdefgh");
        // SIZE_MAX as the threshold rules out compaction, so the skip left by a deletion at the
        // front stays visible.
        uu_buffer_delete(buf.get(), c.offset, c.n, SIZE_MAX);
        EXPECT_EQ(Content(buf.get()), c.left) << c.offset << "," << c.n;
        EXPECT_EQ(buf->skip, c.skip);
        ExpectInvariants(buf.get());
    }
}

TEST(UuBuffer, TruncateAndClear)
{
    BufferPtr buf = NewBuffer();
    uu_buffer_append_str(buf.get(), "abcdef");
    // Truncating to more than the length neither extends nor pads the content.
    uu_buffer_truncate(buf.get(), 10);
    EXPECT_EQ(Content(buf.get()), "abcdef");
    uu_buffer_truncate(buf.get(), 2);
    EXPECT_STREQ(uu_buffer_data(buf.get()), "ab");
    uu_buffer_set_eof(buf.get());
    EXPECT_EQ(uu_buffer_eof(buf.get()), 1);
    size_t cap = buf->cap;
    EXPECT_EQ(uu_buffer_clear(buf.get()), buf.get());
    // Clearing keeps the block for reuse but resets the end-of-file mark along with the content.
    EXPECT_EQ(buf->cap, cap);
    EXPECT_TRUE(uu_buffer_is_empty(buf.get()));
    EXPECT_EQ(uu_buffer_eof(buf.get()), 0);
    EXPECT_STREQ(uu_buffer_data(buf.get()), "");
}

TEST(UuBuffer, SkipEol)
{
    struct Case
    {
        std::string content;
        int result;
        std::string left;
    };
    // The result is the number of bytes dropped. A lone "\r" is left in place and gives 0, and a
    // line end further on, as in "Z\n", does not count.
    const Case cases[] = {
        {"\r", 0, "\r"}, {"\r\nX", 2, "X"}, {"\nY", 1, "Y"}, {"Z\n", 0, "Z\n"}, {"\n", 1, ""},
    };
    for (const Case& c : cases) {
        BufferPtr buf = NewBuffer();
        EXPECT_EQ(uu_buffer_skip_eol(buf.get()), 0);
        uu_buffer_append(buf.get(), c.content.data(), c.content.size());
        EXPECT_EQ(uu_buffer_skip_eol(buf.get()), c.result);
        EXPECT_EQ(Content(buf.get()), c.left);
    }
}

TEST(UuBuffer, Swap)
{
    BufferPtr a = NewBuffer();
    BufferPtr b = NewBuffer();
    uu_buffer_append_str(a.get(), "aaa");
    uu_buffer_set_eof(a.get());
    // A single null argument is an error and leaves the other buffer as it was. Swapping a buffer
    // with itself, or null with null, is a success that does nothing.
    EXPECT_EQ(uu_buffer_swap(a.get(), nullptr), 1);
    EXPECT_EQ(uu_buffer_swap(nullptr, a.get()), 1);
    EXPECT_EQ(Content(a.get()), "aaa");
    EXPECT_EQ(uu_buffer_swap(a.get(), a.get()), 0);
    EXPECT_EQ(uu_buffer_swap(nullptr, nullptr), 0);
    EXPECT_EQ(uu_buffer_swap(a.get(), b.get()), 0);
    EXPECT_EQ(Content(b.get()), "aaa");
    // The end-of-file mark travels with the content.
    EXPECT_EQ(uu_buffer_eof(b.get()), 1);
    EXPECT_EQ(a->data, nullptr);
    EXPECT_EQ(uu_buffer_eof(a.get()), 0);
}

TEST(UuBuffer, DetachGivesTheBlockWithUnreadBytesAtItsStart)
{
    BufferPtr buf = NewBuffer();
    EXPECT_EQ(uu_buffer_detach(buf.get()), nullptr);
    uu_buffer_append_str(buf.get(), "consumed|kept");
    // "consumed|" is 9 bytes. Detach has to move "kept" to the start of the block, because the
    // caller passes the pointer to free.
    uu_buffer_consume(buf.get(), 9, SIZE_MAX);
    char* block = uu_buffer_detach(buf.get());
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block, "kept");
    free(block); // the sanitizer catches a pointer into the block
    EXPECT_EQ(buf->data, nullptr);
    EXPECT_EQ(buf->len, 0u);
    EXPECT_EQ(buf->cap, 0u);
    EXPECT_EQ(buf->skip, 0u);
    // A detached buffer is as good as new: with all its fields at zero, the next append allocates
    // a fresh block.
    uu_buffer_append_str(buf.get(), "again");
    EXPECT_EQ(Content(buf.get()), "again");
}

TEST(UuBuffer, ReserveCommitExtend)
{
    BufferPtr buf = NewBuffer();
    // Nothing to terminate without a block.
    EXPECT_EQ(uu_buffer_commit(buf.get(), 0), 0);
    EXPECT_EQ(buf->data, nullptr);
    EXPECT_EQ(uu_buffer_commit(buf.get(), 1), -1);
    EXPECT_EQ(uu_buffer_commit(buf.get(), -1), -1);

    ASSERT_EQ(uu_buffer_reserve(buf.get(), 5), 0);
    // Reserve allocates exactly what is asked for plus the terminator, without the slack an append
    // adds.
    EXPECT_EQ(buf->cap, 6u);
    EXPECT_EQ(uu_buffer_space(buf.get()), 5u);
    memcpy(uu_buffer_end(buf.get()), "hello", 5);
    // Commit accepts no more than the free space, here 5. Negative values take bytes back from the
    // end, so -6 is refused with 5 bytes present, while -2 leaves "hel".
    EXPECT_EQ(uu_buffer_commit(buf.get(), 6), -1);
    EXPECT_EQ(uu_buffer_commit(buf.get(), 5), 0);
    EXPECT_STREQ(uu_buffer_data(buf.get()), "hello");
    EXPECT_EQ(uu_buffer_commit(buf.get(), -6), -1);
    EXPECT_EQ(uu_buffer_commit(buf.get(), -2), 0);
    EXPECT_STREQ(uu_buffer_data(buf.get()), "hel");
    EXPECT_EQ(uu_buffer_commit(buf.get(), 0), 0);

    // Extend moves the length at once and the caller fills the bytes afterwards: 3 + 4 = 7 bytes
    // and the terminator need a capacity of 8. With 7 bytes present, -8 is refused.
    ASSERT_EQ(uu_buffer_extend(buf.get(), 4), 0);
    EXPECT_EQ(buf->cap, 8u);
    EXPECT_EQ(buf->len, 7u);
    memcpy(buf->data + 3, "p me", 4);
    EXPECT_STREQ(uu_buffer_data(buf.get()), "help me");
    EXPECT_EQ(uu_buffer_extend(buf.get(), -8), -1);
    EXPECT_EQ(uu_buffer_extend(buf.get(), -3), 0);
    EXPECT_STREQ(uu_buffer_data(buf.get()), "help");
    ExpectInvariants(buf.get());
}

TEST(UuBuffer, DescriptorReadAndWrite)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    BufferPtr out = NewBuffer();
    uu_buffer_append_str(out.get(), "through the pipe");
    EXPECT_EQ(uu_buffer_write_fd(fds[1], out.get()), 16);
    EXPECT_EQ(uu_buffer_length(out.get()), 16u); // nothing consumed
    // This variant returns 0 for success, not a byte count as uu_buffer_write_fd does.
    EXPECT_EQ(uu_buffer_write_fd_n(fds[1], out.get(), 3), 0);
    // Without this close the reading loop would block after the last byte instead of seeing the
    // end of the stream.
    close(fds[1]);

    BufferPtr in = NewBuffer();
    ssize_t total = 0;
    ssize_t got;
    while ((got = uu_buffer_read_fd(fds[0], in.get(), 4)) > 0) {
        total += got;
        ExpectInvariants(in.get());
    }
    EXPECT_EQ(got, 0);
    // 16 bytes from the first write and 3 from the second.
    EXPECT_EQ(total, 19);
    EXPECT_EQ(Content(in.get()), "through the pipethr");
    close(fds[0]);

    BufferPtr empty = NewBuffer();
    // An empty write succeeds even on an invalid descriptor. With bytes to write, the two
    // functions report failure differently, as 1 and as -1.
    EXPECT_EQ(uu_buffer_write_fd(-1, empty.get()), 0);
    EXPECT_EQ(uu_buffer_write_fd_n(-1, out.get(), 0), 0);
    EXPECT_EQ(uu_buffer_write_fd_n(-1, out.get(), 5), 1);
    EXPECT_EQ(uu_buffer_write_fd(-1, out.get()), -1);
}

TEST(UuBuffer, FileWritesAndDump)
{
    BufferPtr buf = NewBuffer();
    uu_buffer_append(buf.get(), "A\xFF\n", 3);
    char* text = nullptr;
    size_t size = 0;
    FILE* file = open_memstream(&text, &size);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(uu_buffer_write_file(file, buf.get()), 0);
    EXPECT_EQ(uu_buffer_write_file_n(file, buf.get(), 1), 0);
    EXPECT_EQ(uu_buffer_write_file_n(file, buf.get(), 0), 0);
    // Closing the stream flushes it and brings text and size up to date, so both are read only
    // afterwards.
    fclose(file);
    EXPECT_EQ(std::string(text, size), "A\xFF\nA");
    free(text);

    testing::internal::CaptureStdout();
    EXPECT_EQ(uu_buffer_dump(buf.get()), 0);
    fflush(stdout);
    // The dump prints each byte as a signed number, so 0xFF appears as -1.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[65][-1][10]");
}

} // namespace
