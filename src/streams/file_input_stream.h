// An input stream over an OS-layer file. Every OS failure maps to one code per
// operation: INSTREAM_CLOSE_FAILED, _SEEK_FAILED, _READ_FAILED or _OPEN_FAILED.
#pragma once

#include "streams/input_stream.h"

struct QalFile;
struct _qal_filename_attrs_t_;

class FileInputStream : public IInputStream
{
public:
    FileInputStream() = default;
    ~FileInputStream() override;
    FileInputStream(const FileInputStream&) = delete;
    FileInputStream& operator=(const FileInputStream&) = delete;

    // An owned file is closed; a failed close keeps it attached.
    [[nodiscard]] InputStreamCode Close() override;
    [[nodiscard]] InputStreamCode GetRemaining(uint64_t* remaining) override;
    // Without a file: 0 bytes and INSTREAM_OK.
    [[nodiscard]] InputStreamCode Read(void* buffer, uint32_t length, uint32_t* got) override;
    // INSTREAM_NOT_SUPPORTED.
    [[nodiscard]] InputStreamCode ReadWithCallback(InputStreamCallback callback, void* context,
                                                   uint32_t length, uint32_t* consumed) override;
    [[nodiscard]] InputStreamCode Seek(int64_t offset, uint32_t whence) override;
    [[nodiscard]] InputStreamCode Tell(uint64_t* position) override;

    virtual uint32_t Attach(QalFile* file, bool owned);
    // QalFileOpen; the file is owned.
    virtual uint32_t Open(const char* path, const _qal_filename_attrs_t_* attrs, uint32_t access,
                          uint32_t disposition);

    // Closes an attached file first, then opens like Open.
    uint32_t Reopen(const char* path, const _qal_filename_attrs_t_* attrs, uint32_t access, uint32_t disposition);

private:
    QalFile* file_ = nullptr;
    bool owned_ = false;
};
