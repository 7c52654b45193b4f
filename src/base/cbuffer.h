// CBuffer: a growable heap byte buffer with a read position, grown in 4 KiB
// steps; its memory comes only from the virtual Realloc/Alloc/Free so that a
// derived buffer can supply its own. CParamStructHelper<T>: a CBuffer whose
// head is a record T, with strings appended behind it and referred to from
// the head by their byte offset (0 meaning none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Head of a record written by CBuffer::AppendTagged, in host byte order.
struct CBufferTagHead
{
    uint32_t tag;
    uint32_t length;
};
static_assert(sizeof(CBufferTagHead) == 8);

class CBuffer
{
public:
    CBuffer() = default;
    // Adopts a malloc'd block that holds `size` bytes.
    CBuffer(uint8_t* block, size_t size);
    virtual ~CBuffer();

    CBuffer(const CBuffer&) = delete;
    // Transfer: takes the other's block and leaves the other empty.
    CBuffer& operator=(CBuffer& other);

    virtual void* Realloc(void* ptr, size_t size);
    virtual void* Alloc(size_t size);
    virtual void Free(void* ptr);

    // The held bytes are Data()[0 .. Length() - 1].
    uint8_t* Data() { return data; }
    const uint8_t* Data() const { return data; }
    size_t Length() const { return length; }
    size_t Capacity() const { return capacity; }
    uint8_t* Base() { return base; }

    void Abandon();
    // Hands the block, shrunk to the held bytes, to the caller (free it with
    // free); NULL when nothing is held or the shrinking failed.
    uint8_t* Detach(size_t* outLength);

    uint8_t* Reserve(size_t count);
    bool Commit(size_t count);
    ssize_t Append(const void* bytes, size_t count);
    bool EnsureCapacity(size_t size);
    bool WriteAt(const void* bytes, size_t count, size_t offset);
    ssize_t AppendU16(const uint16_t* text);
    ssize_t AppendLocaleAsU16(const char* text);

    // Keep the held bytes one NUL-terminated text.
    ssize_t CatString(const char* text);
    ssize_t CatU16(const uint16_t* text);
    ssize_t CatLocaleAsU16(const char* text);
    ssize_t CatText(const void* bytes, size_t count);
    // 0 when one of the held NUL-terminated strings equals text (ASCII case
    // folded), 1 otherwise.
    int IsStringAbsent(const char* text) const;

    bool AppendTagged(uint32_t tag, const void* bytes, size_t length);
    bool AppendTaggedU32(uint32_t tag, uint32_t value);
    bool AppendTaggedU32(uint32_t tag, int32_t value);
    bool AppendTaggedU16(uint32_t tag, const uint16_t* text);
    bool AppendTaggedLocaleAsU16(uint32_t tag, const char* text);

    bool Read(void* dst, size_t* count);
    bool Remove(size_t offset, size_t count);
    void Clear() { length = 0; }
    // Moves the held bytes to the start and shrinks the block to them; false
    // (bytes kept) when the shrinking fails.
    bool Compact();
    bool CopyOut(void* dst, size_t size) const;
    bool CopyOutN(void* dst, size_t size, size_t count) const;

protected:
    // Moves the held bytes to the start of the block.
    void MoveToStart();
    // Makes capacity >= need by the growth rule.
    bool Grow(size_t need);
    // Reallocates the block to exactly newCapacity bytes; false (block kept)
    // when that fails.
    bool ResizeBlock(size_t newCapacity);
    // Drops a trailing NUL byte (bytes = 1) or 0 unit (bytes = 2).
    void DropTerminator(size_t bytes);

    uint8_t* base = nullptr;
    uint8_t* data = nullptr;
    size_t capacity = 0;
    size_t length = 0;
};

template <class T> class CParamStructHelper : public CBuffer
{
public:
    // Starts with a zeroed head; Head() is NULL when it could not be had.
    CParamStructHelper()
    {
        alignas(T) unsigned char zero[sizeof(T)] = {};
        Append(zero, sizeof zero);
    }

    T* Head() { return length >= sizeof(T) ? reinterpret_cast<T*>(data) : nullptr; }
    const T* Head() const { return length >= sizeof(T) ? reinterpret_cast<const T*>(data) : nullptr; }

    // Appends the locale text as UTF-16LE with a 0 unit; its byte offset, or 0
    // when it could not be appended.
    size_t SetStringA(const char* text)
    {
        ssize_t offset = AppendLocaleAsU16(text);
        return offset < 0 ? 0 : static_cast<size_t>(offset);
    }
};
