/*
 * Follows a temporary stream whose memory contents move into a shared memory segment so that other
 * streams can open them. Owner writes and closes such a stream and saves its attribute list; a
 * second CSharedTempStream created from that list reads or writes the same bytes. An 8-byte cell
 * behind the data carries the length back: a writer fills it when it closes, and the owner takes
 * it over at its next open. Altered records then check what Create refuses.
 */
#include "streams/shared_temp_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <sys/shm.h>
#include <vector>

#include "qal/qal_file_attrs.h"
#include "stream_test_util.h"
#include "temp_folder.h"

namespace {

using streamtest::AttrList;
using streamtest::Attrs;
using streamtest::Numbered;
using streamtest::Record;
using streamtest::Utf16;

constexpr uint32_t kSharedWriter = STREAM_MODE_TEMPORARY | STREAM_MODE_SHARED | STREAM_MODE_WRITE;

class SharedTempStreamTest : public streamtest::TempFolderTest
{
protected:
    // A closed shared stream holding data, and the list it hands out.
    std::unique_ptr<CSharedTempStream> Owner(const std::string& data)
    {
        // The list is asked for after the close, so it describes the segment, and is copied into
        // the fixture. Callers hold the returned owner while they use that copy.
        auto owner = std::make_unique<CSharedTempStream>();
        EXPECT_EQ(owner->Create(nullptr, nullptr, kSharedWriter, nullptr), STREAM_OK);
        uint32_t n = static_cast<uint32_t>(data.size());
        EXPECT_EQ(owner->Write(kStreamCurrent, data.data(), n), n);
        EXPECT_EQ(owner->Close(), STREAM_OK);
        char* name = nullptr;
        _qal_filename_attrs_t_* attrs = nullptr;
        EXPECT_TRUE(owner->GetNameAndAttrs(&name, &attrs));
        ownerName = name != nullptr ? name : "";
        const auto* p = reinterpret_cast<const uint8_t*>(attrs);
        list.assign(p, p + QalAttrsSize(attrs));
        return owner;
    }

    // Rewinds first, so the result does not depend on earlier reads. A failed read adds a marker,
    // which keeps it from passing for a normal end of data.
    std::string ReadAll(CStream& stream)
    {
        std::string data;
        std::vector<char> chunk(4096);
        uint32_t n;
        stream.LSeek(0, 0);
        while ((n = stream.Read(kStreamCurrent, chunk.data(), 4096)) != 0 && n != kStreamNoCount)
            data.append(chunk.data(), n);
        return n == kStreamNoCount ? data + "<read failed>" : data;
    }

    std::string ownerName;
    std::vector<uint8_t> list;
};

TEST_F(SharedTempStreamTest, TheMemoryPartMovesIntoASegmentWithATrailingCell)
{
    std::string data = Numbered(5000);
    auto owner = Owner(data);
    ASSERT_TRUE(owner->HasSegment());
    // 5000 is already a multiple of 8, so the cell starts right there and 5000 + 8 = 5008.
    EXPECT_EQ(owner->SegmentSize(), 5008u);
    uint64_t cell;
    memcpy(&cell, owner->SegmentAddress() + 5000, sizeof cell);
    // This value means that no writer has reported a length yet.
    EXPECT_EQ(cell, kStreamNoPosition);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(owner->SegmentAddress()), 5000), data);
    EXPECT_EQ(Record(Attrs(list), STREAM_ATTR_LEND), "<none>");
    std::string raw = Record(Attrs(list), STREAM_ATTR_SHARED);
    ASSERT_GE(raw.size(), sizeof(StreamSharedRecord));
    StreamSharedRecord head;
    memcpy(&head, raw.data(), sizeof head);
    EXPECT_EQ(head.headerSize, 28u);
    EXPECT_EQ(head.memorySize, 5000u);
    EXPECT_EQ(head.nameOffset, 28u);
    EXPECT_EQ(head.cellOffset, 5000u);
    std::string name = owner->SegmentName();
    // The name follows the 28-byte header as UTF-16 and ends with a two-byte zero.
    EXPECT_EQ(raw.substr(28), Utf16(name) + std::string(2, '\0'));
    EXPECT_TRUE(Entries().empty());
}

