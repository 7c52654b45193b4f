// Bytes in memory behind a stream that can neither seek nor hand its bytes
// to a callback, and reads at most `piece` bytes at a time, as a pipe would:
// the form a reader must also take when it cannot go back.
#pragma once

#include "streams/input_stream.h"
#include "streams/memory_input_stream.h"

#include <cstdint>

class NoSeekStream : public IInputStream
{
public:
    NoSeekStream(const uint8_t* data, uint32_t size, uint32_t piece) : piece_(piece)
    {
        inner_.Attach(data, size, false);
    }
    InputStreamCode Close() override { return inner_.Close(); }
    InputStreamCode GetRemaining(uint64_t* remaining) override { return inner_.GetRemaining(remaining); }
    InputStreamCode Read(void* buffer, uint32_t length, uint32_t* got) override
    {
        return inner_.Read(buffer, length < piece_ ? length : piece_, got);
    }
    InputStreamCode ReadWithCallback(InputStreamCallback, void*, uint32_t, uint32_t*) override
    {
        return INSTREAM_NOT_SUPPORTED;
    }
    InputStreamCode Seek(int64_t, uint32_t) override { return INSTREAM_NOT_SUPPORTED; }
    InputStreamCode Tell(uint64_t* position) override { return inner_.Tell(position); }

private:
    MemoryInputStream inner_;
    uint32_t piece_;
};
