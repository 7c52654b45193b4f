/*
 * Tests what a concrete stream gets from CStream: mapped error codes, default answers, the stored
 * name and attribute list, and CopyTo. The copy runs through the virtual methods of both sides, so
 * StringStream implements these in memory and has switches that make an open fail or a read come
 * up short. Two helpers build lists to compare with, one for file name attributes and one for the
 * packed raw attributes, which RawAttrList writes and RawAttrReader walks.
 */
#include "streams/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "qal/qal_error.h"
#include "qal/qal_file_attrs.h"
#include "stream_test_util.h"
#include "temp_folder.h"

namespace {

using streamtest::Numbered;

// A stream over a string, with the open rules of the concrete classes and a
// cap on the bytes a read delivers.
class StringStream : public CStream
{
public:
    explicit StringStream(std::string data = "") : data(std::move(data)) {}

    uint32_t Create(const char*, const _qal_filename_attrs_t_*, uint32_t, const char*) override { return 0; }
    // The refusals come before anything is cleared, so a failed CREATE_NEW leaves the old contents
    // alone. exists is a switch set by the test and does not follow from data: a stream can hold
    // bytes and still count as new.
    uint32_t Open(uint32_t mode) override
    {
        if (open)
            return STREAM_ALREADY_OPEN;
        if (refuseOpen)
            return STREAM_ACCESS_DENIED;
        if ((mode & STREAM_MODE_CREATE_NEW) != 0 && exists)
            return STREAM_FAILURE;
        if ((mode & (STREAM_MODE_CREATE_NEW | STREAM_MODE_CREATE_ALWAYS)) != 0)
            data.clear();
        open = true;
        position = 0;
        ++opens;
        return STREAM_OK;
    }
    uint32_t Close() override
    {
        open = false;
        return STREAM_OK;
    }
    uint32_t Read(int64_t offset, void* buffer, uint32_t length) override
    {
        if (!open || (offset != kStreamCurrent && LSeek(offset, 0) == kStreamNoPosition))
            return kStreamNoCount;
        // The first condition also protects the subtraction below from wrapping when position lies
        // past the end. zeroAt does not shorten a read that starts before it; it just answers 0 to
        // reads starting at or after it.
        if (position >= data.size() || (zeroAt != kStreamNoPosition && position >= zeroAt))
            return 0;
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>({length, data.size() - position, readCap}));
        memcpy(buffer, data.data() + position, n);
        position += n;
        return n;
    }
    uint32_t Write(int64_t offset, const void* buffer, uint32_t length) override
    {
        if (!open || (offset != kStreamCurrent && LSeek(offset, 0) == kStreamNoPosition))
            return kStreamNoCount;
        if (data.size() < position + length)
            data.resize(position + length);
        memcpy(data.data() + position, buffer, length);
        position += length;
        return length;
    }
    uint64_t LSeek(int64_t offset, uint32_t whence) override
    {
        int64_t base = whence == 0 ? 0 : whence == 1 ? static_cast<int64_t>(position) : data.size();
        // A target before the start is refused and position stays as it was, while one past the
        // end is allowed.
        if (base + offset < 0)
            return kStreamNoPosition;
        position = static_cast<uint64_t>(base + offset);
        return position;
    }
    uint64_t GetLength() override { return data.size(); }

    std::string data;
    bool open = false;
    bool exists = false;
    bool refuseOpen = false;
    uint64_t position = 0;
    uint64_t readCap = ~uint64_t{0};
    uint64_t zeroAt = kStreamNoPosition;
    int opens = 0;
};

