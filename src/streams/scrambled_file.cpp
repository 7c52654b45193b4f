/*
 * Wraps OS-layer files so that callers see plain bytes while the file may hold scrambled ones. The
 * flag set at open decides whether reads and writes convert; seeks, sizes and truncation pass
 * straight through, since scrambling keeps every byte at its offset. Copying and cutting go
 * through the converting read and write, while the two form changes work on the raw file and then
 * agree with the flag. Chunked operations treat a short read or write as a failure.
 */
#include "streams/scrambled_file.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/tu_string.h"
#include "qal/qal_file.h"
#include "qal/qal_file_attrs.h"
#include "qal/qal_fsops.h"
#include "streams/scramble.h"

namespace {

constexpr uint32_t kCopyChunk = 32768;
constexpr uint32_t kCutChunk = 4096;
constexpr size_t kPrintfSize = 2048;
// All ones, the same value a -1 becomes in 64 unsigned bits; a size equal to it is treated as a
// failure.
constexpr uint64_t kNoPosition = ~uint64_t{0};

struct FreeDeleter
{
    void operator()(void* p) const { free(p); }
};
using HeapBytes = std::unique_ptr<uint8_t, FreeDeleter>;

HeapBytes AllocBytes(size_t size)
{
    return HeapBytes(static_cast<uint8_t*>(malloc(size)));
}

// Only the presence of the record counts; its contents are not looked at.
bool HasScrambledRecord(const _qal_filename_attrs_t_* attrs)
{
    return attrs != nullptr && QalAttrsHas(attrs, QAL_ATTR_SCRAMBLED);
}

// Reads exactly length bytes, descrambled when the handle is scrambled.
bool ReadFull(ScrambledFile* file, uint8_t* buffer, uint32_t length)
{
    return ScrambledFileRead(file, buffer, length) == static_cast<int64_t>(length);
}

// Passes false for leaveScrambled, so the buffer holds plain bytes again after the call.
bool WriteFull(ScrambledFile* file, uint8_t* buffer, uint32_t length)
{
    return ScrambledFileWrite(file, buffer, length, false) == static_cast<int64_t>(length);
}

// Success means landing exactly on the requested offset, so a failure result of -1 never matches.
bool SeekTo(QalFile* file, uint64_t offset)
{
    return QalFileSeek(file, static_cast<int64_t>(offset), 0) == static_cast<int64_t>(offset);
}

// Rewrites every chunk of the file in place through convert, which gets the
// raw bytes and returns them in the form to store.
template <typename Convert> int RewriteInPlace(ScrambledFile* file, Convert convert)
{
    HeapBytes buffer = AllocBytes(kCopyChunk);
    if (!buffer)
        return -1;
    QalFile* qf = file->file;
    // Position, flush and size are all obtained before the first write, so a failure in any of
    // them leaves the contents as they were.
    int64_t saved = QalFileSeek(qf, 0, 1);
    if (saved < 0 || QalFileFlush(qf) != 0)
        return -1;
    uint64_t size = QalFileSize(qf);
    if (size == kNoPosition)
        return -1;
    for (uint64_t offset = 0; offset < size; offset += kCopyChunk) {
        uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(size - offset, kCopyChunk));
        if (!SeekTo(qf, offset) || QalFileRead(qf, buffer.get(), chunk) != chunk)
            return -1;
        convert(buffer.get(), chunk);
        // The read moved the position past the chunk, so it has to be set back before the
        // converted bytes can replace the original ones.
        if (!SeekTo(qf, offset) || QalFileWrite(qf, buffer.get(), chunk) != chunk)
            return -1;
    }
    if (QalFileFlush(qf) != 0 || QalFileSeek(qf, saved, 0) != saved)
        return -1;
    return 0;
}

} // namespace

