/*
 * Wraps stdio streams on descriptors in handles that serve either a file's contents or one of its
 * extended attributes. An open turns the access word and disposition into flags, gets a descriptor
 * from an ordinary, long or descriptor path, and passes it to QalFileFromFd, which builds the
 * handle. Later calls branch on attrName: attribute handles keep their own position in attrPos,
 * while plain ones go through stdio and note the last direction in lastOp. Reads, writes, seeks
 * and flushes hold the stream's lock throughout, so the handle's fields change together with the
 * stream.
 */
#include "qal/qal_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "base/abort.h"
#include "base/cbuffer.h"
#include "base/number_parse.h"
#include "base/tu_string.h"
#include "qal/qal_error.h"
#include "qal/qal_file_attrs.h"
#include "qal/qal_fsops.h"
#include "qal/qal_internal.h"
#include "qal/qal_longpath.h"
#include "qal/qal_time.h"
#include "qal/qal_xattr.h"

QalFileLockSleepHookFn QalFileLockSleepHook = QalSleepMs;

namespace {

constexpr const char* kFilesSource = "Shared/Library/QalOsApi/unix/files";
constexpr const char kFdPrefix[] = "/dev/fd/";
// Bits dropped from the access word before the mode is checked. They include
// QAL_FILE_ACCESS_UNBUFFERED, which the open tests separately in the unmasked word.
constexpr uint32_t kIgnoredAccessBits = 0x01FF0030;
constexpr size_t kLastPathSize = 1024;

// Guards lastPath, which is shared by all threads. The writer and QalLastOpenedPathCopy both take
// it, so a reader cannot see a mix of two paths.
std::mutex lastPathMutex;
char lastPath[kLastPathSize];

void RecordLastPath(const char* path)
{
    std::lock_guard<std::mutex> lock(lastPathMutex);
    TuStrCopy(lastPath, sizeof lastPath, path);
}

bool IsAttrStream(const QalFile* file)
{
    return file->attrName != nullptr;
}
bool IsUnbuffered(const QalFile* file)
{
    return (file->flags[3] & kQalFileFlagUnbuffered) != 0;
}

// Holds the stdio stream's own lock for one call.
class StreamLock
{
public:
    // flockfile is recursive for its thread, so the stdio calls made while this object lives can
    // lock the same stream again without a deadlock.
    explicit StreamLock(FILE* stream) : stream(stream) { flockfile(stream); }
    ~StreamLock() { funlockfile(stream); }
    StreamLock(const StreamLock&) = delete;
    StreamLock& operator=(const StreamLock&) = delete;

private:
    FILE* stream;
};

// fflush, then drop the read-ahead and restore the position.
int FlushSteps(QalFile* file)
{
    // Callers hold the stream lock. An attribute handle moves no data through the stdio buffer, so
    // it has nothing to flush.
    if (IsAttrStream(file))
        return 0;
    FILE* stream = file->stream;
    if (fflush(stream) != 0 && errno != EBADF)
        return QalFailErrno();
    // The position must be read before the purge, because ftello takes the buffered bytes into
    // account. If 10 bytes were consumed out of a larger read-ahead, it gives 10, and the seek
    // below puts the descriptor back there.
    off_t position = ftello(stream);
    if (position < 0) {
        // A pipe or terminal has no position to restore.
        if (errno == ESPIPE) {
            // Returning before the purge keeps bytes already read ahead from a pipe; they could
            // not be read a second time.
            file->lastOp = QAL_FILE_OP_NONE;
            return 0;
        }
        return QalFailErrno();
    }
    __fpurge(stream);
    if (fseeko(stream, position, SEEK_SET) != 0)
        return QalFailErrno();
    // After a flush and seek the stream may go either way, so the next read or write needs no
    // extra repositioning.
    file->lastOp = QAL_FILE_OP_NONE;
    return 0;
}

uint64_t FileTimeOf(const struct stat& st)
{
    return QalUnixToFileTime(static_cast<int64_t>(st.st_mtim.tv_sec));
}

int OpenFlags(uint32_t mode, uint32_t disposition)
{
    // Modes 0 and 1 both open read-only. As an example, mode 2 with QAL_FILE_CREATE_ALWAYS gives
    // O_WRONLY | O_CREAT | O_TRUNC.
    int flags = mode == 2 ? O_WRONLY : mode == 3 ? O_RDWR : O_RDONLY;
    switch (disposition) {
    case QAL_FILE_CREATE_NEW:
        return flags | O_CREAT | O_EXCL | O_TRUNC;
    case QAL_FILE_CREATE_ALWAYS:
        return flags | O_CREAT | O_TRUNC;
    case QAL_FILE_OPEN_ALWAYS:
        return flags | O_CREAT;
    case QAL_FILE_TRUNCATE_EXISTING:
        return flags | O_TRUNC;
    default:
        return flags;
    }
}

bool Truncating(uint32_t disposition)
{
    return disposition == QAL_FILE_CREATE_NEW || disposition == QAL_FILE_CREATE_ALWAYS ||
           disposition == QAL_FILE_TRUNCATE_EXISTING;
}

// Empties the attribute that a truncating open names; a missing one is
// already empty.
bool RemoveOpenedAttr(int fd, const char* name)
{
    // Relies on errno from the removal: ENODATA means there was no such attribute and counts as
    // success. On false, errno still holds the reason for the caller.
    if (QalFdRemoveXattr(fd, name) == 0 || errno == ENODATA)
        return true;
    return false;
}

// A duplicate of descriptor N, checked against the requested access.
int OpenFdPath(int n, uint32_t mode, uint32_t disposition, const char* attrName)
{
    int status = fcntl(n, F_GETFL);
    if (status == -1) {
        QalSetErrno(EACCES);
        return -1;
    }
    // The duplicate made below cannot gain rights that n lacks, so the access mode is compared
    // first. Writing also refuses O_APPEND, under which each write would go to the end of the file
    // whatever the position.
    int accmode = status & O_ACCMODE;
    bool append = (status & O_APPEND) != 0;
    bool ok;
    if (mode == 2)
        ok = (accmode == O_WRONLY || accmode == O_RDWR) && !append;
    else if (mode == 3)
        ok = accmode == O_RDWR && !append;
    else
        ok = accmode != O_WRONLY;
    if (!ok) {
        QalSetErrno(EACCES);
        return -1;
    }
    // The descriptor is already open, so the truncation that O_TRUNC would do for a path is done
    // by hand here.
    if (Truncating(disposition)) {
        if (attrName != nullptr) {
            if (!RemoveOpenedAttr(n, attrName))
                return -1;
        } else if (ftruncate(n, 0) != 0) {
            // Descriptors that cannot be truncated (pipes) are empty already.
        }
    }
    if (lseek(n, 0, SEEK_SET) < 0) {
        // Unseekable descriptors are read or written where they stand.
    }
    // A duplicate lets the handle be closed while n stays open. Both share one file offset, so the
    // rewind above and later reads through the handle also move n.
    int fd = fcntl(n, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return QalFailErrno();
    return fd;
}

int OpenLongPath(const char* path, int flags)
{
    CParamStructHelper<call_flags_arg_t> arg;
    CParamStructHelper<call_base_ret_t> result;
    // A null Head() is treated as a failed allocation, so both structures are checked before
    // either is used.
    if (arg.Head() == nullptr || result.Head() == nullptr) {
        QalSetErrno(ENOMEM);
        return -1;
    }
    arg.Head()->flags = static_cast<uint32_t>(flags);
    int rc = QalCallAt(QAL_CALLAT_OPEN, path, &arg, &result);
    if (rc < 0) {
        QalSetErrno(EACCES);
        return -1;
    }
    // Two layers can fail: rc tells whether the call was carried out, and the result structure
    // carries the outcome of the open itself with its errno.
    if (result.Head()->result < 0) {
        // An open that worked but whose descriptor never arrived failed in
        // the mechanism.
        QalSetErrno(result.Head()->err != 0 ? result.Head()->err : EACCES);
        return -1;
    }
    return result.Head()->result;
}

// Takes the whole-file sharing lock, retrying until the time-out.
bool TakeSharingLock(int fd, bool exclusive, int32_t timeoutMs)
{
    // Time-outs from 1000 ms up are split into fifths, shorter ones into steps of 200 ms. With 500
    // the waits are 200, 200 and 100, making four tries; with 0 there is a single try and no wait.
    int32_t step = timeoutMs >= 1000 ? timeoutMs / 5 : 200;
    int32_t remaining = timeoutMs;
    for (;;) {
        if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0)
            return true;
        // Just a lock held elsewhere is worth retrying; other errors end the loop at once.
        if (errno != EWOULDBLOCK) {
            QalFailErrno();
            return false;
        }
        if (remaining < 1) {
            QalSetErrorCode(QAL_ERR_TIMEOUT);
            return false;
        }
        QalFileLockSleepHook(std::min(remaining, step));
        remaining -= step;
    }
}

} // namespace

