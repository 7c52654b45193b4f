/*
 * Keeps a text in one malloc'd block, with buffer_ null exactly when size_ is 0. New memory comes
 * only from Allocate, which releases the old block before asking for the next, so a failure leaves
 * the value empty and the old text lost. size_ counts the whole block, NUL included, and can
 * exceed the text after a shorter Assign.
 */
#include "base/char_buffer.h"

#include "base/tu_string.h"

#include <cstdlib>
#include <cstring>

CharBuffer::CharBuffer(const CharBuffer& other)
{
    CopyFrom(other);
}

CharBuffer::~CharBuffer()
{
    Free();
}

CharBuffer& CharBuffer::operator=(const CharBuffer& other)
{
    if (this != &other) {
        Free();
        CopyFrom(other);
    }
    return *this;
}

void CharBuffer::CopyFrom(const CharBuffer& other)
{
    if (other.buffer_ == nullptr || !Allocate(other.size_))
        return;
    TuStrCopyN(buffer_, size_, other.buffer_, size_);
}

bool CharBuffer::Allocate(uint32_t size)
{
    Free();
    if (size == 0)
        return true;
    buffer_ = static_cast<char*>(std::malloc(size));
    if (buffer_ == nullptr)
        return false;
    // A fresh block already reads as a text, so nothing reads past it.
    buffer_[0] = 0;
    size_ = size;
    return true;
}

void CharBuffer::Free()
{
    std::free(buffer_);
    buffer_ = nullptr;
    size_ = 0;
}

bool CharBuffer::Reserve(uint32_t size)
{
    if (size_ >= size)
        return true;
    return Allocate(size);
}

bool CharBuffer::Assign(const char* text)
{
    if (text == nullptr)
        return false;
    size_t bytes = std::strlen(text) + 1;
    if (bytes > UINT32_MAX) {
        Free();
        return false;
    }
    if (!Reserve(static_cast<uint32_t>(bytes)))
        return false;
    // text may point into this very buffer, hence memmove; such a text already fits, so Reserve
    // has kept the block it lies in.
    std::memmove(buffer_, text, bytes);
    return true;
}

bool CharBuffer::operator==(const char* text) const
{
    if (text == nullptr || size_ == 0)
        return false;
    // The buffer's text ends at its NUL or, lacking one, at its size.
    size_t len = strnlen(buffer_, size_);
    return std::strlen(text) == len && std::memcmp(buffer_, text, len) == 0;
}
