/*
 * Tests the input streams that sit on a source: BinaryInputStream, which wraps another stream and
 * adds typed reads, MemoryInputStream over a block of memory, and the helper InputStreamSkip. A
 * scripted source returns small pieces and chosen result codes, so the tests can see how the
 * wrapper gathers pieces and which codes it passes on. Recurring questions are how the end of the
 * data is reported, what happens to bytes already received when a later piece fails, and whether a
 * refused call leaves the position and the outputs alone.
 */
#include "streams/input_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "streams/file_input_stream.h"
#include "streams/memory_input_stream.h"

namespace {

// A source over a string that hands out at most chunk bytes per read, and
// answers seeks and callback reads with the codes it is given (0 = do it).
class ScriptedSource : public IInputStream
{
public:
    ScriptedSource(std::string data, uint32_t chunk) : data_(std::move(data)), chunk_(chunk) {}

    InputStreamCode seekResult = INSTREAM_OK;
    InputStreamCode callbackResult = INSTREAM_OK;
    // The default models a source that reports its end as success with zero bytes; INSTREAM_END
    // models one that reports it with a code of its own.
    InputStreamCode endResult = INSTREAM_OK; // what a read at the end answers
    std::vector<uint32_t> reads;             // lengths asked of Read

    InputStreamCode Close() override { return INSTREAM_OK; }
    InputStreamCode GetRemaining(uint64_t* remaining) override
    {
        *remaining = data_.size() - position_;
        return INSTREAM_OK;
    }
    InputStreamCode Read(void* buffer, uint32_t length, uint32_t* got) override
    {
        // Noted before anything is served, so requests made at the end are listed as well.
        reads.push_back(length);
        uint32_t n = Next(length);
        *got = n;
        if (n == 0)
            return endResult;
        memcpy(buffer, data_.data() + position_, n);
        position_ += n;
        return INSTREAM_OK;
    }
    // Makes a single callback per call, for at most one chunk, and passes offset 0 each time;
    // offsets over a longer request are left to the caller. The position advances only if the
    // callback succeeds, while the count taken is reported either way.
    InputStreamCode ReadWithCallback(InputStreamCallback callback, void* context, uint32_t length,
                                     uint32_t* consumed) override
    {
        if (callbackResult != INSTREAM_OK)
            return callbackResult;
        uint32_t n = Next(length);
        *consumed = 0;
        if (n == 0)
            return endResult;
        uint32_t taken = 0;
        if (callback(this, context, reinterpret_cast<const uint8_t*>(data_.data()) + position_, 0, n, &taken) ==
            INSTREAM_OK)
            position_ += taken;
        *consumed = taken;
        return INSTREAM_OK;
    }
    InputStreamCode Seek(int64_t offset, uint32_t whence) override
    {
        if (seekResult != INSTREAM_OK)
            return seekResult;
        // Whence 1 is relative and other values count from the start. The target is not checked
        // against the data, so the position may end up past the end.
        position_ = static_cast<size_t>((whence == 1 ? static_cast<int64_t>(position_) : 0) + offset);
        return INSTREAM_OK;
    }
    InputStreamCode Tell(uint64_t* position) override
    {
        *position = position_;
        return INSTREAM_OK;
    }

    size_t position() const { return position_; }

private:
    uint32_t Next(uint32_t length) const
    {
        // The comparison keeps the unsigned subtraction from wrapping when a seek has gone past
        // the end; Next then gives 0, which is treated as the end.
        size_t left = position_ < data_.size() ? data_.size() - position_ : 0;
        return static_cast<uint32_t>(std::min<size_t>({left, length, chunk_}));
    }

