/*
 * Holds a run of bytes in one malloc block, filled at the end and consumed from the front. base
 * owns the block, data marks the first unread byte, and length counts the live bytes from there.
 * An append makes room, which can slide the live bytes to base and reallocate, then copies the new
 * bytes and counts them through Commit. Read just advances data, and a later append reclaims the
 * space. Pointers into the block go stale once it slides or grows, so positions are returned as
 * offsets from data.
 */
#include "base/cbuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/tu_charset.h"
#include "base/tu_string.h"

namespace {

constexpr size_t kGrowStep = 4096;

size_t U16Bytes(const uint16_t* text)
{
    return (TuU16Length(text) + 1) * sizeof(uint16_t);
}

} // namespace

// Takes ownership of block, which must come from malloc because the destructor frees it. All size
// bytes count as live content, so the first append has to grow.
CBuffer::CBuffer(uint8_t* block, size_t size) : base(block), data(block), capacity(size), length(size) {}

CBuffer::~CBuffer()
{
    std::free(base);
}

// Moves rather than copies: other gives up its block and ends empty, otherwise both destructors
// would free it.
CBuffer& CBuffer::operator=(CBuffer& other)
{
    if (&other != this) {
        Free(base);
        base = other.base;
        data = other.data;
        capacity = other.capacity;
        length = other.length;
        other.Abandon();
    }
    return *this;
}

void* CBuffer::Realloc(void* ptr, size_t size)
{
    return std::realloc(ptr, size);
}

void* CBuffer::Alloc(size_t size)
{
    return std::malloc(size);
}

void CBuffer::Free(void* ptr)
{
    std::free(ptr);
}

// Forgets the block without freeing it; the caller must already have freed it or passed it on.
void CBuffer::Abandon()
{
    base = nullptr;
    data = nullptr;
    capacity = 0;
    length = 0;
}

void CBuffer::MoveToStart()
{
    if (data != base && length > 0)
        std::memmove(base, data, length);
    data = base;
}

bool CBuffer::Grow(size_t need)
{
    if (need <= capacity)
        return true;
    // Grows by half, then rounds up to 4096: capacity 4096 with need 5000 gives 6144, then 8192.
    // If the rounding wraps, the exact need is used.
    size_t grown = capacity + capacity / 2;
    if (grown < capacity)
        grown = SIZE_MAX;
    grown = std::max(grown, need);
    size_t rounded = (grown + kGrowStep - 1) / kGrowStep * kGrowStep;
    if (rounded < grown)
        rounded = need;
    return ResizeBlock(std::max(rounded, need));
}

// Live bytes must already start at base, since data is reset to the new block. When realloc fails
// the old block and all fields stay valid.
bool CBuffer::ResizeBlock(size_t newCapacity)
{
    auto* block = static_cast<uint8_t*>(Realloc(base, newCapacity));
    if (block == nullptr)
        return false;
    base = block;
    data = block;
    capacity = newCapacity;
    return true;
}

// Returns the write position for count more bytes without counting them; Commit does that. A zero
// count returns data, not the end.
uint8_t* CBuffer::Reserve(size_t count)
{
    if (count == 0)
        return data;
    MoveToStart();
    if (length + count < length)
        return nullptr;
    if (!Grow(length + count))
        return nullptr;
    return base + length;
}

bool CBuffer::Commit(size_t count)
{
    // Bytes already read still occupy the front of the block, so they count against capacity here.
    size_t used = static_cast<size_t>(data - base) + length;
    if (used + count < used || used + count > capacity)
        return false;
    length += count;
    return true;
}

// Returns the offset where the bytes start, or -1. bytes must not point into this buffer, as
// Reserve may move it before the copy.
ssize_t CBuffer::Append(const void* bytes, size_t count)
{
    if (count == 0)
        return static_cast<ssize_t>(length);
    uint8_t* at = Reserve(count);
    if (at == nullptr)
        return -1;
    std::memcpy(at, bytes, count);
    size_t offset = length;
    Commit(count);
    return static_cast<ssize_t>(offset);
}

bool CBuffer::EnsureCapacity(size_t size)
{
    if (capacity < size)
        Reserve(size - length);
    return capacity >= size;
}

bool CBuffer::WriteAt(const void* bytes, size_t count, size_t offset)
{
    size_t end = offset + count;
    if (end < offset)
        return false;
    if (end > length) {
        size_t old = length;
        if (Reserve(end - old) == nullptr)
            return false;
        // Writing past the end zeroes the gap: with length 3, two bytes at offset 5 clear
        // positions 3 and 4 and leave length 7.
        if (offset > old)
            std::memset(base + old, 0, offset - old);
        Commit(end - old);
    }
    if (count > 0)
        std::memcpy(data + offset, bytes, count);
    return true;
}

ssize_t CBuffer::AppendU16(const uint16_t* text)
{
    return Append(text, U16Bytes(text));
}

ssize_t CBuffer::AppendLocaleAsU16(const char* text)
{
    size_t n = std::strlen(text);
    if (n > (SIZE_MAX - 2) / 2)
        return -1;
    uint8_t* at = Reserve(2 * n + 2);
    if (at == nullptr)
        return -1;
    // Converted through the byte-addressed core: the write position need not
    // be aligned for u16 units.
    auto* end = static_cast<uint8_t*>(TuCharsetConvert("", "UTF-16LE", text, n, at, 2 * n, 1));
    end[0] = 0;
    end[1] = 0;
    size_t offset = length;
    // Commits just what the conversion produced plus the two-byte terminator, which may be less
    // than was reserved.
    Commit(static_cast<size_t>(end - at) + 2);
    return static_cast<ssize_t>(offset);
}

