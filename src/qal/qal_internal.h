// What only the OS layer's own units call: last-error setters for system
// calls, descriptor flags, and the entry operations below the path calls.
// Other layers include the public headers only.
#pragma once

// Makes fd close-on-exec; a descriptor that is not open aborts.
void QalSetCloseOnExec(int fd);

// Sets errno's code as the last error (class 0).
void QalSetErrnoError(int err);
// QalSetErrnoError, and err left in errno for callers that go on to test it.
void QalSetErrno(int err);
// QalSetErrno(errno), then -1: the usual failure return of a system call's wrapper.
int QalFailErrno(void);

// Removal of a short path or of a name relative to the working directory:
// links and multiply-linked files are only unlinked, a single-link regular
// file is emptied first (clearing its immutable flag when that is what
// refuses it). 0, or -1 with errno set.
int QalRemoveFileEntry(const char* path);

// rename between two directory descriptors; with noReplace an existing
// destination fails with EEXIST and is never overwritten (checked first
// where the file system has no atomic form). 0, or -1 with errno set.
int QalRenameEntry(int srcDir, const char* src, int dstDir, const char* dst, bool noReplace);
