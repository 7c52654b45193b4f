/*
 * Edits a packed list of typed records in place, inside a buffer the caller owns. Lookups walk
 * from the front, stepping over an 8-byte head plus the stored length, until the kind matches or
 * the end marker is met. Insertion pushes the whole list back and puts the new record in front;
 * removal closes the gap. The list must hold an end marker before it is read, because the walks
 * are not given the buffer's capacity.
 */
#include "qal/qal_file_attrs.h"

#include <cstring>

namespace {

// Uses memcpy because records are unpadded: after a 5-byte value the next head sits at an odd
// address.
uint32_t LoadU32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

void StoreU32(uint8_t* p, uint32_t v)
{
    memcpy(p, &v, sizeof v);
}

const uint8_t* Bytes(const _qal_filename_attrs_t_* list)
{
    return reinterpret_cast<const uint8_t*>(list);
}

// Offset of the first record of `kind`, or -1 when the list ends first (so
// always for the end marker itself).
int64_t FindRecord(const _qal_filename_attrs_t_* list, uint32_t kind)
{
    const uint8_t* p = Bytes(list);
    uint64_t offset = 0;
    for (;;) {
        uint32_t k = LoadU32(p + offset);
        if (k == QAL_ATTR_END)
            return -1;
        if (k == kind)
            return static_cast<int64_t>(offset);
        offset += kQalAttrsHeadSize + LoadU32(p + offset + 4);
    }
}

} // namespace

void QalAttrsInit(void* buffer, uint32_t capacity)
{
    if (buffer == nullptr || capacity < kQalAttrsHeadSize)
        return;
    // Eight zero bytes are an end marker, hence a complete empty list.
    memset(buffer, 0, kQalAttrsHeadSize);
}

uint32_t QalAttrsSize(const _qal_filename_attrs_t_* list)
{
    if (list == nullptr)
        return 0;
    const uint8_t* p = Bytes(list);
    uint32_t offset = 0;
    while (LoadU32(p + offset) != QAL_ATTR_END)
        offset += kQalAttrsHeadSize + LoadU32(p + offset + 4);
    // The end marker counts, so an empty list has size 8.
    return offset + kQalAttrsHeadSize;
}

int QalAttrsHas(const _qal_filename_attrs_t_* list, uint32_t kind)
{
    if (list == nullptr)
        return 0;
    return FindRecord(list, kind) >= 0 ? 1 : 0;
}

uint32_t QalAttrsGet(const _qal_filename_attrs_t_* list, uint32_t kind, void** data, uint32_t* length)
{
    if (list == nullptr || data == nullptr || length == nullptr)
        return QAL_ATTRS_BAD_ARGUMENT;
    int64_t offset = FindRecord(list, kind);
    if (offset < 0)
        return QAL_ATTRS_NOT_FOUND;
    // The caller gets a pointer into the list, so a later insert or remove shifts the bytes under
    // it.
    const uint8_t* p = Bytes(list) + offset;
    *length = LoadU32(p + 4);
    *data = const_cast<uint8_t*>(p + kQalAttrsHeadSize);
    return QAL_ATTRS_OK;
}

uint32_t QalAttrsInsert(_qal_filename_attrs_t_* list, uint32_t capacity, uint32_t kind, const void* data,
                        uint32_t length)
{
    if (list == nullptr || (data == nullptr && length != 0))
        return QAL_ATTRS_BAD_ARGUMENT;
    uint32_t size = QalAttrsSize(list);
    // Summed in 64 bits so a huge length cannot wrap. A 4-byte value in an empty list needs 8 + 4
    // + 8 = 20 bytes.
    if (uint64_t{size} + length + kQalAttrsHeadSize > capacity)
        return QAL_ATTRS_BUFFER_TOO_SMALL;
    uint8_t* p = reinterpret_cast<uint8_t*>(list);
    // The new record comes first and so hides an older one of the same kind until it is removed.
    memmove(p + kQalAttrsHeadSize + length, p, size);
    StoreU32(p, kind);
    StoreU32(p + 4, length);
    if (length != 0)
        memcpy(p + kQalAttrsHeadSize, data, length);
    return QAL_ATTRS_OK;
}

uint32_t QalAttrsRemove(_qal_filename_attrs_t_* list, uint32_t kind)
{
    if (list == nullptr)
        return QAL_ATTRS_BAD_ARGUMENT;
    int64_t offset = FindRecord(list, kind);
    if (offset < 0)
        return QAL_ATTRS_NOT_FOUND;
    uint8_t* p = reinterpret_cast<uint8_t*>(list) + offset;
    uint32_t recordSize = kQalAttrsHeadSize + LoadU32(p + 4);
    uint32_t size = QalAttrsSize(list);
    // The bytes moved down include the end marker.
    memmove(p, p + recordSize, size - static_cast<uint32_t>(offset) - recordSize);
    return QAL_ATTRS_OK;
}