void QalFileInfoHandOut(const QalFileInfo& info, uint64_t* mtime, uint64_t* size, uint32_t* attributes)
{
    if (mtime != nullptr)
        *mtime = info.mtime;
    if (size != nullptr)
        *size = info.size;
    if (attributes != nullptr)
        *attributes = info.attributes;
}

int QalFdPathNumber(const char* path)
{
    // sizeof counts the terminating NUL, so the minus one compares the eight visible characters of
    // the prefix.
    if (path == nullptr || strncmp(path, kFdPrefix, sizeof kFdPrefix - 1) != 0)
        return -1;
    const char* digits = path + sizeof kFdPrefix - 1;
    // Checking for a digit first rejects a sign, a blank or an empty number before the parser sees
    // it: "/dev/fd/7" gives 7, "/dev/fd/-1" and "/dev/fd/" give -1.
    if (*digits < '0' || *digits > '9')
        return -1;
    int32_t n = 0;
    if (TuStrToInt32(digits, nullptr, 10, 0, &n) != 0)
        return -1;
    return n;
}

void QalLastOpenedPathCopy(char* out, uint32_t size)
{
    std::lock_guard<std::mutex> lock(lastPathMutex);
    TuStrCopy(out, size, lastPath);
}

QalFile* QalFileOpenEx(const char* path, const _qal_filename_attrs_t_* attrs, uint32_t access,
                       uint32_t disposition, int32_t lockTimeoutMs)
{
    bool lock = (access & QAL_FILE_ACCESS_LOCK) != 0;
    // What remains after masking must be 0 to 3. Access 0x1000102, for example, means lock,
    // unbuffered and mode 2.
    uint32_t mode = access & ~QAL_FILE_ACCESS_LOCK & ~kIgnoredAccessBits;
    if (mode > 3)
        AbortCheck(kFilesSource, 204);
    if (disposition < QAL_FILE_CREATE_NEW || disposition > QAL_FILE_TRUNCATE_EXISTING)
        AbortCheck(kFilesSource, 223);
    // fdopen does not truncate for "w", unlike fopen, so this string just has to match the
    // descriptor's access; emptying the file is left to the disposition.
    const char* stdioMode = mode == 2 ? "w" : mode == 3 ? "r+" : "r";
    bool exclusive = mode >= 2;

    char* attrName = nullptr;
    if (attrs != nullptr) {
        void* data = nullptr;
        uint32_t length = 0;
        uint32_t found = QalAttrsGet(attrs, QAL_ATTR_XATTR_NAME, &data, &length);
        if (found == QAL_ATTRS_OK) {
            // strnlen bounds the search by the stored length, so the value need not end in a NUL.
            // From here on attrName is owned by this function, and each failing path has to free
            // it.
            attrName = TuStrNDup(data, strnlen(static_cast<const char*>(data), length));
            if (attrName == nullptr) {
                QalSetErrno(ENOMEM);
                return nullptr;
            }
        } else if (found != QAL_ATTRS_NOT_FOUND) {
            QalSetErrno(EINVAL);
            return nullptr;
        }
    }

    int flags = OpenFlags(mode, disposition);
    int n = QalFdPathNumber(path);
    int fd;
    if (n >= 0) {
        fd = OpenFdPath(n, mode, disposition, attrName);
    } else {
        // For an attribute open the disposition applies to the attribute. Without this, O_TRUNC
        // would wipe the contents of the file that carries it, and O_EXCL would refuse a file that
        // exists.
        if (attrName != nullptr)
            flags &= ~(O_TRUNC | O_EXCL);
        // A locked open truncates only once it holds the lock, so that a
        // holder's contents survive a failed lock. A read-only descriptor
        // cannot be truncated: its open does it.
        bool truncateLater = lock && exclusive && (flags & O_TRUNC) != 0;
        if (truncateLater)
            flags &= ~O_TRUNC;
        if (QalIsLongPath(path))
            fd = OpenLongPath(path, flags | O_CLOEXEC);
        else if ((fd = open(path, flags | O_CLOEXEC, 0600)) < 0)
            QalFailErrno();
        // The lock comes before any emptying. On failure TakeSharingLock has already set the last
        // error, so only the descriptor is left to clean up.
        if (fd >= 0 && lock && !TakeSharingLock(fd, exclusive, lockTimeoutMs)) {
            close(fd);
            fd = -1;
        }
        bool emptied = true;
        if (fd >= 0 && attrName != nullptr && Truncating(disposition))
            emptied = RemoveOpenedAttr(fd, attrName);
        else if (fd >= 0 && truncateLater)
            emptied = ftruncate(fd, 0) == 0;
        if (!emptied) {
            // close may overwrite errno, so the reason for the failed truncation is saved first.
            int err = errno;
            close(fd);
            QalSetErrno(err);
            fd = -1;
        }
    }
    if (fd < 0) {
        free(attrName);
        return nullptr;
    }

    RecordLastPath(path);

    // QalFileFromFd takes over fd and closes it if it fails later on, so closing it here again
    // could hit a descriptor that another thread has just opened.
    QalFile* file = QalFileFromFd(fd, stdioMode);
    if (file == nullptr) {
        free(attrName);
        return nullptr;
    }
    if ((access & QAL_FILE_ACCESS_UNBUFFERED) != 0) {
        file->flags[3] |= kQalFileFlagUnbuffered;
        // setvbuf has to run before the first read or write on the stream.
        if (setvbuf(file->stream, nullptr, _IONBF, 0) != 0) {
            int err = errno;
            // The handle does not hold attrName yet, so QalFileClose frees a null pointer and the
            // free below is the sole release of the name. Attaching it earlier would free it
            // twice.
            QalFileClose(file);
            free(attrName);
            QalSetErrno(err);
            return nullptr;
        }
    }
    file->attrName = attrName;
    file->attrPos = 0;
    return file;
}

