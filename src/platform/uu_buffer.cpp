/*
 * Grows, fills, cuts and writes out a byte buffer whose unread bytes sit at data + skip and are
 * followed by a 0 byte. Appends funnel into AppendRaw, which asks Grow for room; formatted and
 * converted text is first built in a scratch block and then appended the same way. Removing from
 * the front moves skip, and the space before it comes back when the content is compacted, detached
 * or cleared. Wherever a block exists, skip + len must stay below cap, also for code that writes
 * into the block directly.
 */
#include "platform/uu_buffer.h"

#include "base/abort.h"
#include "base/tu_charset.h"
#include "base/tu_string.h"
#include "qal/qal_util.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace {

const char kSource[] = "Shared/Library/Platform/Unix/uu_buffer";

// Growth slack: a small buffer gets 1 KiB more than it needs, a large one a
// tenth more, so appending a stream costs amortised constant time per byte.
size_t GrownCapacity(size_t need)
{
    // The two rules meet at this limit: need 10239 gives 11263, and need 10240 gives 10240 + 1024
    // = 11264.
    if (need < 10240)
        return need + 1024;
    size_t slack = need / 10;
    return need > SIZE_MAX - slack ? need : need + slack;
}

// Makes room for n more bytes behind the unread ones (and the terminator).
// The content and the skip prefix stay where they are.
bool Grow(uu_buffer* buf, size_t n, bool exact)
{
    size_t used = buf->skip + buf->len;
    if (n > SIZE_MAX - used - 1)
        return false;
    // With skip 4, len 10 and n 5 this is 14 + 5 + 1 = 20 bytes.
    size_t need = used + n + 1;
    if (buf->cap >= need)
        return true;
    size_t newCap = exact ? need : GrownCapacity(need);
    // A failed realloc leaves the old block valid, so data and cap change only after success.
    char* block = static_cast<char*>(realloc(buf->data, newCap));
    if (block == nullptr)
        return false;
    // A first block has undefined content and needs its terminator even when nothing is appended.
    if (buf->data == nullptr)
        block[0] = 0;
    buf->data = block;
    buf->cap = newCap;
    return true;
}

// Appends n bytes and writes a new terminator behind them, which n does not count. Zero bytes
// succeed without creating a block.
bool AppendRaw(uu_buffer* buf, const void* bytes, size_t n)
{
    if (n == 0)
        return true;
    // The bytes may lie inside this very buffer (a buffer appended to itself).
    const char* src = static_cast<const char*>(bytes);
    // Growing may move the block, so a source inside it is remembered as an offset and looked up
    // again afterwards.
    bool inside = buf->data != nullptr && src >= buf->data && src < buf->data + buf->cap;
    size_t offset = inside ? static_cast<size_t>(src - buf->data) : 0;
    if (!Grow(buf, n, false))
        return false;
    if (inside)
        src = buf->data + offset;
    // Source and target can overlap: with skip 0 and len 3, appending the buffer's own text with
    // its NUL reads bytes 0 to 3 and writes 3 to 6.
    memmove(buf->data + buf->skip + buf->len, src, n);
    buf->len += n;
    buf->data[buf->skip + buf->len] = 0;
    return true;
}

// Locale text to UTF-16LE units (without a 0 unit) in a malloc'd scratch; NULL
// when it cannot be had.
uint16_t* LocaleToU16(const char* text, size_t* units)
{
    // One unit per byte and the 0 unit. For UTF-8 this is enough, as even a 4-byte character makes
    // only 2 units.
    size_t size = strlen(text) + 1;
    uint16_t* scratch = static_cast<uint16_t*>(malloc(size * sizeof(uint16_t)));
    if (scratch == nullptr)
        return nullptr;
    TuLocaleToU16(text, scratch, size);
    *units = TuU16Length(scratch);
    return scratch;
}

// Appends the locale text as UTF-16LE, with one 0 unit when asked.
void AppendConvertedU16(uu_buffer* buf, const char* text, bool terminate)
{
    // A failure leaves the buffer as it was and is not reported, here or by the public functions
    // built on it.
    size_t units = 0;
    uint16_t* scratch = LocaleToU16(text, &units);
    if (scratch == nullptr)
        return;
    AppendRaw(buf, scratch, (units + (terminate ? 1 : 0)) * sizeof(uint16_t));
    free(scratch);
}

