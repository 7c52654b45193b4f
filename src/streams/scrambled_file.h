// Files whose contents may be kept scrambled: a thin wrapper over the OS
// layer's files that scrambles on write and descrambles on read when the
// handle was opened with a scrambled-contents record (kind 2) in its
// attribute list. Access, dispositions and failures are those of
// QalFileOpen; results are -1 (all ones of their width) or NULL on failure,
// with the OS layer's last error as it was left. Nothing is logged.
#pragma once

#include <cstdint>

struct QalFile;
struct _qal_filename_attrs_t_;

struct ScrambledFile
{
    QalFile* file;
    uint32_t scrambled; // 1 when the contents are scrambled
};

ScrambledFile* ScrambledFileOpen(const char* path, const _qal_filename_attrs_t_* attrs, uint32_t access,
                                 uint32_t disposition);
// Also stores the scrambled flag in *scrambledOut (may be NULL), before the
// open, so it is set even when the open fails.
ScrambledFile* ScrambledFileOpenEx(const char* path, const _qal_filename_attrs_t_* attrs, uint32_t access,
                                   uint32_t disposition, uint8_t* scrambledOut);

// Bytes read, 0 at the end, or -1.
int64_t ScrambledFileRead(ScrambledFile* file, void* buffer, uint32_t length);
// Scrambles the caller's buffer in place for the write and restores it
// afterwards (also after a failure) unless leaveScrambled is set.
int64_t ScrambledFileWrite(ScrambledFile* file, void* buffer, uint32_t length, bool leaveScrambled);
// Writes a scrambled copy; the caller's memory is never touched. Length 0
// writes nothing and gives 0.
int64_t ScrambledFileWriteCopy(ScrambledFile* file, const void* buffer, uint32_t length);
// Text longer than 2047 bytes is cut; no terminating NUL is written.
int64_t ScrambledFilePrintf(ScrambledFile* file, const char* format, ...) __attribute__((format(printf, 2, 3)));

// whence 0 start, 1 current, 2 end.
uint64_t ScrambledFileSeek(ScrambledFile* file, int64_t offset, uint32_t whence);
uint64_t ScrambledFileSize(ScrambledFile* file);
int ScrambledFileTruncate(ScrambledFile* file, uint64_t size);
int ScrambledFileFlush(ScrambledFile* file);
int ScrambledFileClose(ScrambledFile* file);
int ScrambledFileDelete(const char* path);

// Each side's scrambled flag comes from its own list, so a copy between a
// scrambled and a plain side converts the contents.
int ScrambledFileCopy(const char* srcPath, const _qal_filename_attrs_t_* srcAttrs, const char* dstPath,
                      const _qal_filename_attrs_t_* dstAttrs);
// Copies the source's whole size from its current position: succeeds only
// from position 0.
int ScrambledFileCopyHandles(ScrambledFile* src, ScrambledFile* dst);

// Rewrite the whole file in place in the other form and restore the
// position. A failure leaves the file partly rewritten, the position moved
// and, for MakeScrambled, the flag set. A file already scrambled is left as
// it is by MakeScrambled (0); a plain one is rewritten unchanged by MakePlain.
int ScrambledFileMakePlain(ScrambledFile* file);
int ScrambledFileMakeScrambled(ScrambledFile* file);

// Removes the first count bytes: 0, 1 when count is 0 (nothing done), -1 on
// failure or when count is not below the size (file untouched).
int ScrambledFileCutHead(ScrambledFile* file, uint32_t count);