QalFile* QalFileOpen(const char* path, const _qal_filename_attrs_t_* attrs, uint32_t access,
                     uint32_t disposition)
{
    return QalFileOpenEx(path, attrs, access, disposition, 0);
}

QalFile* QalFileFromFd(int fd, const char* mode)
{
    // Probes the descriptor first: one that is not open is reported without a close.
    if (fcntl(fd, F_GETFD) == -1) {
        QalFailErrno();
        return nullptr;
    }
    QalSetCloseOnExec(fd);
    FILE* stream = fdopen(fd, mode);
    if (stream == nullptr) {
        int err = errno;
        close(fd);
        QalSetErrno(err);
        return nullptr;
    }
    QalFile* file = static_cast<QalFile*>(calloc(1, sizeof(QalFile)));
    if (file == nullptr) {
        // The stream owns fd by now, so fclose releases both.
        fclose(stream);
        QalSetErrno(ENOMEM);
        return nullptr;
    }
    file->stream = stream;
    // calloc leaves 0 here, which is a valid descriptor number, so "none" must be set explicitly.
    file->substituteFd = -1;
    return file;
}

int QalFileClose(QalFile* file)
{
    if (file == nullptr)
        return 0;
    int rc = 0;
    int err = 0;
    // fclose writes out what is still buffered, so a full disk may first show up here. The handle
    // is freed even when this returns -1 and must not be used again.
    if (fclose(file->stream) != 0) {
        rc = -1;
        err = errno;
    }
    // rc is tested last so that the substitute is closed even after a failed fclose, while the
    // first error is the one kept.
    if (file->substituteFd >= 0 && close(file->substituteFd) != 0 && rc == 0) {
        rc = -1;
        err = errno;
    }
    free(file->attrName);
    free(file);
    if (rc != 0)
        QalSetErrno(err);
    return rc;
}

