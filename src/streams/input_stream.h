// Read-only byte sources of the signature and package code. Every operation
// answers an input-stream code (below) and hands its outputs out through
// pointers; nothing throws or logs. Objects are used by one thread at a time.
#pragma once

#include <cstdint>

enum InputStreamCode : uint32_t
{
    INSTREAM_OK = 0,
    INSTREAM_NO_SOURCE = 2,
    // No more data; ends a read loop once at least one byte came.
    INSTREAM_END = 3,
    INSTREAM_CLOSE_FAILED = 4,
    INSTREAM_SEEK_FAILED = 5,
    INSTREAM_NOT_SUPPORTED = 6,
    // Reading failed, or a whole count was needed and fewer bytes came.
    INSTREAM_READ_FAILED = 9,
    INSTREAM_OPEN_FAILED = 10,
    INSTREAM_ALREADY_ATTACHED = 11,
    INSTREAM_NO_STREAM = 12,
    INSTREAM_BAD_ARGUMENT = 13,
    // The data ended before a typed value was complete.
    INSTREAM_TRUNCATED = 15,
};

class IInputStream;

// Gets count bytes that sit at offset within the caller's whole request; the
// data is valid only during the call. Stores how many it consumed.
using InputStreamCallback = uint32_t (*)(IInputStream* stream, void* context, const uint8_t* data,
                                         uint32_t offset, uint32_t count, uint32_t* consumed);

class IInputStream
{
public:
    virtual ~IInputStream() = default;
    virtual uint32_t Close() = 0;
    // Bytes from the position to the end; the position is kept.
    virtual uint32_t GetRemaining(uint64_t* remaining) = 0;
    virtual uint32_t Read(void* buffer, uint32_t length, uint32_t* got) = 0;
    virtual uint32_t ReadWithCallback(InputStreamCallback callback, void* context, uint32_t length,
                                      uint32_t* consumed) = 0;
    // whence 0 start, 1 current, 2 end.
    virtual uint32_t Seek(int64_t offset, uint32_t whence) = 0;
    virtual uint32_t Tell(uint64_t* position) = 0;
};

// Typed reads over Read: a failure code is passed on, fewer bytes than the
// value's size give INSTREAM_TRUNCATED. The BE forms read big-endian data.
class IBinaryInputStream : public IInputStream
{
public:
    // The source is borrowed.
    virtual uint32_t SetStream(IInputStream* source) = 0;
    virtual uint32_t ReadBool(bool* out);
    virtual uint32_t ReadU8(uint8_t* out);
    virtual uint32_t ReadU16BE(uint16_t* out);
    virtual uint32_t ReadU16(uint16_t* out);
    virtual uint32_t ReadU32BE(uint32_t* out);
    virtual uint32_t ReadU32(uint32_t* out);
    virtual uint32_t ReadU64BE(uint64_t* out);
    virtual uint32_t ReadU64(uint64_t* out);
};

// Typed reads over any input stream; without a source every operation gives
// INSTREAM_NO_STREAM.
class BinaryInputStream : public IBinaryInputStream
{
public:
    uint32_t Close() override;
    uint32_t GetRemaining(uint64_t* remaining) override;
    // Reads fully: repeats the source's reads until the request is complete
    // or a read delivers nothing. A failure part-way leaves in *got what came.
    uint32_t Read(void* buffer, uint32_t length, uint32_t* got) override;
    // The callback sees this stream and offsets within the whole request. Its
    // own failure only ends the loop: the caller's context carries it.
    uint32_t ReadWithCallback(InputStreamCallback callback, void* context, uint32_t length,
                              uint32_t* consumed) override;
    uint32_t Seek(int64_t offset, uint32_t whence) override;
    uint32_t Tell(uint64_t* position) override;
    uint32_t SetStream(IInputStream* source) override;

private:
    IInputStream* source_ = nullptr;
};

// Advances the stream by count bytes: by seeking, else by reading through a
// callback, else by reading into a buffer and dropping the bytes.
uint32_t InputStreamSkip(IInputStream* stream, uint32_t count);
