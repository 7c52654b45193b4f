/*
 * Builds typed reads, callback reads and skipping on the basic calls of an input stream. The
 * integer reads go through ReadValue, which requires all bytes of a value, and the big-endian
 * forms swap the finished result. BinaryInputStream passes its calls to the source given to
 * SetStream, answers INSTREAM_NO_STREAM without one, and repeats short source reads until the
 * length is met or no progress is made. InputStreamSkip works on any stream and tries seeking
 * before it consumes data.
 */
#include "streams/input_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kSkipChunk = 4096;

template <typename T> void HandOut(T* out, T value)
{
    if (out != nullptr)
        *out = value;
}

// Carries one callback request across several source calls: delivered counts the bytes consumed so
// far, result holds the callback's last code.
struct ForwardContext
{
    BinaryInputStream* stream;
    InputStreamCallback callback;
    void* context;
    uint32_t delivered;
    uint32_t result;
};

uint32_t Forward(IInputStream*, void* context, const uint8_t* data, uint32_t offset, uint32_t count,
                 uint32_t* consumed)
{
    auto* forward = static_cast<ForwardContext*>(context);
    // The caller sees the wrapper as the stream and an offset counted over the whole request: with
    // 100 bytes delivered, a source offset of 20 becomes 120.
    forward->result = forward->callback(forward->stream, forward->context, data, forward->delivered + offset,
                                        count, consumed);
    return forward->result;
}

// Callback for skipping: it claims each block as consumed without looking at the data.
uint32_t ConsumeAll(IInputStream*, void*, const uint8_t*, uint32_t, uint32_t count, uint32_t* consumed)
{
    *consumed = count;
    return INSTREAM_OK;
}

template <typename T> InputStreamCode ReadValue(IBinaryInputStream* stream, T* out)
{
    T value;
    uint32_t got = 0;
    InputStreamCode rc = stream->Read(&value, sizeof value, &got);
    if (rc != INSTREAM_OK)
        return rc;
    // Three bytes of a four-byte value give INSTREAM_TRUNCATED. The output is left untouched, but
    // the bytes read are not put back.
    if (got < sizeof value)
        return INSTREAM_TRUNCATED;
    HandOut(out, value);
    return INSTREAM_OK;
}

} // namespace

InputStreamCode IBinaryInputStream::ReadBool(bool* out)
{
    uint8_t byte = 0;
    InputStreamCode rc = ReadU8(&byte);
    // Any nonzero byte counts as true.
    if (rc == INSTREAM_OK)
        HandOut(out, byte != 0);
    return rc;
}

InputStreamCode IBinaryInputStream::ReadU8(uint8_t* out)
{
    return ReadValue(this, out);
}

InputStreamCode IBinaryInputStream::ReadU16(uint16_t* out)
{
    return ReadValue(this, out);
}

InputStreamCode IBinaryInputStream::ReadU32(uint32_t* out)
{
    return ReadValue(this, out);
}

InputStreamCode IBinaryInputStream::ReadU64(uint64_t* out)
{
    return ReadValue(this, out);
}

namespace {

// A big-endian value: the stream's own little-endian read, byte-swapped.
template <typename T>
InputStreamCode ReadBigEndian(IBinaryInputStream* stream, InputStreamCode (IBinaryInputStream::*read)(T*),
                              T* out)
{
    // Reading into a local allows a null out and keeps the output unchanged on failure. The bytes
    // 12 34 (hex) are read as 0x3412 and swapped to 0x1234.
    T value = 0;
    InputStreamCode rc = (stream->*read)(&value);
    if (rc == INSTREAM_OK) {
        if constexpr (sizeof(T) == 2)
            value = __builtin_bswap16(value);
        else if constexpr (sizeof(T) == 4)
            value = __builtin_bswap32(value);
        else
            value = __builtin_bswap64(value);
        HandOut(out, value);
    }
    return rc;
}

} // namespace

InputStreamCode IBinaryInputStream::ReadU16BE(uint16_t* out)
{
    return ReadBigEndian(this, &IBinaryInputStream::ReadU16, out);
}

InputStreamCode IBinaryInputStream::ReadU32BE(uint32_t* out)
{
    return ReadBigEndian(this, &IBinaryInputStream::ReadU32, out);
}

InputStreamCode IBinaryInputStream::ReadU64BE(uint64_t* out)
{
    return ReadBigEndian(this, &IBinaryInputStream::ReadU64, out);
}

InputStreamCode BinaryInputStream::Close()
{
    return source_ != nullptr ? source_->Close() : INSTREAM_NO_STREAM;
}

