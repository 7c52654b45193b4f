/*
 * Drives a temporary stream through its two stores: bytes up to the threshold stay in memory, and
 * the rest goes to a spill file whose offset 0 is the first byte beyond it. The tests write
 * through the stream and then look at the file directly, so a Flush or Close comes before such a
 * look. Settings go in through SetInfo as raw lists and come back through GetInfo. In the later
 * tests a stream hands its attribute list to another one, which then works on the same contents.
 */
#include "streams/temp_stream.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qal/qal_file_attrs.h"
#include "stream_test_util.h"
#include "streams/file_stream.h"
#include "temp_folder.h"

namespace {

using streamtest::AttrList;
using streamtest::Attrs;
using streamtest::Numbered;
using streamtest::Raw;
using streamtest::RawList;
using streamtest::Record;
using streamtest::Utf16;
using streamtest::Value;

constexpr uint32_t kReadWrite = STREAM_MODE_READ | STREAM_MODE_WRITE;

class CTempStreamTest : public streamtest::TempFolderTest
{
protected:
    // Needs a stream open for reading and leaves the position at the end, so later writes in the
    // tests name their position. Failures come back as text in the data, which makes the
    // comparison fail visibly.
    std::string ReadAll(CStream& stream)
    {
        std::string data;
        if (stream.LSeek(0, 0) != 0)
            return "<seek failed>";
        std::vector<char> chunk(65536);
        uint32_t n;
        while ((n = stream.Read(kStreamCurrent, chunk.data(), static_cast<uint32_t>(chunk.size()))) != 0) {
            if (n == kStreamNoCount)
                return data + "<read failed>";
            data.append(chunk.data(), n);
        }
        return data;
    }