int64_t QalFileRead(QalFile* file, void* buffer, uint32_t n)
{
    StreamLock lock(file->stream);
    if (IsAttrStream(file)) {
        ssize_t got = QalXattrStreamRead(fileno(file->stream), file->attrName, file->attrPos, buffer, n);
        if (got < 0)
            return -1;
        file->attrPos += static_cast<uint64_t>(got);
        return got;
    }
    // C requires a repositioning between output and input on one stream; a seek by zero meets that
    // without moving.
    if (file->lastOp == QAL_FILE_OP_WRITE && fseeko(file->stream, 0, SEEK_CUR) != 0)
        return QalFailErrno();
    size_t got = fread(buffer, 1, n, file->stream);
    // A short read that ends in an error still returns the bytes it got; -1 is given only when
    // there were none.
    if (got == 0 && ferror(file->stream))
        return QalFailErrno();
    file->lastOp = QAL_FILE_OP_READ;
    return static_cast<int64_t>(got);
}

int64_t QalFileWrite(QalFile* file, const void* buffer, uint32_t n)
{
    StreamLock lock(file->stream);
    if (IsAttrStream(file)) {
        if (QalXattrStreamWrite(fileno(file->stream), file->attrName, file->attrPos, buffer, n) != 0)
            return -1;
        file->attrPos += n;
        return n;
    }
    if (file->lastOp == QAL_FILE_OP_READ && fseeko(file->stream, 0, SEEK_CUR) != 0)
        return QalFailErrno();
    // Set before the write because a failed fwrite may have taken part of the data, and a later
    // read must still reposition first. A result of -1 therefore does not mean that nothing was
    // written.
    file->lastOp = QAL_FILE_OP_WRITE;
    if (fwrite(buffer, 1, n, file->stream) != n)
        return QalFailErrno();
    return n;
}

