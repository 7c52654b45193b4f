/*
 * Serves reads, seeks and position queries from one memory block that the stream either borrows or
 * frees itself. Attach installs the block and Release drops it; the other operations work on what
 * lies between. Read is ReadWithCallback with CopyOut as the callback, so reading advances the
 * position in one place. The position stays within 0 and the size, which lets the remaining count
 * be a plain subtraction.
 */
#include "streams/memory_input_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

uint32_t CopyOut(IInputStream*, void* context, const uint8_t* data, uint32_t offset, uint32_t count,
                 uint32_t* consumed)
{
    memcpy(static_cast<uint8_t*>(context) + offset, data, count);
    *consumed = count;
    return INSTREAM_OK;
}

} // namespace

MemoryInputStream::~MemoryInputStream()
{
    Release();
}

// Clears the ownership flag together with the pointer, so a second call, such as Close followed by
// the destructor, does not free the block twice.
void MemoryInputStream::Release()
{
    if (owned_)
        free(const_cast<uint8_t*>(data_));
    owned_ = false;
    data_ = nullptr;
    position_ = 0;
    size_ = 0;
}

uint32_t MemoryInputStream::Attach(const void* data, uint32_t size, bool owned)
{
    // The old block goes first, even when the new one is then refused. A refused block is not
    // taken over, so the caller still has to free it.
    Release();
    if (data == nullptr || size == 0)
        return INSTREAM_BAD_ARGUMENT;
    data_ = static_cast<const uint8_t*>(data);
    size_ = size;
    owned_ = owned;
    return INSTREAM_OK;
}

InputStreamCode MemoryInputStream::Close()
{
    Release();
    return INSTREAM_OK;
}

void MemoryInputStream::Reset()
{
    Release();
}

uint32_t MemoryInputStream::Remaining() const
{
    return size_ - position_;
}

InputStreamCode MemoryInputStream::GetRemaining(uint64_t* remaining)
{
    if (data_ == nullptr)
        return INSTREAM_NO_SOURCE;
    if (remaining != nullptr)
        *remaining = size_ - position_;
    return INSTREAM_OK;
}

InputStreamCode MemoryInputStream::Tell(uint64_t* position)
{
    if (data_ == nullptr)
        return INSTREAM_NO_SOURCE;
    if (position != nullptr)
        *position = position_;
    return INSTREAM_OK;
}

InputStreamCode MemoryInputStream::ReadWithCallback(InputStreamCallback callback, void* context,
                                                    uint32_t length, uint32_t* consumed)
{
    if (data_ == nullptr)
        return INSTREAM_NO_SOURCE;
    uint32_t offered = std::min(size_ - position_, length);
    uint32_t taken = 0;
    // At the end, or for length 0, the callback is not called and the answer is INSTREAM_OK with 0
    // consumed. With size 10, position 8 and length 5 it is offered 2 bytes.
    if (offered > 0 && callback(this, context, data_ + position_, 0, offered, &taken) == INSTREAM_OK) {
        taken = std::min(taken, offered);
        position_ += taken;
    } else {
        taken = 0;
    }
    if (consumed != nullptr)
        *consumed = taken;
    return INSTREAM_OK;
}

InputStreamCode MemoryInputStream::Read(void* buffer, uint32_t length, uint32_t* got)
{
    if (got != nullptr)
        *got = 0;
    // Checked only while a block is attached; without one the call goes on and gives
    // INSTREAM_NO_SOURCE.
    if (data_ != nullptr && buffer == nullptr)
        return INSTREAM_BAD_ARGUMENT;
    return ReadWithCallback(CopyOut, buffer, length, got);
}

InputStreamCode MemoryInputStream::Seek(int64_t offset, uint32_t whence)
{
    if (data_ == nullptr)
        return INSTREAM_NO_SOURCE;
    // Signed 64 bits hold any 32-bit base and its negation. With size 10 and whence 2, offsets
    // from -10 to 0 pass, and -3 gives position 7.
    int64_t base;
    switch (whence) {
    case 0:
        base = 0;
        break;
    case 1:
        base = position_;
        break;
    case 2:
        base = size_;
        break;
    default:
        return INSTREAM_BAD_ARGUMENT;
    }
    // Offsets of any size: a sum that leaves [0, size] is refused before it
    // can overflow.
    if (offset < -base || offset > static_cast<int64_t>(size_) - base)
        return INSTREAM_BAD_ARGUMENT;
    position_ = static_cast<uint32_t>(base + offset);
    return INSTREAM_OK;
}
