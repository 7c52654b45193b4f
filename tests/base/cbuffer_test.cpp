/*
 * Exercises a growable byte buffer with a read position: bytes are appended at the end, Read takes
 * them from the front, and offsets and lengths count only the bytes still held. The tests cover
 * the growth rule, text joining for bytes and 16-bit units, tagged records, and handing the block
 * in and out. ScriptedBuffer overrides the virtual memory functions to count calls and to fail on
 * request, which shows that a failed operation leaves the held bytes as they were. The last group
 * runs once per locale, because converting non-ASCII text depends on it.
 */
#include "base/cbuffer.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "base/locale_param.h"

namespace {

// Copies from Data() and not Base(), so bytes already read are left out.
std::vector<uint8_t> Bytes(const CBuffer& b)
{
    return std::vector<uint8_t>(b.Data(), b.Data() + b.Length());
}

std::vector<uint8_t> Bytes(const char* s)
{
    return std::vector<uint8_t>(s, s + std::strlen(s));
}

// Memory through the virtual slots, with failures on request.
class ScriptedBuffer : public CBuffer
{
public:
    void* Realloc(void* ptr, size_t size) override
    {
        // Attempts are counted before the scripted failures are tried, so refused calls count too.
        ++reallocs;
        // The request is compared with the capacity held before the call, so growing and shrinking
        // can be made to fail separately.
        if (failGrow && size > capacity)
            return nullptr;
        if (failShrink && size < capacity)
            return nullptr;
        return CBuffer::Realloc(ptr, size);
    }
    void* Alloc(size_t size) override
    {
        ++allocs;
        return failAlloc ? nullptr : CBuffer::Alloc(size);
    }
    void Free(void* ptr) override
    {
        // A null pointer is passed on but not counted, so the count stands for blocks really
        // released.
        if (ptr != nullptr)
            ++frees;
        CBuffer::Free(ptr);
    }

