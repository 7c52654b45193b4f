#include "platform/file_replace.h"

#include "base/small_io.h"
#include "base/tu_string.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A new file beside target; -1 on failure.
int CreateTemporary(const char* target, char* name, size_t size, mode_t mode)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (TuStrPrintf(name, size, "%s.%08x~", target, arc4random()) >= static_cast<int>(size) - 1)
            return -1;
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool WriteBytes(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(n, 1u << 30));
        if (write_all(fd, p, chunk) != static_cast<int32_t>(chunk))
            return false;
        p += chunk;
        n -= chunk;
    }
    return true;
}

} // namespace

bool FileReplaceContents(const char* target, const void* bytes, size_t length, const struct stat* original,
                         mode_t newFileMode, bool ownerOnlyAsRoot)
{
    // A reader may open the temporary at any moment and keep reading it, so
    // it is never wider than the file it replaces: owner only until it has
    // its contents, mode and owner. A new file's temporary starts as it ends.
    char temporary[PATH_MAX + 16];
    int fd = CreateTemporary(target, temporary, sizeof(temporary), original != nullptr ? 0600 : newFileMode);
    if (fd < 0)
        return false;
    bool ok = WriteBytes(fd, static_cast<const uint8_t*>(bytes), length);
    if (ok && original != nullptr) {
        struct stat created;
        ok = fstat(fd, &created) == 0;
        // The owner changes first: a change of owner may clear set-id bits.
        if (ok && (created.st_uid != original->st_uid || created.st_gid != original->st_gid) &&
            (!ownerOnlyAsRoot || geteuid() == 0))
            ok = fchown(fd, original->st_uid, original->st_gid) == 0;
        ok = ok && fchmod(fd, original->st_mode & 07777) == 0;
    }
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary, target) == 0;
    if (!ok)
        unlink(temporary);
    return ok;
}
