// CFileStream, the stream over an OS-layer file: mode bits to open flags, its
// own temporary file when it has no name, scrambled contents, the access time
// put back at close. OS failures of Create, Open, Delete and Rename are mapped
// with StreamErrorFromOsError; Read, Write and LSeek give all ones and leave
// the OS layer's last error. After a failed read, write or seek the cached
// position is dropped and the next positioning asks the OS layer.
#pragma once

#include <cstdint>

#include "qal/qal_rawinfo.h"
#include "streams/stream.h"

struct QalFile;

class CFileStream : public CStream
{
public:
    CFileStream() = default;
    ~CFileStream() override;

    using CStream::GetInfo;

    // Without a name a new empty file "QAL.XXXXXX" in the temporary folder
    // becomes the name; the stream never deletes it itself (Delete does).
    uint32_t Create(const char* name, const _qal_filename_attrs_t_* attrs, uint32_t mode, const char* unused) override;
    // Without access, creation or hint bits nothing is opened (0); hint bits
    // alone have no disposition and give 7010.
    uint32_t Open(uint32_t mode) override;
    uint32_t Close() override;
    void Flush() override;
    uint32_t Read(int64_t offset, void* buffer, uint32_t length) override;
    // A scrambled write never changes the caller's data; length 0 truncates
    // at the position.
    uint32_t Write(int64_t offset, const void* buffer, uint32_t length) override;
    uint64_t LSeek(int64_t offset, uint32_t whence) override;
    uint64_t GetLength() override;
    bool GetInfo(uint64_t* a, uint64_t* b, uint64_t* c, uint32_t* d, uint32_t* hasXattrs) override;
    uint32_t GetInfo(SORINTH_RAW_ATTRIBUTE* buffer, uint32_t* size) override;
    uint32_t SetInfo(const SORINTH_RAW_ATTRIBUTE* records, uint32_t size) override;
    bool GetAttrs(uint32_t* bits) override;
    // Only on a closed, named stream.
    bool SetAttrs(uint32_t bits) override;
    // The name itself, else the name taken as a pattern, matches a path.
    bool Exist() override;
    // Closes and removes the file; a file already gone counts as removed.
    uint32_t Delete(uint32_t flags) override;
    // Closes and renames; flags bit 0 replaces an existing destination.
    uint32_t Rename(const char* newName, const _qal_filename_attrs_t_* newAttrs, uint32_t flags) override;
    // QalFileRemove of the name: 0 or -1 with the OS last error.
    virtual int Unlink();

    // The OS layer's raw file information of the open or named file.
    int GetRawInfo(void* buffer, uint32_t* size);
    void RefreshXattrFlag();

    bool IsOpen() const { return file_ != nullptr; }
    // Opens the OS file without stdio buffering: for spill files, written and
    // read in large chunks, that would otherwise be split at the buffer.
    void SetUnbuffered(bool unbuffered) { unbuffered_ = unbuffered; }

private:
    bool PositionKnown();

    QalFile* file_ = nullptr;
    bool scrambled_ = false;
    bool checkXattrs_ = false;
    bool hasXattrs_ = false;
    uint64_t position_ = 0;
    bool preserveTimes_ = false;
    bool descriptorHook_ = false;
    QalFileTimes savedTimes_{};
    uint8_t* scrambleBuffer_ = nullptr;
    bool unbuffered_ = false;
};
