// CDiskStream, the stream over a raw disk or volume in whole sectors. The OS
// layer of this platform opens no raw device, so here every open through the
// default hook fails; tests put a regular file behind DiskStreamOpenHook.
#pragma once

#include <cstdint>

#include "streams/stream.h"

struct QalDisk;

// Opens the device named by a kind-5 or kind-6 record (kind is 5 or 6) with
// access bits 1 read, 2 write: the OS layer's QalDiskOpenKind5/6 by default.
using DiskStreamOpenHookFn = QalDisk* (*)(uint32_t kind, const char* device, const _qal_filename_attrs_t_* attrs,
                                          uint32_t access);
extern DiskStreamOpenHookFn DiskStreamOpenHook;

class CDiskStream : public CStream
{
public:
    CDiskStream() = default;
    ~CDiskStream() override;

    using CStream::GetInfo;

    uint32_t Create(const char* name, const _qal_filename_attrs_t_* attrs, uint32_t mode, const char* unused) override;
    // 9000 without a kind-5 or kind-6 record; nothing is opened without access.
    uint32_t Open(uint32_t mode) override;
    uint32_t Close() override;
    // Whole sectors only; bytes done or all ones.
    uint32_t Read(int64_t offset, void* buffer, uint32_t length) override;
    uint32_t Write(int64_t offset, const void* buffer, uint32_t length) override;
    // Offsets of whole sectors only.
    uint64_t LSeek(int64_t offset, uint32_t whence) override;
    uint64_t GetLength() override;
    // The sector size record.
    uint32_t GetInfo(SORINTH_RAW_ATTRIBUTE* buffer, uint32_t* size) override;

    // 9007 without a device, 0 when the OS layer converted, else 5000. Only
    // mode 1 is accepted; sectors count from 1.
    uint32_t ChsToLba(uint32_t mode, uint32_t head, uint64_t cylinder, uint32_t sector, uint64_t* block);
    uint32_t LbaToChs(uint32_t mode, uint64_t block, uint32_t* head, uint64_t* cylinder, uint32_t* sector);

private:
    QalDisk* disk_ = nullptr;
    uint64_t length_ = 0;
    uint32_t sectorSize_ = 0;
};
