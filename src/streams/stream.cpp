/*
 * Supplies what concrete streams share: reading and building packed attribute lists, owning a
 * stream's name and attributes, copying between two streams in chunks, and mapping OS errors to
 * result codes. Most base operations simply decline, so a derived class overrides what it
 * supports. CopyTo works through the virtual Open, Read, Write and LSeek, so the two streams may
 * be of different classes. It relies on Open telling a fresh open from one already in place.
 */
#include "streams/stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "qal/qal_error.h"
#include "qal/qal_file_attrs.h"
#include "qal/qal_tempfile.h"

namespace {

constexpr uint32_t kCopyChunk = 4096;
constexpr uint32_t kTempNameSize = 1024;

struct FreeDeleter
{
    void operator()(void* p) const { free(p); }
};

} // namespace

// Hands out pointers into the caller's list, which must outlive their use. With 20 bytes left and
// a length of 4, body is 12; the reader advances 12 bytes and keeps 8, enough for one more header
// with an empty value.
bool RawAttrReader::Next(uint32_t* id, const uint8_t** data, uint32_t* length)
{
    if (left_ < sizeof(SORINTH_RAW_ATTRIBUTE))
        return false;
    SORINTH_RAW_ATTRIBUTE head;
    memcpy(&head, p_, sizeof head);
    uint32_t body = left_ - sizeof head;
    // Comparing with the bytes after the header avoids a sum that could wrap; zeroing left_ makes
    // later calls stop too.
    if (head.length > body) {
        left_ = 0;
        return false;
    }
    *id = head.id;
    *data = p_ + sizeof head;
    *length = head.length;
    p_ += sizeof head + head.length;
    left_ = body - head.length;
    return true;
}

bool RawAttrU32(const uint8_t* data, uint32_t length, uint32_t* out)
{
    if (length < sizeof *out)
        return false;
    memcpy(out, data, sizeof *out);
    return true;
}

bool RawAttrU64(const uint8_t* data, uint32_t length, uint64_t* out)
{
    if (length < sizeof *out)
        return false;
    memcpy(out, data, sizeof *out);
    return true;
}

void RawAttrList::Add(uint32_t id, const void* data, uint32_t length)
{
    SORINTH_RAW_ATTRIBUTE head{id, length};
    const auto* h = reinterpret_cast<const uint8_t*>(&head);
    bytes_.insert(bytes_.end(), h, h + sizeof head);
    const auto* d = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), d, d + length);
}

uint32_t RawAttrList::HandOut(void* buffer, uint32_t* size) const
{
    if (size == nullptr)
        return STREAM_BAD_ARGUMENT;
    // The size is both input and output, so the capacity is read before the needed size replaces
    // it. One u32 record needs 12 bytes: a capacity of 8 stores 12 and fails.
    uint32_t capacity = *size;
    uint32_t needed = static_cast<uint32_t>(bytes_.size());
    *size = needed;
    if (capacity < needed)
        return STREAM_BUFFER_TOO_SMALL;
    if (buffer != nullptr && needed > 0)
        memcpy(buffer, bytes_.data(), needed);
    return STREAM_OK;
}

// Both members are released with free, so whatever is stored in them must come from malloc or
// realloc.
CStream::~CStream()
{
    free(name);
    free(attrs);
}

void CStream::DestroyNotify() {}

void CStream::Flush() {}

bool CStream::GetNameAndAttrs(char** nameOut, _qal_filename_attrs_t_** attrsOut)
{
    if (nameOut != nullptr)
        *nameOut = name;
    if (attrsOut != nullptr)
        *attrsOut = attrs;
    return true;
}

bool CStream::GetInfo(uint64_t*, uint64_t*, uint64_t*, uint32_t*, uint32_t*)
{
    return false;
}

uint32_t CStream::GetInfo(SORINTH_RAW_ATTRIBUTE*, uint32_t*)
{
    return STREAM_NOT_SUPPORTED;
}

uint32_t CStream::SetInfo(const SORINTH_RAW_ATTRIBUTE*, uint32_t)
{
    return STREAM_NOT_SUPPORTED;
}

bool CStream::GetAttrs(uint32_t*)
{
    return false;
}

bool CStream::SetAttrs(uint32_t)
{
    return false;
}

bool CStream::Exist()
{
    return false;
}

uint32_t CStream::Delete(uint32_t)
{
    return STREAM_FAILURE;
}

uint32_t CStream::Rename(const char*, const _qal_filename_attrs_t_*, uint32_t)
{
    return STREAM_FAILURE;
}

