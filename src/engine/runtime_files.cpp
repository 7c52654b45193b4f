/*
 * Puts file, temporary file and directory operations with UTF-16 paths on top of the QAL layer,
 * which takes paths in the locale's encoding. Each path goes through RuntimeLocalePath first, and
 * one that does not fit is refused through RuntimePathTooLong before QAL is called. Failures come
 * back as engine codes: some operations return a fixed code, others translate the current QAL
 * error through RuntimeMappedResult. Directory listings are heap objects that run from
 * RuntimeDirOpen through RuntimeDirNext to RuntimeDirClose.
 */
#include "engine/runtime_files.h"

#include "base/tu_charset.h"
#include "base/tu_string.h"
#include "engine/engine_abi.h"
#include "qal/qal_dir.h"
#include "qal/qal_error.h"
#include "qal/qal_file.h"
#include "qal/qal_fsops.h"
#include "qal/qal_tempfile.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Common body of read and write; the caller supplies the step and the code for its failure. A
// short transfer counts as success: if 40 of 100 bytes are moved, the result is ENGINE_OK with
// *count 40, so callers must compare the count. On failure *count is not touched.
uint32_t Transfer(QalFile* file, uint64_t offset, uint32_t* count, uint32_t failure,
                  int64_t (*step)(QalFile*, void*, uint32_t), void* buffer, uint32_t length)
{
    if (offset != kRuntimeOffsetNone && QalFileSeek(file, static_cast<int64_t>(offset), 0) == -1)
        return ENGINE_SEEK_ERROR;
    int64_t done = step(file, buffer, length);
    if (done == -1)
        return failure;
    if (count != nullptr)
        *count = static_cast<uint32_t>(done);
    return ENGINE_OK;
}

int64_t ReadStep(QalFile* file, void* buffer, uint32_t length)
{
    return QalFileRead(file, buffer, length);
}

// Takes a non-const buffer only to share the step signature with ReadStep, which is why
// RuntimeFileWrite casts const away.
int64_t WriteStep(QalFile* file, void* buffer, uint32_t length)
{
    return QalFileWrite(file, buffer, length);
}

} // namespace

RuntimeLocalePath::RuntimeLocalePath(const uint16_t* text)
{
    // No locale spends more than four bytes on a UTF-16 unit.
    char whole[sizeof bytes * 4 + 1];
    // The unit count is checked before converting, so that the result fits in whole at four bytes
    // per unit. The byte count is checked afterwards, because a path with few units can still grow
    // too long. A path is thus refused, never shortened into the name of another file.
    fits = text == nullptr || TuU16Length(text) < sizeof bytes;
    if (fits) {
        TuU16ToLocale(text, whole, sizeof whole);
        fits = strlen(whole) < sizeof bytes;
    }
    if (fits)
        memcpy(bytes, whole, strlen(whole) + 1);
    else
        bytes[0] = 0;
}

// Reads the current QAL error code, so it must run directly after the failing call, before another
// QAL call can replace that code.
uint32_t RuntimeMappedResult()
{
    return QalErrorToModuleResult(QalGetErrorCode());
}

// Sets the QAL error first, so the code a caller reads from QAL agrees with the result returned
// here.
uint32_t RuntimePathTooLong()
{
    QalSetErrorCode(QAL_ERR_INSUFFICIENT_BUFFER);
    return RuntimeMappedResult();
}

uint32_t RuntimeFileOpen(const uint16_t* path, const _qal_filename_attrs_t_* attrs, uint32_t access,
                         uint32_t disposition, uint32_t lockTimeoutMs, QalFile** out)
{
    if (out == nullptr)
        return ENGINE_BAD_ARGUMENT;
    RuntimeLocalePath local(path);
    if (!local.fits) {
        *out = nullptr;
        return RuntimePathTooLong();
    }
    *out = QalFileOpenEx(local.bytes, attrs, access, disposition, static_cast<int32_t>(lockTimeoutMs));
    return *out != nullptr ? ENGINE_OK : RuntimeMappedResult();
}

uint32_t RuntimeFileRead(QalFile* file, void* buffer, uint32_t length, uint64_t offset, uint32_t* count)
{
    return Transfer(file, offset, count, ENGINE_READ_ERROR, ReadStep, buffer, length);
}

uint32_t RuntimeFileWrite(QalFile* file, const void* buffer, uint32_t length, uint64_t offset, uint32_t* count)
{
    return Transfer(file, offset, count, ENGINE_WRITE_ERROR, WriteStep, const_cast<void*>(buffer), length);
}

uint32_t RuntimeFileSeek(QalFile* file, int64_t offset, uint32_t whence, uint64_t* position)
{
    int64_t at = QalFileSeek(file, offset, whence);
    if (at == -1)
        return ENGINE_SEEK_ERROR;
    if (position != nullptr)
        *position = static_cast<uint64_t>(at);
    return ENGINE_OK;
}

// Every close failure becomes the same ENGINE_FAILURE; the cause is not mapped.
uint32_t RuntimeFileClose(QalFile* file)
{
    return QalFileClose(file) == 0 ? ENGINE_OK : ENGINE_FAILURE;
}

