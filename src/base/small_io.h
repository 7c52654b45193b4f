// Small helpers of the lowest level: descriptor I/O loops, non-throwing
// allocation, and the platform's constants. EINTR: write_all keeps the
// system's old rule and stops on it; ReadAll retries it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

// Writes all bytes; the first write that returns 0 or -1 ends the loop and is
// the result (errno as write left it). EINTR is not retried.
int32_t write_all(int fd, const uint8_t* bytes, uint32_t length);

// Appends the bytes up to the end of the file to out (EINTR is retried);
// false on a read error, out then holding what came before it.
bool ReadAll(int fd, std::string* out);

// Reads a whole regular file of at most maxBytes into out. It is opened
// without blocking, so a pipe or device put in its place fails at once
// (EINVAL), as does a longer file (EFBIG); extraFlags are added to the open
// (O_NOFOLLOW, say). False with errno set, out then empty.
bool ReadRegularFile(const char* path, size_t maxBytes, std::string* out, int extraFlags = 0);

// One write (EINTR retried) to a pipe or socket whose reader may be gone: it
// fails with EPIPE instead of killing the caller. SIGPIPE is blocked around
// the write on the calling thread and a signal it raised is taken back.
ssize_t WriteWithoutSigpipe(int fd, const void* bytes, size_t n);

void* NewNoThrow(size_t size);
void DeleteNoThrow(void* pointer);

uint32_t QalPlatformCode(void);
uint32_t QalPlatformNumber(void);
