// Raw-disk handles, geometry conversions and the walk over the system's
// disks. No raw disk is opened on this platform and the walk finds none.
#pragma once

#include <cstdint>

struct QalFile;
struct QalDir;
struct _qal_filename_attrs_t_;

struct QalDisk
{
    QalFile* file; // NULL when closed
    uint32_t heads;
    uint32_t geometry1;
    uint32_t geometry2;
    uint32_t sectorsPerTrack;
    uint32_t bytesPerSector;
    uint64_t totalSize;
};

struct QalDiskEnum
{
    QalDir* dir;
    char pending[256];
};

// Mode bit 0 read, bit 1 write.
QalDisk* QalDiskOpenKind5(const char* device, const _qal_filename_attrs_t_* attrs, uint32_t mode);
QalDisk* QalDiskOpenKind6(const char* device, const _qal_filename_attrs_t_* attrs, uint32_t mode);
int QalDiskClose(QalDisk* disk);
int64_t QalDiskReadSectors(QalDisk* disk, void* buffer, uint32_t count);
int64_t QalDiskWriteSectors(QalDisk* disk, const void* buffer, uint32_t count);
int64_t QalDiskSeekSector(QalDisk* disk, uint64_t sector, uint32_t whence);
int QalDiskGeometry(QalDisk* disk, uint64_t* totalSize, uint32_t* bytesPerSector);
int QalDiskChsToLba(QalDisk* disk, uint32_t mode, uint32_t head, uint64_t cylinder, uint32_t sector,
                    uint64_t* lba);
int QalDiskLbaToChs(QalDisk* disk, uint32_t mode, uint64_t lba, uint32_t* head, uint64_t* cylinder,
                    uint32_t* sector);

QalDiskEnum* QalDiskEnumBegin(void);
// 0 a name copied out, 2 the name needs more room, 1 no more disks, -1.
int QalDiskEnumNext(QalDiskEnum* e, char* buffer, uint32_t size);
void QalDiskEnumEnd(QalDiskEnum* e);
