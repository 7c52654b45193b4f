// An owned, NUL-terminated char buffer with its size. Allocation failures
// are reported by false and leave the value empty.
#pragma once

#include <cstdint>

class CharBuffer
{
public:
    CharBuffer() = default;
    CharBuffer(const CharBuffer& other);
    ~CharBuffer();
    CharBuffer& operator=(const CharBuffer& other);

    // A new buffer of size bytes holding an empty text; an old one is released.
    bool Allocate(uint32_t size);
    void Free();
    // Makes the buffer at least size bytes; a smaller one is replaced and its
    // text dropped.
    bool Reserve(uint32_t size);
    bool Assign(const char* text);
    // False for a NULL text or an empty value.
    bool operator==(const char* text) const;

    char* GetBuffer() const { return buffer_; }
    uint32_t GetSize() const { return size_; }
    bool IsEmpty() const { return size_ == 0; }

private:
    void CopyFrom(const CharBuffer& other);

    char* buffer_ = nullptr;
    uint32_t size_ = 0;
};
