#include "steps/step_log_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int OpenRegularForWrite(const char* path, int extraFlags)
{
    // An existing file is opened without O_CREAT: in a sticky folder such as
    // /tmp the kernel refuses even root an O_CREAT open of a file that another
    // user owns (fs.protected_regular), which would drop every message of a
    // log that the wizard made.
    // Nothing is truncated before the file is known to be ours alone.
    const int openFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (extraFlags & ~O_TRUNC);
    int fd = open(path, openFlags);
    if (fd < 0 && errno == ENOENT) {
        fd = open(path, openFlags | O_CREAT | O_EXCL, 0644);
        if (fd < 0 && errno == EEXIST)
            fd = open(path, openFlags);
    }
    if (fd < 0)
        return -1;
    struct stat st;
    // A file that someone else made stays hers to read and to replace between
    // two messages: it is put aside and made anew, ours.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid != geteuid()) {
        close(fd);
        if (unlink(path) != 0)
            return -1;
        fd = open(path, openFlags | O_CREAT | O_EXCL, 0644);
        if (fd < 0)
            return -1;
    }
    // A second name makes the file someone else's too: a hard link planted
    // in a shared folder would have root write to any file of that volume.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != geteuid() ||
        ((extraFlags & O_TRUNC) != 0 && ftruncate(fd, 0) != 0)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}
