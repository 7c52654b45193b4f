/*
 * Tests a disk stream without touching a real device. The fixture writes an image of eight
 * 512-byte sectors and points DiskStreamOpenHook at a function that opens this image as a QalDisk
 * with a made-up geometry. Create then takes the path and an attribute list, and the list decides
 * which device kind reaches the hook. Two variables at namespace scope link the tests with the
 * hook: one carries the kind out, the other the sector size in, so the size has to be set before
 * Create. The last test stands outside the fixture and runs with the hook that was there before.
 */
#include "streams/disk_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qal/qal_error.h"
#include "qal/qal_file.h"
#include "qal/qal_file_attrs.h"
#include "qal/qal_rawdisk.h"
#include "temp_folder.h"

namespace {

// Stored by the hook before it tries the open, so a test can see which kind the stream picked from
// its list.
uint32_t lastKind = 0;
// Read by the hook while it opens. SetUp puts 512 back because one test sets it to zero.
uint32_t sectorSize = 512;

// A regular file in the place of a device: 4 heads, 16 sectors per track.
QalDisk* OpenFileAsDisk(uint32_t kind, const char* device, const _qal_filename_attrs_t_*, uint32_t access)
{
    lastKind = kind;
    QalFile* file = QalFileOpen(device, nullptr, access, QAL_FILE_OPEN_EXISTING);
    if (file == nullptr)
        return nullptr;
    // calloc leaves the fields that are not assigned below at zero.
    auto* disk = static_cast<QalDisk*>(calloc(1, sizeof(QalDisk)));
    disk->file = file;
    disk->heads = 4;
    disk->sectorsPerTrack = 16;
    disk->bytesPerSector = sectorSize;
    // The size is counted in sectors, not bytes: 4096 / 512 = 8. The test for zero avoids a
    // division by zero when a test asks for a sector size of 0.
    disk->totalSize = sectorSize == 0 ? 0 : QalFileSize(file) / sectorSize;
    return disk;
}

// The vector owns the 64 bytes the list is built in. Kind 0 gives a properly initialised list that
// holds no record, which is the case of a list naming no device.
std::vector<uint8_t> DiskList(uint32_t kind)
{
    std::vector<uint8_t> list(64);
    auto* p = reinterpret_cast<_qal_filename_attrs_t_*>(list.data());
    QalAttrsInit(p, 64);
    if (kind != 0)
        QalAttrsInsert(p, 64, kind, nullptr, 0);
    return list;
}

// Points into the vector without copying, so the vector has to outlive the pointer; the tests keep
// it in a local variable for that reason.
const _qal_filename_attrs_t_* List(const std::vector<uint8_t>& list)
{
    return reinterpret_cast<const _qal_filename_attrs_t_*>(list.data());
}

class CDiskStreamTest : public streamtest::TempFolderTest
{
protected:
    void SetUp() override
    {
        // The base class goes first because Path and Write below rely on its folder.
        TempFolderTest::SetUp();
        DiskStreamOpenHook = OpenFileAsDisk;
        sectorSize = 512;
        std::string image(8 * 512, '\0');
        // Sectors are filled with 'a' to 'h', so a byte read back tells where it came from: offset
        // 1024 is sector 2 and holds 'c'.
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<char>('a' + i / 512);
        Write(Path("disk"), image);
    }
    void TearDown() override
    {
        DiskStreamOpenHook = saved_;
        TempFolderTest::TearDown();
    }

private:
    // Initialised when the fixture is constructed, before SetUp replaces the hook, so it holds the
    // earlier value that TearDown restores.
    DiskStreamOpenHookFn saved_ = DiskStreamOpenHook;
};

TEST_F(CDiskStreamTest, TheDeviceComesFromAKindFiveOrSixRecord)
{
    CDiskStream stream;
    EXPECT_EQ(stream.Create(nullptr, nullptr, STREAM_MODE_READ, nullptr), STREAM_BAD_ARGUMENT);
    std::vector<uint8_t> none = DiskList(0);
    EXPECT_EQ(stream.Create(Path("disk").c_str(), List(none), STREAM_MODE_READ, nullptr), STREAM_NO_DEVICE);
    for (uint32_t kind : {QAL_ATTR_DISK5, QAL_ATTR_DISK6}) {
        CDiskStream disk;
        std::vector<uint8_t> list = DiskList(kind);
        ASSERT_EQ(disk.Create(Path("disk").c_str(), List(list), STREAM_MODE_READ, nullptr), STREAM_OK);
        EXPECT_EQ(lastKind, kind);
        EXPECT_EQ(disk.GetLength(), 4096u);
        // Create with a nonzero mode has already opened the device, so a further Open is refused.
        EXPECT_EQ(disk.Open(STREAM_MODE_READ), STREAM_ALREADY_OPEN);
    }
    CDiskStream missing;
    std::vector<uint8_t> list = DiskList(QAL_ATTR_DISK5);
    EXPECT_EQ(missing.Create(Path("nothing").c_str(), List(list), STREAM_MODE_READ, nullptr), STREAM_NOT_FOUND);
    CDiskStream unopened;
    // Mode 0 is accepted without opening anything, which is why the length is unknown afterwards.
    EXPECT_EQ(unopened.Create(Path("disk").c_str(), List(list), 0, nullptr), STREAM_OK);
    EXPECT_EQ(unopened.GetLength(), kStreamNoPosition);
}

TEST_F(CDiskStreamTest, AZeroSectorSizeIsAFailedOpen)
{
    sectorSize = 0;
    CDiskStream stream;
    std::vector<uint8_t> list = DiskList(QAL_ATTR_DISK5);
    // Cleared so that an error code left by an earlier call cannot influence the result expected
    // below.
    QalSetErrorCode(0);
    EXPECT_EQ(stream.Create(Path("disk").c_str(), List(list), STREAM_MODE_READ, nullptr), STREAM_FAILURE);
    EXPECT_EQ(stream.GetLength(), kStreamNoPosition);
}

TEST_F(CDiskStreamTest, ReadsWritesAndSeeksInWholeSectors)
{
    CDiskStream stream;
    std::vector<uint8_t> list = DiskList(QAL_ATTR_DISK5);
    ASSERT_EQ(stream.Create(Path("disk").c_str(), List(list), STREAM_MODE_READ | STREAM_MODE_WRITE, nullptr),
              STREAM_OK);
    std::vector<char> buffer(1024);
    // 1000 is not a multiple of 512, so neither a read of that length nor a seek to that offset is
    // accepted.
    EXPECT_EQ(stream.Read(kStreamCurrent, buffer.data(), 1000), kStreamNoCount);
    EXPECT_EQ(stream.LSeek(1000, 0), kStreamNoPosition);
    EXPECT_EQ(stream.LSeek(1024, 0), 1024u);
    // Two sectors from offset 1024 on: the first is filled with 'c', the second with 'd'.
    ASSERT_EQ(stream.Read(kStreamCurrent, buffer.data(), 1024), 1024u);
    EXPECT_EQ(buffer[0], 'c');
    EXPECT_EQ(buffer[1023], 'd');
    EXPECT_EQ(stream.Read(1000, buffer.data(), 512), kStreamNoCount);
    // From the end, 4096 - 512 = 3584; from there, another 512 back gives 3072.
    EXPECT_EQ(stream.LSeek(-512, 2), 3584u);
    EXPECT_EQ(stream.LSeek(-512, 1), 3072u);

    std::string sector(512, 'Z');
    EXPECT_EQ(stream.Write(512, sector.data(), 511), kStreamNoCount);
    EXPECT_EQ(stream.Write(512, sector.data(), 512), 512u);
    ASSERT_EQ(stream.Read(512, buffer.data(), 512), 512u);
    EXPECT_EQ(std::string(buffer.data(), 512), sector);
    // At the end of the device.
    EXPECT_EQ(stream.Read(4096, buffer.data(), 512), 0u);

    uint32_t size = 0;
    EXPECT_EQ(stream.GetInfo(nullptr, &size), STREAM_BUFFER_TOO_SMALL);
    // A four-byte id, a four-byte length and a four-byte value.
    ASSERT_EQ(size, 12u);
    uint8_t record[12];
    ASSERT_EQ(stream.GetInfo(reinterpret_cast<SORINTH_RAW_ATTRIBUTE*>(record), &size), STREAM_OK);
    uint32_t id, length, value;
    // The record is a plain byte array, so its fields are copied out rather than read through a
    // pointer of another type.
    memcpy(&id, record, 4);
    memcpy(&length, record + 4, 4);
    memcpy(&value, record + 8, 4);
    EXPECT_EQ(id, RAW_ATTR_SECTOR_SIZE);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(value, 512u);

    stream.Close();
    EXPECT_EQ(stream.Read(0, buffer.data(), 512), kStreamNoCount);
    EXPECT_EQ(stream.Write(0, buffer.data(), 512), kStreamNoCount);
    EXPECT_EQ(stream.LSeek(0, 0), kStreamNoPosition);
    // Reads the image directly, past the stream, to show that the write landed in the second
    // sector of the file.
    EXPECT_EQ(Read(Path("disk")).substr(512, 512), sector);
}

TEST_F(CDiskStreamTest, GeometryConversionsNeedAnOpenDevice)
{
    CDiskStream stream;
    uint64_t block = 0;
    uint32_t head = 0, sector = 0;
    uint64_t cylinder = 0;
    EXPECT_EQ(stream.ChsToLba(1, 0, 0, 1, &block), STREAM_NOT_OPEN);
    EXPECT_EQ(stream.LbaToChs(1, 0, &head, &cylinder, &sector), STREAM_NOT_OPEN);
    std::vector<uint8_t> list = DiskList(QAL_ATTR_DISK6);
    ASSERT_EQ(stream.Create(Path("disk").c_str(), List(list), STREAM_MODE_READ, nullptr), STREAM_OK);
    ASSERT_EQ(stream.ChsToLba(1, 2, 3, 5, &block), STREAM_OK);
    // With 4 heads and 16 sectors per track this is (3 * 4 + 2) * 16 + 5 - 1 = 228; the 1 comes
    // off because sectors count from one. Block 228 lies far beyond the eight-sector image, so the
    // conversion is not bounded by the device size.
    EXPECT_EQ(block, (3u * 4 + 2) * 16 + 5 - 1);
    ASSERT_EQ(stream.LbaToChs(1, block, &head, &cylinder, &sector), STREAM_OK);
    EXPECT_EQ(head, 2u);
    EXPECT_EQ(cylinder, 3u);
    EXPECT_EQ(sector, 5u);
    EXPECT_EQ(stream.ChsToLba(2, 2, 3, 5, &block), STREAM_FAILURE);
}

// Uses plain TEST, so the fixture's hook is not installed. Only success is ruled out; the exact
// failure code is left open.
TEST(CDiskStreamPlatformTest, NoDeviceOpensHere)
{
    CDiskStream stream;
    std::vector<uint8_t> list = DiskList(QAL_ATTR_DISK5);
    EXPECT_NE(stream.Create("/dev/null", List(list), STREAM_MODE_READ, nullptr), STREAM_OK);
    EXPECT_EQ(stream.GetLength(), kStreamNoPosition);
}

} // namespace
