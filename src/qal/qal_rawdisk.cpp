/*
 * Implements the raw-disk interface on top of the layer's file calls. Both open functions end in
 * OpenDevice, which returns NULL, so callers here get no disk from them. The transfer and seek
 * functions convert between sectors and bytes with the handle's bytesPerSector, and the geometry
 * functions convert between linear and cylinder/head/sector addresses. The enumeration reads
 * through the device directory and reports its end without naming a disk.
 */
#include "qal/qal_rawdisk.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "base/tu_string.h"
#include "qal/qal_dir.h"
#include "qal/qal_file.h"

namespace {

constexpr const char* kDevDir = "/dev";

QalDisk* OpenDevice(const char* device, uint32_t mode)
{
    if (device == nullptr)
        return nullptr;
    // Both bits give read-write and bit 1 alone gives write; everything else, including 0, is
    // treated as read.
    uint32_t access = (mode & 3) == 3   ? QAL_FILE_ACCESS_READ_WRITE
                      : (mode & 2) != 0 ? QAL_FILE_ACCESS_WRITE
                                        : QAL_FILE_ACCESS_READ;
    QalFile* file = QalFileOpen(device, nullptr, access | QAL_FILE_ACCESS_UNBUFFERED, QAL_FILE_OPEN_EXISTING);
    QalFileClose(file);
    return nullptr;
}

} // namespace

// The attributes are ignored, and the two kinds behave alike.
QalDisk* QalDiskOpenKind5(const char* device, const _qal_filename_attrs_t_*, uint32_t mode)
{
    return OpenDevice(device, mode);
}

QalDisk* QalDiskOpenKind6(const char* device, const _qal_filename_attrs_t_*, uint32_t mode)
{
    return OpenDevice(device, mode);
}

// Closes the file and frees the handle, so the pointer is dead afterwards. Null counts as closed.
int QalDiskClose(QalDisk* disk)
{
    if (disk == nullptr)
        return 0;
    QalFileClose(disk->file);
    free(disk);
    return 0;
}

int64_t QalDiskReadSectors(QalDisk* disk, void* buffer, uint32_t count)
{
    if (disk == nullptr || disk->file == nullptr || disk->bytesPerSector == 0)
        return -1;
    // Multiplied in 64 bits and then checked, because QalFileRead takes a 32-bit size. With
    // 512-byte sectors 8388607 still pass, while 8388608 make exactly 4 GiB and are refused.
    uint64_t bytes = uint64_t{count} * disk->bytesPerSector;
    if (bytes > UINT32_MAX)
        return -1;
    int64_t got = QalFileRead(disk->file, buffer, static_cast<uint32_t>(bytes));
    // Only whole sectors count: 1300 bytes read at 512 per sector return 2, though the file
    // position has moved by all 1300.
    return got < 0 ? -1 : got / disk->bytesPerSector;
}

int64_t QalDiskWriteSectors(QalDisk* disk, const void* buffer, uint32_t count)
{
    if (disk == nullptr || disk->file == nullptr || disk->bytesPerSector == 0)
        return -1;
    uint64_t bytes = uint64_t{count} * disk->bytesPerSector;
    if (bytes > UINT32_MAX)
        return -1;
    int64_t put = QalFileWrite(disk->file, buffer, static_cast<uint32_t>(bytes));
    // As for reads, a partly written last sector is left out of the count.
    return put < 0 ? -1 : put / disk->bytesPerSector;
}

int64_t QalDiskSeekSector(QalDisk* disk, uint64_t sector, uint32_t whence)
{
    if (disk == nullptr || disk->file == nullptr || whence > 2 || disk->bytesPerSector == 0)
        return -1;
    // The product wraps modulo 2^64, so a backward step can be passed as a negative number cast to
    // unsigned: -1 at 512 bytes becomes an offset of -512.
    uint64_t offset = sector * disk->bytesPerSector;
    int64_t position = QalFileSeek(disk->file, static_cast<int64_t>(offset), whence);
    if (position < 0)
        return -1;
    // The new position is returned in sectors, rounded down.
    return position / disk->bytesPerSector;
}