TEST(StreamErrorTest, OsErrorsMapToStreamCodes)
{
    // Codes without a stream code of their own fall back to 5000, such as 1, 22 and 2000, while 0
    // stays 0.
    struct Case
    {
        uint32_t os;
        uint32_t result;
    } cases[] = {
        {0, 0},     {1, 5000},  {2, 7002},  {3, 9001},  {4, 9002},  {5, 5000},  {6, 5000},  {7, 5000},
        {8, 7009},  {9, 5000},  {10, 7010}, {11, 9010}, {12, 9011}, {13, 9006}, {14, 9009}, {15, 5000},
        {16, 5000}, {17, 5000}, {18, 5000}, {19, 5000}, {20, 5000}, {21, 9008}, {22, 5000}, {2000, 5000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StreamErrorFromOsError(c.os), c.result) << c.os;
    QalSetErrorCode(QAL_ERR_SHARING_VIOLATION);
    EXPECT_EQ(StreamLastOsError(), STREAM_SHARING_VIOLATION);
    // Here success turns into STREAM_FAILURE, unlike the 0 in the table: a caller asks after
    // something failed and must not be told that all went well.
    QalSetErrorCode(QAL_ERR_SUCCESS);
    EXPECT_EQ(StreamLastOsError(), STREAM_FAILURE);
}

TEST(StreamDefaultsTest, BaseOperationsAnswerNotSupportedOrFalse)
{
    StringStream stream;
    uint32_t bits = 0;
    uint32_t size = 64;
    uint8_t buffer[64];
    uint32_t flag = 0;
    EXPECT_FALSE(stream.GetInfo(nullptr, nullptr, nullptr, nullptr, &flag));
    EXPECT_EQ(stream.GetInfo(reinterpret_cast<SORINTH_RAW_ATTRIBUTE*>(buffer), &size), STREAM_NOT_SUPPORTED);
    EXPECT_EQ(stream.SetInfo(reinterpret_cast<SORINTH_RAW_ATTRIBUTE*>(buffer), 0), STREAM_NOT_SUPPORTED);
    EXPECT_FALSE(stream.GetAttrs(&bits));
    EXPECT_FALSE(stream.SetAttrs(bits));
    EXPECT_FALSE(stream.Exist());
    EXPECT_EQ(stream.Delete(0), STREAM_FAILURE);
    EXPECT_EQ(stream.Rename("x", nullptr, 0), STREAM_FAILURE);
    // Both pointers start as a non-null value, so the null results prove that the call wrote them.
    char* name = reinterpret_cast<char*>(1);
    _qal_filename_attrs_t_* attrs = reinterpret_cast<_qal_filename_attrs_t_*>(1);
    EXPECT_TRUE(stream.GetNameAndAttrs(&name, &attrs));
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(attrs, nullptr);
}

std::vector<uint8_t> AttrList(std::initializer_list<std::pair<uint32_t, std::string>> records)
{
    std::vector<uint8_t> list(256);
    auto* p = reinterpret_cast<_qal_filename_attrs_t_*>(list.data());
    QalAttrsInit(p, 256);
    // An insert puts its record at the front, so going backwards gives a list in the order written
    // by the caller. The list is then cut to its used size, which makes two lists comparable byte
    // by byte.
    for (auto it = std::rbegin(records); it != std::rend(records); ++it)
        QalAttrsInsert(p, 256, it->first, it->second.data(), static_cast<uint32_t>(it->second.size()));
    list.resize(QalAttrsSize(p));
    return list;
}

std::vector<uint8_t> Stored(const CStream& stream)
{
    const auto* p = reinterpret_cast<const uint8_t*>(stream.attrs);
    return std::vector<uint8_t>(p, p + QalAttrsSize(stream.attrs));
}

TEST(StreamNameTest, NamesAndListsAreCopiedAndRecordsReplacedAtTheFront)
{
    StringStream stream;
    std::vector<uint8_t> list = AttrList({{2, ""}, {7, "seven"}});
    ASSERT_TRUE(stream.SetNameAndAttrs("first", reinterpret_cast<const _qal_filename_attrs_t_*>(list.data())));
    EXPECT_STREQ(stream.name, "first");
    EXPECT_EQ(Stored(stream), list);

    // An empty list and a NULL name keep what is stored.
    std::vector<uint8_t> empty = AttrList({});
    ASSERT_TRUE(stream.SetNameAndAttrs(nullptr, reinterpret_cast<const _qal_filename_attrs_t_*>(empty.data())));
    EXPECT_STREQ(stream.name, "first");
    EXPECT_EQ(Stored(stream), list);
    ASSERT_TRUE(stream.SetNameAndAttrs("a much longer second name", nullptr));
    EXPECT_STREQ(stream.name, "a much longer second name");

    // The old record 7 is removed from the end and the new one goes to the front, so {2, 7}
    // becomes {7, 2}. Record 15 was not there before and is simply added in front.
    ASSERT_TRUE(stream.SetAttr(7, "new", 3));
    EXPECT_EQ(Stored(stream), AttrList({{7, "new"}, {2, ""}}));
    ASSERT_TRUE(stream.SetAttr(15, "digest", 6));
    EXPECT_EQ(Stored(stream), AttrList({{15, "digest"}, {7, "new"}, {2, ""}}));

    StringStream fresh;
    // A stream without a list gets one here, and a null pointer is accepted for a record of length
    // 0.
    ASSERT_TRUE(fresh.SetAttr(2, nullptr, 0));
    EXPECT_EQ(Stored(fresh), AttrList({{2, ""}}));
}

class StreamTempNameTest : public streamtest::TempFolderTest
{
};

TEST_F(StreamTempNameTest, MakeTempNameCreatesAnEmptyFileInTheTemporaryFolder)
{
    StringStream stream;
    ASSERT_TRUE(stream.MakeTempName("QAL"));
    std::string name = stream.name;
    EXPECT_EQ(name.rfind(root_ + "/QAL.", 0), 0u) << name;
    // /QAL. has 5 characters, and 6 more make the name unique.
    EXPECT_EQ(name.size(), root_.size() + 5 + 6);
    EXPECT_EQ(Read(name), "");
    setenv("TMPDIR", Path("missing").c_str(), 1);
    EXPECT_FALSE(stream.MakeTempName("QAL"));
    // A failed attempt clears the earlier name instead of leaving it in place.
    EXPECT_EQ(stream.name, nullptr);
}

std::vector<uint8_t> RawList(std::initializer_list<std::pair<uint32_t, std::string>> records)
{
    RawAttrList list;
    for (const auto& r : records)
        list.Add(r.first, r.second.data(), static_cast<uint32_t>(r.second.size()));
    uint32_t size = 0;
    list.HandOut(nullptr, &size);
    std::vector<uint8_t> bytes(size);
    list.HandOut(bytes.data(), &size);
    return bytes;
}

TEST(RawAttrTest, HandOutFollowsTheSizeContract)
{
    RawAttrList list;
    list.AddU32(RAW_ATTR_MAX_SIZE, 77);
    uint8_t buffer[32];
    memset(buffer, 0xEE, sizeof buffer);
    // One number takes 12 bytes: 4 for the id, 4 for the length and 4 for the value. With a size
    // of 0 the needed 12 is reported and the buffer stays as it was; 11 is still too small.
    // Without a buffer, a size of 100 succeeds and is set to 12.
    uint32_t size = 0;
    EXPECT_EQ(list.HandOut(buffer, nullptr), STREAM_BAD_ARGUMENT);
    EXPECT_EQ(list.HandOut(buffer, &size), STREAM_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(buffer[0], 0xEE);
    size = 11;
    EXPECT_EQ(list.HandOut(buffer, &size), STREAM_BUFFER_TOO_SMALL);
    size = 100;
    EXPECT_EQ(list.HandOut(nullptr, &size), STREAM_OK);
    EXPECT_EQ(size, 12u);
    size = 12;
    ASSERT_EQ(list.HandOut(buffer, &size), STREAM_OK);
    const uint8_t expected[] = {0xB1, 0x36, 0x05, 0, 4, 0, 0, 0, 77, 0, 0, 0};
    EXPECT_EQ(memcmp(buffer, expected, sizeof expected), 0);
    EXPECT_EQ(buffer[12], 0xEE);
}

TEST(RawAttrTest, TheWalkStopsAtARecordLongerThanTheRest)
{
    std::vector<uint8_t> list = RawList({{1, "ab"}, {2, ""}, {3, "cdef"}});
    // The records take 10, 8 and 12 bytes, 30 in all. A cut at 18 ends exactly behind the second,
    // so it is still found; at 17 its header is one byte short and the walk ends after the first.
    // At 9 the header of the first is whole but its data is not.
    struct Case
    {
        size_t cut;
        std::vector<uint32_t> ids;
    } cases[] = {
        {list.size(), {1, 2, 3}}, {list.size() - 1, {1, 2}}, {18, {1, 2}}, {17, {1}},
        {10, {1}},                {9, {}},                   {7, {}},      {0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cut);
        // An exactly sized copy, so a read past the cut is caught.
        std::vector<uint8_t> cut(list.begin(), list.begin() + static_cast<ptrdiff_t>(c.cut));
        RawAttrReader reader(cut.data(), static_cast<uint32_t>(cut.size()));
        std::vector<uint32_t> ids;
        uint32_t id;
        const uint8_t* data;
        uint32_t length;
        while (reader.Next(&id, &data, &length))
            ids.push_back(id);
        EXPECT_EQ(ids, c.ids);
    }
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(RawAttrU32(bytes, 3, &u32));
    EXPECT_TRUE(RawAttrU32(bytes, 4, &u32));
    EXPECT_EQ(u32, 0x04030201u);
    EXPECT_FALSE(RawAttrU64(bytes, 7, &u64));
    EXPECT_TRUE(RawAttrU64(bytes, 8, &u64));
    EXPECT_EQ(u64, 0x0807060504030201ull);
}

TEST(StreamCopyTest, ClosedStreamsAreOpenedForTheCopyAndClosedAgain)
{
    StringStream source(Numbered(10000));
    StringStream destination("old contents");
    EXPECT_EQ(source.CopyTo(nullptr, 0), STREAM_BAD_ARGUMENT);
    ASSERT_EQ(source.CopyTo(&destination, 0), STREAM_OK);
    EXPECT_EQ(destination.data, source.data);
    EXPECT_FALSE(source.open);
    EXPECT_FALSE(destination.open);
}

TEST(StreamCopyTest, OpenStreamsKeepTheirPositions)
{
    StringStream source(Numbered(5000));
    StringStream destination;
    ASSERT_EQ(source.Open(STREAM_MODE_READ), STREAM_OK);
    ASSERT_EQ(destination.Open(STREAM_MODE_WRITE), STREAM_OK);
    source.LSeek(123, 0);
    destination.LSeek(7, 0);
    // The copy takes the source from its beginning, not from 123, and writes from 0, then puts
    // both positions back.
    ASSERT_EQ(source.CopyTo(&destination, 0), STREAM_OK);
    EXPECT_EQ(destination.data, source.data);
    EXPECT_TRUE(source.open);
    EXPECT_TRUE(destination.open);
    EXPECT_EQ(source.position, 123u);
    EXPECT_EQ(destination.position, 7u);
}

TEST(StreamCopyTest, AnExistingDestinationNeedsTheReplaceFlag)
{
    StringStream source("data");
    StringStream destination("kept");
    destination.exists = true;
    EXPECT_EQ(source.CopyTo(&destination, 0), STREAM_FAILURE);
    // A destination that refuses to open must not leave the source open.
    EXPECT_FALSE(source.open);
    EXPECT_EQ(destination.data, "kept");
    ASSERT_EQ(source.CopyTo(&destination, STREAM_COPY_REPLACE), STREAM_OK);
    EXPECT_EQ(destination.data, "data");

    StringStream unreadable("data");
    unreadable.refuseOpen = true;
    // StringStream answers STREAM_ACCESS_DENIED, but the copy reports a general failure.
    EXPECT_EQ(unreadable.CopyTo(&destination, STREAM_COPY_REPLACE), STREAM_FAILURE);
}

TEST(StreamCopyTest, ShortReadsWriteOnlyWhatCame)
{
    StringStream source(Numbered(10000));
    // A copy that wrote the size it asked for would put stale buffer bytes between the pieces.
    source.readCap = 1000;
    StringStream destination;
    ASSERT_EQ(source.CopyTo(&destination, 0), STREAM_OK);
    EXPECT_EQ(destination.data, source.data);
}

TEST(StreamCopyTest, AReadOfNothingBeforeTheEndFails)
{
    StringStream source(Numbered(10000));
    // 4096 bytes are delivered and GetLength still says 10000, so a read of 0 counts as an error
    // and not as the end. What was copied stays in the destination, and both streams are closed.
    source.zeroAt = 4096;
    StringStream destination;
    EXPECT_EQ(source.CopyTo(&destination, 0), STREAM_FAILURE);
    EXPECT_EQ(destination.data, source.data.substr(0, 4096));
    EXPECT_FALSE(source.open);
    EXPECT_FALSE(destination.open);
}

} // namespace
