// File times and the raw attribute record (mode, owner, times) that the
// scanner engine stores and restores.
#pragma once

#include <cstdint>

struct QalFile;
struct _qal_filename_attrs_t_;

#pragma pack(push, 1)
struct QalFileTimes
{
    int64_t accessSec;
    int32_t accessNsec;
    int64_t modifySec;
    int32_t modifyNsec;
};
static_assert(sizeof(QalFileTimes) == 24);

struct QalRawFileInfo
{
    uint32_t magic; // kQalRawInfoMagic
    uint32_t mode;
    uint32_t uid;
    uint32_t gid;
    QalFileTimes times;
};
static_assert(sizeof(QalRawFileInfo) == 40);
#pragma pack(pop)

constexpr uint32_t kQalRawInfoMagic = 0x58494E55; // "UNIX"

// 0 success, 1 failure (errno), -1 when a long-path call failed.
int QalSetFileTimes(int fd, const char* path, const QalFileTimes* times);
int QalGetFileTimes(int fd, QalFileTimes* out);

int QalPathGetRawInfo(const char* path, const _qal_filename_attrs_t_* attrs, void* out, uint32_t* size);
int QalFileGetRawInfo(QalFile* file, void* out, uint32_t* size);
int QalPathSetRawInfo(const char* path, const _qal_filename_attrs_t_* attrs, const void* info, uint32_t size);
int QalFileApplyRawInfo(QalFile* file, const void* info, uint32_t size);

// The record of a short path or of a name relative to the working directory
// (stat, links followed); 0 or -1 with errno set.
int QalRawInfoRead(const char* path, QalRawFileInfo* out);
// chmod, times, chown (whose result is ignored); -1 for a wrong magic or
// when chmod or the times failed.
int QalRawInfoApply(const char* path, const QalRawFileInfo* info);