    // The raw records of GetInfo as a map of id to value.
    std::vector<std::pair<uint32_t, std::string>> Info(CStream& stream)
    {
        // The first call only asks for the size: without a buffer it fails with
        // STREAM_BUFFER_TOO_SMALL but still stores the size needed. The reader below stops at that
        // size.
        uint32_t size = 0;
        stream.GetInfo(nullptr, &size);
        std::vector<uint8_t> list(size);
        EXPECT_EQ(stream.GetInfo(reinterpret_cast<SORINTH_RAW_ATTRIBUTE*>(list.data()), &size), STREAM_OK);
        std::vector<std::pair<uint32_t, std::string>> records;
        RawAttrReader reader(list.data(), size);
        uint32_t id;
        const uint8_t* data;
        uint32_t length;
        while (reader.Next(&id, &data, &length))
            records.emplace_back(id, std::string(reinterpret_cast<const char*>(data), length));
        return records;
    }
};

std::string Sha1Of(const std::string& data)
{
    uint8_t digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const uint8_t*>(data.data()), data.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// A write that ends exactly at the threshold makes neither file nor name; the next byte brings
// both. The file then holds that single byte, because the first 1048576 stay in memory. The inner
// block ends the stream's life so that the deletion can be checked.
TEST_F(CTempStreamTest, TheSpillFileStartsOneByteBeyondTheThreshold)
{
    std::string data = Numbered(kTempStreamThreshold + 1);
    {
        CTempStream stream;
        ASSERT_EQ(stream.Create(nullptr, nullptr, kReadWrite, nullptr), STREAM_OK);
        ASSERT_EQ(stream.Write(kStreamCurrent, data.data(), kTempStreamThreshold), kTempStreamThreshold);
        EXPECT_TRUE(Entries().empty());
        EXPECT_EQ(stream.name, nullptr);
        ASSERT_EQ(stream.Write(kStreamCurrent, data.data() + kTempStreamThreshold, 1), 1u);
        ASSERT_EQ(Entries().size(), 1u);
        ASSERT_NE(stream.name, nullptr);
        EXPECT_EQ(std::string(stream.name).rfind(root_ + "/QAL.", 0), 0u);
        EXPECT_EQ(stream.MemorySize(), kTempStreamThreshold);
        stream.Flush();
        EXPECT_EQ(Read(stream.name), data.substr(kTempStreamThreshold));
        EXPECT_EQ(stream.GetLength(), data.size());
        EXPECT_EQ(ReadAll(stream), data);
        // Closed and opened again, the data is all there.
        stream.Close();
        ASSERT_EQ(stream.Open(STREAM_MODE_READ), STREAM_OK);
        EXPECT_EQ(ReadAll(stream), data);
    }
    // Destruction deletes the spill file the stream made.
    EXPECT_TRUE(Entries().empty());
}

// The threshold is 1048576, so the file holds 2000000 - 1048576 = 951424 zeros and then the ten
// digits. The gap inside the memory part has to be cleared as well, or old memory contents would
// show up in ReadAll.
TEST_F(CTempStreamTest, AWriteFarOutFillsTheGapWithZeros)
{
    CTempStream stream;
    ASSERT_EQ(stream.Create(nullptr, nullptr, kReadWrite, nullptr), STREAM_OK);
    ASSERT_EQ(stream.Write(2000000, "0123456789", 10), 10u);
    EXPECT_EQ(stream.GetLength(), 2000010u);
    EXPECT_EQ(stream.MemorySize(), kTempStreamThreshold);
    stream.Flush();
    EXPECT_EQ(Read(stream.name), std::string(951424, '\0') + "0123456789");
    EXPECT_EQ(ReadAll(stream), std::string(2000000, '\0') + "0123456789");
}

// With a threshold of 16, the first 16 of 19 bytes stay in memory and XYZ goes to the file.
// Raising the threshold now would put positions 16 to 18 in the memory range while their bytes lie
// in the file, so SetInfo refuses and the old value stays.
TEST_F(CTempStreamTest, ThresholdChangesOnlyWhileTheMemoryPartIsEmpty)
{
    CTempStream stream;
    ASSERT_EQ(stream.Create(nullptr, nullptr, kReadWrite, nullptr), STREAM_OK);
    std::vector<uint8_t> small = RawList({{RAW_ATTR_THRESHOLD, Value<uint32_t>(16)}});
    ASSERT_EQ(stream.SetInfo(Raw(small), static_cast<uint32_t>(small.size())), STREAM_OK);
    EXPECT_EQ(stream.Threshold(), 16u);
    ASSERT_EQ(stream.Write(kStreamCurrent, "0123456789abcdefXYZ", 19), 19u);
    EXPECT_EQ(Entries().size(), 1u);
    std::vector<uint8_t> again = RawList({{RAW_ATTR_THRESHOLD, Value<uint32_t>(4096)}});
    EXPECT_EQ(stream.SetInfo(Raw(again), static_cast<uint32_t>(again.size())), STREAM_BAD_ARGUMENT);
    EXPECT_EQ(stream.Threshold(), 16u);
    EXPECT_EQ(ReadAll(stream), "0123456789abcdefXYZ");
    stream.Flush();
    EXPECT_EQ(Read(stream.name), "XYZ");
}

// A write across the limit is shortened and returns what fitted, 100 of 150. One that starts at
// the limit has no room at all and returns kStreamNoCount, not 0.
TEST_F(CTempStreamTest, TheMaximumSizeCutsWrites)
{
    CTempStream stream;
    ASSERT_EQ(stream.Create(nullptr, nullptr, kReadWrite, nullptr), STREAM_OK);
    std::vector<uint8_t> list = RawList({{RAW_ATTR_MAX_SIZE, Value<uint32_t>(100)}});
    ASSERT_EQ(stream.SetInfo(Raw(list), static_cast<uint32_t>(list.size())), STREAM_OK);
    std::string data = Numbered(150);
    EXPECT_EQ(stream.Write(0, data.data(), 150), 100u);
    EXPECT_EQ(stream.Write(100, data.data(), 1), kStreamNoCount);
    EXPECT_EQ(stream.GetLength(), 100u);
    EXPECT_EQ(ReadAll(stream), data.substr(0, 100));
    auto info = Info(stream);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].first, RAW_ATTR_MAX_SIZE);
    EXPECT_EQ(info[0].second, Value<uint32_t>(100));
}

