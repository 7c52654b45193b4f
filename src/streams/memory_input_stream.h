// An input stream over a memory block, borrowed or owned (freed with free()).
#pragma once

#include "streams/input_stream.h"

class MemoryInputStream : public IInputStream
{
public:
    MemoryInputStream() = default;
    ~MemoryInputStream() override;
    MemoryInputStream(const MemoryInputStream&) = delete;
    MemoryInputStream& operator=(const MemoryInputStream&) = delete;

    // Lets go of the block held so far; NULL data or size 0 leaves the
    // stream empty and gives INSTREAM_BAD_ARGUMENT.
    uint32_t Attach(const void* data, uint32_t size, bool owned);
    [[nodiscard]] InputStreamCode Close() override;
    [[nodiscard]] InputStreamCode GetRemaining(uint64_t* remaining) override;
    // A NULL buffer gives INSTREAM_BAD_ARGUMENT.
    [[nodiscard]] InputStreamCode Read(void* buffer, uint32_t length, uint32_t* got) override;
    // One call with everything up to length; the position advances by what
    // the callback consumed (never more than it was offered) when it answers
    // INSTREAM_OK.
    [[nodiscard]] InputStreamCode ReadWithCallback(InputStreamCallback callback, void* context,
                                                   uint32_t length, uint32_t* consumed) override;
    // Targets below 0 or past the end give INSTREAM_BAD_ARGUMENT.
    [[nodiscard]] InputStreamCode Seek(int64_t offset, uint32_t whence) override;
    [[nodiscard]] InputStreamCode Tell(uint64_t* position) override;

    void Reset();
    uint32_t Remaining() const;

private:
    void Release();

    bool owned_ = false;
    const uint8_t* data_ = nullptr;
    uint32_t position_ = 0;
    uint32_t size_ = 0;
};
