/*
 * Carries out file operations by path and chooses the route from the path's form: a descriptor
 * path acts on the open descriptor, a long path goes out through QalCallAt or QalCallAtBase, and
 * other paths go to the system calls directly. An attribute list that names an extended attribute
 * turns size queries and removal towards that attribute and makes renaming fail. The path queries
 * for time, size and attributes end in QalStatInfo, while copying runs over QalFile handles. The
 * entry helpers report through errno, which their callers here turn into the last error.
 */
#include "qal/qal_fsops.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "base/tu_string.h"
#include "qal/qal_error.h"
#include "qal/qal_file.h"
#include "qal/qal_file_attrs.h"
#include "qal/qal_internal.h"
#include "qal/qal_longpath.h"
#include "qal/qal_rawinfo.h"
#include "qal/qal_time.h"
#include "qal/qal_xattr.h"

namespace {

constexpr uint32_t kCopyChunk = 4096;

// For a followed link the caller passes the target's stat, so size and type describe the target
// and only the link bit tells how it was reached. The time keeps whole seconds; a device or socket
// gets neither the directory nor the regular bit.
void FillInfo(const struct stat& st, bool link, QalFileInfo* out)
{
    out->mtime = QalUnixToFileTime(static_cast<int64_t>(st.st_mtim.tv_sec));
    out->size = static_cast<uint64_t>(st.st_size);
    out->attributes = 0;
    if (S_ISDIR(st.st_mode))
        out->attributes |= QAL_FILE_ATTR_DIRECTORY;
    if (S_ISREG(st.st_mode))
        out->attributes |= QAL_FILE_ATTR_REGULAR;
    if (link)
        out->attributes |= QAL_FILE_ATTR_SYMLINK;
}

int StatFailed(QalFileInfo* out)
{
    memset(out, 0xFF, sizeof *out);
    return -1;
}

// Asks for the stat through QalCallAt. The reply is a head followed, at statOffset, by the raw
// struct stat.
int StatLongPath(const char* path, QalFileInfo* out)
{
    CParamStructHelper<call_stat_ret_t> result;
    if (result.Head() == nullptr) {
        QalSetErrno(ENOMEM);
        return StatFailed(out);
    }
    int rc = QalCallAt(QAL_CALLAT_STAT, path, nullptr, &result);
    const call_stat_ret_t* head = result.Head();
    // A zero statOffset means that no struct came back, and the length test keeps the copy below
    // inside the reply.
    if (rc < 0 || head->result < 0 || head->statOffset == 0 ||
        head->statOffset + sizeof(struct stat) > result.Length()) {
        // The reply's own error is used only when its result is negative; a failed call or a
        // malformed reply passes EIO.
        QalCallAtSetError(rc, true, rc < 0 || head->result >= 0 ? EIO : head->err);
        return StatFailed(out);
    }
    struct stat st;
    memcpy(&st, result.Data() + head->statOffset, sizeof st);
    FillInfo(st, head->isLink != 0, out);
    return 0;
}

// The name of the extended attribute that a list names (kind 22).
std::string AttrName(const _qal_filename_attrs_t_* attrs, bool* present)
{
    *present = false;
    if (attrs == nullptr)
        return {};
    void* data = nullptr;
    uint32_t length = 0;
    // The present flag separates a list without the record from a record with an empty name, since
    // both give an empty string.
    if (QalAttrsGet(attrs, QAL_ATTR_XATTR_NAME, &data, &length) != QAL_ATTRS_OK)
        return {};
    *present = true;
    const char* text = static_cast<const char*>(data);
    // The stored name needs no terminator: it ends at its first zero byte or at the record's
    // length, whichever comes first.
    return std::string(text, strnlen(text, length));
}

// 1 when the immutable flag was found and cleared, 0 when the file does not
// carry it, -1 when it cannot be told or changed.
int ClearImmutable(const char* path)
{
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from waiting on a FIFO
    // before fstat can reject it.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int rc = -1;
    struct stat st;
    int flags = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        rc = 0;
        if ((flags & FS_IMMUTABLE_FL) != 0) {
            // The flags are written back as read except for this bit, so the file's other flags
            // survive.
            flags &= ~FS_IMMUTABLE_FL;
            rc = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0 ? 1 : -1;
        }
    }
    // close may overwrite errno, which still holds the reason for a failure above.
    int err = errno;
    close(fd);
    errno = err;
    return rc;
}

