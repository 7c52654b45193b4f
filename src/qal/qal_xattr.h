// Extended attributes by descriptor and by path, and the walk over the
// attribute names of a path. A name without a namespace ("name") is the
// user attribute "user.name"; lists hand out user attributes without the
// prefix. Linux has no position argument: a non-zero position reads or
// rewrites the whole value around that offset.
#pragma once

#include <cstdint>
#include <sys/types.h>

struct QalFile;
struct _qal_filename_attrs_t_;

// Bytes read, or the attribute's length for a NULL buffer and size 0; -1.
ssize_t QalFdGetXattr(int fd, const char* name, void* buffer, uint32_t size, uint32_t position);
ssize_t QalPathGetXattr(const char* path, const char* name, void* buffer, uint32_t size, uint32_t position);
int QalFdSetXattr(int fd, const char* name, const void* data, uint32_t size, uint32_t position);
int QalPathSetXattr(const char* path, const char* name, const void* data, uint32_t size, uint32_t position);
int QalFdRemoveXattr(int fd, const char* name);
int QalPathRemoveXattr(const char* path, const char* name);
int QalFileHasXattrs(QalFile* file);

// Attribute streams: read or rewrite the whole value around `position`.
// Bytes read (0 at or beyond the end), or -1.
ssize_t QalXattrStreamRead(int fd, const char* name, uint64_t position, void* buffer, uint32_t n);
int QalXattrStreamWrite(int fd, const char* name, uint64_t position, const void* data, uint32_t n);

struct QalXattrList
{
    char* names; // NUL-terminated names one after another; NULL when empty
    char* cursor;
    uint32_t namesLength;
    char* path;
    uint32_t pathLength;
    uint32_t spare;
};

QalXattrList* QalXattrListOpen(const char* path, const _qal_filename_attrs_t_* attrs);
int QalXattrListNext(QalXattrList* list, const char** path, const char** name);
int QalXattrListClose(QalXattrList* list);