// UTF-16LE text to the locale's character set; the converted text and, when
// asked, its NUL are appended.
bool AppendConvertedLocale(uu_buffer* buf, const uint16_t* text, bool terminate)
{
    size_t units = TuU16Length(text);
    // MB_CUR_MAX follows the current locale, so it is read at run time. With 6 bytes per unit, 10
    // units and a NUL get 10 * 6 + 33 = 93 bytes.
    size_t perUnit = MB_CUR_MAX;
    size_t extra = terminate ? 33 : 32;
    if (units > (SIZE_MAX - extra) / perUnit)
        return false;
    size_t size = units * perUnit + extra;
    char* scratch = static_cast<char*>(malloc(size));
    if (scratch == nullptr)
        return false;
    TuU16ToLocale(text, scratch, size);
    bool ok = AppendRaw(buf, scratch, strlen(scratch) + (terminate ? 1 : 0));
    free(scratch);
    return ok;
}

// The Z kinds also append the terminator, which then counts in len.
enum class FormatKind
{
    Text,
    TextZ,
    U16,
    U16Z
};

// Formats into a scratch text first, so arguments may point into buf itself. The plain kinds
// append by the formatted length; the UTF-16 kinds stop at the first NUL. NULL means that
// formatting or a plain append failed.
uu_buffer* AppendFormatted(uu_buffer* buf, FormatKind kind, const char* format, va_list args)
{
    char* text = nullptr;
    int length = QalVasprintf(&text, format, args);
    if (length < 0)
        return nullptr;
    uu_buffer* result = buf;
    switch (kind) {
    case FormatKind::Text:
    case FormatKind::TextZ: {
        size_t n = static_cast<size_t>(length) + (kind == FormatKind::TextZ ? 1 : 0);
        if (!AppendRaw(buf, text, n))
            result = nullptr;
        break;
    }
    case FormatKind::U16:
    case FormatKind::U16Z:
        AppendConvertedU16(buf, text, kind == FormatKind::U16Z);
        break;
    }
    free(text);
    return result;
}

// A 4-byte payload adds 12 bytes: tag, length, value. With length 0 only the 8-byte head goes in.
int AppendTaggedRecord(uu_buffer* buf, uint32_t tag, const void* bytes, size_t length)
{
    // The head stores the length in 32 bits; a longer payload cannot be
    // described by it.
    if (length > UINT32_MAX)
        return -1;
    uint32_t head[2] = {tag, static_cast<uint32_t>(length)};
    if (!AppendRaw(buf, head, sizeof(head)))
        return -1;
    if (!AppendRaw(buf, bytes, length))
        return -1;
    return 0;
}

} // namespace

char* uu_buffer_detail::FirstBlock(uu_buffer* buf)
{
    char* block = static_cast<char*>(calloc(1, 1));
    if (block == nullptr)
        return nullptr;
    buf->data = block;
    buf->cap = 1;
    return block;
}

bool uu_buffer_detail::GrowAndAppend(uu_buffer* buf, const void* bytes, size_t n)
{
    return AppendRaw(buf, bytes, n);
}

// The terminator moves along, hence len + 1. Pointers taken into the buffer before no longer match
// the content.
void uu_buffer_detail::Compact(uu_buffer* buf)
{
    memmove(buf->data, buf->data + buf->skip, buf->len + 1);
    buf->skip = 0;
}

// The capacity counts the terminator, so 100 leaves room for 99 bytes. With 0 the block is created
// on first need.
uu_buffer* uu_buffer_create(size_t capacity)
{
    uu_buffer* buf = static_cast<uu_buffer*>(calloc(1, sizeof(uu_buffer)));
    if (buf == nullptr)
        return nullptr;
    if (capacity > 0) {
        buf->data = static_cast<char*>(malloc(capacity));
        if (buf->data == nullptr) {
            free(buf);
            return nullptr;
        }
        buf->data[0] = 0;
    }
    buf->cap = capacity;
    return buf;
}

void uu_buffer_free(uu_buffer* buf)
{
    if (buf == nullptr)
        return;
    free(buf->data);
    free(buf);
}

// Exchanges the contents, eof flag included, so pointers to the two structs stay valid. Two NULLs
// count as the same buffer and give 0.
int uu_buffer_swap(uu_buffer* a, uu_buffer* b)
{
    if (a == b)
        return 0;
    if (a == nullptr || b == nullptr)
        return 1;
    std::swap(*a, *b);
    return 0;
}

uu_buffer* uu_buffer_clear(uu_buffer* buf)
{
    buf->len = 0;
    buf->skip = 0;
    buf->eof = 0;
    if (buf->data != nullptr)
        buf->data[0] = 0;
    return buf;
}

uu_buffer* uu_buffer_append_str(uu_buffer* buf, const char* text)
{
    return AppendRaw(buf, text, strlen(text)) ? buf : nullptr;
}

// The NUL becomes content: it counts in len, and the next append lands behind it.
uu_buffer* uu_buffer_append_str_z(uu_buffer* buf, const char* text)
{
    return AppendRaw(buf, text, strlen(text) + 1) ? buf : nullptr;
}