int QalFileFlush(QalFile* file)
{
    StreamLock lock(file->stream);
    return FlushSteps(file);
}

int64_t QalFileSeek(QalFile* file, int64_t offset, uint32_t whence)
{
    StreamLock lock(file->stream);
    if (IsAttrStream(file)) {
        if (whence > 2)
            AbortCheck(kFilesSource, 502);
        if (whence == 0) {
            file->attrPos = static_cast<uint64_t>(offset);
        } else if (whence == 1) {
            file->attrPos += static_cast<uint64_t>(offset);
        } else {
            ssize_t length = QalFdGetXattr(fileno(file->stream), file->attrName, nullptr, 0, 0);
            if (length < 0)
                return -1;
            uint64_t size = static_cast<uint64_t>(length);
            uint64_t back = static_cast<uint64_t>(offset);
            file->attrPos = back < size ? size - back : 0;
        }
        return static_cast<int64_t>(file->attrPos);
    }
    if (whence > 2)
        AbortCheck(kFilesSource, 519);
    static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    // A seek satisfies the rule for switching between reading and writing, so no direction is
    // pending afterwards.
    file->lastOp = QAL_FILE_OP_NONE;
    if (fseeko(file->stream, offset, kWhence[whence]) != 0)
        return QalFailErrno();
    off_t position = ftello(file->stream);
    if (position < 0)
        return QalFailErrno();
    return position;
}

