// The packed list of typed records that travels beside a file name: {u32
// kind; u32 length; data} records, little-endian, no padding, ended by a
// record of kind 0 and length 0.
#pragma once

#include <cstdint>

// Opaque: the list is a byte format in the caller's buffer.
struct _qal_filename_attrs_t_;

enum : uint32_t
{
    QAL_ATTR_END = 0,
    QAL_ATTR_SCRAMBLED = 2,
    QAL_ATTR_DISK5 = 5,
    QAL_ATTR_DISK6 = 6,
    QAL_ATTR_XATTR_NAME = 22,
};

// Engine result codes of the list functions.
enum : uint32_t
{
    QAL_ATTRS_OK = 0,
    QAL_ATTRS_BUFFER_TOO_SMALL = 7009,
    QAL_ATTRS_BAD_ARGUMENT = 7010,
    QAL_ATTRS_NOT_FOUND = 7016,
};

constexpr uint32_t kQalAttrsHeadSize = 8;

void QalAttrsInit(void* buffer, uint32_t capacity);
uint32_t QalAttrsSize(const _qal_filename_attrs_t_* list);
int QalAttrsHas(const _qal_filename_attrs_t_* list, uint32_t kind);
uint32_t QalAttrsGet(const _qal_filename_attrs_t_* list, uint32_t kind, void** data, uint32_t* length);
uint32_t QalAttrsInsert(_qal_filename_attrs_t_* list, uint32_t capacity, uint32_t kind, const void* data,
                        uint32_t length);
uint32_t QalAttrsRemove(_qal_filename_attrs_t_* list, uint32_t kind);