TEST_F(SharedTempStreamTest, AnotherStreamOpensTheSegmentAndHandsItsLengthBack)
{
    std::string data = Numbered(5000);
    auto owner = Owner(data);
    CSharedTempStream reader;
    ASSERT_EQ(reader.Create(nullptr, Attrs(list), STREAM_MODE_READ, nullptr), STREAM_OK);
    EXPECT_EQ(reader.GetLength(), 5000u);
    EXPECT_EQ(ReadAll(reader), data);
    reader.Close();

    CSharedTempStream writer;
    ASSERT_EQ(writer.Create(nullptr, Attrs(list), STREAM_MODE_READ | STREAM_MODE_WRITE, nullptr), STREAM_OK);
    ASSERT_EQ(writer.Write(0, "HEAD", 4), 4u);
    // A write of no bytes at 1000 sets the end of the data there, cutting the stream from 5000 to
    // 1000 bytes. The close then stores 1000 in the cell.
    ASSERT_EQ(writer.Write(1000, nullptr, 0), 0u);
    writer.Close();
    uint64_t cell;
    memcpy(&cell, owner->SegmentAddress() + 5000, sizeof cell);
    EXPECT_EQ(cell, 1000u);

    // The owner takes the written length at its next open.
    ASSERT_EQ(owner->Open(STREAM_MODE_READ), STREAM_OK);
    EXPECT_EQ(owner->GetLength(), 1000u);
    EXPECT_EQ(ReadAll(*owner), "HEAD" + data.substr(4, 996));
}

TEST_F(SharedTempStreamTest, ReopeningTheOwnerKeepsTheSegmentForOthers)
{
    auto owner = Owner("kept for the others");
    // An open and close by the owner must not drop or replace the segment, since the list handed
    // out earlier still names it.
    ASSERT_EQ(owner->Open(STREAM_MODE_READ), STREAM_OK);
    owner->Close();
    CSharedTempStream reader;
    ASSERT_EQ(reader.Create(nullptr, Attrs(list), STREAM_MODE_READ, nullptr), STREAM_OK);
    EXPECT_EQ(ReadAll(reader), "kept for the others");
}

std::string Header(uint32_t headerSize, uint64_t memorySize, uint32_t nameOffset, uint32_t cellOffset)
{
    // The bytes are copied as they lie in memory. The caller appends the name, which a nameOffset
    // of 28 then finds directly behind the header.
    StreamSharedRecord head{headerSize, 0, memorySize, nameOffset, cellOffset, 0};
    return std::string(reinterpret_cast<const char*>(&head), sizeof head);
}