    std::string data_;
    size_t position_ = 0;
    uint32_t chunk_;
};

// Built from a counted list, so zero bytes inside the data are kept; a string made from a literal
// would stop at the first one.
std::string Bytes(std::initializer_list<uint8_t> bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Ties a block of bytes, a memory stream over it and a binary reader together for one test. The
// streams hold pointers to the members beside them, so a fixture must not be copied or moved.
class MemoryFixture
{
public:
    // The data must not be empty, because Attach refuses a block of length 0.
    explicit MemoryFixture(const std::string& data) : data_(data)
    {
        memory.Attach(data_.data(), static_cast<uint32_t>(data_.size()), false);
        binary.SetStream(&memory);
    }
    // Declared before the stream that points into it, so it is destroyed after that stream. Attach
    // was told not to own it.
    std::string data_;
    MemoryInputStream memory;
    BinaryInputStream binary;
};

TEST(BinaryInputStreamTest, TypedReadsInBothByteOrders)
{
    // The bytes are used up in order: 4 + 4 for the two 32-bit reads, 1 + 1 for the flags, 2 + 2,
    // then 8, and two single bytes, 24 in all. The last read therefore finds nothing.
    MemoryFixture f(Bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x80, 0x00, 0xA1, 0xB2, 0xC3, 0xD4,
                           0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0x42}));
    uint32_t u32 = 0;
    ASSERT_EQ(f.binary.ReadU32BE(&u32), INSTREAM_OK);
    EXPECT_EQ(u32, 0x01020304u);
    ASSERT_EQ(f.binary.ReadU32(&u32), INSTREAM_OK);
    // Bytes 05 06 07 08 with the lowest first; the BE variant above took its first byte as the
    // highest.
    EXPECT_EQ(u32, 0x08070605u);
    bool flag = false;
    ASSERT_EQ(f.binary.ReadBool(&flag), INSTREAM_OK);
    // The byte is 0x80, so a value other than 1 also counts as true.
    EXPECT_TRUE(flag);
    ASSERT_EQ(f.binary.ReadBool(&flag), INSTREAM_OK);
    EXPECT_FALSE(flag);
    uint16_t u16 = 0;
    ASSERT_EQ(f.binary.ReadU16BE(&u16), INSTREAM_OK);
    EXPECT_EQ(u16, 0xA1B2);
    ASSERT_EQ(f.binary.ReadU16(&u16), INSTREAM_OK);
    EXPECT_EQ(u16, 0xD4C3);
    uint64_t u64 = 0;
    ASSERT_EQ(f.binary.ReadU64BE(&u64), INSTREAM_OK);
    EXPECT_EQ(u64, 0x1122334455667788ull);
    uint8_t u8 = 0;
    ASSERT_EQ(f.binary.ReadU8(&u8), INSTREAM_OK);
    EXPECT_EQ(u8, 0x99);
    ASSERT_EQ(f.binary.ReadU8(&u8), INSTREAM_OK);
    EXPECT_EQ(u8, 0x42);
    EXPECT_EQ(f.binary.ReadU8(&u8), INSTREAM_TRUNCATED);
}

TEST(BinaryInputStreamTest, EveryTypedReadCutShortGivesTruncated)
{
    // Runs through 0 to 7 available bytes, so an eight-byte read is cut at every possible length
    // and a two-byte read at 0 and 1.
    for (uint32_t have = 0; have < 8; ++have) {
        SCOPED_TRACE(have);
        std::string data(have, '\x5a');
        // The 7s are markers: a read that is cut short must not store a partial value in its
        // output.
        uint16_t u16 = 7;
        uint32_t u32 = 7;
        uint64_t u64 = 7;
        struct Read
        {
            uint32_t size;
            std::function<uint32_t(BinaryInputStream&)> call;
        } reads[] = {
            {2, [&](BinaryInputStream& b) { return b.ReadU16(&u16); }},
            {2, [&](BinaryInputStream& b) { return b.ReadU16BE(&u16); }},
            {4, [&](BinaryInputStream& b) { return b.ReadU32(&u32); }},
            {4, [&](BinaryInputStream& b) { return b.ReadU32BE(&u32); }},
            {8, [&](BinaryInputStream& b) { return b.ReadU64(&u64); }},
            {8, [&](BinaryInputStream& b) { return b.ReadU64BE(&u64); }},
        };
        for (Read& r : reads) {
            // Enough data for this read, so it would not be cut short.
            if (have >= r.size)
                continue;
            // A memory block cannot be empty; cut one byte in front instead.
            MemoryFixture f("x" + data);
            ASSERT_EQ(InputStreamSkip(&f.binary, 1), INSTREAM_OK);
            EXPECT_EQ(r.call(f.binary), INSTREAM_TRUNCATED) << r.size;
        }
        EXPECT_EQ(u16, 7);
        EXPECT_EQ(u32, 7u);
        EXPECT_EQ(u64, 7u);
    }
}

