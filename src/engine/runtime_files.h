// Runtime default handlers for files, directory listings and temporary
// files: what modules reach through the host callback, and what the host's
// own module-file reader uses. Results are engine result codes; outputs are
// written only on success unless a handler says otherwise. Paths are
// UTF-16LE and reach the OS layer in the locale's character set; one
// longer than 1023 bytes there is refused (7009).
#pragma once

#include <cstdint>

struct QalFile;
struct QalFileInfo;
struct QalGlob;
struct _qal_filename_attrs_t_;

// Offset of a read or write at the current position.
constexpr uint64_t kRuntimeOffsetNone = ~uint64_t{0};

// A module path in the locale's character set, within the OS layer's
// 1024-byte buffers. A longer one does not fit (bytes empty): cut, it would
// name another file.
struct RuntimeLocalePath
{
    explicit RuntimeLocalePath(const uint16_t* text);
    char bytes[1024];
    bool fits;
};

// The result for the calling thread's OS-layer error code.
uint32_t RuntimeMappedResult();
// The mapped result for a path that does not fit (7009).
uint32_t RuntimePathTooLong();

// out NULL: 7010. No file: NULL is stored and the result is mapped.
uint32_t RuntimeFileOpen(const uint16_t* path, const _qal_filename_attrs_t_* attrs, uint32_t access,
                         uint32_t disposition, uint32_t lockTimeoutMs, QalFile** out);
// count is optional; 0 bytes at end of file is success.
uint32_t RuntimeFileRead(QalFile* file, void* buffer, uint32_t length, uint64_t offset, uint32_t* count);
uint32_t RuntimeFileWrite(QalFile* file, const void* buffer, uint32_t length, uint64_t offset, uint32_t* count);
// whence 0 start, 1 current, 2 end; position is optional.
uint32_t RuntimeFileSeek(QalFile* file, int64_t offset, uint32_t whence, uint64_t* position);
uint32_t RuntimeFileClose(QalFile* file);
uint32_t RuntimeFileSize(QalFile* file, uint64_t* size);
uint32_t RuntimeFileRemove(const uint16_t* path, const _qal_filename_attrs_t_* attrs);
// flags bit 0 replaces an existing destination.
uint32_t RuntimeFileRename(const uint16_t* source, const _qal_filename_attrs_t_* sourceAttrs,
                           const uint16_t* destination, const _qal_filename_attrs_t_* destinationAttrs,
                           uint32_t flags);
uint32_t RuntimeFileStat(QalFile* file, uint64_t* mtime, uint64_t* size, uint32_t* attributes);
uint32_t RuntimeFileFlush(QalFile* file);
uint32_t RuntimeFileTruncate(QalFile* file, uint64_t size);
// Creates "<directory>/<prefix>.XXXXXX" (mode 0600, kept on disk) and hands
// its path back in pathOut (size units); no file: NULL in out, result mapped.
uint32_t RuntimeTempFileOpen(const uint16_t* prefix, uint16_t* pathOut, uint32_t size, const uint16_t* directory,
                             QalFile** out);

// A listing: the pattern's matches and the current entry's UTF-16 name.
struct RuntimeDirListing
{
    QalGlob* glob;
    uint16_t* name;
};

// 5000 when nothing matches. The second word is not used.
uint32_t RuntimeDirOpen(const uint16_t* pattern, uint32_t unused, RuntimeDirListing** out);
// *name points into the listing until the next call on it; 5000 after the
// last match (the previous name stays).
uint32_t RuntimeDirNext(RuntimeDirListing* listing, const uint16_t** name, QalFileInfo* info);
uint32_t RuntimeDirClose(RuntimeDirListing* listing);
