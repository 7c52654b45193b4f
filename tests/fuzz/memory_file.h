// A fuzz input as a file with a path, in memory and gone with the object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>

class MemoryFile
{
public:
    MemoryFile(const uint8_t* data, size_t size) : fd_(memfd_create("pelks_fuzz", MFD_CLOEXEC))
    {
        if (fd_ >= 0 && size > 0 && write(fd_, data, size) != static_cast<ssize_t>(size)) {
            close(fd_);
            fd_ = -1;
        }
        std::snprintf(path_, sizeof path_, "/proc/self/fd/%d", fd_);
    }
    ~MemoryFile()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // NULL when the file could not be made.
    const char* Path() const { return fd_ >= 0 ? path_ : nullptr; }

private:
    int fd_;
    char path_[64];
};
