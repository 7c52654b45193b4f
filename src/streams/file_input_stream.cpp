/*
 * Serves input-stream calls from one OS file handle, either lent or handed over through Attach or
 * opened by Open. The owned_ flag decides whether Close and the destructor close the handle or
 * merely let go of it. Attach and Open refuse while a file is held, so Close has to come first,
 * which Reopen does itself.
 */
#include "streams/file_input_stream.h"

#include "qal/qal_file.h"

FileInputStream::~FileInputStream()
{
    // owned_ is true only while an owned file is held, since Close clears it together with file_;
    // a handle is therefore not closed twice.
    if (owned_)
        QalFileClose(file_);
}

InputStreamCode FileInputStream::Close()
{
    if (file_ == nullptr)
        return INSTREAM_OK;
    if (owned_ && QalFileClose(file_) != 0)
        return INSTREAM_CLOSE_FAILED;
    file_ = nullptr;
    owned_ = false;
    return INSTREAM_OK;
}

InputStreamCode FileInputStream::GetRemaining(uint64_t* remaining)
{
    if (file_ == nullptr)
        return INSTREAM_NO_SOURCE;
    // The length is found by seeking to the end, so the position is noted first and put back
    // afterwards: at 30 in a 100-byte file the result is 70. A failed return seek is an error,
    // because the next read would start in the wrong place.
    int64_t position = QalFileSeek(file_, 0, 1);
    if (position < 0)
        return INSTREAM_SEEK_FAILED;
    int64_t end = QalFileSeek(file_, 0, 2);
    if (end < 0 || QalFileSeek(file_, position, 0) < 0)
        return INSTREAM_SEEK_FAILED;
    if (remaining != nullptr)
        *remaining = static_cast<uint64_t>(end - position);
    return INSTREAM_OK;
}

InputStreamCode FileInputStream::Read(void* buffer, uint32_t length, uint32_t* got)
{
    // Zeroed first, so every early return leaves a defined count.
    if (got != nullptr)
        *got = 0;
    if (file_ == nullptr)
        return INSTREAM_OK;
    if (buffer == nullptr && length > 0)
        return INSTREAM_BAD_ARGUMENT;
    int64_t n = QalFileRead(file_, buffer, length);
    if (n < 0)
        return INSTREAM_READ_FAILED;
    // A read of 0 bytes is also reported as INSTREAM_OK; callers recognise it by the count.
    if (got != nullptr)
        *got = static_cast<uint32_t>(n);
    return INSTREAM_OK;
}

InputStreamCode FileInputStream::ReadWithCallback(InputStreamCallback, void*, uint32_t, uint32_t*)
{
    return INSTREAM_NOT_SUPPORTED;
}

InputStreamCode FileInputStream::Seek(int64_t offset, uint32_t whence)
{
    if (file_ == nullptr)
        return INSTREAM_NO_SOURCE;
    if (whence > 2)
        return INSTREAM_BAD_ARGUMENT;
    return QalFileSeek(file_, offset, whence) < 0 ? INSTREAM_SEEK_FAILED : INSTREAM_OK;
}

InputStreamCode FileInputStream::Tell(uint64_t* position)
{
    if (file_ == nullptr)
        return INSTREAM_NO_SOURCE;
    int64_t at = QalFileSeek(file_, 0, 1);
    if (at < 0)
        return INSTREAM_SEEK_FAILED;
    if (position != nullptr)
        *position = static_cast<uint64_t>(at);
    return INSTREAM_OK;
}

uint32_t FileInputStream::Attach(QalFile* file, bool owned)
{
    if (file_ != nullptr)
        return INSTREAM_ALREADY_ATTACHED;
    if (file == nullptr)
        return INSTREAM_BAD_ARGUMENT;
    file_ = file;
    owned_ = owned;
    return INSTREAM_OK;
}

uint32_t FileInputStream::Open(const char* path, const _qal_filename_attrs_t_* attrs, uint32_t access,
                               uint32_t disposition)
{
    if (file_ != nullptr)
        return INSTREAM_ALREADY_ATTACHED;
    if (path == nullptr)
        return INSTREAM_BAD_ARGUMENT;
    file_ = QalFileOpen(path, attrs, access, disposition);
    if (file_ == nullptr)
        return INSTREAM_OPEN_FAILED;
    owned_ = true;
    return INSTREAM_OK;
}

uint32_t FileInputStream::Reopen(const char* path, const _qal_filename_attrs_t_* attrs, uint32_t access,
                                 uint32_t disposition)
{
    // Tested before closing, so a null path leaves the current file attached. If Open fails later,
    // the old file is already gone and the stream is empty.
    if (path == nullptr)
        return INSTREAM_BAD_ARGUMENT;
    uint32_t rc = Close();
    if (rc != INSTREAM_OK)
        return rc;
    return Open(path, attrs, access, disposition);
}