// Lets the Cat methods join strings: "ab" and its NUL (3 bytes) followed by "cd" becomes "abcd"
// and one NUL, 5 bytes.
void CBuffer::DropTerminator(size_t bytes)
{
    if (length < bytes)
        return;
    const uint8_t* last = data + length - bytes;
    for (size_t i = 0; i < bytes; ++i)
        if (last[i] != 0)
            return;
    length -= bytes;
}

ssize_t CBuffer::CatString(const char* text)
{
    DropTerminator(1);
    return Append(text, std::strlen(text) + 1);
}

ssize_t CBuffer::CatU16(const uint16_t* text)
{
    DropTerminator(2);
    return AppendU16(text);
}

ssize_t CBuffer::CatLocaleAsU16(const char* text)
{
    DropTerminator(2);
    return AppendLocaleAsU16(text);
}

ssize_t CBuffer::CatText(const void* bytes, size_t count)
{
    DropTerminator(1);
    if (count == 0)
        return static_cast<ssize_t>(length);
    if (static_cast<const uint8_t*>(bytes)[count - 1] == 0)
        return Append(bytes, count);
    if (count == SIZE_MAX)
        return -1;
    uint8_t* at = Reserve(count + 1);
    if (at == nullptr)
        return -1;
    std::memcpy(at, bytes, count);
    at[count] = 0;
    // On this path the result is the position of the added NUL, while text that brings its own NUL
    // yields its start offset.
    size_t nulOffset = length + count;
    Commit(count + 1);
    return static_cast<ssize_t>(nulOffset);
}

// Walks the NUL-separated strings; 0 means found, 1 means absent, so an empty buffer gives 1.
int CBuffer::IsStringAbsent(const char* text) const
{
    const uint8_t* p = data;
    const uint8_t* end = data + length;
    while (p < end) {
        size_t left = static_cast<size_t>(end - p);
        const auto* nul = static_cast<const uint8_t*>(std::memchr(p, 0, left));
        const char* s = reinterpret_cast<const char*>(p);
        if (nul != nullptr) {
            if (TuStrCaseCmp(s, text) == 0)
                return 0;
            p = nul + 1;
        } else {
            // An unterminated last string is compared within its bytes only.
            if (std::strlen(text) == left && TuStrNCaseCmp(s, text, left) == 0)
                return 0;
            break;
        }
    }
    return 1;
}

bool CBuffer::AppendTagged(uint32_t tag, const void* bytes, size_t payload)
{
    MoveToStart();
    size_t record = payload + sizeof(CBufferTagHead);
    if (record < payload || length + record < length)
        return false;
    // Room for the whole record first, so a failure never leaves a head
    // without its payload.
    if (!Grow(length + record))
        return false;
    // The head stores the payload size without the head itself: a 32-bit value is recorded as 4.
    CBufferTagHead head{tag, static_cast<uint32_t>(payload)};
    std::memcpy(base + length, &head, sizeof head);
    Commit(sizeof head);
    return payload == 0 || Append(bytes, payload) >= 0;
}

bool CBuffer::AppendTaggedU32(uint32_t tag, uint32_t value)
{
    return AppendTagged(tag, &value, sizeof value);
}

bool CBuffer::AppendTaggedU32(uint32_t tag, int32_t value)
{
    return AppendTagged(tag, &value, sizeof value);
}

bool CBuffer::AppendTaggedU16(uint32_t tag, const uint16_t* text)
{
    return AppendTagged(tag, text, U16Bytes(text));
}

bool CBuffer::AppendTaggedLocaleAsU16(uint32_t tag, const char* text)
{
    size_t n = std::strlen(text);
    if (n > (SIZE_MAX - 2) / 2)
        return false;
    // The head needs the payload size before the payload is written, so the text is converted in a
    // scratch block first.
    auto* scratch = static_cast<uint16_t*>(Alloc(2 * n + 2));
    if (scratch == nullptr)
        return false;
    TuLocaleToU16(text, scratch, n + 1);
    bool ok = AppendTaggedU16(tag, scratch);
    Free(scratch);
    return ok;
}

bool CBuffer::Read(void* dst, size_t* count)
{
    if (length == 0)
        return false;
    size_t n = std::min(length, *count);
    // A null dst discards the bytes but still consumes them.
    if (dst != nullptr)
        std::memcpy(dst, data, n);
    data += n;
    length -= n;
    *count = n;
    return true;
}

bool CBuffer::Remove(size_t offset, size_t count)
{
    // Subtracting instead of adding offset and count keeps the range check from wrapping.
    if (offset > length || count > length - offset)
        return false;
    std::memmove(data + offset, data + offset + count, length - offset - count);
    length -= count;
    return true;
}

bool CBuffer::Compact()
{
    MoveToStart();
    if (length >= capacity)
        return true;
    // An empty buffer is freed here, so realloc is never asked for zero bytes.
    if (length == 0) {
        Free(base);
        Abandon();
        return true;
    }
    return ResizeBlock(length);
}

// Hands the trimmed block to the caller, who must free it. An empty buffer gives null, as does a
// failed shrink, which keeps the contents.
uint8_t* CBuffer::Detach(size_t* outLength)
{
    if (outLength != nullptr)
        *outLength = 0;
    if (!Compact() || length == 0)
        return nullptr;
    uint8_t* block = base;
    if (outLength != nullptr)
        *outLength = length;
    Abandon();
    return block;
}

bool CBuffer::CopyOut(void* dst, size_t size) const
{
    return CopyOutN(dst, size, length);
}

// Copies all count bytes or none, and leaves them unread in the buffer.
bool CBuffer::CopyOutN(void* dst, size_t size, size_t count) const
{
    if (dst == nullptr || count > length || count > size)
        return false;
    if (count > 0)
        std::memcpy(dst, data, count);
    return true;
}
