/*
 * Collects a descriptor's bytes in chunks until read returns 0, going on after an interrupted
 * call.
 */
#include "mac/read_all.h"

#include <cerrno>
#include <unistd.h>

bool ReadAll(int fd, std::string* out)
{
    char buf[16384];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            out->append(buf, static_cast<size_t>(got));
    return got == 0;
}