// Empties a regular file that has no other link, never through a link.
void TruncateSingleLink(const char* path, const struct stat& seen)
{
    int fd = open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // An immutable file refuses to be opened for writing with EPERM. Once the flag is cleared the
    // open is tried one more time.
    if (fd < 0 && errno == EPERM && ClearImmutable(path) == 1)
        fd = open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    // The path may have come to name another file since the caller's lstat, so device and inode
    // must match, and type and link count are tested again on the descriptor itself.
    if (fstat(fd, &st) == 0 && st.st_dev == seen.st_dev && st.st_ino == seen.st_ino && S_ISREG(st.st_mode) &&
        st.st_nlink == 1 && ftruncate(fd, 0) != 0) {
        // The unlink below removes the file whether or not it could be emptied.
    }
    close(fd);
}

} // namespace

int QalRemoveFileEntry(const char* path)
{
    struct stat st;
    if (lstat(path, &st) != 0)
        return -1;
    // Emptying a file with further links would also empty it under its other names, so those go
    // straight to unlink.
    if (S_ISREG(st.st_mode) && st.st_nlink == 1)
        TruncateSingleLink(path, st);
    int rc = unlink(path);
    // A file with several links skipped the truncation above, so its immutable flag may still be
    // set and show up here as the unlink's EPERM.
    if (rc != 0 && errno == EPERM && S_ISREG(st.st_mode)) {
        // A failed probe for the flag must not replace the unlink's error.
        if (ClearImmutable(path) == 1)
            rc = unlink(path);
        else
            errno = EPERM;
    }
    return rc;
}