// The three cases end with the same bytes; only the order of writes and the mode differ. The
// out-of-order case writes from 1000 to the end first and the first 1000 bytes last, which a
// running SHA-1 cannot follow.
TEST_F(CTempStreamTest, TheDigestIsValidOnlyForAnInOrderWriteFromZero)
{
    std::string data = Numbered(kTempStreamThreshold + 5000);
    struct Case
    {
        const char* what;
        uint32_t mode;
        bool outOfOrder;
        bool valid;
    } cases[] = {
        {"in order", kReadWrite | STREAM_MODE_HASH, false, true},
        {"one write out of order", kReadWrite | STREAM_MODE_HASH, true, false},
        {"no hash asked for", kReadWrite, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTempStream stream;
        ASSERT_EQ(stream.Create(nullptr, nullptr, c.mode, nullptr), STREAM_OK);
        if (c.outOfOrder) {
            ASSERT_EQ(stream.Write(1000, data.data() + 1000, static_cast<uint32_t>(data.size() - 1000)),
                      data.size() - 1000);
            ASSERT_EQ(stream.Write(0, data.data(), 1000), 1000u);
        } else {
            // Sixteen writes: fifteen of 70000 and one of 3576. The fifteenth, from 980000 to
            // 1050000, crosses the threshold, so the hash has to run on over the change from
            // memory to file.
            for (size_t at = 0; at < data.size(); at += 70000) {
                uint32_t n = static_cast<uint32_t>(std::min<size_t>(70000, data.size() - at));
                ASSERT_EQ(stream.Write(kStreamCurrent, data.data() + at, n), n);
            }
        }
        // Not while open for writing.
        EXPECT_EQ(Info(stream).size(), 1u);
        stream.Close();
        auto info = Info(stream);
        char* name = nullptr;
        _qal_filename_attrs_t_* attrs = nullptr;
        ASSERT_TRUE(stream.GetNameAndAttrs(&name, &attrs));
        if (c.valid) {
            // The digest comes first and the maximum size after it. Without a digest the maximum
            // size is the only record, hence the counts of 1 in this test.
            ASSERT_EQ(info.size(), 2u);
            EXPECT_EQ(info[0].first, RAW_ATTR_DIGEST);
            EXPECT_EQ(info[0].second, Sha1Of(data));
            EXPECT_EQ(Record(attrs, STREAM_ATTR_DIGEST), Sha1Of(data));
        } else {
            EXPECT_EQ(info.size(), 1u);
            EXPECT_EQ(Record(attrs, STREAM_ATTR_DIGEST), "<none>");
        }
        ASSERT_EQ(stream.Open(STREAM_MODE_READ), STREAM_OK);
        EXPECT_EQ(Info(stream).size(), c.valid ? 2u : 1u);
        EXPECT_EQ(ReadAll(stream), data);
        stream.Close();
        // An open for writing without a new hash drops it.
        ASSERT_EQ(stream.Open(STREAM_MODE_WRITE), STREAM_OK);
        stream.Close();
        EXPECT_EQ(Info(stream).size(), 1u);
        ASSERT_TRUE(stream.GetNameAndAttrs(&name, &attrs));
        EXPECT_EQ(Record(attrs, STREAM_ATTR_DIGEST), "<none>");
    }
}

// A write of 0 bytes sets the length to its position. Here it cuts abcdef to abc after all six
// bytes have gone into the hash, and SHA-1 cannot take bytes back, so the digest is lost. After a
// cut to 0 there is nothing to take back: the hash covers abc without junk.
TEST_F(CTempStreamTest, ACutBelowTheHashedBytesDropsTheDigest)
{
    CTempStream stream;
    ASSERT_EQ(stream.Create(nullptr, nullptr, kReadWrite | STREAM_MODE_HASH, nullptr), STREAM_OK);
    ASSERT_EQ(stream.Write(kStreamCurrent, "abcdef", 6), 6u);
    ASSERT_EQ(stream.Write(3, nullptr, 0), 0u);
    ASSERT_EQ(stream.Write(kStreamCurrent, "xyz", 3), 3u);
    stream.Close();
    EXPECT_EQ(Info(stream).size(), 1u);

    // Cut back to 0, the hash starts again.
    CTempStream again;
    ASSERT_EQ(again.Create(nullptr, nullptr, kReadWrite | STREAM_MODE_HASH, nullptr), STREAM_OK);
    ASSERT_EQ(again.Write(kStreamCurrent, "junk", 4), 4u);
    ASSERT_EQ(again.Write(0, nullptr, 0), 0u);
    ASSERT_EQ(again.Write(kStreamCurrent, "abc", 3), 3u);
    again.Close();
    auto info = Info(again);
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[0].second, Sha1Of("abc"));
}