int QalDiskGeometry(QalDisk* disk, uint64_t* totalSize, uint32_t* bytesPerSector)
{
    if (disk == nullptr)
        return -1;
    // Either output may be null when the caller wants only the other.
    if (totalSize != nullptr)
        *totalSize = disk->totalSize;
    if (bytesPerSector != nullptr)
        *bytesPerSector = disk->bytesPerSector;
    return 0;
}

int QalDiskChsToLba(QalDisk* disk, uint32_t mode, uint32_t head, uint64_t cylinder, uint32_t sector,
                    uint64_t* lba)
{
    // Sectors count from 1, heads and cylinders from 0. With 16 heads and 63 sectors per track,
    // cylinder 2, head 3, sector 4 gives (2 * 16 + 3) * 63 + 4 - 1 = 2208.
    if (disk == nullptr || mode != 1 || lba == nullptr)
        return -1;
    *lba = (cylinder * disk->heads + head) * disk->sectorsPerTrack + sector - 1;
    return 0;
}

int QalDiskLbaToChs(QalDisk* disk, uint32_t mode, uint64_t lba, uint32_t* head, uint64_t* cylinder,
                    uint32_t* sector)
{
    if (disk == nullptr || mode != 1 || head == nullptr || cylinder == nullptr || sector == nullptr)
        return -1;
    uint64_t perCylinder = uint64_t{disk->heads} * disk->sectorsPerTrack;
    // A zero in either factor ends here, which also protects the divisions by sectorsPerTrack
    // below.
    if (perCylinder == 0)
        return -1;
    *cylinder = lba / perCylinder;
    // Reverses the example above: 2208 / 1008 is cylinder 2 with 192 left, and 192 / 63 is head 3
    // with remainder 3, hence sector 4.
    uint64_t rest = lba % perCylinder;
    *head = static_cast<uint32_t>(rest / disk->sectorsPerTrack);
    *sector = static_cast<uint32_t>(rest % disk->sectorsPerTrack + 1);
    return 0;
}

QalDiskEnum* QalDiskEnumBegin(void)
{
    QalDir* dir = QalDirOpen(kDevDir);
    if (dir == nullptr)
        return nullptr;
    // Zeroed memory makes pending an empty string, meaning that no name is waiting.
    QalDiskEnum* e = static_cast<QalDiskEnum*>(calloc(1, sizeof(QalDiskEnum)));
    if (e == nullptr) {
        QalDirClose(dir);
        return nullptr;
    }
    e->dir = dir;
    return e;
}

int QalDiskEnumNext(QalDiskEnum* e, char* buffer, uint32_t size)
{
    if (e == nullptr || e->dir == nullptr)
        return -1;
    if (e->pending[0] != '\0') {
        // The name stays pending when the buffer is too small, so the caller can repeat the call
        // with more room. The size includes the terminator.
        if (strlen(e->pending) + 1 > size)
            return 2;
        TuStrCopy(buffer, size, e->pending);
        e->pending[0] = '\0';
        return 0;
    }
    // Block devices are only looked at: no raw disk is served here, so none
    // becomes pending.
    const char* name;
    while (QalDirRead(e->dir, &name, nullptr) == 0) {
        char path[256];
        TuStrPrintf(path, sizeof path, "%s/%s", kDevDir, name);
        struct stat st;
        if (stat(path, &st) == 0 && S_ISBLK(st.st_mode)) {
            // Nothing to report on this platform.
        }
    }
    return 1;
}

// Takes the directory and the walk's memory with it; null is accepted.
void QalDiskEnumEnd(QalDiskEnum* e)
{
    if (e == nullptr)
        return;
    QalDirClose(e->dir);
    free(e);
}