TEST_F(SharedTempStreamTest, MalformedSegmentRecordsAreRefusedWithoutReadingPastThem)
{
    auto owner = Owner(Numbered(5000));
    std::string name = Utf16(owner->SegmentName());
    std::string end(2, '\0');
    // STREAM_BAD_ARGUMENT answers a record that is wrong in itself, STREAM_CANNOT_OPEN one whose
    // segment is missing or too small for it. The offset 0xFFFFFFF0 would wrap to 0 after adding
    // 16 in 32 bits, and 0x100000000 would become 0 if cut to 32 bits; both must still be refused.
    // A header size of 20 ends before the cell offset, so the 9999 there is ignored and the record
    // is accepted.
    struct Case
    {
        const char* what;
        std::string raw;
        uint32_t result;
    } cases[] = {
        {"shorter than 20 bytes", Header(28, 5000, 28, 5000).substr(0, 19), STREAM_BAD_ARGUMENT},
        {"no name", Header(28, 5000, 28, 5000), STREAM_BAD_ARGUMENT},
        {"name starts at the end", Header(28, 5000, 29, 5000) + name + end, STREAM_BAD_ARGUMENT},
        {"name offset far outside", Header(28, 5000, 0xFFFFFFF0, 5000) + name + end, STREAM_BAD_ARGUMENT},
        {"unterminated name", Header(28, 5000, 28, 5000) + name, STREAM_BAD_ARGUMENT},
        {"empty name", Header(28, 5000, 28, 5000) + end, STREAM_BAD_ARGUMENT},
        {"name too long", Header(28, 5000, 28, 5000) + Utf16(std::string(80, '1')) + end,
         STREAM_BAD_ARGUMENT},
        {"memory beyond 4 GiB", Header(28, 0x100000000ull, 28, 5000) + name + end, STREAM_BAD_ARGUMENT},
        {"memory beyond the segment", Header(28, 5001, 28, 5001) + name + end, STREAM_CANNOT_OPEN},
        {"cell beyond the segment", Header(28, 5000, 28, 6000) + name + end, STREAM_CANNOT_OPEN},
        {"no such segment", Header(28, 10, 28, 10) + Utf16("999999999") + end, STREAM_CANNOT_OPEN},
        {"whole", Header(28, 5000, 28, 5000) + name + end, STREAM_OK},
        {"short header without a cell", Header(20, 5000, 28, 9999) + name + end, STREAM_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = AttrList({{STREAM_ATTR_SHARED, c.raw}});
        CSharedTempStream stream;
        EXPECT_EQ(stream.Create(nullptr, Attrs(bad), STREAM_MODE_READ, nullptr), c.result);
    }
}

// The cell follows the memory part at an 8-byte boundary; a record that puts
// it inside the memory part, or off that boundary, would have a close write
// into the data, and is refused.
TEST_F(SharedTempStreamTest, TheLengthCellIsAlignedAndNeverInsideTheData)
{
    const std::string data = Numbered(4990);
    auto owner = Owner(data);
    ASSERT_TRUE(owner->HasSegment());
    // 4990 is rounded up to 4992 for the cell, and 4992 + 8 = 5000.
    EXPECT_EQ(owner->SegmentSize(), 5000u);
    StreamSharedRecord head;
    memcpy(&head, Record(Attrs(list), STREAM_ATTR_SHARED).data(), sizeof head);
    EXPECT_EQ(head.cellOffset, 4992u);

    const std::string name = Utf16(owner->SegmentName()) + std::string(2, '\0');
    // Offset 4984 is aligned, but its 8 bytes reach 4991 and cover the last data bytes. 4990 lies
    // behind the data and its cell ends within the segment at 4997, so alignment alone rules it
    // out: 4990 divided by 8 leaves 6.
    struct Case
    {
        const char* what;
        uint32_t cellOffset;
        uint32_t result;
    } cases[] = {
        {"inside the memory part", 4984, STREAM_CANNOT_OPEN},
        {"overlapping its end", 4989, STREAM_CANNOT_OPEN},
        {"misaligned after it", 4990, STREAM_CANNOT_OPEN},
        {"aligned after it", 4992, STREAM_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> record =
            AttrList({{STREAM_ATTR_SHARED, Header(28, 4990, 28, c.cellOffset) + name}});
        CSharedTempStream writer;
        EXPECT_EQ(writer.Create(nullptr, Attrs(record), STREAM_MODE_READ | STREAM_MODE_WRITE, nullptr),
                  c.result);
        // Closing after a refused Create shows that no length is written through the rejected
        // offset.
        writer.Close();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(owner->SegmentAddress()), 4990), data);
    }
    uint64_t cell;
    memcpy(&cell, owner->SegmentAddress() + 4992, sizeof cell);
    // The accepted writer stored nothing, yet its close reports the unchanged length.
    EXPECT_EQ(cell, 4990u);
}

TEST_F(SharedTempStreamTest, ANamedSharedStreamKeepsItsDataInTheFile)
{
    std::string path = Path("shared_file");
    Write(path, "file contents");
    CSharedTempStream stream;
    ASSERT_EQ(stream.Create(path.c_str(), nullptr, STREAM_MODE_READ, nullptr), STREAM_OK);
    // A threshold of 0 leaves no memory part, so there is nothing to put into a segment.
    EXPECT_EQ(stream.Threshold(), 0u);
    EXPECT_EQ(stream.GetLength(), 13u);
    EXPECT_EQ(ReadAll(stream), "file contents");
    EXPECT_FALSE(stream.HasSegment());
}

TEST_F(SharedTempStreamTest, WithoutTheSharedBitNothingMoves)
{
    CSharedTempStream stream;
    ASSERT_EQ(stream.Create(nullptr, nullptr, STREAM_MODE_WRITE | STREAM_MODE_READ, nullptr), STREAM_OK);
    ASSERT_EQ(stream.Write(kStreamCurrent, "local", 5), 5u);
    stream.DestroyNotify();
    EXPECT_EQ(stream.Close(), STREAM_OK);
    EXPECT_FALSE(stream.HasSegment());
    char* name = nullptr;
    _qal_filename_attrs_t_* attrs = nullptr;
    ASSERT_TRUE(stream.GetNameAndAttrs(&name, &attrs));
    EXPECT_EQ(Record(attrs, STREAM_ATTR_SHARED), "<none>");
    EXPECT_EQ(Record(attrs, STREAM_ATTR_LEND), "<none>");
}

} // namespace
