#include "base/small_io.h"

#include <cerrno>
#include <csignal>
#include <ctime>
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

ssize_t WriteWithoutSigpipe(int fd, const void* bytes, size_t n)
{
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    sigset_t pending;
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t written;
    do {
        written = write(fd, bytes, n);
    } while (written < 0 && errno == EINTR);
    const int err = errno;
    if (written < 0 && err == EPIPE && !alreadyPending) {
        const timespec zero{};
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return written;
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