TEST_F(CTempStreamTest, LengthsPositionsAndOpens)
{
    CTempStream stream;
    EXPECT_FALSE(stream.Exist());
    // Mode 0 sets the stream up without opening it, so the first write below fails.
    ASSERT_EQ(stream.Create(nullptr, nullptr, 0, nullptr), STREAM_OK);
    EXPECT_FALSE(stream.IsOpen());
    char byte;
    EXPECT_EQ(stream.Write(kStreamCurrent, "x", 1), kStreamNoCount);
    ASSERT_EQ(stream.Open(STREAM_MODE_WRITE), STREAM_OK);
    EXPECT_EQ(stream.Open(STREAM_MODE_WRITE), STREAM_ALREADY_OPEN);
    EXPECT_EQ(stream.Read(kStreamCurrent, &byte, 1), kStreamNoCount);
    ASSERT_EQ(stream.Write(kStreamCurrent, "hello", 5), 5u);
    EXPECT_TRUE(stream.Exist());
    // 5 - 6 would be negative; the failed seek leaves the position at 5, as the next line shows.
    // The origins are 0 for the start, 1 for the current position and 2 for the end.
    EXPECT_EQ(stream.LSeek(-6, 1), kStreamNoPosition);
    EXPECT_EQ(stream.LSeek(0, 1), 5u);
    EXPECT_EQ(stream.LSeek(-2, 2), 3u);
    // From position 3 the sum would overflow a signed 64-bit value, so the seek is refused rather
    // than wrapping to a negative position.
    EXPECT_EQ(stream.LSeek(INT64_MAX, 1), kStreamNoPosition);
    EXPECT_EQ(stream.LSeek(0, 7), kStreamNoPosition);
    // A write of 0 bytes extends with zeros, too.
    ASSERT_EQ(stream.Write(8, nullptr, 0), 0u);
    EXPECT_EQ(stream.GetLength(), 8u);
    stream.Close();
    ASSERT_EQ(stream.Open(STREAM_MODE_READ), STREAM_OK);
    EXPECT_EQ(ReadAll(stream), std::string("hello\0\0\0", 8));
    EXPECT_EQ(stream.Read(100, &byte, 1), 0u);
    stream.Close();
    // Create always cuts to 0 at open.
    ASSERT_EQ(stream.Open(STREAM_MODE_READ | STREAM_MODE_CREATE_ALWAYS), STREAM_OK);
    EXPECT_EQ(stream.GetLength(), 0u);
    EXPECT_FALSE(stream.Exist());
    uint32_t size = 0;
    EXPECT_EQ(stream.GetInfo(nullptr, nullptr), STREAM_BAD_ARGUMENT);
    EXPECT_EQ(stream.GetInfo(nullptr, &size), STREAM_BUFFER_TOO_SMALL);
}

// A name given to Create makes the stream use that file from its first byte, with a threshold of
// 0; in this mode the file has to exist. The write at 3 gives "on DISK", and the write of 0 bytes
// at 5 cuts it to "on DI".
TEST_F(CTempStreamTest, ANamedStreamKeepsItsDataInTheFile)
{
    std::string path = Path("named");
    CTempStream missing;
    EXPECT_EQ(missing.Create(path.c_str(), nullptr, kReadWrite, nullptr), STREAM_FAILURE);
    Write(path, "on disk");
    CTempStream stream;
    ASSERT_EQ(stream.Create(path.c_str(), nullptr, kReadWrite, nullptr), STREAM_OK);
    EXPECT_EQ(stream.Threshold(), 0u);
    EXPECT_EQ(stream.GetLength(), 7u);
    EXPECT_EQ(ReadAll(stream), "on disk");
    ASSERT_EQ(stream.Write(3, "DISK", 4), 4u);
    ASSERT_EQ(stream.Write(5, nullptr, 0), 0u);
    stream.Close();
    EXPECT_EQ(Read(path), "on DI");
}