ScrambledFile* ScrambledFileOpenEx(const char* path, const _qal_filename_attrs_t_* attrs, uint32_t access,
                                   uint32_t disposition, uint8_t* scrambledOut)
{
    uint32_t scrambled = HasScrambledRecord(attrs) ? 1 : 0;
    if (scrambledOut != nullptr)
        *scrambledOut = static_cast<uint8_t>(scrambled);
    // The handle owns the opened file; ScrambledFileClose gives up both.
    auto* handle = static_cast<ScrambledFile*>(calloc(1, sizeof(ScrambledFile)));
    if (handle == nullptr)
        return nullptr;
    handle->file = QalFileOpen(path, attrs, access, disposition);
    if (handle->file == nullptr) {
        free(handle);
        return nullptr;
    }
    handle->scrambled = scrambled;
    return handle;
}

ScrambledFile* ScrambledFileOpen(const char* path, const _qal_filename_attrs_t_* attrs, uint32_t access,
                                 uint32_t disposition)
{
    return ScrambledFileOpenEx(path, attrs, access, disposition, nullptr);
}

int64_t ScrambledFileRead(ScrambledFile* file, void* buffer, uint32_t length)
{
    int64_t got = QalFileRead(file->file, buffer, length);
    // Only the bytes that came are converted; the rest of the buffer, and all of it at the end or
    // on failure, is left alone.
    if (got > 0 && file->scrambled)
        ScrambledFileDescramble(static_cast<uint8_t*>(buffer), static_cast<uint32_t>(got));
    return got;
}

int64_t ScrambledFileWrite(ScrambledFile* file, void* buffer, uint32_t length, bool leaveScrambled)
{
    if (!file->scrambled)
        return QalFileWrite(file->file, buffer, length);
    auto* bytes = static_cast<uint8_t*>(buffer);
    ScrambledFileScramble(bytes, length);
    int64_t written = QalFileWrite(file->file, bytes, length);
    // Restores the whole length, not just the written part, because the whole buffer was scrambled
    // before the write.
    if (!leaveScrambled)
        ScrambledFileDescramble(bytes, length);
    return written;
}

int64_t ScrambledFileWriteCopy(ScrambledFile* file, const void* buffer, uint32_t length)
{
    // Returns before allocating: malloc(0) may give NULL, which would be taken for a failure.
    if (length == 0)
        return 0;
    HeapBytes copy = AllocBytes(length);
    if (!copy)
        return -1;
    memcpy(copy.get(), buffer, length);
    // The copy is dropped on return, so the work of restoring it is saved.
    return ScrambledFileWrite(file, copy.get(), length, true);
}

int64_t ScrambledFilePrintf(ScrambledFile* file, const char* format, ...)
{
    char text[kPrintfSize];
    va_list args;
    va_start(args, format);
    TuStrVPrintf(text, sizeof text, format, args);
    va_end(args);
    // Measured before scrambling: a scrambled byte may be 0.
    return ScrambledFileWrite(file, text, static_cast<uint32_t>(strlen(text)), true);
}

uint64_t ScrambledFileSeek(ScrambledFile* file, int64_t offset, uint32_t whence)
{
    return static_cast<uint64_t>(QalFileSeek(file->file, offset, whence));
}

uint64_t ScrambledFileSize(ScrambledFile* file)
{
    return QalFileSize(file->file);
}

int ScrambledFileTruncate(ScrambledFile* file, uint64_t size)
{
    return QalFileTruncate(file->file, size);
}

int ScrambledFileFlush(ScrambledFile* file)
{
    if (file == nullptr)
        return -1;
    return QalFileFlush(file->file);
}

// The handle is freed even when closing the file fails, so it must not be used or closed again
// after a -1. NULL counts as already closed.
int ScrambledFileClose(ScrambledFile* file)
{
    if (file == nullptr)
        return 0;
    int rc = QalFileClose(file->file);
    free(file);
    return rc;
}

int ScrambledFileDelete(const char* path)
{
    return QalFileRemove(path, nullptr);
}