    bool failGrow = false;
    bool failShrink = false;
    bool failAlloc = false;
    int reallocs = 0;
    int allocs = 0;
    int frees = 0;
};

TEST(CBuffer, GrowthRule)
{
    CBuffer b;
    EXPECT_EQ(b.Capacity(), 0u);
    EXPECT_EQ(b.Append("0123456789", 10), 0);
    EXPECT_EQ(b.Capacity(), 4096u);

    std::vector<uint8_t> fill(3990, 'x');
    EXPECT_EQ(b.Append(fill.data(), fill.size()), 10);
    EXPECT_EQ(b.Length(), 4000u);
    // Reserve makes room without changing the length. 4000 + 1000 needs 5000; one and a half times
    // 4096 is 6144, which rounds up to two pages of 4096.
    ASSERT_NE(b.Reserve(1000), nullptr);
    EXPECT_EQ(b.Capacity(), 8192u);
    // One and a half times the capacity when that exceeds the need.
    ASSERT_NE(b.Reserve(4200), nullptr);
    // The need is 4000 + 4200 = 8200, and 8192 * 1.5 = 12288 is larger and already a multiple of
    // 4096.
    EXPECT_EQ(b.Capacity(), 12288u);
    // The need itself, rounded, when larger.
    ASSERT_NE(b.Reserve(40000), nullptr);
    // 4000 + 40000 = 44000 rounds up to 11 * 4096.
    EXPECT_EQ(b.Capacity(), 45056u);
}

TEST(CBuffer, ReserveZeroAndAppendZero)
{
    CBuffer b;
    b.Append("abcdef", 6);
    size_t n = 2;
    // A null destination skips the bytes instead of copying them.
    ASSERT_TRUE(b.Read(nullptr, &n));
    const uint8_t* pos = b.Data();
    EXPECT_EQ(b.Reserve(0), pos);
    EXPECT_EQ(b.Data(), pos); // nothing moved
    // Appending nothing still returns the offset where data would go, here the 4 held bytes.
    EXPECT_EQ(b.Append("x", 0), 4);
    EXPECT_EQ(Bytes(b), Bytes("cdef"));
}

TEST(CBuffer, AppendAfterReadMovesToStart)
{
    CBuffer b;
    b.Append("0123456789", 10);
    char got[3];
    size_t n = 3;
    ASSERT_TRUE(b.Read(got, &n));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(std::string(got, 3), "012");
    // The returned offset counts from the first held byte: 10 appended less 3 read gives 7.
    EXPECT_EQ(b.Append("ab", 2), 7);
    EXPECT_EQ(b.Data(), b.Base());
    EXPECT_EQ(Bytes(b), Bytes("3456789ab"));
}

TEST(CBuffer, ReadTakesAtMostLength)
{
    CBuffer b;
    // The count goes in as the most wanted and comes out as the number taken. On an empty buffer
    // Read fails and leaves it untouched.
    size_t n = 4;
    EXPECT_FALSE(b.Read(nullptr, &n));
    EXPECT_EQ(n, 4u);
    b.Append("abc", 3);
    char got[8];
    n = 8;
    ASSERT_TRUE(b.Read(got, &n));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(b.Length(), 0u);
    EXPECT_FALSE(b.Read(got, &n));
}

TEST(CBuffer, CommitChecksCapacity)
{
    CBuffer b;
    uint8_t* at = b.Reserve(4);
    ASSERT_NE(at, nullptr);
    std::memcpy(at, "wxyz", 4);
    EXPECT_TRUE(b.Commit(4));
    // Four bytes are already held, so committing a whole capacity more would pass the end of the
    // block.
    EXPECT_FALSE(b.Commit(b.Capacity()));
    EXPECT_EQ(Bytes(b), Bytes("wxyz"));
}

TEST(CBuffer, CatStringConcatenates)
{
    CBuffer b;
    EXPECT_EQ(b.CatString("abc"), 0);
    // The new text starts on the old terminator at offset 3, so one NUL remains: 5 characters + 1
    // = 6 bytes.
    EXPECT_EQ(b.CatString("de"), 3);
    EXPECT_EQ(b.Length(), 6u);
    EXPECT_STREQ(reinterpret_cast<const char*>(b.Data()), "abcde");
}

// The return value depends on the input: the offset of the added NUL if the text lacked one,
// otherwise the offset where the text starts.
TEST(CBuffer, CatTextAddsTerminatorWhenMissing)
{
    CBuffer b;
    EXPECT_EQ(b.CatText("ab", 2), 2); // offset of the NUL
    EXPECT_EQ(b.CatText("cd", 3), 2); // already terminated: where it starts
    EXPECT_EQ(b.Length(), 5u);
    EXPECT_STREQ(reinterpret_cast<const char*>(b.Data()), "abcd");
    EXPECT_EQ(b.CatText("x", 0), 4); // the trailing NUL dropped, nothing added
    EXPECT_EQ(b.Length(), 4u);
}

TEST(CBuffer, CatAfterReadLooksAtHeldBytes)
{
    CBuffer b;
    b.Append("xyz\0", 4);
    size_t n = 1;
    ASSERT_TRUE(b.Read(nullptr, &n));
    // After one byte is read, "yz" and its NUL are held. The NUL is replaced at offset 2 of the
    // held bytes, not at offset 3 of the block.
    EXPECT_EQ(b.CatString("ab"), 2);
    EXPECT_STREQ(reinterpret_cast<const char*>(b.Data()), "yzab");
    EXPECT_EQ(b.Length(), 5u);
}

TEST(CBuffer, CatU16KeepsNonZeroLastUnit)
{
    CBuffer b;
    const uint16_t first[] = {'a', 0x0100, 0};
    const uint16_t second[] = {'b', 0};
    EXPECT_EQ(b.CatU16(first), 0);
    // Offsets are in bytes: two kept units of two bytes each. The terminator test has to look at a
    // whole unit, not a single byte.
    EXPECT_EQ(b.CatU16(second), 4);
    const uint16_t expected[] = {'a', 0x0100, 'b', 0};
    ASSERT_EQ(b.Length(), sizeof expected);
    EXPECT_EQ(std::memcmp(b.Data(), expected, sizeof expected), 0);

    // A last unit whose low byte is 0 but which is not the terminator stays.
    CBuffer c;
    const uint16_t raw[] = {0x4100};
    c.Append(raw, sizeof raw);
    EXPECT_EQ(c.CatU16(second), 2);
    EXPECT_EQ(c.Length(), 6u);
}

// Returns 1 when the text is not among the NUL-separated strings and 0 when it is, ignoring ASCII
// case. Whole strings must match, so the prefix "alp" counts as absent.
TEST(CBuffer, IsStringAbsent)
{
    CBuffer b;
    EXPECT_EQ(b.IsStringAbsent("a"), 1);
    b.Append("Alpha\0beta\0", 11);
    EXPECT_EQ(b.IsStringAbsent("ALPHA"), 0);
    EXPECT_EQ(b.IsStringAbsent("Beta"), 0);
    EXPECT_EQ(b.IsStringAbsent("gamma"), 1);
    EXPECT_EQ(b.IsStringAbsent("alp"), 1);
    // An unterminated last string is compared within its bytes.
    b.Append("GAM", 3);
    EXPECT_EQ(b.IsStringAbsent("gam"), 0);
    EXPECT_EQ(b.IsStringAbsent("gamma"), 1);
}

// A record is a 32-bit tag, a 32-bit byte count and the payload, low byte first and without
// padding, so the record after "abc" starts at offset 11.
TEST(CBuffer, AppendTaggedLayout)
{
    CBuffer b;
    ASSERT_TRUE(b.AppendTagged(7, "abc", 3));
    const uint8_t expected[] = {7, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'};
    EXPECT_EQ(Bytes(b), std::vector<uint8_t>(std::begin(expected), std::end(expected)));

    ASSERT_TRUE(b.AppendTagged(9, nullptr, 0));
    ASSERT_TRUE(b.AppendTaggedU32(2, 0x01020304u));
    // -1 is stored as its 32-bit pattern, four 0xFF bytes.
    ASSERT_TRUE(b.AppendTaggedU32(3, -1));
    const uint16_t text[] = {'h', 'i', 0};
    // The count of 6 includes the two-byte terminator.
    ASSERT_TRUE(b.AppendTaggedU16(4, text));
    const uint8_t tail[] = {9, 0, 0, 0, 0, 0, 0, 0, 2,   0, 0,   0, 4,    0,    0,    0,
                            4, 3, 2, 1, 3, 0, 0, 0, 4,   0, 0,   0, 0xFF, 0xFF, 0xFF, 0xFF,
                            4, 0, 0, 0, 6, 0, 0, 0, 'h', 0, 'i', 0, 0,    0};
    auto all = Bytes(b);
    ASSERT_EQ(all.size(), sizeof expected + sizeof tail);
    EXPECT_EQ(std::vector<uint8_t>(all.begin() + sizeof expected, all.end()),
              std::vector<uint8_t>(std::begin(tail), std::end(tail)));
}

TEST(CBuffer, AppendTaggedFailureLeavesNoHead)
{
    ScriptedBuffer b;
    b.Append("x", 1);
    b.failGrow = true;
    std::vector<uint8_t> big(8000, 1);
    // The eight-byte head would fit the existing 4096-byte block, but the 8000-byte payload would
    // not. Writing the head before securing room for both would leave half a record.
    EXPECT_FALSE(b.AppendTagged(1, big.data(), big.size()));
    EXPECT_EQ(Bytes(b), Bytes("x"));
}

TEST(CBuffer, WriteAtZeroFillsGap)
{
    CBuffer b;
    b.Append("abc", 3);
    // The arguments are source, byte count and offset. Offset 5 lies past the 3 held bytes, so
    // offsets 3 and 4 become zero.
    ASSERT_TRUE(b.WriteAt("XY", 2, 5));
    const uint8_t expected[] = {'a', 'b', 'c', 0, 0, 'X', 'Y'};
    EXPECT_EQ(Bytes(b), std::vector<uint8_t>(std::begin(expected), std::end(expected)));
    // A write inside the held bytes overwrites them and leaves the length at 7.
    ASSERT_TRUE(b.WriteAt("Q", 1, 1));
    EXPECT_EQ(b.Length(), 7u);
    EXPECT_EQ(b.Data()[1], 'Q');
}

TEST(CBuffer, RemoveAndClear)
{
    CBuffer b;
    b.Append("0123456789", 10);
    EXPECT_TRUE(b.Remove(2, 3));
    EXPECT_EQ(Bytes(b), Bytes("0156789"));
    // Seven bytes remain. Offset 8 is refused even for a count of 0, 5 + 3 runs past the end, and
    // offset 7 is the end itself, which is allowed.
    EXPECT_FALSE(b.Remove(8, 0));
    EXPECT_FALSE(b.Remove(5, 3));
    EXPECT_TRUE(b.Remove(7, 0));
    EXPECT_EQ(Bytes(b), Bytes("0156789"));
    size_t cap = b.Capacity();
    b.Clear();
    EXPECT_EQ(b.Length(), 0u);
    EXPECT_EQ(b.Capacity(), cap);
}

TEST(CBuffer, CompactShrinksOrReleases)
{
    CBuffer b;
    b.Append("abcdef", 6);
    size_t n = 2;
    b.Read(nullptr, &n);
    ASSERT_TRUE(b.Compact());
    // The two bytes already read are dropped as well, so the block shrinks to the 4 held.
    EXPECT_EQ(b.Capacity(), 4u);
    EXPECT_EQ(Bytes(b), Bytes("cdef"));

    b.Clear();
    ASSERT_TRUE(b.Compact());
    EXPECT_EQ(b.Capacity(), 0u);
    EXPECT_EQ(b.Base(), nullptr);
}

TEST(CBuffer, CompactFailureKeepsBytes)
{
    ScriptedBuffer b;
    b.Append("abcdef", 6);
    b.failShrink = true;
    EXPECT_FALSE(b.Compact());
    EXPECT_EQ(Bytes(b), Bytes("abcdef"));
    size_t len = 99;
    // Detach fails too when the block cannot be shrunk. It then reports length 0 and the buffer
    // keeps ownership of its bytes.
    EXPECT_EQ(b.Detach(&len), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(Bytes(b), Bytes("abcdef"));
}

TEST(CBuffer, DetachHandsOverBlock)
{
    CBuffer b;
    b.Append("hello", 5);
    size_t len = 0;
    uint8_t* block = b.Detach(&len);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(std::memcmp(block, "hello", 5), 0);
    EXPECT_EQ(b.Length(), 0u);
    EXPECT_EQ(b.Capacity(), 0u);
    // Ownership has passed to the caller, who releases the block with free.
    std::free(block);

    EXPECT_EQ(b.Detach(&len), nullptr);
    EXPECT_EQ(len, 0u);
}

TEST(CBuffer, AdoptAndTransfer)
{
    auto* block = static_cast<uint8_t*>(std::malloc(3));
    std::memcpy(block, "xyz", 3);
    // The buffer takes over the malloc block without copying it and releases it later.
    CBuffer a(block, 3);
    EXPECT_EQ(Bytes(a), Bytes("xyz"));
    CBuffer b;
    b.Append("old", 3);
    // Assignment moves the block and empties the source. Assigning a buffer to itself must
    // therefore be a no-op, or its bytes would be lost.
    b = a;
    EXPECT_EQ(Bytes(b), Bytes("xyz"));
    EXPECT_EQ(a.Length(), 0u);
    EXPECT_EQ(a.Data(), nullptr);
    CBuffer& self = b;
    b = self;
    EXPECT_EQ(Bytes(b), Bytes("xyz"));
}

TEST(CBuffer, ReserveFailureKeepsBytes)
{
    ScriptedBuffer b;
    b.Append("abc", 3);
    b.failGrow = true;
    EXPECT_EQ(b.Reserve(5000), nullptr);
    EXPECT_EQ(b.Append(std::vector<uint8_t>(5000).data(), 5000), -1);
    // 3 held bytes plus SIZE_MAX would wrap round to 2, which must not pass as a small request.
    EXPECT_EQ(b.Reserve(SIZE_MAX), nullptr);
    EXPECT_FALSE(b.EnsureCapacity(10000));
    // This succeeds despite the scripted failure, since the 4096-byte block is already large
    // enough.
    EXPECT_TRUE(b.EnsureCapacity(100));
    EXPECT_EQ(Bytes(b), Bytes("abc"));
}

TEST(CBuffer, CopyOutUsesHeldBytes)
{
    CBuffer b;
    b.Append("abcdef", 6);
    size_t n = 2;
    b.Read(nullptr, &n);
    char out[8] = {};
    EXPECT_FALSE(b.CopyOut(out, 3));
    EXPECT_FALSE(b.CopyOut(nullptr, 8));
    ASSERT_TRUE(b.CopyOut(out, 4));
    EXPECT_EQ(std::string(out, 4), "cdef");
    std::memset(out, 0, sizeof out);
    // CopyOutN takes the room available and then the count wanted. It refuses 5 bytes when 4 are
    // held, and 2 bytes when there is room for 1.
    EXPECT_FALSE(b.CopyOutN(out, 8, 5));
    EXPECT_FALSE(b.CopyOutN(out, 1, 2));
    ASSERT_TRUE(b.CopyOutN(out, 8, 2));
    EXPECT_EQ(std::string(out), "cd");
}

// Fixed part of a record whose strings follow it; text holds a byte offset from the start, which
// stays valid if the block moves.
struct Head
{
    uint32_t word0;
    uint32_t text;
    uint32_t word2;
};

class CBufferLocale : public LocaleParamTest
{
};
INSTANTIATE_LOCALES(CBufferLocale);

TEST_P(CBufferLocale, ParamRecordStrings)
{
    CParamStructHelper<Head> rec;
    ASSERT_NE(rec.Head(), nullptr);
    EXPECT_EQ(rec.Length(), sizeof(Head));
    EXPECT_EQ(rec.Head()->word0, 0u);
    EXPECT_EQ(rec.Head()->text, 0u);

    size_t empty = rec.SetStringA("");
    EXPECT_EQ(empty, sizeof(Head));
    size_t hi = rec.SetStringA("Hi\xC3\xA9");
    // The empty string took one two-byte terminator, so the next one starts 2 bytes later, at 14.
    EXPECT_EQ(hi, sizeof(Head) + 2);
    rec.Head()->text = static_cast<uint32_t>(hi);

    std::vector<uint16_t> expected = {0, 'H', 'i'};
    // In a UTF-8 locale the bytes C3 A9 become the single unit 0xE9; in the others they are
    // dropped.
    if (Utf8())
        expected.push_back(0xE9);
    expected.push_back(0);
    ASSERT_EQ(rec.Length(), sizeof(Head) + 2 * expected.size());
    EXPECT_EQ(std::memcmp(rec.Data() + sizeof(Head), expected.data(), 2 * expected.size()), 0);
    EXPECT_EQ(reinterpret_cast<const Head*>(rec.Data())->text, hi);
}

TEST_P(CBufferLocale, LocaleTextAtOddOffset)
{
    CBuffer b;
    b.Append("x", 1);
    // The units start at byte offset 1, so they cannot be assumed to be aligned for 16-bit access.
    EXPECT_EQ(b.AppendLocaleAsU16("ab"), 1);
    const uint8_t expected[] = {'x', 'a', 0, 'b', 0, 0, 0};
    EXPECT_EQ(Bytes(b), std::vector<uint8_t>(std::begin(expected), std::end(expected)));
}

TEST_P(CBufferLocale, CatLocaleAsU16Concatenates)
{
    CBuffer b;
    EXPECT_EQ(b.CatLocaleAsU16("ab"), 0);
    // The literal is split because a hex escape takes in every hex digit that follows, and c is
    // one.
    EXPECT_EQ(b.CatLocaleAsU16("\xC3\xA9"
                               "c"),
              4);
    std::vector<uint16_t> expected = {'a', 'b'};
    if (Utf8())
        expected.push_back(0xE9);
    expected.push_back('c');
    expected.push_back(0);
    ASSERT_EQ(b.Length(), 2 * expected.size());
    EXPECT_EQ(std::memcmp(b.Data(), expected.data(), b.Length()), 0);
}

// The conversion needs one temporary block, obtained and released through the virtual Alloc and
// Free. If that allocation fails, no record head is left behind.
TEST_P(CBufferLocale, AppendTaggedLocaleUsesScratchSlots)
{
    ScriptedBuffer b;
    ASSERT_TRUE(b.AppendTaggedLocaleAsU16(5, "ok"));
    EXPECT_EQ(b.allocs, 1);
    EXPECT_EQ(b.frees, 1);
    const uint8_t expected[] = {5, 0, 0, 0, 6, 0, 0, 0, 'o', 0, 'k', 0, 0, 0};
    EXPECT_EQ(Bytes(b), std::vector<uint8_t>(std::begin(expected), std::end(expected)));

    b.failAlloc = true;
    EXPECT_FALSE(b.AppendTaggedLocaleAsU16(5, "no"));
    EXPECT_EQ(b.Length(), sizeof expected);
}

} // namespace