// With a threshold of 2 the letters ab stay in memory and cdef goes to the file. Scrambling keeps
// the count of 4 but changes the bytes, and reading through the stream gives the plain text again.
TEST_F(CTempStreamTest, ScrambledTemporaryStreamsScrambleTheirSpillFile)
{
    CTempStream stream;
    ASSERT_EQ(stream.Create(nullptr, nullptr, kReadWrite | STREAM_MODE_SCRAMBLED, nullptr), STREAM_OK);
    std::vector<uint8_t> list = RawList({{RAW_ATTR_THRESHOLD, Value<uint32_t>(2)}});
    ASSERT_EQ(stream.SetInfo(Raw(list), static_cast<uint32_t>(list.size())), STREAM_OK);
    ASSERT_EQ(stream.Write(kStreamCurrent, "abcdef", 6), 6u);
    stream.Flush();
    std::string stored = Read(stream.name);
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_NE(stored, "cdef");
    EXPECT_EQ(ReadAll(stream), "abcdef");
}

// A prefix is cut to seven characters, so LONGPREFIX becomes LONGPRE. Text with a slash, or the
// two dots, is refused and the default QAL stays: the prefix becomes part of a file name and must
// not turn into a path.
TEST_F(CTempStreamTest, SpillFileNamesTakeTheirPrefixFromTheRecord)
{
    struct Case
    {
        std::string prefix;
        uint32_t result;
        const char* stored;
    } cases[] = {
        {"TMP", STREAM_OK, "TMP"},
        {"LONGPREFIX", STREAM_OK, "LONGPRE"},
        {"../up", STREAM_BAD_ARGUMENT, "QAL"},
        {"a/b", STREAM_BAD_ARGUMENT, "QAL"},
        {"..", STREAM_BAD_ARGUMENT, "QAL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        CTempStream stream;
        ASSERT_EQ(stream.Create(nullptr, nullptr, kReadWrite, nullptr), STREAM_OK);
        std::vector<uint8_t> list = RawList({{RAW_ATTR_NAME_PREFIX, Utf16(c.prefix) + std::string(2, '\0')},
                                             {RAW_ATTR_THRESHOLD, Value<uint32_t>(0)}});
        EXPECT_EQ(stream.SetInfo(Raw(list), static_cast<uint32_t>(list.size())), c.result);
        EXPECT_STREQ(stream.Prefix(), c.stored);
    }
    // A prefix without a terminating unit is read within its record.
    CTempStream stream;
    ASSERT_EQ(stream.Create(nullptr, nullptr, kReadWrite, nullptr), STREAM_OK);
    // ZZ is four bytes, directly followed by the head of the next record; reading on for a zero
    // unit would take that head for text. The threshold of 0 sends the first byte written to the
    // file, which makes the name visible in the folder.
    std::vector<uint8_t> list =
        RawList({{RAW_ATTR_NAME_PREFIX, Utf16("ZZ")}, {RAW_ATTR_THRESHOLD, Value<uint32_t>(0)}});
    ASSERT_EQ(stream.SetInfo(Raw(list), static_cast<uint32_t>(list.size())), STREAM_OK);
    EXPECT_STREQ(stream.Prefix(), "ZZ");
    ASSERT_EQ(stream.Write(kStreamCurrent, "x", 1), 1u);
    ASSERT_EQ(Entries().size(), 1u);
    EXPECT_EQ(Entries()[0].rfind("ZZ.", 0), 0u);
}

// Each record is an 8-byte head and its value, so the records end at 12, 24 and 38. A cut at 23
// applies the maximum size of 500 alone; a cut at 37 applies the threshold of 64 too, but not the
// prefix. The cut record is dropped without an error.
TEST_F(CTempStreamTest, SetInfoListsCutAnywhereApplyWhatIsWhole)
{
    std::vector<uint8_t> list = RawList({{RAW_ATTR_MAX_SIZE, Value<uint32_t>(500)},
                                         {RAW_ATTR_THRESHOLD, Value<uint32_t>(64)},
                                         {RAW_ATTR_NAME_PREFIX, Utf16("CUT")}});
    for (size_t cut = 0; cut <= list.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> part(list.begin(), list.begin() + static_cast<ptrdiff_t>(cut));
        CTempStream stream;
        ASSERT_EQ(stream.Create(nullptr, nullptr, kReadWrite, nullptr), STREAM_OK);
        // An empty vector may have a null data pointer, and a null list is refused below, so cut 0
        // passes the full list with a length of 0.
        ASSERT_EQ(stream.SetInfo(part.empty() ? Raw(list) : Raw(part), static_cast<uint32_t>(cut)),
                  STREAM_OK);
        EXPECT_EQ(stream.Threshold(), cut >= 24 ? 64u : kTempStreamThreshold);
        EXPECT_STREQ(stream.Prefix(), cut >= list.size() ? "CUT" : "QAL");
        auto info = Info(stream);
        ASSERT_EQ(info.size(), 1u);
        EXPECT_EQ(info[0].second, Value<uint32_t>(cut >= 12 ? 500 : 0));
    }
    CTempStream stream;
    EXPECT_EQ(stream.SetInfo(nullptr, 8), STREAM_BAD_ARGUMENT);
    // Short values are skipped.
    std::vector<uint8_t> shortValues = RawList({{RAW_ATTR_MAX_SIZE, "ab"}, {RAW_ATTR_THRESHOLD, "abc"}});
    ASSERT_EQ(stream.SetInfo(Raw(shortValues), static_cast<uint32_t>(shortValues.size())), STREAM_OK);
    EXPECT_EQ(stream.Threshold(), kTempStreamThreshold);
}

// CopyTo starts with both streams closed and leaves the copy closed again. The two entries are the
// source and a separate spill file for the last 70000 bytes.
TEST_F(CTempStreamTest, ACopyOntoATemporaryStreamSpillsIntoItsOwnFile)
{
    std::string data = Numbered(kTempStreamThreshold + 70000);
    Write(Path("source"), data);
    CFileStream source;
    ASSERT_EQ(source.Create(Path("source").c_str(), nullptr, 0, nullptr), STREAM_OK);
    CTempStream copy;
    ASSERT_EQ(copy.Create(nullptr, nullptr, 0, nullptr), STREAM_OK);
    ASSERT_EQ(source.CopyTo(&copy, 0), STREAM_OK);
    EXPECT_FALSE(copy.IsOpen());
    ASSERT_EQ(copy.Open(STREAM_MODE_READ), STREAM_OK);
    EXPECT_EQ(ReadAll(copy), data);
    EXPECT_EQ(Entries().size(), 2u);
}

// Lending the contents to a second stream of this process.
class CTempStreamLendTest : public CTempStreamTest
{
protected:
    // The lend record in the list states the length at the moment of this call. The copied bytes
    // still hold the address of the memory part, so they are of use only within this process.
    std::vector<uint8_t> ListOf(CStream& stream, char** name = nullptr)
    {
        char* n = nullptr;
        _qal_filename_attrs_t_* attrs = nullptr;
        EXPECT_TRUE(stream.GetNameAndAttrs(&n, &attrs));
        if (name != nullptr)
            *name = n;
        const auto* p = reinterpret_cast<const uint8_t*>(attrs);
        return std::vector<uint8_t>(p, p + QalAttrsSize(attrs));
    }
};

// SH written through the borrower shows in the lender at once, as both use the same memory.
// Lengths are kept apart: the cut to 6 travels back through the borrower's close, and the lender
// has to close and open again to see it.
TEST_F(CTempStreamLendTest, ABorrowerSharesTheMemoryPartAndHandsItsLengthBack)
{
    CTempStream lender;
    ASSERT_EQ(lender.Create(nullptr, nullptr, kReadWrite, nullptr), STREAM_OK);
    ASSERT_EQ(lender.Write(kStreamCurrent, "shared bytes", 12), 12u);
    std::vector<uint8_t> list = ListOf(lender);
    StreamLendRecord record;
    std::string raw = Record(Attrs(list), STREAM_ATTR_LEND);
    ASSERT_EQ(raw.size(), sizeof record);
    memcpy(&record, raw.data(), sizeof record);
    EXPECT_EQ(record.size, sizeof record);
    EXPECT_EQ(record.bytes, 12u);

    CTempStream borrower;
    ASSERT_EQ(borrower.Create(nullptr, Attrs(list), kReadWrite, nullptr), STREAM_OK);
    EXPECT_EQ(borrower.Threshold(), kTempStreamThreshold);
    EXPECT_EQ(borrower.GetLength(), 12u);
    EXPECT_EQ(ReadAll(borrower), "shared bytes");
    ASSERT_EQ(borrower.Write(0, "SH", 2), 2u);
    EXPECT_EQ(ReadAll(lender), "SHared bytes");
    ASSERT_EQ(borrower.Write(6, nullptr, 0), 0u);
    borrower.Close();

    // The lender takes the returned length at its next open.
    lender.Close();
    ASSERT_EQ(lender.Open(STREAM_MODE_READ), STREAM_OK);
    EXPECT_EQ(lender.GetLength(), 6u);
    EXPECT_EQ(ReadAll(lender), "SHared");
}

// Whatever the lender held, in memory or spilled, a borrower's bytes land
// where the lender reads them, also once the borrower is gone.
TEST_F(CTempStreamLendTest, BorrowerWritesReachTheLenderAcrossItsThreshold)
{
    // Small enough to trace. In "crossing", 60 bytes are held and 50 go to 90: positions 60 to 89
    // become zeros, 10 bytes land in memory, 40 in the file, and the length is 140. In "spilled,
    // crossing", 20 bytes at 90 end at 110 and the length stays 150.
    constexpr uint32_t kThreshold = 100;
    struct Case
    {
        const char* what;
        uint32_t held;
        uint32_t at;
        uint32_t count;
    } cases[] = {
        {"in memory", 60, 50, 30},     {"up to the threshold", 60, 90, 10}, {"crossing", 60, 90, 50},
        {"past a gap", 10, 130, 5},    {"spilled, crossing", 150, 90, 20},  {"spilled", 150, 120, 60},
        {"whole memory", 100, 95, 10},
    };
    for (const Case& c : cases) {
        std::string expected = Numbered(c.held);
        CTempStream lender;
        std::vector<uint8_t> threshold = RawList({{RAW_ATTR_THRESHOLD, Value<uint32_t>(kThreshold)}});
        ASSERT_EQ(lender.SetInfo(Raw(threshold), static_cast<uint32_t>(threshold.size())), STREAM_OK);
        ASSERT_EQ(lender.Create(nullptr, nullptr, kReadWrite, nullptr), STREAM_OK);
        ASSERT_EQ(lender.Write(kStreamCurrent, expected.data(), c.held), c.held) << c.what;
        lender.Close();
        char* name = nullptr;
        std::vector<uint8_t> list = ListOf(lender, &name);
        {
            // The inner block destroys the borrower before the lender reads. A file part it wrote
            // has to remain, as the lender still needs it.
            CTempStream borrower;
            ASSERT_EQ(borrower.Create(name, Attrs(list), kReadWrite, nullptr), STREAM_OK) << c.what;
            const std::string bytes(c.count, 'B');
            ASSERT_EQ(borrower.Write(c.at, bytes.data(), c.count), c.count) << c.what;
            EXPECT_EQ(borrower.GetLength(), std::max(c.held, c.at + c.count)) << c.what;
            borrower.Close();
        }
        if (expected.size() < c.at + c.count)
            expected.resize(c.at + c.count, '\0');
        expected.replace(c.at, c.count, std::string(c.count, 'B'));
        ASSERT_EQ(lender.Open(STREAM_MODE_READ), STREAM_OK);
        EXPECT_EQ(ReadAll(lender), expected) << c.what;
    }
}

// The list gives 10 bytes at a fixed address. The 5000 added later make 5010, far below the
// threshold, so the memory does not move and the borrower still sees just its 10. Each stream
// keeps the memory alive for itself, not through the lender.
TEST_F(CTempStreamLendTest, ABorrowerOutlivesItsLender)
{
    auto lender = std::make_unique<CTempStream>();
    ASSERT_EQ(lender->Create(nullptr, nullptr, kReadWrite, nullptr), STREAM_OK);
    ASSERT_EQ(lender->Write(kStreamCurrent, "still here", 10), 10u);
    std::vector<uint8_t> list = ListOf(*lender);
    // Writes after lending stay in place below the threshold.
    ASSERT_EQ(lender->Write(kStreamCurrent, std::string(5000, 'w').data(), 5000), 5000u);
    CTempStream borrower;
    ASSERT_EQ(borrower.Create(nullptr, Attrs(list), STREAM_MODE_READ, nullptr), STREAM_OK);
    lender.reset();
    EXPECT_EQ(ReadAll(borrower), "still here");
    // The borrower lends on: the memory stays alive through both.
    std::vector<uint8_t> again = ListOf(borrower);
    CTempStream second;
    ASSERT_EQ(second.Create(nullptr, Attrs(again), STREAM_MODE_READ, nullptr), STREAM_OK);
    borrower.Close();
    EXPECT_EQ(ReadAll(second), "still here");
}

// No byte was written, so by contents alone the change would be allowed; the refusal comes from
// the lending.
TEST_F(CTempStreamLendTest, ALentMemoryPartKeepsItsThreshold)
{
    CTempStream lender;
    ASSERT_EQ(lender.Create(nullptr, nullptr, kReadWrite, nullptr), STREAM_OK);
    std::vector<uint8_t> list = ListOf(lender);
    CTempStream borrower;
    ASSERT_EQ(borrower.Create(nullptr, Attrs(list), STREAM_MODE_READ, nullptr), STREAM_OK);
    // Empty, but lent: a larger threshold would have to move the bytes.
    std::vector<uint8_t> threshold =
        RawList({{RAW_ATTR_THRESHOLD, Value<uint32_t>(2 * kTempStreamThreshold)}});
    EXPECT_EQ(lender.SetInfo(Raw(threshold), static_cast<uint32_t>(threshold.size())), STREAM_BAD_ARGUMENT);
    EXPECT_EQ(lender.Threshold(), kTempStreamThreshold);
}

// Create has to compare the raw address with memory that is really lent: null is refused, and so
// is an address just beside the right one. The lender lives through the whole test, so the good
// address stays valid. A record may end at kLendRecordMinSize, but not one byte sooner.
TEST_F(CTempStreamLendTest, MalformedLendRecordsAreRefused)
{
    CTempStream lender;
    ASSERT_EQ(lender.Create(nullptr, nullptr, kReadWrite, nullptr), STREAM_OK);
    ASSERT_EQ(lender.Write(kStreamCurrent, "abc", 3), 3u);
    std::vector<uint8_t> list = ListOf(lender);
    StreamLendRecord good;
    memcpy(&good, Record(Attrs(list), STREAM_ATTR_LEND).data(), sizeof good);

    auto Refused = [&](const std::string& raw) {
        std::vector<uint8_t> bad = AttrList({{STREAM_ATTR_LEND, raw}});
        CTempStream borrower;
        return borrower.Create(nullptr, Attrs(bad), STREAM_MODE_READ, nullptr);
    };
    std::string whole(reinterpret_cast<const char*>(&good), sizeof good);
    EXPECT_EQ(Refused(whole.substr(0, kLendRecordMinSize - 1)), STREAM_BAD_ARGUMENT);
    StreamLendRecord wrongMemory = good;
    wrongMemory.memory += 1;
    EXPECT_EQ(Refused(std::string(reinterpret_cast<const char*>(&wrongMemory), sizeof wrongMemory)),
              STREAM_BAD_ARGUMENT);
    StreamLendRecord noMemory = good;
    noMemory.memory = nullptr;
    EXPECT_EQ(Refused(std::string(reinterpret_cast<const char*>(&noMemory), sizeof noMemory)),
              STREAM_BAD_ARGUMENT);

    // Without the cell the memory is borrowed as it is.
    CTempStream borrower;
    std::vector<uint8_t> shortList = AttrList({{STREAM_ATTR_LEND, whole.substr(0, kLendRecordMinSize)}});
    ASSERT_EQ(borrower.Create(nullptr, Attrs(shortList), STREAM_MODE_READ, nullptr), STREAM_OK);
    EXPECT_EQ(ReadAll(borrower), "abc");
}

} // namespace
