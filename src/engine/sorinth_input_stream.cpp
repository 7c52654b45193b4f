#include "engine/sorinth_input_stream.h"

#include "engine/engine_abi.h"
#include "engine/runtime_files.h"

SorinthInputStream::~SorinthInputStream()
{
    file_ = nullptr;
}

uint32_t SorinthInputStream::Close()
{
    file_ = nullptr;
    return INSTREAM_OK;
}

uint32_t SorinthInputStream::GetRemaining(uint64_t* remaining)
{
    if (file_ == nullptr)
        return INSTREAM_NO_SOURCE;
    uint64_t position = 0;
    uint64_t end = 0;
    if (RuntimeFileSeek(file_, 0, 1, &position) != ENGINE_OK || RuntimeFileSeek(file_, 0, 2, &end) != ENGINE_OK ||
        RuntimeFileSeek(file_, static_cast<int64_t>(position), 0, nullptr) != ENGINE_OK ||
        static_cast<int64_t>(position) < 0 || static_cast<int64_t>(end) < 0)
        return INSTREAM_SEEK_FAILED;
    *remaining = end >= position ? end - position : 0;
    return INSTREAM_OK;
}

uint32_t SorinthInputStream::Read(void* buffer, uint32_t length, uint32_t* got)
{
    uint32_t count = 0;
    if (file_ != nullptr && RuntimeFileRead(file_, buffer, length, kRuntimeOffsetNone, &count) != ENGINE_OK)
        return INSTREAM_READ_FAILED;
    if (got != nullptr)
        *got = count;
    return INSTREAM_OK;
}

uint32_t SorinthInputStream::ReadWithCallback(InputStreamCallback, void*, uint32_t, uint32_t*)
{
    return INSTREAM_NOT_SUPPORTED;
}

uint32_t SorinthInputStream::Seek(int64_t offset, uint32_t whence)
{
    if (file_ == nullptr)
        return INSTREAM_NO_SOURCE;
    return RuntimeFileSeek(file_, offset, whence, nullptr) == ENGINE_OK ? INSTREAM_OK : INSTREAM_SEEK_FAILED;
}

uint32_t SorinthInputStream::Tell(uint64_t* position)
{
    if (file_ == nullptr)
        return INSTREAM_NO_SOURCE;
    uint64_t at = 0;
    if (RuntimeFileSeek(file_, 0, 1, &at) != ENGINE_OK || static_cast<int64_t>(at) < 0)
        return INSTREAM_SEEK_FAILED;
    *position = at;
    return INSTREAM_OK;
}

uint32_t SorinthInputStream::Attach(QalFile* file)
{
    if (file_ != nullptr)
        return INSTREAM_ALREADY_ATTACHED;
    if (file == nullptr)
        return INSTREAM_BAD_ARGUMENT;
    file_ = file;
    return INSTREAM_OK;
}
