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
    [[nodiscard]] virtual InputStreamCode Close() = 0;
    // Bytes from the position to the end; the position is kept.
    [[nodiscard]] virtual InputStreamCode GetRemaining(uint64_t* remaining) = 0;
    [[nodiscard]] virtual InputStreamCode Read(void* buffer, uint32_t length, uint32_t* got) = 0;
    [[nodiscard]] virtual InputStreamCode ReadWithCallback(InputStreamCallback callback, void* context,
                                                           uint32_t length, uint32_t* consumed) = 0;
    // whence 0 start, 1 current, 2 end.
    [[nodiscard]] virtual InputStreamCode Seek(int64_t offset, uint32_t whence) = 0;
    [[nodiscard]] virtual InputStreamCode Tell(uint64_t* position) = 0;
};

// Typed reads over Read: a failure code is passed on, fewer bytes than the
// value's size give INSTREAM_TRUNCATED. The BE forms read big-endian data.
class IBinaryInputStream : public IInputStream
{
public:
    // The source is borrowed.
    [[nodiscard]] virtual InputStreamCode SetStream(IInputStream* source) = 0;
    [[nodiscard]] virtual InputStreamCode ReadBool(bool* out);
    [[nodiscard]] virtual InputStreamCode ReadU8(uint8_t* out);
    [[nodiscard]] virtual InputStreamCode ReadU16BE(uint16_t* out);
    [[nodiscard]] virtual InputStreamCode ReadU16(uint16_t* out);
    [[nodiscard]] virtual InputStreamCode ReadU32BE(uint32_t* out);
    [[nodiscard]] virtual InputStreamCode ReadU32(uint32_t* out);
    [[nodiscard]] virtual InputStreamCode ReadU64BE(uint64_t* out);
    [[nodiscard]] virtual InputStreamCode ReadU64(uint64_t* out);
};

// Typed reads over any input stream; without a source every operation gives
// INSTREAM_NO_STREAM.
class BinaryInputStream : public IBinaryInputStream
{
public:
    [[nodiscard]] InputStreamCode Close() override;
    [[nodiscard]] InputStreamCode GetRemaining(uint64_t* remaining) override;
    // Reads fully: repeats the source's reads until the request is complete
    // or a read delivers nothing. A failure part-way leaves in *got what came.
    [[nodiscard]] InputStreamCode Read(void* buffer, uint32_t length, uint32_t* got) override;
    // The callback sees this stream and offsets within the whole request. Its
    // own failure only ends the loop: the caller's context carries it.
    [[nodiscard]] InputStreamCode ReadWithCallback(InputStreamCallback callback, void* context,
                                                   uint32_t length, uint32_t* consumed) override;
    [[nodiscard]] InputStreamCode Seek(int64_t offset, uint32_t whence) override;
    [[nodiscard]] InputStreamCode Tell(uint64_t* position) override;
    // Always INSTREAM_OK: any source is taken.
    InputStreamCode SetStream(IInputStream* source) override;

private:
    IInputStream* source_ = nullptr;
};

// Advances the stream by count bytes: by seeking, else by reading through a
// callback, else by reading into a buffer and dropping the bytes.
[[nodiscard]] InputStreamCode InputStreamSkip(IInputStream* stream, uint32_t count);