InputStreamCode BinaryInputStream::GetRemaining(uint64_t* remaining)
{
    return source_ != nullptr ? source_->GetRemaining(remaining) : INSTREAM_NO_STREAM;
}

InputStreamCode BinaryInputStream::Seek(int64_t offset, uint32_t whence)
{
    return source_ != nullptr ? source_->Seek(offset, whence) : INSTREAM_NO_STREAM;
}

InputStreamCode BinaryInputStream::Tell(uint64_t* position)
{
    return source_ != nullptr ? source_->Tell(position) : INSTREAM_NO_STREAM;
}

InputStreamCode BinaryInputStream::SetStream(IInputStream* source)
{
    // The previous source is neither closed nor freed, and a null source detaches the wrapper.
    source_ = source;
    return INSTREAM_OK;
}

InputStreamCode BinaryInputStream::Read(void* buffer, uint32_t length, uint32_t* got)
{
    HandOut(got, 0u);
    if (source_ == nullptr)
        return INSTREAM_NO_STREAM;
    auto* bytes = static_cast<uint8_t*>(buffer);
    uint32_t total = 0;
    while (total < length) {
        uint32_t n = 0;
        InputStreamCode rc = source_->Read(bytes != nullptr ? bytes + total : nullptr, length - total, &n);
        // The minimum keeps total within length even if the source reports more than was asked.
        total += std::min(n, length - total);
        // The end is an error only when nothing was read. If 10 bytes are wanted and the source
        // gives 4 and then ends, the result is 4 with INSTREAM_OK.
        if (rc == INSTREAM_END && total > 0)
            break;
        if (rc != INSTREAM_OK) {
            // Bytes read before the failure are still reported beside the error code.
            HandOut(got, total);
            return rc;
        }
        // A source that succeeds without delivering anything would otherwise keep the loop running
        // forever.
        if (n == 0)
            break;
    }
    HandOut(got, total);
    return INSTREAM_OK;
}

InputStreamCode BinaryInputStream::ReadWithCallback(InputStreamCallback callback, void* context,
                                                    uint32_t length, uint32_t* consumed)
{
    if (source_ == nullptr)
        return INSTREAM_NO_STREAM;
    ForwardContext forward{this, callback, context, 0, INSTREAM_OK};
    while (forward.delivered < length) {
        uint32_t n = 0;
        InputStreamCode rc = source_->ReadWithCallback(Forward, &forward, length - forward.delivered, &n);
        // As in Read, the end is reported only if nothing was delivered before it.
        if (rc == INSTREAM_END) {
            if (forward.delivered == 0)
                return INSTREAM_END;
            break;
        }
        if (rc != INSTREAM_OK)
            return rc;
        forward.delivered += std::min(n, length - forward.delivered);
        // The loop also stops when the callback returned another code than INSTREAM_OK, and the
        // bytes taken until then are reported.
        if (n == 0 || forward.result != INSTREAM_OK)
            break;
    }
    HandOut(consumed, forward.delivered);
    return INSTREAM_OK;
}

InputStreamCode InputStreamSkip(IInputStream* stream, uint32_t count)
{
    if (stream == nullptr)
        return INSTREAM_BAD_ARGUMENT;
    if (count == 0)
        return INSTREAM_OK;
    InputStreamCode rc = stream->Seek(count, 1);
    // Only a stream that cannot seek goes on to consuming data; other seek results are final.
    if (rc != INSTREAM_NOT_SUPPORTED)
        return rc;

    uint32_t consumed = 0;
    rc = stream->ReadWithCallback(ConsumeAll, nullptr, count, &consumed);
    if (rc == INSTREAM_NOT_SUPPORTED)
        return rc;
    // Consuming fewer bytes than asked means that the data ran out, which counts as a failed skip.
    if (rc == INSTREAM_OK)
        return consumed == count ? INSTREAM_OK : INSTREAM_READ_FAILED;

    // The buffer is no larger than needed: skipping 100 bytes allocates 100, while 10000 are read
    // as 4096, 4096 and 1808.
    uint32_t chunk = std::min(count, kSkipChunk);
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[chunk]);
    if (!buffer)
        return INSTREAM_READ_FAILED;
    for (uint32_t left = count; left > 0;) {
        uint32_t want = std::min(left, kSkipChunk);
        uint32_t got = 0;
        rc = stream->Read(buffer.get(), want, &got);
        if (rc != INSTREAM_OK)
            return rc;
        // A short read is taken as the end of the data and is not repeated.
        if (got < want)
            return INSTREAM_READ_FAILED;
        left -= want;
    }
    return INSTREAM_OK;
}