int QalRenameEntry(int srcDir, const char* src, int dstDir, const char* dst, bool noReplace)
{
    if (!noReplace)
        return renameat(srcDir, src, dstDir, dst);
    // The kernel tests for the destination and renames in one step, so nothing can appear at dst
    // in between.
    if (renameat2(srcDir, src, dstDir, dst, RENAME_NOREPLACE) == 0)
        return 0;
    // These codes say that the flag or the call is unsupported. Any other, EEXIST included, is the
    // real answer and must not reach the plain rename, which would overwrite.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return -1;
    // The file system has no atomic form.
    if (faccessat(dstDir, dst, F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
        // The test did not follow links, so a dangling symbolic link at dst counts as existing
        // too.
        errno = EEXIST;
        return -1;
    }
    return renameat(srcDir, src, dstDir, dst);
}

int QalStatInfo(const char* path, int fd, QalFileInfo* out)
{
    if (out == nullptr)
        return 0;
    struct stat st;
    // A descriptor path is the open descriptor itself, not the link that
    // names it here.
    int n = path != nullptr ? QalFdPathNumber(path) : -1;
    if (n >= 0) {
        // The number in the path takes precedence over the fd argument, and clearing path selects
        // the fstat branch.
        path = nullptr;
        fd = n;
    }
    if (path == nullptr) {
        if (fstat(fd, &st) != 0) {
            QalFailErrno();
            return StatFailed(out);
        }
        FillInfo(st, false, out);
        return 0;
    }
    std::string trimmed(path);
    // With a trailing slash lstat would follow a link to a directory and the link bit would be
    // lost. The loop stops at one character so that "/" stays as it is.
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    // The trimmed length decides: 1024 characters plus a slash still take the direct route.
    if (trimmed.size() >= kQalLongPathMin)
        return StatLongPath(trimmed.c_str(), out);
    if (lstat(trimmed.c_str(), &st) != 0) {
        QalFailErrno();
        return StatFailed(out);
    }
    bool link = S_ISLNK(st.st_mode);
    // This overwrites the link's own data with its target's, so a dangling link fails here
    // although lstat succeeded.
    if (link && stat(trimmed.c_str(), &st) != 0) {
        QalFailErrno();
        return StatFailed(out);
    }
    FillInfo(st, link, out);
    return 0;
}

// The joined length picks the route: a dir of 1000 characters and a name of 30 make 1031, which is
// a long path.
int QalStatInfoAt(const char* dir, const char* name, QalFileInfo* out)
{
    std::string path(dir);
    path += '/';
    path += name;
    return QalStatInfo(path.c_str(), -1, out);
}

int QalPathStat(const char* path, const _qal_filename_attrs_t_* attrs, uint64_t* mtime, uint64_t* size,
                uint32_t* attributes)
{
    QalFileInfo info;
    if (QalStatInfo(path, -1, &info) != 0)
        return -1;
    int n = QalFdPathNumber(path);
    bool hasAttr = false;
    std::string attr = AttrName(attrs, &hasAttr);
    if (hasAttr) {
        // No buffer is passed because only the value's length is wanted. It replaces the size,
        // while time and attribute bits remain the file's.
        ssize_t length = n >= 0 ? QalFdGetXattr(n, attr.c_str(), nullptr, 0, 0)
                                : QalPathGetXattr(path, attr.c_str(), nullptr, 0, 0);
        if (length < 0)
            return -1;
        info.size = static_cast<uint64_t>(length);
    }
    QalFileInfoHandOut(info, mtime, size, attributes);
    return 0;
}

int QalPathGetMtime(const char* path, const _qal_filename_attrs_t_* attrs, uint64_t* mtime)
{
    return QalPathStat(path, attrs, mtime, nullptr, nullptr);
}

int QalPathGetAttributes(const char* path, const _qal_filename_attrs_t_* attrs, uint32_t* attributes)
{
    return QalPathStat(path, attrs, nullptr, nullptr, attributes);
}

int QalPathSetAttributes(const char*, const _qal_filename_attrs_t_*, uint32_t)
{
    return 0;
}

uint64_t QalPathFreeSpace(const char* path)
{
    if (QalIsLongPath(path)) {
        CParamStructHelper<call_statfs_ret_t> result;
        if (result.Head() == nullptr) {
            QalSetErrno(ENOMEM);
            return UINT64_MAX;
        }
        int rc = QalCallAt(QAL_CALLAT_STATFS, path, nullptr, &result);
        // Failure shows either in the call's own result or as all bits set in the reply, the same
        // value this function returns for it.
        bool failed = rc < 0 || result.Head()->available == UINT64_MAX;
        QalCallAtSetError(rc, failed, rc < 0 ? 0 : result.Head()->err);
        return failed ? UINT64_MAX : result.Head()->available;
    }
    struct statvfs sv;
    if (statvfs(path, &sv) != 0) {
        QalFailErrno();
        return UINT64_MAX;
    }
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. Both are
    // widened first: 2,000,000 blocks of 4096 bytes are 8,192,000,000 bytes, more than 32 bits
    // hold.
    return uint64_t{sv.f_frsize} * uint64_t{sv.f_bavail};
}

int QalRealPath(const char* path, const _qal_filename_attrs_t_*, char* out, uint32_t size)
{
    // Given no buffer, realpath allocates the result, which is freed below once copied. It fails
    // when a component of the path does not exist.
    char* resolved = realpath(path, nullptr);
    if (resolved == nullptr)
        return QalFailErrno();
    TuStrCopy(out, size, resolved);
    free(resolved);
    return 0;
}

int QalFileRemove(const char* path, const _qal_filename_attrs_t_* attrs)
{
    if (path == nullptr || *path == '\0') {
        QalSetErrno(EPERM);
        return -1;
    }
    int n = QalFdPathNumber(path);
    bool hasAttr = false;
    std::string attr = AttrName(attrs, &hasAttr);
    // Tested before the descriptor case, so naming an attribute leaves the contents alone for
    // "/dev/fd/N" as well.
    if (hasAttr)
        return n >= 0 ? QalFdRemoveXattr(n, attr.c_str()) : QalPathRemoveXattr(path, attr.c_str());
    if (n >= 0)
        return ftruncate(n, 0) == 0 ? 0 : QalFailErrno();
    if (QalIsLongPath(path))
        return QalCallAtBase(QAL_CALLAT_REMOVE, path, nullptr);
    return QalRemoveFileEntry(path) == 0 ? 0 : QalFailErrno();
}

int QalFileRename(const char* src, const _qal_filename_attrs_t_* srcAttrs, const char* dst,
                  const _qal_filename_attrs_t_*, uint32_t flags)
{
    bool noReplace = (flags & QAL_RENAME_REPLACE) == 0;
    if (QalAttrsHas(srcAttrs, QAL_ATTR_XATTR_NAME)) {
        QalSetErrno(EPERM);
        return -1;
    }
    if (QalFdPathNumber(src) >= 0 || QalFdPathNumber(dst) >= 0) {
        QalSetErrno(EXDEV);
        return -1;
    }
    // One long path is enough to send both names this way.
    if (QalIsLongPath(src) || QalIsLongPath(dst)) {
        CParamStructHelper<call_name_arg_t> arg;
        // The destination travels inside the argument with its terminating NUL and is located by
        // nameOffset; src goes as the path of the call.
        ssize_t offset = arg.Append(dst, strlen(dst) + 1);
        if (offset < 0 || arg.Head() == nullptr) {
            QalSetErrno(ENOMEM);
            return -1;
        }
        arg.Head()->nameOffset = static_cast<uint32_t>(offset);
        arg.Head()->renameFlags = noReplace ? 1 : 0;
        return QalCallAtBase(QAL_CALLAT_RENAME, src, &arg);
    }
    return QalRenameEntry(AT_FDCWD, src, AT_FDCWD, dst, noReplace) == 0 ? 0 : QalFailErrno();
}

int QalFileCopyEx(const char* src, const _qal_filename_attrs_t_*, const char* dst,
                  const _qal_filename_attrs_t_*, uint32_t flags)
{
    // The source is opened first, so a missing source leaves the destination neither created nor
    // emptied.
    QalFile* in = QalFileOpen(src, nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING);
    if (in == nullptr)
        return -1;
    QalFile* out;
    bool failed = false;
    // Append is tested first and wins when both flags are set.
    if ((flags & QAL_COPY_APPEND) != 0) {
        out = QalFileOpen(dst, nullptr, QAL_FILE_ACCESS_WRITE, QAL_FILE_OPEN_EXISTING);
        if (out != nullptr) {
            uint64_t oldSize = QalFileSize(out);
            uint64_t addSize = QalFileSize(in);
            // The destination is grown to its final size before a byte is copied, then the
            // position returns to the old end: with 100 bytes there and 50 to add, it becomes 150
            // long and writing starts at 100. The size checks come first so that a failed query
            // never enters the sum.
            failed = oldSize == UINT64_MAX || addSize == UINT64_MAX ||
                     QalFileTruncate(out, oldSize + addSize) != 0 ||
                     QalFileSeek(out, static_cast<int64_t>(oldSize), 0) < 0;
        }
    } else {
        uint32_t disposition = (flags & QAL_COPY_REPLACE) != 0 ? QAL_FILE_CREATE_ALWAYS : QAL_FILE_CREATE_NEW;
        out = QalFileOpen(dst, nullptr, QAL_FILE_ACCESS_WRITE, disposition);
    }
    if (out == nullptr)
        failed = true;
    if (!failed) {
        char chunk[kCopyChunk];
        for (;;) {
            int64_t got = QalFileRead(in, chunk, sizeof chunk);
            if (got == 0)
                break;
            // A short read is passed on at its actual length, but a short write ends the copy as
            // failed.
            if (got < 0 || QalFileWrite(out, chunk, static_cast<uint32_t>(got)) != got) {
                failed = true;
                break;
            }
        }
    }
    QalFileClose(in);
    // Closing can still report a write error, so its result counts towards the copy's.
    if (out != nullptr && QalFileClose(out) != 0)
        failed = true;

    // Only a destination this call opened takes the source's attributes; the
    // copy's own failure stays the last error.
    if (out != nullptr) {
        // The attribute calls may replace the last error, so it is saved as one 64-bit value and
        // put back in two halves. Their own failure does not change the return value.
        uint64_t lastError = QalGetLastError();
        QalRawFileInfo info;
        uint32_t size = sizeof info;
        if (QalPathGetRawInfo(src, nullptr, &info, &size) == 0)
            QalPathSetRawInfo(dst, nullptr, &info, size);
        if (failed)
            QalSetLastError(static_cast<uint32_t>(lastError), static_cast<uint32_t>(lastError >> 32));
    }
    return failed ? -1 : 0;
}

int QalFileCopy(const char* src, const _qal_filename_attrs_t_*, const char* dst,
                const _qal_filename_attrs_t_*, uint32_t flags)
{
    return QalFileCopyEx(src, nullptr, dst, nullptr, flags);
}