uint32_t CStream::CopyTo(CStream* destination, uint32_t flags)
{
    if (destination == nullptr)
        return STREAM_BAD_ARGUMENT;
    uint32_t rc = Open(STREAM_MODE_READ);
    if (rc != STREAM_OK && rc != STREAM_ALREADY_OPEN)
        return STREAM_FAILURE;
    // Only a stream opened here is closed again; one that was already open gets its position back
    // instead.
    bool sourceOpened = rc == STREAM_OK;
    uint32_t destinationMode =
        STREAM_MODE_WRITE |
        ((flags & STREAM_COPY_REPLACE) != 0 ? STREAM_MODE_CREATE_ALWAYS : STREAM_MODE_CREATE_NEW);
    rc = destination->Open(destinationMode);
    if (rc != STREAM_OK && rc != STREAM_ALREADY_OPEN) {
        if (sourceOpened)
            Close();
        return STREAM_FAILURE;
    }
    bool destinationOpened = rc == STREAM_OK;
    auto finish = [&](uint32_t result, uint64_t sourceSaved, uint64_t destinationSaved) {
        if (!sourceOpened)
            LSeek(static_cast<int64_t>(sourceSaved), 0);
        if (!destinationOpened)
            destination->LSeek(static_cast<int64_t>(destinationSaved), 0);
        if (sourceOpened)
            Close();
        if (destinationOpened)
            destination->Close();
        return result;
    };

    std::unique_ptr<uint8_t, FreeDeleter> buffer(static_cast<uint8_t*>(malloc(kCopyChunk)));
    // Must run before the rewinds below, or the old positions are lost. The 0 for a stream opened
    // here is a filler that finish ignores.
    uint64_t sourceSaved = sourceOpened ? 0 : LSeek(0, 1);
    uint64_t destinationSaved = destinationOpened ? 0 : destination->LSeek(0, 1);
    if (!buffer)
        return finish(STREAM_NO_MEMORY, sourceSaved, destinationSaved);
    uint64_t remaining = GetLength();
    if (remaining == kStreamNoPosition)
        return finish(STREAM_FAILURE, sourceSaved, destinationSaved);
    LSeek(0, 0);
    destination->LSeek(0, 0);
    while (remaining > 0) {
        // With full reads, a length of 10000 is copied as 4096, 4096 and 1808 bytes; a short read
        // leaves more for later rounds.
        uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(remaining, kCopyChunk));
        uint32_t got = Read(kStreamCurrent, buffer.get(), chunk);
        // A read of nothing before the end would never finish the copy.
        if (got == kStreamNoCount || got == 0)
            break;
        // A count above the request would make the writer read beyond the chunk and could wrap
        // remaining.
        got = std::min(got, chunk);
        if (destination->Write(kStreamCurrent, buffer.get(), got) != got)
            break;
        remaining -= got;
    }
    return finish(remaining == 0 ? STREAM_OK : STREAM_FAILURE, sourceSaved, destinationSaved);
}

// The name is replaced first, so a failed attribute allocation returns false with the new name
// already in place.
bool CStream::SetNameAndAttrs(const char* newName, const _qal_filename_attrs_t_* newAttrs)
{
    if (newName != nullptr) {
        size_t length = strlen(newName) + 1;
        auto* copy = static_cast<char*>(realloc(name, length));
        if (copy == nullptr)
            return false;
        memcpy(copy, newName, length);
        name = copy;
    }
    if (newAttrs != nullptr) {
        uint32_t size = QalAttrsSize(newAttrs);
        // A list no larger than its head leaves the stored one alone. Otherwise the copy is made
        // before the old list is freed, so a failed allocation keeps the old one.
        if (size > kQalAttrsHeadSize) {
            auto* copy = static_cast<_qal_filename_attrs_t_*>(malloc(size));
            if (copy == nullptr)
                return false;
            memcpy(copy, newAttrs, size);
            free(attrs);
            attrs = copy;
        }
    }
    return true;
}

bool CStream::SetAttr(uint32_t kind, const void* data, uint32_t length)
{
    uint32_t capacity;
    if (attrs != nullptr) {
        // Removal precedes the size calculation and is not undone if the allocation or the insert
        // then fails.
        QalAttrsRemove(attrs, kind);
        capacity = length + QalAttrsSize(attrs) + kQalAttrsHeadSize;
        auto* grown = static_cast<_qal_filename_attrs_t_*>(realloc(attrs, capacity));
        if (grown == nullptr)
            return false;
        attrs = grown;
    } else {
        capacity = length + 2 * kQalAttrsHeadSize;
        attrs = static_cast<_qal_filename_attrs_t_*>(malloc(capacity));
        if (attrs == nullptr)
            return false;
        QalAttrsInit(attrs, capacity);
    }
    return QalAttrsInsert(attrs, capacity, kind, data, length) == QAL_ATTRS_OK;
}

bool CStream::MakeTempName(const char* prefix)
{
    // The old name goes first, so after a failure the stream has no name and the member is null.
    free(name);
    name = static_cast<char*>(malloc(kTempNameSize));
    if (name != nullptr && QalTempFileName(prefix, name, kTempNameSize, nullptr) == 0)
        return true;
    free(name);
    name = nullptr;
    return false;
}

// Codes without a case collapse to STREAM_FAILURE, so a caller can tell apart only those listed.
// Success maps to 0, which is why StreamLastOsError tests for it.
uint32_t StreamErrorFromOsError(uint32_t osError)
{
    switch (osError) {
    case QAL_ERR_SUCCESS:
        return STREAM_OK;
    case QAL_ERR_NO_MEMORY:
        return STREAM_NO_MEMORY;
    case QAL_ERR_READ:
        return STREAM_READ_ERROR;
    case QAL_ERR_WRITE:
        return STREAM_WRITE_ERROR;
    case QAL_ERR_INSUFFICIENT_BUFFER:
        return STREAM_BUFFER_TOO_SMALL;
    case QAL_ERR_INVALID_ARGUMENT:
        return STREAM_BAD_ARGUMENT;
    case QAL_ERR_NOT_FOUND:
        return STREAM_NOT_FOUND;
    case QAL_ERR_PATH_NOT_FOUND:
        return STREAM_PATH_NOT_FOUND;
    case QAL_ERR_ACCESS_DENIED:
        return STREAM_ACCESS_DENIED;
    case QAL_ERR_SHARING_VIOLATION:
        return STREAM_SHARING_VIOLATION;
    case QAL_ERR_STREAM_NOT_READY:
        return STREAM_NOT_READY;
    default:
        return STREAM_FAILURE;
    }
}

uint32_t StreamLastOsError()
{
    uint32_t rc = StreamErrorFromOsError(QalGetErrorCode());
    return rc != STREAM_OK ? rc : STREAM_FAILURE;
}
