// Growable byte buffer for text and raw bytes: appended at the end, consumed
// from the front by moving a skip offset. The unread bytes are always followed
// by a 0 byte, so they can be read as a NUL-terminated string.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/types.h>

struct uu_buffer
{
    char* data;  // the owned block; NULL while there is none
    size_t len;  // unread bytes
    size_t cap;  // size of the block (0 without one)
    size_t skip; // consumed bytes still at the start of the block
    uint8_t eof; // end-of-stream flag of the buffer's user
};

// Life cycle and accessors.
uu_buffer* uu_buffer_create(size_t capacity);
void uu_buffer_free(uu_buffer* buf);
// 0, or 1 when exactly one of the two is NULL.
int uu_buffer_swap(uu_buffer* a, uu_buffer* b);
uu_buffer* uu_buffer_clear(uu_buffer* buf);

namespace uu_buffer_detail {
char* FirstBlock(uu_buffer* buf);
bool GrowAndAppend(uu_buffer* buf, const void* bytes, size_t n);
void Compact(uu_buffer* buf);
} // namespace uu_buffer_detail

// The accessors and the common case of an append are inline: readers call
// them once per byte range of a stream.
inline size_t uu_buffer_length(const uu_buffer* buf)
{
    return buf->len;
}
inline bool uu_buffer_is_empty(const uu_buffer* buf)
{
    return buf->len == 0;
}
// The unread bytes; a buffer without a block first gets a 1-byte one. NULL
// only when that allocation fails.
inline char* uu_buffer_data(uu_buffer* buf)
{
    return buf->data != nullptr ? buf->data + buf->skip : uu_buffer_detail::FirstBlock(buf);
}
inline const char* uu_buffer_cdata(uu_buffer* buf)
{
    return uu_buffer_data(buf);
}
inline char* uu_buffer_data_or_null(const uu_buffer* buf)
{
    return buf->data == nullptr ? nullptr : buf->data + buf->skip;
}
// Just behind the unread bytes (at the terminator); NULL without a block.
inline char* uu_buffer_end(const uu_buffer* buf)
{
    return buf->data == nullptr ? nullptr : buf->data + buf->skip + buf->len;
}
inline size_t uu_buffer_space(const uu_buffer* buf)
{
    return buf->data == nullptr ? 0 : buf->cap - 1 - buf->skip - buf->len;
}
inline void uu_buffer_set_eof(uu_buffer* buf)
{
    buf->eof = 1;
}
inline uint8_t uu_buffer_eof(const uu_buffer* buf)
{
    return buf->eof;
}

// Appending; NULL (or nothing appended) when the block cannot grow.
inline uu_buffer* uu_buffer_append(uu_buffer* buf, const void* bytes, size_t n)
{
    if (n == 0)
        return buf;
    if (buf->data != nullptr && buf->cap - buf->skip - buf->len > n) {
        memmove(buf->data + buf->skip + buf->len, bytes, n);
        buf->len += n;
        buf->data[buf->skip + buf->len] = 0;
        return buf;
    }
    return uu_buffer_detail::GrowAndAppend(buf, bytes, n) ? buf : nullptr;
}
uu_buffer* uu_buffer_append_str(uu_buffer* buf, const char* text);
uu_buffer* uu_buffer_append_str_z(uu_buffer* buf, const char* text);
uu_buffer* uu_buffer_append_u16(uu_buffer* buf, const uint16_t* text);
uu_buffer* uu_buffer_append_buffer(uu_buffer* buf, const uu_buffer* other);
// UTF-16LE text converted to the locale's character set.
void uu_buffer_append_wcs(uu_buffer* buf, const uint16_t* text);
uu_buffer* uu_buffer_append_wcs_z(uu_buffer* buf, const uint16_t* text);
// Locale text converted to UTF-16LE.
uu_buffer* uu_buffer_append_str_u16(uu_buffer* buf, const char* text);
uu_buffer* uu_buffer_append_str_u16z(uu_buffer* buf, const char* text);
uu_buffer* uu_buffer_printf(uu_buffer* buf, const char* format, ...) __attribute__((format(printf, 2, 3)));
uu_buffer* uu_buffer_vprintf(uu_buffer* buf, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));
uu_buffer* uu_buffer_printf_z(uu_buffer* buf, const char* format, ...) __attribute__((format(printf, 2, 3)));
uu_buffer* uu_buffer_vprintf_z(uu_buffer* buf, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));
uu_buffer* uu_buffer_printf_u16(uu_buffer* buf, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
uu_buffer* uu_buffer_vprintf_u16(uu_buffer* buf, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));
uu_buffer* uu_buffer_printf_u16z(uu_buffer* buf, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
uu_buffer* uu_buffer_vprintf_u16z(uu_buffer* buf, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

// Tagged records {u32 tag; u32 length} in host byte order, then the payload.
// 0, or -1 when the block cannot grow (a head already appended stays).
int uu_buffer_append_tagged(uu_buffer* buf, uint32_t tag, const void* bytes, size_t length);
int uu_buffer_append_tagged_u32(uu_buffer* buf, uint32_t tag, uint32_t value);
int uu_buffer_append_tagged_u16(uu_buffer* buf, uint32_t tag, const uint16_t* text);
int uu_buffer_append_tagged_str_u16(uu_buffer* buf, uint32_t tag, const char* text);

// Consuming and cutting. A consumed prefix longer than threshold is compacted.
inline uu_buffer* uu_buffer_consume(uu_buffer* buf, size_t n, size_t threshold)
{
    if (buf->len == 0)
        return buf;
    if (n >= buf->len) {
        buf->data[buf->skip] = 0;
        buf->len = 0;
        return buf;
    }
    buf->len -= n;
    buf->skip += n;
    if (buf->skip > threshold)
        uu_buffer_detail::Compact(buf);
    return buf;
}
uu_buffer* uu_buffer_delete(uu_buffer* buf, size_t offset, size_t n, size_t threshold);
void uu_buffer_truncate(uu_buffer* buf, size_t n);
// 1 for "\n", 2 for "\r\n" (consumed), else 0.
int uu_buffer_skip_eol(uu_buffer* buf);
// Hands the block to the caller (free it with free): the unread bytes and
// their terminator at its start. NULL when there is no block.
char* uu_buffer_detach(uu_buffer* buf);

// Writing into the free space directly.
int uu_buffer_reserve(uu_buffer* buf, size_t n);
int uu_buffer_commit(uu_buffer* buf, ssize_t n);
int uu_buffer_extend(uu_buffer* buf, ssize_t n);

// Descriptors and files; none of them consumes what it wrote.
ssize_t uu_buffer_read_fd(int fd, uu_buffer* buf, size_t n);
ssize_t uu_buffer_write_fd(int fd, const uu_buffer* buf);
int uu_buffer_write_fd_n(int fd, const uu_buffer* buf, size_t n);
int uu_buffer_write_file(FILE* file, const uu_buffer* buf);
int uu_buffer_write_file_n(FILE* file, const uu_buffer* buf, size_t n);
int uu_buffer_dump(const uu_buffer* buf);
