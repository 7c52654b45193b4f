/*
 * Gives modules a C-style interface to the stream classes. A creation call picks the class, runs
 * its Create and hands the object out with one reference added; later calls check the pointer,
 * call the matching method and turn its special failure values into result codes. References are
 * counted in the stream itself, and the object is deleted when the last one is dropped by release
 * or destroy. Creation, destruction, open, close, read and write also report to the trace hook
 * when one is set.
 */
#include "engine/runtime_streams.h"

#include "base/tu_charset.h"
#include "engine/runtime_files.h"
#include "qal/qal_file_attrs.h"
#include "qal/qal_time.h"
#include "streams/disk_stream.h"
#include "streams/file_stream.h"
#include "streams/shared_temp_stream.h"
#include "streams/stream.h"
#include "streams/sync_temp_stream.h"
#include "streams/temp_stream.h"

#include <cstring>
#include <new>

// Shared by all streams and read once as each traced operation begins. While it is NULL the clock
// is not read.
StreamTraceHookFn StreamTraceHook = nullptr;

namespace {

// Samples the clock only when a hook is set at the start of the operation.
class TraceTimer
{
public:
    // The hook is copied so that one set halfway through an operation does not report a time
    // measured from a start of 0.
    TraceTimer() : hook_(StreamTraceHook), start_(hook_ != nullptr ? static_cast<uint32_t>(QalTimeMs()) : 0) {}

    template <class... Args> void Line(const char* format, Args... args) const
    {
        // Arguments reach the hook as they are, so callers must cast each to the type its format
        // letter expects, such as void* for %p.
        if (hook_ != nullptr)
            hook_(QalElapsedMs(start_), format, args...);
    }

private:
    // Must stay declared ahead of start_: members are initialised in declaration order, and start_
    // tests this one.
    StreamTraceHookFn hook_;
    uint32_t start_;
};

// A count of 0 or 1 deletes the stream, so the pointer may be dead afterwards. Comparing and
// decrementing are separate steps, so callers must not drop references to one stream from two
// threads at once.
void DropReference(CStream* stream)
{
    if (stream->refCount <= 1)
        delete stream;
    else
        --stream->refCount;
}

// Takes over the stream: it is deleted if Create fails and otherwise gains the caller's reference.
// NULL is accepted, so callers can pass the outcome of a non-throwing new without a test. *out is
// written only on success.
uint32_t CreateAndHandOut(CStream* stream, const char* path, const _qal_filename_attrs_t_* attrs, uint32_t mode,
                          CStream** out, const char* traceFormat)
{
    if (stream == nullptr)
        return ENGINE_OUT_OF_MEMORY;
    TraceTimer timer;
    uint32_t result = stream->Create(path, attrs, mode, nullptr);
    timer.Line(traceFormat, static_cast<void*>(stream), path != nullptr ? path : "(null)", mode, result);
    if (result != ENGINE_OK) {
        delete stream;
        return result;
    }
    ++stream->refCount;
    *out = stream;
    return ENGINE_OK;
}

size_t TracedCount(uint32_t count)
{
    // Failure is widened to the largest size_t, which on a 64-bit system cannot be confused with a
    // real 32-bit count in the trace.
    return count == kStreamNoCount ? ~size_t{0} : count;
}

} // namespace

CStream* StreamNewForMode(uint32_t mode, const _qal_filename_attrs_t_* attrs)
{
    bool temporary = (mode & STREAM_MODE_TEMPORARY) != 0;
    // The order of these tests decides the class. The shared attribute wins by itself, but the
    // shared mode bit counts only together with the temporary bit. What is neither temporary nor
    // marked to lend becomes a file stream; the rest are temporary streams, synchronised if the
    // mode or the attribute asks for it. So a plain temporary mode without attributes ends at
    // CTempStream.
    if ((temporary && (mode & STREAM_MODE_SHARED) != 0) || QalAttrsHas(attrs, STREAM_ATTR_SHARED))
        return new (std::nothrow) CSharedTempStream();
    if (!temporary && !QalAttrsHas(attrs, STREAM_ATTR_LEND))
        return new (std::nothrow) CFileStream();
    if ((mode & STREAM_MODE_SYNCHRONISED) == 0 && !QalAttrsHas(attrs, STREAM_ATTR_SYNC))
        return new (std::nothrow) CTempStream();
    return new (std::nothrow) CSynchronizedTempStream(true);
}

uint32_t StreamCreateFromFile(const uint16_t* path, const _qal_filename_attrs_t_* attrs, uint32_t mode,
                              CStream** out)
{
    if (out == nullptr)
        return ENGINE_BAD_ARGUMENT;
    CStream* stream = StreamNewForMode(mode, attrs);
    // A missing path is allowed and reaches Create as NULL, whereas StreamCreateFromDisk insists
    // on a device name.
    if (path == nullptr)
        return CreateAndHandOut(stream, nullptr, attrs, mode, out, "StreamCreateFromFile(%p, %s, 0x%x) = %u");
    RuntimeLocalePath local(path);
    return CreateAndHandOut(stream, local.bytes, attrs, mode, out, "StreamCreateFromFile(%p, %s, 0x%x) = %u");
}

