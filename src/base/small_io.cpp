#include "base/small_io.h"

#include <cerrno>
#include <new>
#include <unistd.h>

int32_t write_all(int fd, const uint8_t* bytes, uint32_t length)
{
    uint32_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, bytes + done, length - done);
        if (n <= 0)
            return static_cast<int32_t>(n);
        done += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(length);
}

bool ReadAll(int fd, std::string* out)
{
    char buf[16384];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            out->append(buf, static_cast<size_t>(got));
    return got == 0;
}

void* NewNoThrow(size_t size)
{
    return ::operator new(size, std::nothrow);
}

void DeleteNoThrow(void* pointer)
{
    ::operator delete(pointer);
}

uint32_t QalPlatformCode(void)
{
    return 260;
}

uint32_t QalPlatformNumber(void)
{
    return 5;
}