uint32_t RuntimeFileSize(QalFile* file, uint64_t* size)
{
    // All bits set is the failure value, so it is filtered out and *size keeps its old content.
    uint64_t bytes = QalFileSize(file);
    if (bytes == ~uint64_t{0})
        return ENGINE_READ_ERROR;
    *size = bytes;
    return ENGINE_OK;
}

uint32_t RuntimeFileRemove(const uint16_t* path, const _qal_filename_attrs_t_* attrs)
{
    RuntimeLocalePath local(path);
    if (!local.fits)
        return RuntimePathTooLong();
    return QalFileRemove(local.bytes, attrs) == 0 ? ENGINE_OK : RuntimeMappedResult();
}

uint32_t RuntimeFileRename(const uint16_t* source, const _qal_filename_attrs_t_* sourceAttrs,
                           const uint16_t* destination, const _qal_filename_attrs_t_* destinationAttrs,
                           uint32_t flags)
{
    RuntimeLocalePath from(source);
    RuntimeLocalePath to(destination);
    if (!from.fits || !to.fits)
        return RuntimePathTooLong();
    return QalFileRename(from.bytes, sourceAttrs, to.bytes, destinationAttrs, flags) == 0 ? ENGINE_OK
                                                                                            : RuntimeMappedResult();
}

uint32_t RuntimeFileStat(QalFile* file, uint64_t* mtime, uint64_t* size, uint32_t* attributes)
{
    return QalFileStat(file, mtime, size, attributes) == 0 ? ENGINE_OK : RuntimeMappedResult();
}

uint32_t RuntimeFileFlush(QalFile* file)
{
    return QalFileFlush(file) == 0 ? ENGINE_OK : RuntimeMappedResult();
}

uint32_t RuntimeFileTruncate(QalFile* file, uint64_t size)
{
    return QalFileTruncate(file, size) == 0 ? ENGINE_OK : RuntimeMappedResult();
}

uint32_t RuntimeTempFileOpen(const uint16_t* prefix, uint16_t* pathOut, uint32_t size, const uint16_t* directory,
                             QalFile** out)
{
    RuntimeLocalePath localPrefix(prefix);
    RuntimeLocalePath localDirectory(directory);
    if (!localPrefix.fits || !localDirectory.fits) {
        *out = nullptr;
        return RuntimePathTooLong();
    }
    // At least one byte is requested, because calloc may return null for zero bytes and that would
    // look like a lack of memory. The smart pointer frees the buffer on every return.
    std::unique_ptr<char, decltype(&free)> narrow(static_cast<char*>(calloc(size == 0 ? 1 : size, 1)), free);
    if (!narrow) {
        *out = nullptr;
        return ENGINE_OUT_OF_MEMORY;
    }
    *out = QalTempFileOpen(localPrefix.bytes, narrow.get(), size, localDirectory.bytes);
    if (*out == nullptr)
        return RuntimeMappedResult();
    if (pathOut != nullptr)
        TuLocaleToU16(narrow.get(), pathOut, size);
    return ENGINE_OK;
}

// *out is written only on success; the caller then owns the listing and must pass it to
// RuntimeDirClose.
uint32_t RuntimeDirOpen(const uint16_t* pattern, uint32_t, RuntimeDirListing** out)
{
    if (pattern == nullptr || out == nullptr)
        return ENGINE_BAD_ARGUMENT;
    RuntimeLocalePath local(pattern);
    if (!local.fits)
        return RuntimePathTooLong();
    auto* listing = static_cast<RuntimeDirListing*>(calloc(1, sizeof(RuntimeDirListing)));
    if (listing == nullptr)
        return ENGINE_OUT_OF_MEMORY;
    listing->glob = QalGlobBegin(local.bytes);
    if (listing->glob == nullptr) {
        free(listing);
        return ENGINE_FAILURE;
    }
    *out = listing;
    return ENGINE_OK;
}

// The name belongs to the listing: it stays valid until the next call that asks for a name, or
// until RuntimeDirClose. Any non-zero result from QalGlobNext gives ENGINE_FAILURE.
uint32_t RuntimeDirNext(RuntimeDirListing* listing, const uint16_t** name, QalFileInfo* info)
{
    if (listing == nullptr)
        return ENGINE_BAD_ARGUMENT;
    const char* base = nullptr;
    if (QalGlobNext(listing->glob, &base, info) != 0)
        return ENGINE_FAILURE;
    if (name == nullptr)
        return ENGINE_OK;
    size_t units = strlen(base) + 1;
    free(listing->name);
    // If this fails, the null replaces the pointer just freed, so a later free of the name does no
    // harm.
    listing->name = static_cast<uint16_t*>(malloc(units * sizeof(uint16_t)));
    if (listing->name == nullptr)
        return ENGINE_OUT_OF_MEMORY;
    TuLocaleToU16(base, listing->name, units);
    *name = listing->name;
    return ENGINE_OK;
}

uint32_t RuntimeDirClose(RuntimeDirListing* listing)
{
    if (listing == nullptr)
        return ENGINE_BAD_ARGUMENT;
    // The glob and the name are reached through the listing, so the listing itself must be freed
    // last.
    QalGlobEnd(listing->glob);
    free(listing->name);
    free(listing);
    return ENGINE_OK;
}