TEST(BinaryInputStreamTest, WithoutASourceEverythingGivesNoStream)
{
    BinaryInputStream binary;
    uint64_t value = 0;
    uint32_t got = 5;
    char buffer[4];
    EXPECT_EQ(binary.Read(buffer, 4, &got), INSTREAM_NO_STREAM);
    // The count is set to 0 even though the call fails, so a caller does not see the old 5.
    EXPECT_EQ(got, 0u);
    // The missing source is reported although the callback is null too.
    EXPECT_EQ(binary.ReadWithCallback(nullptr, nullptr, 4, &got), INSTREAM_NO_STREAM);
    EXPECT_EQ(binary.Close(), INSTREAM_NO_STREAM);
    EXPECT_EQ(binary.GetRemaining(&value), INSTREAM_NO_STREAM);
    EXPECT_EQ(binary.Seek(0, 0), INSTREAM_NO_STREAM);
    EXPECT_EQ(binary.Tell(&value), INSTREAM_NO_STREAM);
    EXPECT_EQ(binary.ReadU64(&value), INSTREAM_NO_STREAM);
}

TEST(BinaryInputStreamTest, ReadGathersTheRequestFromSmallPieces)
{
    ScriptedSource source("abcdefghijklmnopq", 3);
    BinaryInputStream binary;
    binary.SetStream(&source);
    char buffer[10];
    uint32_t got = 0;
    ASSERT_EQ(binary.Read(buffer, 10, &got), INSTREAM_OK);
    EXPECT_EQ(std::string(buffer, got), "abcdefghij");
    // Each request asks for what is still missing: after pieces of 3, 3 and 3, one byte remains.
    // The source is never asked for more than fits in the buffer.
    EXPECT_EQ(source.reads, (std::vector<uint32_t>{10, 7, 4, 1}));

    // The end reached part-way: what came, and success.
    ASSERT_EQ(binary.Read(buffer, 10, &got), INSTREAM_OK);
    EXPECT_EQ(std::string(buffer, got), "klmnopq");
}

TEST(BinaryInputStreamTest, EndOfDataEndsTheLoopOnlyAfterSomeBytes)
{
    ScriptedSource source("abcd", 3);
    source.endResult = INSTREAM_END;
    BinaryInputStream binary;
    binary.SetStream(&source);
    char buffer[10];
    uint32_t got = 0;
    // The pieces are 3 and 1 bytes, then INSTREAM_END. Since bytes have arrived, the end becomes
    // success; the next read gets none and passes the code on.
    EXPECT_EQ(binary.Read(buffer, 10, &got), INSTREAM_OK);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(binary.Read(buffer, 10, &got), INSTREAM_END);
    EXPECT_EQ(got, 0u);

    // Other codes are not softened this way. From position 4 one piece of two bytes arrives, then
    // the failure is returned together with the count of 2.
    ScriptedSource failing("abcdef", 2);
    failing.endResult = INSTREAM_READ_FAILED;
    binary.SetStream(&failing);
    EXPECT_EQ(failing.Seek(4, 0), INSTREAM_OK);
    EXPECT_EQ(binary.Read(buffer, 10, &got), INSTREAM_READ_FAILED);
    EXPECT_EQ(got, 2u);
}

// What Collect records. The default of stopAfter is so large that Collect does not stop early in
// these tests.
struct Seen
{
    std::string data;
    std::vector<uint32_t> offsets;
    IInputStream* stream = nullptr;
    uint32_t stopAfter = 0xFFFFFFFF;
};

