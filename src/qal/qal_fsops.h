// Operations on files named by path: stat and attribute queries, free space,
// canonical paths, removal, renaming and copying. Every path may be a
// descriptor path "/dev/fd/N" or a long path (1025 characters or more).
#pragma once

#include <cstdint>
#include <cstring>

struct QalFileInfo;
struct _qal_filename_attrs_t_;

// Paths of this many characters or more go through the long-path child.
constexpr uint32_t kQalLongPathMin = 1025;

inline bool QalIsLongPath(const char* path)
{
    return strlen(path) >= kQalLongPathMin;
}

int QalStatInfo(const char* path, int fd, QalFileInfo* out);
int QalStatInfoAt(const char* dir, const char* name, QalFileInfo* out);
int QalPathStat(const char* path, const _qal_filename_attrs_t_* attrs, uint64_t* mtime, uint64_t* size,
                uint32_t* attributes);
int QalPathGetMtime(const char* path, const _qal_filename_attrs_t_* attrs, uint64_t* mtime);
int QalPathGetAttributes(const char* path, const _qal_filename_attrs_t_* attrs, uint32_t* attributes);
int QalPathSetAttributes(const char* path, const _qal_filename_attrs_t_* attrs, uint32_t attributes);
// All bits set on failure.
uint64_t QalPathFreeSpace(const char* path);
int QalRealPath(const char* path, const _qal_filename_attrs_t_* attrs, char* out, uint32_t size);

int QalFileRemove(const char* path, const _qal_filename_attrs_t_* attrs);
enum : uint32_t
{
    QAL_RENAME_REPLACE = 1,
};
int QalFileRename(const char* src, const _qal_filename_attrs_t_* srcAttrs, const char* dst,
                  const _qal_filename_attrs_t_* dstAttrs, uint32_t flags);

enum : uint32_t
{
    QAL_COPY_REPLACE = 1,
    QAL_COPY_APPEND = 2,
};
int QalFileCopyEx(const char* src, const _qal_filename_attrs_t_* srcAttrs, const char* dst,
                  const _qal_filename_attrs_t_* dstAttrs, uint32_t flags);
int QalFileCopy(const char* src, const _qal_filename_attrs_t_* srcAttrs, const char* dst,
                const _qal_filename_attrs_t_* dstAttrs, uint32_t flags);

// Removal of a short path or of a name relative to the working directory:
// links and multiply-linked files are only unlinked, a single-link regular
// file is emptied first (clearing its immutable flag when that is what
// refuses it). 0, or -1 with errno set.
int QalRemoveFileEntry(const char* path);

// rename between two directory descriptors; with noReplace an existing
// destination fails with EEXIST and is never overwritten (checked first
// where the file system has no atomic form). 0, or -1 with errno set.
int QalRenameEntry(int srcDir, const char* src, int dstDir, const char* dst, bool noReplace);
