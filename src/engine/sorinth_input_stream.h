// The input stream through which a module file's signature is checked: reads
// a borrowed runtime file handle at its current position. The stream never
// closes the file.
#pragma once

#include "streams/input_stream.h"

struct QalFile;

class SorinthInputStream : public IInputStream
{
public:
    SorinthInputStream() = default;
    ~SorinthInputStream() override;
    SorinthInputStream(const SorinthInputStream&) = delete;
    SorinthInputStream& operator=(const SorinthInputStream&) = delete;

    // Detaches.
    uint32_t Close() override;
    uint32_t GetRemaining(uint64_t* remaining) override;
    // Without a handle: nothing read, INSTREAM_OK.
    uint32_t Read(void* buffer, uint32_t length, uint32_t* got) override;
    // Always INSTREAM_NOT_SUPPORTED.
    uint32_t ReadWithCallback(InputStreamCallback callback, void* context, uint32_t length,
                              uint32_t* consumed) override;
    uint32_t Seek(int64_t offset, uint32_t whence) override;
    uint32_t Tell(uint64_t* position) override;
    // INSTREAM_ALREADY_ATTACHED while attached, INSTREAM_BAD_ARGUMENT for NULL.
    // Virtual: the slot after the stream's own operations.
    virtual uint32_t Attach(QalFile* file);

private:
    QalFile* file_ = nullptr;
};
