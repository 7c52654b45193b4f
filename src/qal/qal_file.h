// Open-file handles: buffered stdio streams on descriptors, with open
// dispositions, sharing locks, descriptor paths ("/dev/fd/N"), long paths and
// extended attributes opened as streams.
#pragma once

#include <cstdint>
#include <cstdio>

struct _qal_filename_attrs_t_;

// Stat record of a path or descriptor.
#pragma pack(push, 4)
struct QalFileInfo
{
    uint64_t mtime; // FILETIME of the whole seconds
    uint64_t size;
    uint32_t attributes;
};
#pragma pack(pop)
static_assert(sizeof(QalFileInfo) == 20);

// Hands out the fields of a stat record; each output may be NULL.
void QalFileInfoHandOut(const QalFileInfo& info, uint64_t* mtime, uint64_t* size, uint32_t* attributes);

enum : uint32_t
{
    QAL_FILE_ATTR_DIRECTORY = 8,
    QAL_FILE_ATTR_SYMLINK = 16,
    QAL_FILE_ATTR_REGULAR = 64,
};

// Access word of QalFileOpenEx.
enum : uint32_t
{
    QAL_FILE_ACCESS_READ = 1,
    QAL_FILE_ACCESS_WRITE = 2,
    QAL_FILE_ACCESS_READ_WRITE = 3,
    QAL_FILE_ACCESS_LOCK = 0x100,
    QAL_FILE_ACCESS_UNBUFFERED = 0x1000000,
};

enum QalFileDisposition : uint32_t
{
    QAL_FILE_CREATE_NEW = 1,
    QAL_FILE_CREATE_ALWAYS = 2,
    QAL_FILE_OPEN_EXISTING = 3,
    QAL_FILE_OPEN_ALWAYS = 4,
    QAL_FILE_TRUNCATE_EXISTING = 5,
};

enum : uint32_t
{
    QAL_FILE_OP_NONE = 0,
    QAL_FILE_OP_READ = 1,
    QAL_FILE_OP_WRITE = 2,
};

// Byte 3 of QalFile::flags.
constexpr uint8_t kQalFileFlagUnbuffered = 0x01;

struct QalFile
{
    FILE* stream;
    int32_t substituteFd; // -1 none
    uint8_t flags[4];
    uint32_t lastOp;
    char* attrName; // NULL for a plain file
    uint64_t attrPos;
};

// N of a path "/dev/fd/N" (a digit after the prefix), else -1.
int QalFdPathNumber(const char* path);

// Copies the path of the last open that obtained a descriptor (empty before
// the first one).
void QalLastOpenedPathCopy(char* out, uint32_t size);

// How QalFileOpenEx waits between tries of a sharing lock; QalSleepMs unless
// a test counts the waits.
using QalFileLockSleepHookFn = void (*)(int32_t ms);
extern QalFileLockSleepHookFn QalFileLockSleepHook;

// A new handle, or NULL with the reason as the last error. Created files get
// mode 0600 before the umask; descriptors are close-on-exec. With
// QAL_FILE_ACCESS_LOCK a sharing lock (exclusive for writing) is taken,
// retried until lockTimeoutMs has passed. An access or disposition outside
// the enums aborts.
QalFile* QalFileOpenEx(const char* path, const _qal_filename_attrs_t_* attrs, uint32_t access,
                       uint32_t disposition, int32_t lockTimeoutMs);
QalFile* QalFileOpen(const char* path, const _qal_filename_attrs_t_* attrs, uint32_t access,
                     uint32_t disposition);
// Adopts fd (made close-on-exec); on failure the descriptor is closed, except
// one that was not open.
QalFile* QalFileFromFd(int fd, const char* mode);
// Closes and frees; 0 for NULL, -1 when the close reported an error.
int QalFileClose(QalFile* file);

// Bytes read (0 at end of file), or -1.
int64_t QalFileRead(QalFile* file, void* buffer, uint32_t n);
// n, or -1 when not every byte was written.
int64_t QalFileWrite(QalFile* file, const void* buffer, uint32_t n);
int QalFileFlush(QalFile* file);
// whence 0 start, 1 current, 2 end (others abort): the new position, or -1.
int64_t QalFileSeek(QalFile* file, int64_t offset, uint32_t whence);
// 0 or -1; leaves the position at the new end.
int QalFileTruncate(QalFile* file, uint64_t size);
// (uint64_t)-1 on error.
uint64_t QalFileSize(QalFile* file);
int QalFileStat(QalFile* file, uint64_t* mtime, uint64_t* size, uint32_t* attributes);
int QalFileGetMtime(QalFile* file, uint64_t* out);
// Reads up to and including the delimiter into a growing malloc'd buffer:
// the bytes read (0 at end of file), or -1.
int64_t QalFileGetDelim(QalFile* file, char** buffer, uint32_t* size, int delimiter);

// Flushes, then the substitute descriptor if one is set, else the stream's; -1.
int QalFileDescriptor(QalFile* file);
// Once per handle; the handle closes it. A second one, or a negative one, aborts.
void QalFileSubstituteFd(QalFile* file, int fd);
// Kept for callers; does nothing here.
void QalFileDescriptorHook(int fd);

enum : uint32_t
{
    QAL_LOCK_SHARED_TRY = 1,
    QAL_LOCK_SHARED_WAIT = 2,
    QAL_LOCK_EXCLUSIVE_TRY = 3,
    QAL_LOCK_EXCLUSIVE_WAIT = 4,
    QAL_LOCK_TEST_SHARED = 5,
    QAL_LOCK_TEST_EXCLUSIVE = 6,
};

// Record locks, on unbuffered handles only (else -1 with ENOTSUP): 0, or -1;
// the test modes give -1 with EAGAIN when another process holds a lock.
int QalFileLockRange(QalFile* file, uint32_t mode, uint64_t offset, uint64_t length);
int QalFileUnlockRange(QalFile* file, uint64_t offset, uint64_t length);