int ScrambledFileCopy(const char* srcPath, const _qal_filename_attrs_t_* srcAttrs, const char* dstPath,
                      const _qal_filename_attrs_t_* dstAttrs)
{
    // The source is opened first: if it cannot be had, the destination is neither created nor
    // emptied.
    ScrambledFile* src = ScrambledFileOpen(srcPath, srcAttrs, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING);
    if (src == nullptr)
        return -1;
    ScrambledFile* dst = ScrambledFileOpen(dstPath, dstAttrs, QAL_FILE_ACCESS_WRITE, QAL_FILE_CREATE_ALWAYS);
    if (dst == nullptr) {
        ScrambledFileClose(src);
        return -1;
    }
    int rc = ScrambledFileCopyHandles(src, dst);
    ScrambledFileClose(src);
    // A failed close of the destination fails the copy even when every chunk was written; the
    // source was only read, so its close result is ignored. A failed copy leaves the partial
    // destination in place.
    if (ScrambledFileClose(dst) != 0)
        rc = -1;
    return rc;
}

int ScrambledFileCopyHandles(ScrambledFile* src, ScrambledFile* dst)
{
    if (src == nullptr || dst == nullptr)
        return -1;
    HeapBytes buffer = AllocBytes(kCopyChunk);
    if (!buffer)
        return -1;
    uint64_t remaining = QalFileSize(src->file);
    if (remaining == kNoPosition)
        return -1;
    // A size of 70000 goes in chunks of 32768, 32768 and 4464. The bytes are plain between the two
    // calls, which is what converts between sides with different flags.
    while (remaining > 0) {
        uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(remaining, kCopyChunk));
        if (!ReadFull(src, buffer.get(), chunk) || !WriteFull(dst, buffer.get(), chunk))
            return -1;
        remaining -= chunk;
    }
    return 0;
}

int ScrambledFileMakePlain(ScrambledFile* file)
{
    bool scrambled = file->scrambled != 0;
    int rc = RewriteInPlace(file, [scrambled](uint8_t* bytes, uint32_t length) {
        if (scrambled)
            ScrambledFileDescramble(bytes, length);
    });
    // The flag changes only after the whole rewrite succeeded; until then reads through the handle
    // go on descrambling.
    if (rc == 0)
        file->scrambled = 0;
    return rc;
}

int ScrambledFileMakeScrambled(ScrambledFile* file)
{
    // Scrambling twice would leave a file no reader can restore.
    if (file->scrambled)
        return 0;
    file->scrambled = 1;
    return RewriteInPlace(file,
                          [](uint8_t* bytes, uint32_t length) { ScrambledFileScramble(bytes, length); });
}

int ScrambledFileCutHead(ScrambledFile* file, uint32_t count)
{
    if (file == nullptr)
        return -1;
    if (count == 0)
        return 1;
    QalFile* qf = file->file;
    int64_t saved = QalFileSeek(qf, 0, 1);
    if (saved < 0 || QalFileFlush(qf) != 0)
        return -1;
    uint64_t size = QalFileSize(qf);
    if (size == kNoPosition || size <= count)
        return -1;
    uint8_t buffer[kCutChunk];
    uint64_t newSize = size - count;
    // Moves the tail towards the start, lowest offsets first. A write may overlap its own source,
    // but that is already in the buffer, and the next source begins count bytes beyond the write.
    // With size 10000 and count 100 the chunks are 4096, 4096 and 1708.
    for (uint64_t to = 0; to < newSize;) {
        uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(newSize - to, kCutChunk));
        if (!SeekTo(qf, to + count) || !ReadFull(file, buffer, chunk) || !SeekTo(qf, to) ||
            !WriteFull(file, buffer, chunk))
            return -1;
        to += chunk;
    }
    // The file is shortened only after the last chunk has moved, since until then its end still
    // holds unread data. A failure before this leaves the old length with the front already
    // shifted.
    if (QalFileTruncate(qf, newSize) != 0 || QalFileFlush(qf) != 0)
        return -1;
    // The old offset is kept as a number, not shifted with its data, and is capped at the new end:
    // with a new size of 9900, 9950 becomes 9900 and 500 stays 500.
    uint64_t position = std::min(static_cast<uint64_t>(saved), newSize);
    return SeekTo(qf, position) ? 0 : -1;
}