uint32_t StreamCreateFromDisk(const uint16_t* device, const _qal_filename_attrs_t_* attrs, uint32_t mode,
                              CStream** out)
{
    if (device == nullptr || out == nullptr)
        return ENGINE_BAD_ARGUMENT;
    RuntimeLocalePath local(device);
    return CreateAndHandOut(new (std::nothrow) CDiskStream(), local.bytes, attrs, mode, out,
                            "StreamCreateFromDisk(%p, %s, 0x%x) = %u");
}

uint32_t StreamDestroy(CStream* stream)
{
    if (stream == nullptr)
        return ENGINE_BAD_ARGUMENT;
    TraceTimer timer;
    // The stream is notified while still open, then closed, and the reference goes last because
    // the earlier steps need the object. With two references the other holder keeps a closed
    // stream with a count of 1. The result of Close is not passed on.
    stream->DestroyNotify();
    stream->Close();
    timer.Line("StreamDestroy(%p)", static_cast<void*>(stream));
    DropReference(stream);
    return ENGINE_OK;
}

uint32_t StreamOpen(CStream* stream, uint32_t mode)
{
    if (stream == nullptr)
        return ENGINE_BAD_ARGUMENT;
    TraceTimer timer;
    uint32_t result = stream->Open(mode);
    timer.Line("StreamOpen(%p, 0x%x) = %u", static_cast<void*>(stream), mode, result);
    return result;
}

uint32_t StreamClose(CStream* stream)
{
    if (stream == nullptr)
        return ENGINE_BAD_ARGUMENT;
    TraceTimer timer;
    uint32_t result = stream->Close();
    timer.Line("StreamClose(%p)", static_cast<void*>(stream));
    return result;
}

uint32_t StreamRead(CStream* stream, uint64_t offset, uint32_t length, void* buffer, uint32_t* count)
{
    if (stream == nullptr)
        return ENGINE_BAD_ARGUMENT;
    TraceTimer timer;
    // The offset is reinterpreted as signed, so a value of all ones reaches Read as -1.
    uint32_t done = stream->Read(static_cast<int64_t>(offset), buffer, length);
    timer.Line("StreamRead(%p, %llu, %zu) = %zu", static_cast<void*>(stream), static_cast<unsigned long long>(offset),
               size_t{length}, TracedCount(done));
    // Only the special mark is an error. A read shorter than asked is success, so the caller must
    // look at the count.
    if (done == kStreamNoCount)
        return ENGINE_STREAM_READ_ERROR;
    if (count != nullptr)
        *count = done;
    return ENGINE_OK;
}

uint32_t StreamWrite(CStream* stream, uint64_t offset, uint32_t length, const void* buffer, uint32_t* count)
{
    if (stream == nullptr)
        return ENGINE_BAD_ARGUMENT;
    TraceTimer timer;
    uint32_t done = stream->Write(static_cast<int64_t>(offset), buffer, length);
    timer.Line("StreamWrite(%p, %llu, %zu) = %zu", static_cast<void*>(stream),
               static_cast<unsigned long long>(offset), size_t{length}, TracedCount(done));
    // A short write is also success, so a caller that needs everything written must compare the
    // count with length. On an error count is left alone.
    if (done == kStreamNoCount)
        return ENGINE_STREAM_WRITE_ERROR;
    if (count != nullptr)
        *count = done;
    return ENGINE_OK;
}

uint32_t StreamSeek(CStream* stream, int64_t offset, uint32_t whence, uint64_t* position)
{
    if (stream == nullptr)
        return ENGINE_BAD_ARGUMENT;
    uint64_t at = stream->LSeek(offset, whence);
    if (at == kStreamNoPosition)
        return ENGINE_SEEK_ERROR;
    if (position != nullptr)
        *position = at;
    return ENGINE_OK;
}

uint32_t StreamGetLength(CStream* stream, uint64_t* length)
{
    if (stream == nullptr)
        return ENGINE_BAD_ARGUMENT;
    uint64_t size = stream->GetLength();
    if (size == kStreamNoPosition)
        return ENGINE_FAILURE;
    if (length != nullptr)
        *length = size;
    return ENGINE_OK;
}

