/*
 * Runs one file operation on a path too long for a single system call. QalCallAt forks, and the
 * child moves towards the target with chdir, which leaves the caller's working directory alone,
 * then performs the operation on the short name left over and writes its whole result buffer into
 * a socket pair. The parent reads the head record over its own zeroed one, appends what follows,
 * reaps the child and maps the outcome to a result code. Arguments need no sending, since the
 * child has a copy of the memory; results do, because its writes stay in that copy.
 */
#include "qal/qal_longpath.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/small_io.h"
#include "base/tu_string.h"
#include "qal/qal_error.h"
#include "qal/qal_fsops.h"
#include "qal/qal_internal.h"
#include "qal/qal_socket.h"
#include "qal/qal_xattr.h"

namespace {

constexpr const char* kCallAtSource = "Shared/Library/QalOsApi/unix/callat";
constexpr size_t kWalkStep = 1024;
constexpr size_t kChunk = 4096;

// The child's report of a failed check: written straight to standard error
// and ended with _exit, so no hook runs and no inherited stdio buffer is
// flushed a second time.
[[noreturn]] void ChildExit(int line, int status)
{
    char text[128];
    int n = snprintf(text, sizeof text, "[%s: %s : %d]\n", "EXIT", kCallAtSource, line);
    if (n > 0)
        write_all(STDERR_FILENO, reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(n));
    // QalCallAt turns a nonzero status into QAL_CALLAT_CHILD_FAILED, whatever had been received by
    // then.
    _exit(status);
}

// Changes the working directory along `path` until less than kQalLongPathMin
// characters remain; the remaining relative name, or NULL.
const char* WalkPath(const char* path)
{
    // An absolute path is absolute only in the first chdir; each later step is relative to the
    // directory just reached.
    const char* rest = path;
    size_t length = strlen(path);
    while (length >= kQalLongPathMin) {
        size_t cut = 0;
        bool found = false;
        for (size_t i = 0; i < length; ++i) {
            if (rest[i] != '/')
                continue;
            if (i == length - 1)
                return nullptr;
            // The last slash below index 1024 wins. With slashes at 0, 600 and 1100, cut is 600:
            // the first 600 characters go to chdir and the walk resumes at 601.
            if (i >= kWalkStep)
                break;
            cut = i;
            found = true;
        }
        // A component with no slash within the step cannot be split, and a cut of 0 would give
        // chdir an empty name.
        if (!found || cut == 0)
            return nullptr;
        char* dir = TuStrNDup(rest, cut);
        if (dir == nullptr)
            return nullptr;
        int rc = chdir(dir);
        free(dir);
        if (rc != 0)
            return nullptr;
        rest += cut + 1;
        length -= cut + 1;
    }
    return rest;
}

// A missing or short argument yields a zeroed record, so its offsets read as "none". The copy also
// spares the buffer any alignment demand.
template <class T> T HeadOf(const CBuffer* buffer)
{
    T head{};
    if (buffer != nullptr && buffer->Length() >= sizeof(T))
        memcpy(&head, buffer->Data(), sizeof(T));
    return head;
}

// The buffer must already hold at least sizeof(T) bytes. Data() is fetched at the moment of the
// store, so a pointer taken before an Append is not reused.
template <class T> void StoreHead(CBuffer* buffer, const T& head)
{
    memcpy(buffer->Data(), &head, sizeof(T));
}

// Offsets count from the start of the buffer, where the head record lies; that is why 0 can stand
// for "none".
const char* TextAt(const CBuffer* buffer, uint32_t offset)
{
    if (buffer == nullptr || offset == 0 || offset >= buffer->Length())
        return nullptr;
    return reinterpret_cast<const char*>(buffer->Data() + offset);
}

// The errno of the layer's last error, for the calls that report through it.
int LastErrno()
{
    // The low 32 bits hold the error class and the high 32 bits the code: errno 13 is stored as 13
    // << 32 plus QAL_ERRCLASS_ERRNO and comes back as 13. An error of another class becomes EIO.
    uint64_t last = QalGetLastError();
    return static_cast<uint32_t>(last) == QAL_ERRCLASS_ERRNO ? static_cast<int>(last >> 32) : EIO;
}

// err counts only for a negative rc, so an errno left over from earlier calls is not reported with
// a success.
void BaseResult(CBuffer* result, int rc, int err)
{
    call_base_ret_t head{rc, rc < 0 ? err : 0};
    StoreHead(result, head);
}

// Runs the operation on `name`; for an open, *fdOut receives the descriptor.
void RunOperation(uint32_t opcode, const char* name, int callerCwd, const CBuffer* argument, CBuffer* result,
                  int* fdOut)
{
    // Each case leaves its outcome in the head record. A failed operation is still a successful
    // call: the child exits with 0 and the parent finds the errno in the record.
    switch (opcode) {
    case QAL_CALLAT_OPEN: {
        auto arg = HeadOf<call_flags_arg_t>(argument);
        int fd = open(name, static_cast<int>(arg.flags) | O_CLOEXEC, 0600);
        BaseResult(result, fd, errno);
        *fdOut = fd;
        break;
    }
    case QAL_CALLAT_REMOVE: {
        int rc = QalRemoveFileEntry(name);
        BaseResult(result, rc, errno);
        break;
    }
    case QAL_CALLAT_ACCESS: {
        int rc = access(name, F_OK);
        BaseResult(result, rc, errno);
        break;
    }
    case QAL_CALLAT_RENAME: {
        auto arg = HeadOf<call_name_arg_t>(argument);
        const char* newName = TextAt(argument, arg.nameOffset);
        int rc = -1;
        // Preset for a missing new name, when no system call runs that could set errno.
        errno = EINVAL;
        if (newName != nullptr)
            rc = QalRenameEntry(AT_FDCWD, name, callerCwd, newName, arg.renameFlags != 0);
        BaseResult(result, rc, errno);
        break;
    }
    case QAL_CALLAT_STAT: {
        call_stat_ret_t head{};
        struct stat st;
        int rc = lstat(name, &st);
        // lstat comes first because stat alone would hide the link. For a dangling link the second
        // call fails, and the record then carries isLink = 1 together with the error.
        if (rc == 0 && S_ISLNK(st.st_mode)) {
            head.isLink = 1;
            rc = stat(name, &st);
        }
        head.result = rc;
        head.err = rc < 0 ? errno : 0;
        // The struct stat goes behind the head and its offset into the record, so the head is
        // stored last, once the Append has succeeded or failed.
        if (rc == 0) {
            ssize_t offset = result->Append(&st, sizeof st);
            if (offset < 0) {
                head.result = -1;
                head.err = ENOMEM;
            } else {
                head.statOffset = static_cast<uint32_t>(offset);
            }
        }
        StoreHead(result, head);
        break;
    }
    case QAL_CALLAT_STATFS: {
        call_statfs_ret_t head{};
        struct statvfs sv;
        if (statvfs(name, &sv) == 0) {
            head.available = uint64_t{sv.f_frsize} * uint64_t{sv.f_bavail};
        } else {
            // This record has no result field; all bits set marks the failure.
            head.available = UINT64_MAX;
            head.err = errno;
        }
        StoreHead(result, head);
        break;
    }
    case QAL_CALLAT_GET_RAW_INFO: {
        call_raw_info_ret_t head{};
        head.result = QalRawInfoRead(name, &head.info);
        head.err = head.result < 0 ? errno : 0;
        StoreHead(result, head);
        break;
    }
    case QAL_CALLAT_SET_RAW_INFO: {
        auto arg = HeadOf<call_raw_info_arg_t>(argument);
        int rc = QalRawInfoApply(name, &arg.info);
        BaseResult(result, rc, errno);
        break;
    }
    case QAL_CALLAT_UTIMES: {
        auto arg = HeadOf<call_utimes_arg_t>(argument);
        int rc = utimes(name, arg.times);
        BaseResult(result, rc, errno);
        break;
    }
    case QAL_CALLAT_GET_XATTR: {
        auto arg = HeadOf<call_get_xattr_arg_t>(argument);
        call_xattr_ret_t head{};
        const char* attr = TextAt(argument, arg.nameOffset);
        void* buffer = nullptr;
        if (attr == nullptr) {
            head.result = -1;
            head.err = EINVAL;
        } else if (arg.size != 0 && (buffer = malloc(arg.size)) == nullptr) {
            head.result = -1;
            head.err = ENOMEM;
        } else {
            head.result = QalPathGetXattr(name, attr, buffer, static_cast<uint32_t>(arg.size), arg.position);
            // The attribute calls report through the layer's last error, so errno is not consulted
            // here.
            head.err = head.result < 0 ? LastErrno() : 0;
            if (head.result > 0 && buffer != nullptr) {
                ssize_t offset = result->Append(buffer, static_cast<size_t>(head.result));
                if (offset < 0) {
                    head.result = -1;
                    head.err = ENOMEM;
                } else {
                    head.dataOffset = static_cast<uint32_t>(offset);
                }
            }
        }
        free(buffer);
        StoreHead(result, head);
        break;
    }
    case QAL_CALLAT_SET_XATTR: {
        auto arg = HeadOf<call_set_xattr_arg_t>(argument);
        const char* attr = TextAt(argument, arg.nameOffset);
        // An empty value needs no data offset, but data must still be non-null to pass the check
        // below, which treats null as a missing argument.
        const void* data = arg.size == 0 ? "" : TextAt(argument, arg.dataOffset);
        int rc = -1;
        int err = EINVAL;
        if (attr != nullptr && data != nullptr) {
            rc = QalPathSetXattr(name, attr, data, static_cast<uint32_t>(arg.size), arg.position);
            err = rc < 0 ? LastErrno() : 0;
        }
        BaseResult(result, rc, err);
        break;
    }
    case QAL_CALLAT_REMOVE_XATTR: {
        auto arg = HeadOf<call_name_arg_t>(argument);
        const char* attr = TextAt(argument, arg.nameOffset);
        int rc = -1;
        int err = EINVAL;
        if (attr != nullptr) {
            rc = QalPathRemoveXattr(name, attr);
            err = rc < 0 ? LastErrno() : 0;
        }
        BaseResult(result, rc, err);
        break;
    }
    default:
        break;
    }
}

// Sends all bytes, repeating after short sends and interruptions. A descriptor travels with the
// first part only: once sent is above 0, plain sends follow, so the receiver gets it once.
bool SendAll(int socket, const uint8_t* bytes, size_t length, int fd)
{
    size_t sent = 0;
    while (sent < length) {
        // Parts are capped at 1 GiB so that the count sent fits the int result.
        uint32_t part = static_cast<uint32_t>(length - sent > 0x40000000 ? 0x40000000 : length - sent);
        int n = fd >= 0 && sent == 0 ? QalSocketSendWithFd(socket, bytes, part, 0, fd)
                                     : QalSocketSend(socket, bytes + sent, part, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

[[noreturn]] void RunChild(int socket, uint32_t opcode, const char* path, const CBuffer* argument,
                           CBuffer* result)
{
    int callerCwd = -1;
    // Must be opened before WalkPath changes the working directory, or a relative new name would
    // be looked up in the wrong place.
    if (opcode == QAL_CALLAT_RENAME)
        callerCwd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    const char* name = WalkPath(path);
    // Covers a failed walk, an unknown opcode and a result buffer without a head record, before
    // anything is touched on disk.
    if (name == nullptr || opcode > QAL_CALLAT_REMOVE_XATTR || result == nullptr || result->Length() == 0) {
        close(socket);
        ChildExit(229, 1);
    }
    int fd = -1;
    RunOperation(opcode, name, callerCwd, argument, result, &fd);
    bool sent = SendAll(socket, result->Data(), result->Length(), fd);
    // The copy in flight belongs to the message, so the child's own descriptor can go.
    if (fd >= 0)
        close(fd);
    if (!sent)
        ChildExit(247, 2);
    close(socket);
    _exit(0);
}

} // namespace

int QalCallAt(uint32_t opcode, const char* path, const CBuffer* argument, CBuffer* result)
{
    if (path == nullptr)
        return QAL_CALLAT_NO_PATH;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return QAL_CALLAT_NO_SOCKETS;
    pid_t pid = fork();
    if (pid < 0) {
        close(pair[0]);
        close(pair[1]);
        return QAL_CALLAT_NO_FORK;
    }
    if (pid == 0) {
        close(pair[0]);
        RunChild(pair[1], opcode, path, argument, result);
    }
    // With this copy left open, the reads below would never see the end of the stream after the
    // child has exited.
    close(pair[1]);

    // Read the whole reply before waiting, so a reply larger than the socket
    // buffer cannot hold the child in its send.
    int fd = -1;
    // The length before the call is the size of the head record; the child's appended bytes exist
    // only in its own buffer until they arrive here.
    size_t headLength = result != nullptr ? result->Length() : 0;
    size_t got = 0;
    bool headFailed = headLength == 0;
    while (!headFailed && got < headLength) {
        uint8_t* at = result->Data() + got;
        uint32_t want = static_cast<uint32_t>(headLength - got);
        int n;
        // The descriptor comes with the first bytes, so only the first successful receive has to
        // look for it.
        if (opcode == QAL_CALLAT_OPEN && got == 0) {
            int32_t passed = -1;
            n = QalSocketRecvWithFd(pair[0], at, want, 0, &passed);
            if (passed >= 0) {
                QalSetCloseOnExec(passed);
                fd = passed;
            }
        } else {
            n = QalSocketRecv(pair[0], at, want, 0);
        }
        if (n < 0 && errno == EINTR)
            continue;
        // An end of stream inside the head means that no complete record arrived.
        if (n <= 0)
            headFailed = true;
        else
            got += static_cast<size_t>(n);
    }
    bool restFailed = false;
    if (!headFailed) {
        uint8_t chunk[kChunk];
        for (;;) {
            int n = QalSocketRecv(pair[0], chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0)
                break;
            if (n < 0 || result->Append(chunk, static_cast<size_t>(n)) < 0) {
                restFailed = true;
                break;
            }
        }
    }
    // Closed before the wait: after a failed read, a child still sending would otherwise block on
    // a full socket while the parent waits for it.
    close(pair[0]);

    int status = 0;
    int rc = QAL_CALLAT_OK;
    pid_t waited;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // Ordered from cause to effect. A child that exits early also leaves the head short, and is
    // reported as CHILD_FAILED, not NO_RECORD.
    if (waited < 0)
        rc = QAL_CALLAT_NO_WAIT;
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        rc = QAL_CALLAT_CHILD_FAILED;
    else if (headFailed)
        rc = QAL_CALLAT_NO_RECORD;
    else if (restFailed)
        rc = QAL_CALLAT_NO_DATA;
    if (rc != QAL_CALLAT_OK) {
        // On failure the caller gets no descriptor, so one already received is closed here.
        if (fd >= 0)
            close(fd);
        return rc;
    }
    if (opcode == QAL_CALLAT_OPEN) {
        // The record holds the child's descriptor number, which means nothing in this process. If
        // the child opened 5 and it arrived as 8, result becomes 8; after a failed open it becomes
        // -1.
        int32_t word = fd;
        memcpy(result->Data(), &word, sizeof word);
    }
    return QAL_CALLAT_OK;
}

// A failed call hides its cause behind EACCES and ignores err. When nothing failed, the last error
// is left as it was.
void QalCallAtSetError(int callResult, bool failed, int err)
{
    if (callResult < 0)
        QalSetErrnoError(EACCES);
    else if (failed)
        QalSetErrnoError(err);
}

int QalCallAtBase(uint32_t opcode, const char* path, const CBuffer* argument)
{
    // The record ends with this function, leaving only 0 or -1, so an open, whose descriptor is in
    // the record, must use QalCallAt with its own buffer.
    CParamStructHelper<call_base_ret_t> result;
    return QalCallAtRecord(opcode, path, argument, &result);
}
