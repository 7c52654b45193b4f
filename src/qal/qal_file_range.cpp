/*
 * Shifts the tail of an open file through a small stack buffer, so memory use does not grow with
 * the file. Insertion enlarges the file first and moves the tail starting from its end; removal
 * moves it starting from its front and truncates last. Both move the file position, and moves
 * already made are not undone when a later step fails.
 */
#include "qal/qal_file_range.h"

#include <algorithm>

#include "qal/qal_error.h"
#include "qal/qal_file.h"

namespace {

constexpr uint32_t kMoveChunk = 2048;

bool MoveChunk(QalFile* file, uint8_t* chunk, uint64_t from, uint64_t to, uint32_t count)
{
    return QalFileSeek(file, static_cast<int64_t>(from), 0) >= 0 &&
           QalFileRead(file, chunk, count) == count && QalFileSeek(file, static_cast<int64_t>(to), 0) >= 0 &&
           QalFileWrite(file, chunk, count) == count;
}

} // namespace

int64_t QalFileInsertRange(QalFile* file, uint64_t offset, const void* data, uint32_t count)
{
    if (count == 0)
        return 0;
    uint64_t size = QalFileSize(file);
    if (size == UINT64_MAX)
        return -1;
    // An offset equal to the size is accepted and appends.
    if (size < offset) {
        QalSetErrorCode(QAL_ERR_INVALID_ARGUMENT);
        return -1;
    }
    if (QalFileTruncate(file, size + count) != 0)
        return -1;
    uint8_t chunk[kMoveChunk];
    uint64_t end = size;
    // Going backwards keeps each write off bytes not yet read. With size 5000, offset 1000 and
    // count 10, the chunks start at 2952 and then 1000.
    while (end > offset) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kMoveChunk, end - offset));
        end -= n;
        if (!MoveChunk(file, chunk, end, end + count, n))
            return -1;
    }
    if (QalFileSeek(file, static_cast<int64_t>(offset), 0) < 0 || QalFileWrite(file, data, count) != count)
        return -1;
    return count;
}

int64_t QalFileRemoveRange(QalFile* file, uint64_t offset, uint32_t count)
{
    if (count == 0)
        return 0;
    uint64_t size = QalFileSize(file);
    if (size == UINT64_MAX)
        return -1;
    // Subtracting after the first test cannot wrap, while offset + count could.
    if (size < offset || size - offset < count) {
        QalSetErrorCode(QAL_ERR_INVALID_ARGUMENT);
        return -1;
    }
    uint8_t chunk[kMoveChunk];
    uint64_t remaining = size - offset - count;
    uint64_t writeAt = offset;
    while (remaining > 0) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kMoveChunk, remaining));
        // The file keeps its old length until the loop ends, so this distance from the end is the
        // next unread byte.
        if (QalFileSeek(file, -static_cast<int64_t>(remaining), 2) < 0 || QalFileRead(file, chunk, n) != n ||
            QalFileSeek(file, static_cast<int64_t>(writeAt), 0) < 0 || QalFileWrite(file, chunk, n) != n)
            return -1;
        writeAt += n;
        remaining -= n;
    }
    if (QalFileTruncate(file, size - count) != 0)
        return -1;
    return count;
}