uu_buffer* uu_buffer_append_u16(uu_buffer* buf, const uint16_t* text)
{
    return AppendRaw(buf, text, TuU16Length(text) * sizeof(uint16_t)) ? buf : nullptr;
}

uu_buffer* uu_buffer_append_buffer(uu_buffer* buf, const uu_buffer* other)
{
    // An empty source may have no block to point into.
    if (other->len == 0)
        return buf;
    return AppendRaw(buf, other->data + other->skip, other->len) ? buf : nullptr;
}

void uu_buffer_append_wcs(uu_buffer* buf, const uint16_t* text)
{
    AppendConvertedLocale(buf, text, false);
}

uu_buffer* uu_buffer_append_wcs_z(uu_buffer* buf, const uint16_t* text)
{
    AppendConvertedLocale(buf, text, true);
    return buf;
}

uu_buffer* uu_buffer_append_str_u16(uu_buffer* buf, const char* text)
{
    AppendConvertedU16(buf, text, false);
    return buf;
}

uu_buffer* uu_buffer_append_str_u16z(uu_buffer* buf, const char* text)
{
    AppendConvertedU16(buf, text, true);
    return buf;
}

uu_buffer* uu_buffer_vprintf(uu_buffer* buf, const char* format, va_list args)
{
    return AppendFormatted(buf, FormatKind::Text, format, args);
}

uu_buffer* uu_buffer_printf(uu_buffer* buf, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    uu_buffer* result = AppendFormatted(buf, FormatKind::Text, format, args);
    va_end(args);
    return result;
}

uu_buffer* uu_buffer_vprintf_z(uu_buffer* buf, const char* format, va_list args)
{
    return AppendFormatted(buf, FormatKind::TextZ, format, args);
}

uu_buffer* uu_buffer_printf_z(uu_buffer* buf, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    uu_buffer* result = AppendFormatted(buf, FormatKind::TextZ, format, args);
    va_end(args);
    return result;
}

uu_buffer* uu_buffer_vprintf_u16(uu_buffer* buf, const char* format, va_list args)
{
    return AppendFormatted(buf, FormatKind::U16, format, args);
}

uu_buffer* uu_buffer_printf_u16(uu_buffer* buf, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    uu_buffer* result = AppendFormatted(buf, FormatKind::U16, format, args);
    va_end(args);
    return result;
}

uu_buffer* uu_buffer_vprintf_u16z(uu_buffer* buf, const char* format, va_list args)
{
    return AppendFormatted(buf, FormatKind::U16Z, format, args);
}

uu_buffer* uu_buffer_printf_u16z(uu_buffer* buf, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    uu_buffer* result = AppendFormatted(buf, FormatKind::U16Z, format, args);
    va_end(args);
    return result;
}

int uu_buffer_append_tagged(uu_buffer* buf, uint32_t tag, const void* bytes, size_t length)
{
    return AppendTaggedRecord(buf, tag, bytes, length);
}

int uu_buffer_append_tagged_u32(uu_buffer* buf, uint32_t tag, uint32_t value)
{
    return AppendTaggedRecord(buf, tag, &value, sizeof(value));
}

// The payload includes the 0 unit: a text of 3 units has length 8.
int uu_buffer_append_tagged_u16(uu_buffer* buf, uint32_t tag, const uint16_t* text)
{
    return AppendTaggedRecord(buf, tag, text, (TuU16Length(text) + 1) * sizeof(uint16_t));
}

int uu_buffer_append_tagged_str_u16(uu_buffer* buf, uint32_t tag, const char* text)
{
    if (text == nullptr)
        return -1;
    size_t units = 0;
    uint16_t* scratch = LocaleToU16(text, &units);
    if (scratch == nullptr)
        return -1;
    int result = AppendTaggedRecord(buf, tag, scratch, (units + 1) * sizeof(uint16_t));
    free(scratch);
    return result;
}

uu_buffer* uu_buffer_delete(uu_buffer* buf, size_t offset, size_t n, size_t threshold)
{
    if (buf->len == 0 || offset >= buf->len)
        return buf;
    if (offset == 0)
        return uu_buffer_consume(buf, n, threshold);
    size_t m = n > buf->len - offset ? buf->len - offset : n;
    buf->len -= m;
    char* at = buf->data + buf->skip + offset;
    // The tail moves with its terminator: deleting 3 bytes at offset 2 of "abcdef" leaves len 3
    // and moves 2 bytes, giving "abf".
    memmove(at, at + m, buf->len - offset + 1);
    return buf;
}

void uu_buffer_truncate(uu_buffer* buf, size_t n)
{
    if (buf->len > n) {
        buf->len = n;
        buf->data[buf->skip + n] = 0;
    }
}