uint32_t StreamGetNameAndAttrs(CStream* stream, uint16_t* name, uint32_t* nameSize, void* attrs,
                               uint32_t* attrsSize)
{
    // A buffer needs its size, but a size without a buffer is fine: that is how a caller asks for
    // the length first.
    if (stream == nullptr || (name != nullptr && nameSize == nullptr) || (attrs != nullptr && attrsSize == nullptr))
        return ENGINE_BAD_ARGUMENT;
    char* ownName = nullptr;
    _qal_filename_attrs_t_* ownAttrs = nullptr;
    if (!stream->GetNameAndAttrs(&ownName, &ownAttrs))
        return ENGINE_FAILURE;
    if (ownName == nullptr && ownAttrs == nullptr)
        return ENGINE_FAILURE;
    // Counts locale bytes plus the terminator, so "data.bin" gives 9. In a multibyte character set
    // the UTF-16 text may need fewer units.
    size_t nameLength = ownName != nullptr ? strlen(ownName) + 1 : 0;
    uint32_t result = ENGINE_OK;
    if (ownName != nullptr && name != nullptr) {
        if (*nameSize < nameLength)
            result = ENGINE_BUFFER_TOO_SMALL;
        else
            TuLocaleToU16(ownName, name, *nameSize);
    }
    // Stored after the comparison, and also when the buffer was too small: a size of 5 for
    // "data.bin" comes back as 9, ready for a second try.
    if (nameSize != nullptr)
        *nameSize = static_cast<uint32_t>(nameLength);
    // Name and attributes are handled separately, so one may be copied while the other is too
    // small. The single result does not say which; the returned sizes do.
    uint32_t attrsLength = ownAttrs != nullptr ? QalAttrsSize(ownAttrs) : 0;
    if (attrs != nullptr) {
        if (*attrsSize < attrsLength)
            result = ENGINE_BUFFER_TOO_SMALL;
        else
            memcpy(attrs, ownAttrs, attrsLength);
    }
    if (attrsSize != nullptr)
        *attrsSize = attrsLength;
    return result;
}

uint32_t StreamExist(CStream* stream)
{
    if (stream == nullptr)
        return ENGINE_BAD_ARGUMENT;
    // The answer is the code itself, so callers compare it with ENGINE_STREAM_EXISTS and do not
    // wait for ENGINE_OK.
    return stream->Exist() ? ENGINE_STREAM_EXISTS : ENGINE_STREAM_MISSING;
}

uint32_t StreamCopyTo(CStream* stream, CStream* destination, uint32_t flags)
{
    if (stream == nullptr || destination == nullptr)
        return ENGINE_BAD_ARGUMENT;
    return stream->CopyTo(destination, flags);
}

uint32_t StreamDelete(CStream* stream, uint32_t flags)
{
    return stream == nullptr ? ENGINE_BAD_ARGUMENT : stream->Delete(flags);
}

uint32_t StreamRename(CStream* stream, const uint16_t* newName, const _qal_filename_attrs_t_* newAttrs,
                      uint32_t flags)
{
    if (stream == nullptr || newName == nullptr)
        return ENGINE_BAD_ARGUMENT;
    // The converted path is a temporary that lives until Rename returns, so a stream that wants to
    // keep the name must copy it.
    return stream->Rename(RuntimeLocalePath(newName).bytes, newAttrs, flags);
}

uint32_t StreamGetRawInfo(CStream* stream, SORINTH_RAW_ATTRIBUTE* buffer, uint32_t* size)
{
    return stream == nullptr ? ENGINE_BAD_ARGUMENT : stream->GetInfo(buffer, size);
}

uint32_t StreamSetRawInfo(CStream* stream, const SORINTH_RAW_ATTRIBUTE* records, uint32_t size)
{
    return stream == nullptr ? ENGINE_BAD_ARGUMENT : stream->SetInfo(records, size);
}

uint32_t StreamGetAttrs(CStream* stream, uint32_t* bits)
{
    if (stream == nullptr || bits == nullptr)
        return ENGINE_BAD_ARGUMENT;
    return stream->GetAttrs(bits) ? ENGINE_OK : ENGINE_FAILURE;
}

uint32_t StreamSetAttrs(CStream* stream, uint32_t bits)
{
    if (stream == nullptr)
        return ENGINE_BAD_ARGUMENT;
    return stream->SetAttrs(bits) ? ENGINE_OK : ENGINE_FAILURE;
}

uint32_t StreamAddRef(CStream* stream, uint32_t* count)
{
    if (stream == nullptr)
        return ENGINE_BAD_ARGUMENT;
    ++stream->refCount;
    if (count != nullptr)
        *count = stream->refCount;
    return ENGINE_OK;
}

uint32_t StreamRelease(CStream* stream, int32_t* count)
{
    if (stream == nullptr)
        return ENGINE_BAD_ARGUMENT;
    // Worked out before the drop, which may delete the stream. A count of 2 gives 1 and a count of
    // 1 gives 0; a stream that held no reference gives -1, hence the signed type.
    int32_t left = static_cast<int32_t>(stream->refCount) - 1;
    DropReference(stream);
    if (count != nullptr)
        *count = left;
    return ENGINE_OK;
}

uint32_t StreamGetLastError(CStream* stream, uint32_t* out)
{
    if (stream == nullptr || out == nullptr)
        return ENGINE_BAD_ARGUMENT;
    *out = stream->lastError;
    return ENGINE_OK;
}