int QalFileTruncate(QalFile* file, uint64_t size)
{
    StreamLock lock(file->stream);
    if (IsAttrStream(file)) {
        if (size != 0 || file->attrPos != 0)
            return 0;
        return QalFdRemoveXattr(fileno(file->stream), file->attrName);
    }
    // Pending output has to reach the file before the cut; written afterwards, it could extend the
    // file again.
    if (FlushSteps(file) != 0)
        return -1;
    if (ftruncate(fileno(file->stream), static_cast<off_t>(size)) != 0)
        return QalFailErrno();
    if (fseeko(file->stream, 0, SEEK_END) != 0)
        return QalFailErrno();
    // Clears the end-of-file and error marks left from before the size changed.
    clearerr(file->stream);
    file->lastOp = QAL_FILE_OP_NONE;
    return 0;
}

uint64_t QalFileSize(QalFile* file)
{
    StreamLock lock(file->stream);
    int fd = fileno(file->stream);
    if (IsAttrStream(file)) {
        // A null buffer of length 0 asks for the attribute's length without reading its value.
        ssize_t length = QalFdGetXattr(fd, file->attrName, nullptr, 0, 0);
        return length < 0 ? UINT64_MAX : static_cast<uint64_t>(length);
    }
    // Bytes still in the write buffer belong to the file's size.
    if (file->lastOp == QAL_FILE_OP_WRITE && fflush(file->stream) != 0) {
        QalFailErrno();
        return UINT64_MAX;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        QalFailErrno();
        return UINT64_MAX;
    }
    return static_cast<uint64_t>(st.st_size);
}

int QalFileStat(QalFile* file, uint64_t* mtime, uint64_t* size, uint32_t* attributes)
{
    StreamLock lock(file->stream);
    // Flushing first makes the size include bytes that were still buffered.
    if (FlushSteps(file) != 0)
        return -1;
    int fd = fileno(file->stream);
    QalFileInfo info;
    if (QalStatInfo(nullptr, fd, &info) != 0)
        return -1;
    // Only the size is replaced; time and attributes remain those of the file that carries the
    // attribute.
    if (IsAttrStream(file)) {
        ssize_t length = QalFdGetXattr(fd, file->attrName, nullptr, 0, 0);
        if (length < 0)
            return -1;
        info.size = static_cast<uint64_t>(length);
    }
    QalFileInfoHandOut(info, mtime, size, attributes);
    return 0;
}

int QalFileGetMtime(QalFile* file, uint64_t* out)
{
    // Takes neither the lock nor a flush, so writes still in the buffer are not reflected in the
    // time.
    struct stat st;
    if (fstat(fileno(file->stream), &st) != 0)
        return QalFailErrno();
    *out = FileTimeOf(st);
    return 0;
}

