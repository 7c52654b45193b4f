/*
 * Wraps the read and write system calls in loops, so that partial transfers and interruptions
 * reach the caller as one result. Failures come back through the return value, with the cause in
 * errno. The two readers differ in what a failure leaves behind: ReadAll keeps the bytes it got,
 * ReadRegularFile clears them.
 */
#include "base/small_io.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

int32_t write_all(int fd, const uint8_t* bytes, uint32_t length)
{
    uint32_t done = 0;
    while (done < length) {
        // A write may take only part of the bytes: with length 10 and a first result of 4, the
        // next call starts at offset 4 and asks for 6.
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

bool ReadRegularFile(const char* path, size_t maxBytes, std::string* out, int extraFlags)
{
    out->clear();
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | extraFlags);
    if (fd < 0)
        return false;
    struct stat st;
    int err = 0;
    // The checks use the open descriptor, not the path, so the file tested is the file that is
    // read.
    if (fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else if (static_cast<uintmax_t>(st.st_size) > maxBytes)
        err = EFBIG;
    // The file may grow while it is read: one byte past the limit is enough
    // to refuse it.
    while (err == 0) {
        char buf[16384];
        ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            err = errno;
        else if (got == 0)
            break;
        else if (out->size() + static_cast<size_t>(got) > maxBytes)
            err = EFBIG;
        else
            out->append(buf, static_cast<size_t>(got));
    }
    // err carries the cause past close, which may change errno itself.
    close(fd);
    if (err != 0) {
        out->clear();
        errno = err;
        return false;
    }
    return true;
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
    // A SIGPIPE that was pending before the write is not this call's to consume, so it is left
    // pending.
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t written;
    do {
        written = write(fd, bytes, n);
    } while (written < 0 && errno == EINTR);
    const int err = errno;
    if (written < 0 && err == EPIPE && !alreadyPending) {
        const timespec zero{};
        // The zero timeout makes this a poll. The signal must be consumed before the old mask
        // returns, or it would be delivered then.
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