// Takes all it is offered and answers with a failure once the bytes gathered reach stopAfter. The
// count is stored even then.
uint32_t Collect(IInputStream* stream, void* context, const uint8_t* data, uint32_t offset, uint32_t count,
                 uint32_t* consumed)
{
    auto* seen = static_cast<Seen*>(context);
    seen->stream = stream;
    seen->offsets.push_back(offset);
    seen->data.append(reinterpret_cast<const char*>(data), count);
    *consumed = count;
    return seen->data.size() >= seen->stopAfter ? INSTREAM_READ_FAILED : INSTREAM_OK;
}

TEST(BinaryInputStreamTest, CallbackReadsSeeThisStreamAndWholeRequestOffsets)
{
    ScriptedSource source("0123456789", 4);
    BinaryInputStream binary;
    binary.SetStream(&source);
    Seen seen;
    uint32_t consumed = 0;
    ASSERT_EQ(binary.ReadWithCallback(Collect, &seen, 9, &consumed), INSTREAM_OK);
    EXPECT_EQ(consumed, 9u);
    EXPECT_EQ(seen.data, "012345678");
    // Pieces of 4, 4 and 1. The source passes offset 0 each time, so the running offsets are added
    // by the wrapper.
    EXPECT_EQ(seen.offsets, (std::vector<uint32_t>{0, 4, 8}));
    // The callback is given the wrapper it was registered with, not the source underneath.
    EXPECT_EQ(seen.stream, &binary);

    // A callback failure ends the loop without becoming the result.
    ScriptedSource again("0123456789", 4);
    binary.SetStream(&again);
    Seen stopping;
    // The first piece is already 4 bytes long, so the callback fails on its first call and no
    // second one follows.
    stopping.stopAfter = 4;
    ASSERT_EQ(binary.ReadWithCallback(Collect, &stopping, 10, &consumed), INSTREAM_OK);
    EXPECT_EQ(stopping.offsets.size(), 1u);

    ScriptedSource ending("", 4);
    ending.endResult = INSTREAM_END;
    binary.SetStream(&ending);
    // With nothing delivered beforehand the end code is the result, as in Read.
    EXPECT_EQ(binary.ReadWithCallback(Collect, &seen, 3, &consumed), INSTREAM_END);
}

TEST(InputStreamSkipTest, PicksSeekThenCallbackThenBufferedReads)
{
    EXPECT_EQ(InputStreamSkip(nullptr, 3), INSTREAM_BAD_ARGUMENT);

    std::string data(10000, 'z');
    // A chunk of 100 has no effect on a skip of 5000, because the seek moves there in one step.
    ScriptedSource seekable(data, 100);
    EXPECT_EQ(InputStreamSkip(&seekable, 0), INSTREAM_OK);
    EXPECT_EQ(InputStreamSkip(&seekable, 5000), INSTREAM_OK);
    EXPECT_EQ(seekable.position(), 5000u);
    seekable.seekResult = INSTREAM_SEEK_FAILED;
    // A seek that fails is final. The other ways are tried when the seek answers
    // INSTREAM_NOT_SUPPORTED.
    EXPECT_EQ(InputStreamSkip(&seekable, 5), INSTREAM_SEEK_FAILED);

    ScriptedSource byCallback(data, 10000);
    byCallback.seekResult = INSTREAM_NOT_SUPPORTED;
    EXPECT_EQ(InputStreamSkip(&byCallback, 9999), INSTREAM_OK);
    EXPECT_EQ(byCallback.position(), 9999u);
    EXPECT_TRUE(byCallback.reads.empty());
    // One callback read that delivers less than asked is a short skip.
    EXPECT_EQ(InputStreamSkip(&byCallback, 2), INSTREAM_READ_FAILED);

    ScriptedSource neither(data, 10000);
    neither.seekResult = INSTREAM_NOT_SUPPORTED;
    neither.callbackResult = INSTREAM_NOT_SUPPORTED;
    // If the callback read is not supported either, that code is returned and the skip does not
    // turn to plain reads.
    EXPECT_EQ(InputStreamSkip(&neither, 10000), INSTREAM_NOT_SUPPORTED);

    ScriptedSource byReading(data, 10000);
    byReading.seekResult = INSTREAM_NOT_SUPPORTED;
    byReading.callbackResult = INSTREAM_READ_FAILED;
    // A callback read that fails in another way does lead to plain reads, in steps of up to 4096:
    // 4096 + 4096 + 1808 = 10000.
    EXPECT_EQ(InputStreamSkip(&byReading, 10000), INSTREAM_OK);
    EXPECT_EQ(byReading.reads, (std::vector<uint32_t>{4096, 4096, 1808}));

    ScriptedSource shortOne(std::string(5000, 'z'), 10000);
    shortOne.seekResult = INSTREAM_NOT_SUPPORTED;
    shortOne.callbackResult = INSTREAM_READ_FAILED;
    // Only 5000 of 6000 bytes exist. The source then gives zero bytes with success, which the skip
    // has to turn into a failure.
    EXPECT_EQ(InputStreamSkip(&shortOne, 6000), INSTREAM_READ_FAILED);

    ScriptedSource failing(data, 10000);
    failing.seekResult = INSTREAM_NOT_SUPPORTED;
    failing.callbackResult = INSTREAM_READ_FAILED;
    failing.endResult = INSTREAM_END;
    EXPECT_EQ(InputStreamSkip(&failing, 10000), INSTREAM_OK);
    // The first skip used up the data exactly. The next gets INSTREAM_END from its first read and
    // returns it unchanged.
    EXPECT_EQ(InputStreamSkip(&failing, 1), INSTREAM_END);
}

