/*
 * Checks sector access on top of ordinary file handles: conversion between cylinder, head and
 * sector and a linear number, seeking and transfer in whole sectors, and the walk over disks. The
 * disk structures are built by the tests themselves over plain files, because the open calls give
 * no disk here. Refused calls return -1, while the walk also uses 1 for its end and 2 for a buffer
 * that is too small.
 */
#include "qal/qal_rawdisk.h"

#include "qal/qal_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "qal_fs_fixture.h"

namespace {

class QalRawDiskTest : public qaltest::FsTest
{
protected:
    QalDisk* DiskOn(const std::string& path, uint32_t bytesPerSector)
    {
        // The zeroed memory leaves the fields not set below at 0, which is why the geometry test
        // expects a total of 0 sectors. The caller hands the disk to QalDiskClose.
        QalDisk* disk = static_cast<QalDisk*>(calloc(1, sizeof(QalDisk)));
        disk->file =
            QalFileOpen(path.c_str(), nullptr, QAL_FILE_ACCESS_READ_WRITE | QAL_FILE_ACCESS_UNBUFFERED,
                        QAL_FILE_OPEN_ALWAYS);
        disk->bytesPerSector = bytesPerSector;
        return disk;
    }
};

TEST_F(QalRawDiskTest, ChsAndLbaConvertBothWays)
{
    QalDisk disk = {};
    disk.heads = 16;
    disk.sectorsPerTrack = 63;
    uint64_t lba = 0;
    // Head 3, cylinder 2, sector 1 gives (2 * 16 + 3) * 63 + 1 - 1 = 2205, since sectors count
    // from 1 and heads and cylinders from 0.
    ASSERT_EQ(QalDiskChsToLba(&disk, 1, 3, 2, 1, &lba), 0);
    EXPECT_EQ(lba, 2205u);
    uint32_t head = 0, sector = 0;
    uint64_t cylinder = 0;
    ASSERT_EQ(QalDiskLbaToChs(&disk, 1, 2205, &head, &cylinder, &sector), 0);
    EXPECT_EQ(cylinder, 2u);
    EXPECT_EQ(head, 3u);
    EXPECT_EQ(sector, 1u);
    // This is sector 3275: 3275 / 63 is 51 with 62 left over, which is sector 63, and 51 is
    // cylinder 3 with head 3. It covers the last sector of a track.
    ASSERT_EQ(QalDiskLbaToChs(&disk, 1, 2205 + 16 * 63 + 62, &head, &cylinder, &sector), 0);
    EXPECT_EQ(cylinder, 3u);
    EXPECT_EQ(head, 3u);
    EXPECT_EQ(sector, 63u);

    // The argument after the disk accepts 1 here; 2 and 0 are refused.
    EXPECT_EQ(QalDiskChsToLba(&disk, 2, 3, 2, 1, &lba), -1);
    EXPECT_EQ(QalDiskLbaToChs(&disk, 0, 1, &head, &cylinder, &sector), -1);
    EXPECT_EQ(QalDiskChsToLba(nullptr, 1, 3, 2, 1, &lba), -1);
    EXPECT_EQ(QalDiskLbaToChs(nullptr, 1, 1, &head, &cylinder, &sector), -1);
}

TEST_F(QalRawDiskTest, SectorsBeyond4GiBAreReached)
{
    QalDisk* disk = DiskOn(Path("disk"), 512);
    ASSERT_NE(disk->file, nullptr);
    // The byte offset is past 4,294,967,296, so a 32-bit offset would wrap and land near the start
    // of the file.
    uint64_t sector = 9000000; // 4,608,000,000 bytes
    EXPECT_EQ(QalDiskSeekSector(disk, sector, 0), static_cast<int64_t>(sector));
    char out[1024];
    memset(out, 'S', sizeof out);
    EXPECT_EQ(QalDiskWriteSectors(disk, out, 2), 2);
    EXPECT_EQ(QalFileSize(disk->file), (sector + 2) * 512);
    // From the end, a sector count wraps like a negative offset.
    EXPECT_EQ(QalDiskSeekSector(disk, UINT64_MAX, 2), static_cast<int64_t>(sector + 1));
    char in[1024] = {};
    EXPECT_EQ(QalDiskReadSectors(disk, in, 2), 1) << "only one whole sector is left";
    EXPECT_EQ(memcmp(in, out, 512), 0);
    EXPECT_EQ(QalDiskSeekSector(disk, 0, 3), -1);
    // Starting from 1 shows that the 0 below was written by the call.
    uint64_t total = 1;
    uint32_t bytes = 0;
    ASSERT_EQ(QalDiskGeometry(disk, &total, &bytes), 0);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(bytes, 512u);
    EXPECT_EQ(QalDiskClose(disk), 0);
}

TEST_F(QalRawDiskTest, HandlesWithoutAFileRefuseEverything)
{
    QalDisk disk = {};
    // The sector size is valid, so the refusals come from the missing file.
    disk.bytesPerSector = 512;
    char buf[512];
    EXPECT_EQ(QalDiskReadSectors(&disk, buf, 1), -1);
    EXPECT_EQ(QalDiskWriteSectors(&disk, buf, 1), -1);
    EXPECT_EQ(QalDiskSeekSector(&disk, 0, 0), -1);
    EXPECT_EQ(QalDiskSeekSector(nullptr, 0, 0), -1);
    EXPECT_EQ(QalDiskGeometry(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(QalDiskClose(nullptr), 0);
}

TEST_F(QalRawDiskTest, NoRawDiskOpensOnThisPlatform)
{
    // The contents are compared at the end to show that the refused opens did not change the file.
    Write(Path("dev"), std::string(1024, 0));
    EXPECT_EQ(QalDiskOpenKind5(Path("dev").c_str(), nullptr, 3), nullptr);
    EXPECT_EQ(QalDiskOpenKind6(Path("dev").c_str(), nullptr, 1), nullptr);
    EXPECT_EQ(QalDiskOpenKind5(nullptr, nullptr, 1), nullptr);
    EXPECT_EQ(Read(Path("dev")), std::string(1024, 0));
}

TEST_F(QalRawDiskTest, TheDiskWalkFindsNoDisks)
{
    QalDiskEnum* e = QalDiskEnumBegin();
    ASSERT_NE(e, nullptr);
    char name[256];
    EXPECT_EQ(QalDiskEnumNext(e, name, sizeof name), 1);
    EXPECT_EQ(QalDiskEnumNext(e, name, sizeof name), 1);

    // A pending name is handed out once, when it fits.
    strcpy(e->pending, "disk0");
    // \"disk0\" needs 6 bytes with its terminator. A buffer of 5 gives 2 and keeps the name
    // pending, so the caller can try again with more room.
    EXPECT_EQ(QalDiskEnumNext(e, name, 5), 2);
    EXPECT_EQ(QalDiskEnumNext(e, name, 6), 0);
    EXPECT_STREQ(name, "disk0");
    EXPECT_EQ(QalDiskEnumNext(e, name, sizeof name), 1);
    QalDiskEnumEnd(e);

    EXPECT_EQ(QalDiskEnumNext(nullptr, name, sizeof name), -1);
    // A zeroed walk that did not come from QalDiskEnumBegin is refused and not taken for one at
    // its end.
    QalDiskEnum empty = {};
    EXPECT_EQ(QalDiskEnumNext(&empty, name, sizeof name), -1);
    QalDiskEnumEnd(nullptr);
}

} // namespace
