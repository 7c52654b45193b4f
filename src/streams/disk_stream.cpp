/*
 * Moves data between callers and a raw device through the OS layer's QalDisk calls, in whole
 * sectors. Create stores the name and attribute records and goes on to Open, which picks the
 * device kind from those records, opens it through the hook and keeps the sector size and length.
 * Transfers, seeks and address conversions refuse to work until that has succeeded. Byte offsets
 * and lengths become sector numbers on the way in and bytes again on the way out.
 */
#include "streams/disk_stream.h"

#include <cstdlib>

#include "qal/qal_file_attrs.h"
#include "qal/qal_rawdisk.h"

namespace {

QalDisk* OpenDevice(uint32_t kind, const char* device, const _qal_filename_attrs_t_* attrs, uint32_t access)
{
    return kind == QAL_ATTR_DISK5 ? QalDiskOpenKind5(device, attrs, access)
                                  : QalDiskOpenKind6(device, attrs, access);
}

} // namespace

// Open calls this pointer without a null test, so a replacement has to be a real function.
DiskStreamOpenHookFn DiskStreamOpenHook = OpenDevice;

CDiskStream::~CDiskStream()
{
    Close();
}

uint32_t CDiskStream::Create(const char* newName, const _qal_filename_attrs_t_* newAttrs, uint32_t mode,
                             const char*)
{
    if (newName == nullptr)
        return STREAM_BAD_ARGUMENT;
    // Both fields are freed and cleared on failure, so no half-set name and record pair stays
    // behind.
    if (!SetNameAndAttrs(newName, newAttrs)) {
        free(name);
        name = nullptr;
        free(attrs);
        attrs = nullptr;
        return STREAM_NO_MEMORY;
    }
    return Open(mode);
}

uint32_t CDiskStream::Open(uint32_t mode)
{
    if (disk_ != nullptr)
        return STREAM_ALREADY_OPEN;
    // Read alone gives 1, write alone 2, both together 3.
    uint32_t access = ((mode & STREAM_MODE_READ) != 0 ? 1 : 0) | ((mode & STREAM_MODE_WRITE) != 0 ? 2 : 0);
    if (access == 0)
        return STREAM_OK;
    uint32_t kind;
    // A kind-5 record wins when the attributes hold both kinds.
    if (QalAttrsHas(attrs, QAL_ATTR_DISK5))
        kind = QAL_ATTR_DISK5;
    else if (QalAttrsHas(attrs, QAL_ATTR_DISK6))
        kind = QAL_ATTR_DISK6;
    else
        return STREAM_NO_DEVICE;
    QalDisk* disk = DiskStreamOpenHook(kind, name, attrs, access);
    if (disk == nullptr)
        return StreamLastOsError();
    uint64_t sectors = 0;
    uint32_t sectorSize = 0;
    // A sector size of 0 is refused because Read, Write and LSeek divide by it. The error is
    // fetched before QalDiskClose, which might replace it.
    if (QalDiskGeometry(disk, &sectors, &sectorSize) != 0 || sectorSize == 0) {
        uint32_t rc = StreamLastOsError();
        QalDiskClose(disk);
        return rc;
    }
    // The members are set only once the geometry is known, so a failed Open leaves the stream
    // closed.
    disk_ = disk;
    sectorSize_ = sectorSize;
    length_ = sectors * sectorSize;
    return STREAM_OK;
}

uint32_t CDiskStream::Close()
{
    // Clearing the pointer keeps the destructor from closing a device again after an explicit
    // Close.
    QalDiskClose(disk_);
    disk_ = nullptr;
    return STREAM_OK;
}

uint32_t CDiskStream::Read(int64_t offset, void* buffer, uint32_t length)
{
    if (disk_ == nullptr || (offset != kStreamCurrent && LSeek(offset, 0) == kStreamNoPosition))
        return kStreamNoCount;
    // With 512-byte sectors a length of 1000 is refused, while 1024 becomes 2 sectors.
    if (length % sectorSize_ != 0)
        return kStreamNoCount;
    int64_t done = QalDiskReadSectors(disk_, buffer, length / sectorSize_);
    return done < 0 ? kStreamNoCount : static_cast<uint32_t>(done) * sectorSize_;
}

uint32_t CDiskStream::Write(int64_t offset, const void* buffer, uint32_t length)
{
    if (disk_ == nullptr || (offset != kStreamCurrent && LSeek(offset, 0) == kStreamNoPosition))
        return kStreamNoCount;
    if (length % sectorSize_ != 0)
        return kStreamNoCount;
    int64_t done = QalDiskWriteSectors(disk_, buffer, length / sectorSize_);
    return done < 0 ? kStreamNoCount : static_cast<uint32_t>(done) * sectorSize_;
}

uint64_t CDiskStream::LSeek(int64_t offset, uint32_t whence)
{
    if (disk_ == nullptr || offset % static_cast<int64_t>(sectorSize_) != 0)
        return kStreamNoPosition;
    // With 512-byte sectors, offset 4096 asks for sector 8, and the sector reached is scaled back
    // to bytes for the caller.
    int64_t sector =
        QalDiskSeekSector(disk_, static_cast<uint64_t>(offset / static_cast<int64_t>(sectorSize_)), whence);
    return sector < 0 ? kStreamNoPosition : static_cast<uint64_t>(sector) * sectorSize_;
}

uint64_t CDiskStream::GetLength()
{
    return disk_ != nullptr ? length_ : kStreamNoPosition;
}

uint32_t CDiskStream::GetInfo(SORINTH_RAW_ATTRIBUTE* buffer, uint32_t* size)
{
    RawAttrList list;
    // The size is 0 until an Open has succeeded; Close does not reset it.
    list.AddU32(RAW_ATTR_SECTOR_SIZE, sectorSize_);
    return list.HandOut(buffer, size);
}

uint32_t CDiskStream::ChsToLba(uint32_t mode, uint32_t head, uint64_t cylinder, uint32_t sector,
                               uint64_t* block)
{
    if (disk_ == nullptr)
        return STREAM_NOT_OPEN;
    return QalDiskChsToLba(disk_, mode, head, cylinder, sector, block) == 0 ? STREAM_OK : STREAM_FAILURE;
}

uint32_t CDiskStream::LbaToChs(uint32_t mode, uint64_t block, uint32_t* head, uint64_t* cylinder,
                               uint32_t* sector)
{
    if (disk_ == nullptr)
        return STREAM_NOT_OPEN;
    return QalDiskLbaToChs(disk_, mode, block, head, cylinder, sector) == 0 ? STREAM_OK : STREAM_FAILURE;
}