TEST(MemoryInputStreamTest, SeekTargetsAreCheckedInSixtyFourBits)
{
    std::string data(10, 'm');
    MemoryInputStream memory;
    ASSERT_EQ(memory.Attach(data.data(), 10, false), INSTREAM_OK);
    // Each row first goes to from, then tries one seek. Position 10, just behind the last byte, is
    // a valid target and 11 is not. A refused seek leaves the position at from. INT64_MAX added to
    // 5 does not fit in 64 signed bits, so that row expects a refusal and not a wrapped target.
    struct Case
    {
        int64_t from;
        int64_t offset;
        uint32_t whence;
        uint32_t result;
        uint64_t position;
    } cases[] = {
        {0, 10, 0, INSTREAM_OK, 10},
        {0, 11, 0, INSTREAM_BAD_ARGUMENT, 0},
        {0, -1, 0, INSTREAM_BAD_ARGUMENT, 0},
        {5, -1, 1, INSTREAM_OK, 4},
        {5, -6, 1, INSTREAM_BAD_ARGUMENT, 5},
        {5, 0, 2, INSTREAM_OK, 10},
        {5, -10, 2, INSTREAM_OK, 0},
        {5, 1, 2, INSTREAM_BAD_ARGUMENT, 5},
        {5, INT64_MAX, 1, INSTREAM_BAD_ARGUMENT, 5},
        {5, INT64_MIN, 2, INSTREAM_BAD_ARGUMENT, 5},
        {5, 0, 3, INSTREAM_BAD_ARGUMENT, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " " << c.offset << " " << c.whence);
        ASSERT_EQ(memory.Seek(c.from, 0), INSTREAM_OK);
        EXPECT_EQ(memory.Seek(c.offset, c.whence), c.result);
        // Lies outside the block, so a Tell that stored nothing would be noticed.
        uint64_t position = 99;
        ASSERT_EQ(memory.Tell(&position), INSTREAM_OK);
        EXPECT_EQ(position, c.position);
    }
}

// Claims 1000 bytes more than it was offered, to see whether the stream believes it.
uint32_t Greedy(IInputStream*, void*, const uint8_t*, uint32_t, uint32_t count, uint32_t* consumed)
{
    *consumed = count + 1000;
    return INSTREAM_OK;
}