int64_t QalFileGetDelim(QalFile* file, char** buffer, uint32_t* size, int delimiter)
{
    // With a null buffer the incoming *size is ignored. The caller owns the buffer afterwards,
    // also when -1 is returned, and can pass it in again.
    if (*buffer == nullptr) {
        *buffer = static_cast<char*>(malloc(1024));
        if (*buffer == nullptr) {
            QalSetErrno(ENOMEM);
            return -1;
        }
        *size = 1024;
    }
    uint32_t count = 0;
    for (;;) {
        char c;
        int64_t got = QalFileRead(file, &c, 1);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        // Keeps room for the next byte and the terminator. With a size of 1024, the byte at index
        // 1022 still fits; the one after it makes the buffer grow to 2048.
        if (uint64_t{count} + 2 > *size) {
            uint64_t grown = *size == 0 ? 1024 : uint64_t{*size} * 2;
            // Doubling beyond 32 bits is treated as out of memory. When realloc fails, *buffer and
            // *size still describe the old block, so the caller can free it.
            char* larger = grown > UINT32_MAX ? nullptr : static_cast<char*>(realloc(*buffer, grown));
            if (larger == nullptr) {
                QalSetErrno(ENOMEM);
                return -1;
            }
            *buffer = larger;
            *size = static_cast<uint32_t>(grown);
        }
        (*buffer)[count++] = c;
        if (static_cast<unsigned char>(c) == static_cast<unsigned char>(delimiter))
            break;
    }
    // The terminator is not part of the returned count, and a last line without a delimiter is
    // returned as it is.
    if (*size > 0)
        (*buffer)[count] = '\0';
    return count;
}

int QalFileDescriptor(QalFile* file)
{
    StreamLock lock(file->stream);
    if (fileno(file->stream) < 0)
        return QalFailErrno();
    // Brings the descriptor's offset in line with the stream, so that direct I/O starts where the
    // handle stands. The handle keeps ownership of the descriptor it returns.
    if (FlushSteps(file) != 0)
        return -1;
    return file->substituteFd >= 0 ? file->substituteFd : fileno(file->stream);
}

void QalFileSubstituteFd(QalFile* file, int fd)
{
    if (file->substituteFd >= 0 || fd < 0)
        AbortCheck(kFilesSource, 587);
    file->substituteFd = fd;
}

void QalFileDescriptorHook(int) {}

int QalFileLockRange(QalFile* file, uint32_t mode, uint64_t offset, uint64_t length)
{
    // With a stdio buffer, bytes could be read before the lock was held or reach the file after it
    // was released.
    if (!IsUnbuffered(file)) {
        QalSetErrno(ENOTSUP);
        return -1;
    }
    if (mode < QAL_LOCK_SHARED_TRY || mode > QAL_LOCK_TEST_EXCLUSIVE) {
        QalSetErrno(EINVAL);
        return -1;
    }
    struct flock fl = {};
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    // By the rules of fcntl a length of 0 locks from offset to the end of the file, however far it
    // grows. These locks belong to the process, and closing any of its descriptors for the file
    // drops them.
    fl.l_len = static_cast<off_t>(length);
    fl.l_pid = 0;
    bool shared = mode == QAL_LOCK_SHARED_TRY || mode == QAL_LOCK_SHARED_WAIT || mode == QAL_LOCK_TEST_SHARED;
    fl.l_type = shared ? F_RDLCK : F_WRLCK;
    int fd = fileno(file->stream);
    if (mode >= QAL_LOCK_TEST_SHARED) {
        if (fcntl(fd, F_GETLK, &fl) != 0)
            return QalFailErrno();
        // F_GETLK overwrites fl with a conflicting lock, or sets the type to F_UNLCK when the
        // range could be locked. Nothing is acquired either way.
        if (fl.l_type == F_UNLCK)
            return 0;
        QalSetErrno(EAGAIN);
        return -1;
    }
    bool wait = mode == QAL_LOCK_SHARED_WAIT || mode == QAL_LOCK_EXCLUSIVE_WAIT;
    int rc;
    // Only the waiting modes resume after a signal; the others return the first result.
    while ((rc = fcntl(fd, wait ? F_SETLKW : F_SETLK, &fl)) != 0 && errno == EINTR && wait) {
    }
    return rc == 0 ? 0 : QalFailErrno();
}

int QalFileUnlockRange(QalFile* file, uint64_t offset, uint64_t length)
{
    if (!IsUnbuffered(file)) {
        QalSetErrno(ENOTSUP);
        return -1;
    }
    struct flock fl = {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    return fcntl(fileno(file->stream), F_SETLK, &fl) == 0 ? 0 : QalFailErrno();
}