// A lone '\r' is left unread, as its '\n' may still be to come. The threshold SIZE_MAX keeps these
// calls from compacting the buffer.
int uu_buffer_skip_eol(uu_buffer* buf)
{
    if (buf->len >= 1 && buf->data[buf->skip] == '\n') {
        uu_buffer_consume(buf, 1, SIZE_MAX);
        return 1;
    }
    if (buf->len >= 2 && buf->data[buf->skip] == '\r' && buf->data[buf->skip + 1] == '\n') {
        uu_buffer_consume(buf, 2, SIZE_MAX);
        return 2;
    }
    return 0;
}

char* uu_buffer_detach(uu_buffer* buf)
{
    char* block = buf->data;
    if (block == nullptr)
        return nullptr;
    // The caller frees what it gets, so it must get the start of the block.
    if (buf->skip > 0)
        memmove(block, block + buf->skip, buf->len + 1);
    // The struct stays usable and starts again without a block; eof keeps its value.
    buf->data = nullptr;
    buf->len = 0;
    buf->cap = 0;
    buf->skip = 0;
    return block;
}

int uu_buffer_reserve(uu_buffer* buf, size_t n)
{
    return Grow(buf, n, true) ? 0 : -1;
}

// Takes in n bytes already written behind the content, or drops -n bytes from the end when n is
// negative. Asking for more than there is returns -1 and changes nothing.
int uu_buffer_commit(uu_buffer* buf, ssize_t n)
{
    // Nothing to terminate in a buffer that has no block.
    if (buf->data == nullptr && n == 0)
        return 0;
    if (n > 0) {
        if (uu_buffer_space(buf) < static_cast<size_t>(n))
            return -1;
        buf->len += static_cast<size_t>(n);
    } else if (n < 0) {
        // Adding 1 before negating keeps the most negative value from overflowing; -1 gives 0 + 1
        // = 1.
        size_t drop = static_cast<size_t>(-(n + 1)) + 1;
        if (buf->len < drop)
            return -1;
        buf->len -= drop;
    }
    PELKS_CHECK(buf->skip + buf->len < buf->cap, kSource, 488);
    buf->data[buf->skip + buf->len] = 0;
    return 0;
}

// Added bytes are not initialised, so the caller fills them afterwards. A negative n only
// shortens.
int uu_buffer_extend(uu_buffer* buf, ssize_t n)
{
    if (n >= 0 && !Grow(buf, static_cast<size_t>(n), true))
        return -1;
    return uu_buffer_commit(buf, n);
}

// Here n is the least room made, not a limit: with cap 100, skip 0, len 10 and n 20, up to 89
// bytes are read. Setting eof is left to the caller. With n 0 there may be no room, and then a
// result of 0 does not mean end of stream.
ssize_t uu_buffer_read_fd(int fd, uu_buffer* buf, size_t n)
{
    if (!Grow(buf, n, true))
        return -1;
    size_t room = buf->cap - 1 - buf->skip - buf->len;
    ssize_t got = read(fd, buf->data + buf->skip + buf->len, room);
    if (got > 0) {
        buf->len += static_cast<size_t>(got);
        PELKS_CHECK(buf->skip + buf->len < buf->cap, kSource, 442);
        buf->data[buf->skip + buf->len] = 0;
    }
    return got;
}

// Makes one write call, which may take fewer bytes than offered; the returned count tells the
// caller how much to consume.
ssize_t uu_buffer_write_fd(int fd, const uu_buffer* buf)
{
    if (buf->len == 0)
        return 0;
    return write(fd, buf->data + buf->skip, buf->len);
}

int uu_buffer_write_fd_n(int fd, const uu_buffer* buf, size_t n)
{
    size_t m = n < buf->len ? n : buf->len;
    if (m == 0)
        return 0;
    ssize_t written = write(fd, buf->data + buf->skip, m);
    return written == static_cast<ssize_t>(m) ? 0 : 1;
}

int uu_buffer_write_file(FILE* file, const uu_buffer* buf)
{
    if (buf->len == 0)
        return 0;
    return fwrite(buf->data + buf->skip, 1, buf->len, file) == buf->len ? 0 : 1;
}

int uu_buffer_write_file_n(FILE* file, const uu_buffer* buf, size_t n)
{
    size_t m = n < buf->len ? n : buf->len;
    if (m == 0)
        return 0;
    return fwrite(buf->data + buf->skip, 1, m, file) == m ? 0 : 1;
}

// Prints signed decimals in brackets on stdout: the bytes 0x41 and 0xFF appear as [65][-1].
int uu_buffer_dump(const uu_buffer* buf)
{
    for (size_t i = 0; i < buf->len; ++i)
        printf("[%d]", static_cast<int>(static_cast<signed char>(buf->data[buf->skip + i])));
    return 0;
}