TEST(MemoryInputStreamTest, ConsumedIsClampedToWhatWasOffered)
{
    std::string data = "0123456789";
    MemoryInputStream memory;
    ASSERT_EQ(memory.Attach(data.data(), 10, false), INSTREAM_OK);
    uint32_t consumed = 0;
    ASSERT_EQ(memory.ReadWithCallback(Greedy, nullptr, 4, &consumed), INSTREAM_OK);
    // Four bytes are offered and 1004 claimed. Believing the claim would move the position past
    // the ten-byte block; cut to 4, it leaves 6.
    EXPECT_EQ(consumed, 4u);
    EXPECT_EQ(memory.Remaining(), 6u);
    uint64_t remaining = 0;
    ASSERT_EQ(memory.GetRemaining(&remaining), INSTREAM_OK);
    EXPECT_EQ(remaining, 6u);
}

TEST(MemoryInputStreamTest, ReadsCopyAndStopAtTheEnd)
{
    std::string data = "0123456789";
    MemoryInputStream memory;
    char buffer[8];
    uint32_t got = 9;
    EXPECT_EQ(memory.Read(buffer, 8, &got), INSTREAM_NO_SOURCE);
    ASSERT_EQ(memory.Attach(data.data(), 10, false), INSTREAM_OK);
    // The refused call does not move the position, since the next read still starts at '0'.
    EXPECT_EQ(memory.Read(nullptr, 8, &got), INSTREAM_BAD_ARGUMENT);
    ASSERT_EQ(memory.Read(buffer, 8, &got), INSTREAM_OK);
    EXPECT_EQ(std::string(buffer, got), "01234567");
    ASSERT_EQ(memory.Read(buffer, 8, &got), INSTREAM_OK);
    EXPECT_EQ(std::string(buffer, got), "89");
    // The end is success with a count of 0, not INSTREAM_END.
    ASSERT_EQ(memory.Read(buffer, 8, &got), INSTREAM_OK);
    EXPECT_EQ(got, 0u);
}

TEST(MemoryInputStreamTest, AttachRefusesEmptyBlocksAndFreesOwnedOnes)
{
    MemoryInputStream memory;
    char byte = 'b';
    EXPECT_EQ(memory.Attach(nullptr, 4, false), INSTREAM_BAD_ARGUMENT);
    // A length of 0 is refused even with a valid pointer, which is why other tests put a spare
    // byte in front of their data.
    EXPECT_EQ(memory.Attach(&byte, 0, false), INSTREAM_BAD_ARGUMENT);
    uint64_t value = 0;
    EXPECT_EQ(memory.GetRemaining(&value), INSTREAM_NO_SOURCE);
    EXPECT_EQ(memory.Tell(&value), INSTREAM_NO_SOURCE);
    EXPECT_EQ(memory.Seek(0, 0), INSTREAM_NO_SOURCE);

    // Owned blocks are freed on re-attach, close and destruction (the leak
    // checker would see one that is not).
    ASSERT_EQ(memory.Attach(strdup("first"), 5, true), INSTREAM_OK);
    // Attaching over an existing block is allowed and replaces it, unlike FileInputStream, which
    // refuses a second Attach. The blocks come from strdup, so they are malloc memory that can be
    // handed over to the stream.
    ASSERT_EQ(memory.Attach(strdup("second"), 6, true), INSTREAM_OK);
    EXPECT_EQ(memory.Close(), INSTREAM_OK);
    EXPECT_EQ(memory.GetRemaining(&value), INSTREAM_NO_SOURCE);
    ASSERT_EQ(memory.Attach(strdup("third"), 5, true), INSTREAM_OK);
    memory.Reset();
    // Without a block Remaining gives 0, while GetRemaining answers the same state with
    // INSTREAM_NO_SOURCE.
    EXPECT_EQ(memory.Remaining(), 0u);
    // Left attached on purpose, so that the destructor has a block to free.
    ASSERT_EQ(memory.Attach(strdup("kept until the end"), 18, true), INSTREAM_OK);
}

} // namespace
