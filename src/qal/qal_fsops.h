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

// Results are 0, or -1 with the reason as the last error, unless said otherwise.
// Stat of path (a link is followed and also flagged), or of fd when path is
// NULL; 0 at once when out is NULL; on failure every byte of *out is 0xFF.
int QalStatInfo(const char* path, int fd, QalFileInfo* out);
int QalStatInfoAt(const char* dir, const char* name, QalFileInfo* out);
// With an attribute list naming an extended attribute, size is that attribute's.
int QalPathStat(const char* path, const _qal_filename_attrs_t_* attrs, uint64_t* mtime, uint64_t* size,
                uint32_t* attributes);
int QalPathGetMtime(const char* path, const _qal_filename_attrs_t_* attrs, uint64_t* mtime);
int QalPathGetAttributes(const char* path, const _qal_filename_attrs_t_* attrs, uint32_t* attributes);
// Attribute bits cannot be set here: always 0, changing nothing.
int QalPathSetAttributes(const char* path, const _qal_filename_attrs_t_* attrs, uint32_t attributes);
// All bits set on failure.
uint64_t QalPathFreeSpace(const char* path);
// The canonical path, cut to size; the attribute list is kept for callers and
// not used.
int QalRealPath(const char* path, const _qal_filename_attrs_t_* attrs, char* out, uint32_t size);

// Removes the entry as QalRemoveFileEntry does; a descriptor path is only
// emptied, a named extended attribute is removed instead of the file; an
// empty path fails with EPERM.
int QalFileRemove(const char* path, const _qal_filename_attrs_t_* attrs);
enum : uint32_t
{
    QAL_RENAME_REPLACE = 1,
};
// Without QAL_RENAME_REPLACE an existing destination fails (EEXIST);
// descriptor paths fail with EXDEV, an extended attribute with EPERM.
// dstAttrs is kept for callers and not used.
int QalFileRename(const char* src, const _qal_filename_attrs_t_* srcAttrs, const char* dst,
                  const _qal_filename_attrs_t_* dstAttrs, uint32_t flags);

enum : uint32_t
{
    QAL_COPY_REPLACE = 1,
    QAL_COPY_APPEND = 2,
};
// Copies the bytes (into a new file, over one with QAL_COPY_REPLACE, or at the
// end of an existing one with QAL_COPY_APPEND), then the source's raw
// attributes; QalFileCopy is the same call. Both attribute lists are kept
// for callers and not used.
int QalFileCopyEx(const char* src, const _qal_filename_attrs_t_* srcAttrs, const char* dst,
                  const _qal_filename_attrs_t_* dstAttrs, uint32_t flags);
int QalFileCopy(const char* src, const _qal_filename_attrs_t_* srcAttrs, const char* dst,
                const _qal_filename_attrs_t_* dstAttrs, uint32_t flags);
