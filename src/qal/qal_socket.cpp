/*
 * Wraps the Linux socket calls on plain descriptors and records errno as the layer's last error
 * when one fails. The timed receive, send and accept build on the plain calls: WaitOne refills a
 * select set, QalSelectWait waits on it, and the plain call is then tried, with another round if
 * it would block. A QalTimeoutState kept through such a loop gives its waits a common start time.
 * QalFdPassingUnavailable is shared by the whole process and turns descriptor receives into plain
 * ones.
 */
#include "qal/qal_socket.h"

#include "base/abort.h"
#include "qal/qal_error.h"
#include "qal/qal_internal.h"
#include "qal/qal_time.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

uint8_t QalFdPassingUnavailable = 0;

namespace {

const char kSocketSource[] = "Shared/Library/QalOsApi/Common/socket";

int IoFlags(uint32_t flags)
{
    int result = 0;
    if (flags & QAL_SOCKIO_OOB)
        result |= MSG_OOB;
    if (flags & QAL_SOCKIO_PEEK)
        result |= MSG_PEEK;
    return result;
}

// Sends never raise SIGPIPE: a closed peer gives EPIPE.
int SendFlags(uint32_t flags)
{
    return IoFlags(flags) | MSG_NOSIGNAL;
}

// Outside this range FD_SET and FD_ISSET are undefined and could touch memory beyond the bitmap.
bool Fits(int descriptor)
{
    return descriptor >= 0 && descriptor < FD_SETSIZE;
}

int PlainRecv(int socket, void* buffer, uint32_t length, uint32_t flags)
{
    ssize_t n = recv(socket, buffer, length, IoFlags(flags));
    if (n < 0)
        return QalFailErrno();
    return static_cast<int>(n);
}

// One data block and room for one passed descriptor.
struct FdMessage
{
    iovec iov;
    msghdr msg;
    // The header member gives the byte buffer the alignment that access through cmsghdr needs.
    union
    {
        cmsghdr header;
        char bytes[CMSG_SPACE(sizeof(int))];
    } control;

    FdMessage(void* buffer, uint32_t length)
    {
        iov = {buffer, length};
        memset(&control, 0, sizeof control);
        memset(&msg, 0, sizeof msg);
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control.bytes;
        msg.msg_controllen = sizeof control.bytes;
    }
    // msg points into this object's own iov and control, so a copy would still refer to the
    // original.
    FdMessage(const FdMessage&) = delete;
    FdMessage& operator=(const FdMessage&) = delete;
};

// Closes the descriptors of a control message that is not handed out.
void CloseRights(const cmsghdr* cmsg)
{
    // cmsg_len counts the header as well: on 64-bit Linux two descriptors give 24 and CMSG_LEN(0)
    // is 16, so (24 - 16) / 4 = 2.
    size_t count = (cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
        int fd;
        memcpy(&fd, CMSG_DATA(cmsg) + i * sizeof(int), sizeof fd);
        close(fd);
    }
}

// select overwrites the set with its result, so it is refilled before each wait. Clearing also
// drops an earlier refusal, which the add raises again if the descriptor does not fit.
int WaitOne(int socket, uint32_t which, QalSelectSet* set, QalTimeoutState* state, int32_t timeoutMs)
{
    QalSelectSetClear(set);
    QalSelectSetAdd(set, which, socket);
    return QalSelectWait(set, timeoutMs, state);
}

QalSelectSet EmptySet()
{
    QalSelectSet set;
    memset(&set, 0, sizeof set);
    set.highest = -1;
    return set;
}

} // namespace

int QalSocketCreate(uint32_t flags)
{
    int domain;
    switch (flags & QAL_SOCK_FAMILY_MASK) {
    case QAL_SOCK_IPV4:
        domain = AF_INET;
        break;
    case QAL_SOCK_IPV6:
        domain = AF_INET6;
        break;
    case QAL_SOCK_LOCAL:
        domain = AF_UNIX;
        break;
    default:
        AbortCheck(kSocketSource, 142);
    }
    // An unknown type stays 0 and is left for socket() to refuse, while an unknown family ends in
    // AbortCheck.
    int type = 0;
    if ((flags & QAL_SOCK_TYPE_MASK) == QAL_SOCK_STREAM)
        type = SOCK_STREAM;
    else if ((flags & QAL_SOCK_TYPE_MASK) == QAL_SOCK_DGRAM)
        type = SOCK_DGRAM;
    return QalSocketCreateRaw(domain, type, 0);
}

int QalSocketCreateRaw(int32_t domain, int32_t type, int32_t protocol)
{
    // Setting close-on-exec in the same call leaves no moment at which another thread's fork and
    // exec could pass the descriptor on.
    int fd = socket(domain, type | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return QalFailErrno();
    return fd;
}

int QalSocketCreateFor(const QalAddrInfo* record)
{
    return QalSocketCreateRaw(record->family, record->socketType, record->protocol);
}

int QalSocketClose(int socket)
{
    // Not repeated after EINTR: Linux has released the descriptor by then, and its number may
    // already belong to another thread's file.
    int rc = close(socket);
    if (rc != 0)
        QalSetErrnoError(errno);
    return rc;
}

int QalSocketSetOption(int socket, uint32_t option, int32_t value)
{
    switch (option) {
    case QAL_SOCKOPT_NONBLOCKING:
        return value != 0 ? QalFdUpdateFlags(socket, O_NONBLOCK, 0) : QalFdUpdateFlags(socket, 0, O_NONBLOCK);
    case QAL_SOCKOPT_REUSEADDR:
        if (setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &value, sizeof value) != 0)
            return QalFailErrno();
        return 0;
    default:
        return -1;
    }
}

// Reads the current flags first so that the others survive, and skips the write when nothing
// changes. A bit given in both set and clear ends up cleared. The flags belong to the open file
// description, so duplicates of the descriptor see the change too.
int QalFdUpdateFlags(int descriptor, uint32_t set, uint32_t clear)
{
    int old = fcntl(descriptor, F_GETFL);
    if (old < 0)
        return QalFailErrno();
    int flags = (old | static_cast<int>(set)) & ~static_cast<int>(clear);
    if (flags != old && fcntl(descriptor, F_SETFL, flags) != 0)
        return QalFailErrno();
    return 0;
}

int QalSocketGetError(int socket)
{
    int value = 0;
    socklen_t length = sizeof value;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &value, &length) != 0)
        return QalFailErrno();
    // Reading SO_ERROR resets it, so the last error is the only place the value remains;
    // QalSocketConnectTimed takes its outcome from there.
    QalSetErrnoError(value);
    return 0;
}

int QalSocketShutdown(int socket, int how)
{
    static const int kHow[] = {SHUT_RD, SHUT_WR, SHUT_RDWR};
    // A how outside 0 to 2 becomes -1, which the kernel rejects, instead of indexing outside the
    // table.
    if (shutdown(socket, how >= 0 && how <= 2 ? kHow[how] : -1) != 0)
        return QalFailErrno();
    return 0;
}

int QalSocketRecv(int socket, void* buffer, uint32_t length, uint32_t flags)
{
    return PlainRecv(socket, buffer, length, flags);
}

int QalSocketSend(int socket, const void* buffer, uint32_t length, uint32_t flags)
{
    ssize_t n = send(socket, buffer, length, SendFlags(flags));
    if (n < 0)
        return QalFailErrno();
    return static_cast<int>(n);
}

int QalSocketRecvFrom(int socket, void* buffer, uint32_t length, uint32_t flags, QalAddrInfo** from)
{
    sockaddr_storage address;
    socklen_t addressLength = sizeof address;
    ssize_t n = recvfrom(socket, buffer, length, IoFlags(flags), reinterpret_cast<sockaddr*>(&address),
                         &addressLength);
    if (n < 0) {
        if (from != nullptr)
            *from = nullptr;
        return QalFailErrno();
    }
    if (from != nullptr) {
        *from = QalAddrFromBytes(&address, addressLength);
        if (*from == nullptr)
            return -1;
    }
    return static_cast<int>(n);
}

int QalSocketSendTo(int socket, const void* buffer, uint32_t length, uint32_t flags, const QalAddrInfo* to)
{
    ssize_t n = sendto(socket, buffer, length, SendFlags(flags), to->address, to->addressLength);
    if (n < 0)
        return QalFailErrno();
    return static_cast<int>(n);
}

int QalSocketSendWithFd(int socket, const void* buffer, uint32_t length, uint32_t flags, int descriptor)
{
    // On a stream socket a descriptor travels only together with at least one byte of data.
    PELKS_CHECK(length != 0, kSocketSource, 317);
    FdMessage message(const_cast<void*>(buffer), length);
    msghdr& msg = message.msg;
    cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_len = CMSG_LEN(sizeof(int));
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    memcpy(CMSG_DATA(cmsg), &descriptor, sizeof descriptor);
    ssize_t n = sendmsg(socket, &msg, SendFlags(flags));
    if (n < 0)
        return QalFailErrno();
    return static_cast<int>(n);
}

// Receives data and at most one descriptor, which then belongs to the caller. *fdOut becomes -1
// before the first receive, so the plain fallback and the error returns leave it that way.
int QalSocketRecvWithFd(int socket, void* buffer, uint32_t length, uint32_t flags, int32_t* fdOut)
{
    PELKS_CHECK(length != 0, kSocketSource, 263);
    *fdOut = -1;
    if (QalFdPassingUnavailable)
        return PlainRecv(socket, buffer, length, flags);
    FdMessage message(buffer, length);
    msghdr& msg = message.msg;
    ssize_t n = recvmsg(socket, &msg, IoFlags(flags) | MSG_CMSG_CLOEXEC);
    if (n < 0) {
        // EINVAL is taken to mean that descriptor passing is unavailable: the flag sends later
        // calls straight to recv, and this receive is repeated without room for a descriptor.
        if (errno == EINVAL) {
            QalFdPassingUnavailable = 1;
            return PlainRecv(socket, buffer, length, flags);
        }
        return QalFailErrno();
    }
    PELKS_CHECK((msg.msg_flags & (MSG_EOR | MSG_TRUNC)) == 0, kSocketSource, 290);
    cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    if (cmsg != nullptr) {
        PELKS_CHECK(CMSG_NXTHDR(&msg, cmsg) == nullptr, kSocketSource, 307);
        if (cmsg->cmsg_level == SOL_SOCKET && cmsg->cmsg_type == SCM_RIGHTS) {
            // On 64-bit Linux the padding of the control buffer has room for a second descriptor.
            // Any count other than one is closed at once, since the caller would not learn of
            // those descriptors and they would leak.
            if (cmsg->cmsg_len == CMSG_LEN(sizeof(int)))
                memcpy(fdOut, CMSG_DATA(cmsg), sizeof(int));
            else
                CloseRights(cmsg);
        }
    }
    return static_cast<int>(n);
}

QalAddrInfo* QalSocketLocalAddr(int socket)
{
    sockaddr_storage address;
    socklen_t length = sizeof address;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        QalFailErrno();
        return nullptr;
    }
    return QalAddrFromBytes(&address, length);
}

int QalSocketConnect(int socket, const QalAddrInfo* record)
{
    if (connect(socket, record->address, record->addressLength) != 0)
        return QalFailErrno();
    return 0;
}

int QalSocketBind(int socket, const QalAddrInfo* record)
{
    if (bind(socket, record->address, record->addressLength) != 0)
        return QalFailErrno();
    return 0;
}

int QalSocketListen(int socket, int32_t backlog)
{
    if (listen(socket, backlog) != 0)
        return QalFailErrno();
    return 0;
}

int QalSocketAccept(int socket, QalAddrInfo** peer)
{
    if (peer != nullptr)
        *peer = nullptr;
    sockaddr_storage address;
    socklen_t length = sizeof address;
    // Linux does not hand the listener's non-blocking mode on to the new
    // socket as the BSD sockets do; callers on a run loop rely on it.
    int listenerFlags = fcntl(socket, F_GETFL);
    int acceptFlags = SOCK_CLOEXEC | (listenerFlags >= 0 && (listenerFlags & O_NONBLOCK) ? SOCK_NONBLOCK : 0);
    int fd = accept4(socket, reinterpret_cast<sockaddr*>(&address), &length, acceptFlags);
    if (fd < 0)
        return QalFailErrno();
    if (peer != nullptr) {
        *peer = QalAddrFromBytes(&address, length);
        // Without the requested peer record the whole call fails, so the accepted descriptor is
        // closed here; the caller never gets its number.
        if (*peer == nullptr) {
            if (close(fd) != 0)
                QalSetErrnoError(errno);
            return -1;
        }
    }
    return fd;
}

QalSelectSet* QalSelectSetCreate(void)
{
    auto* set = static_cast<QalSelectSet*>(malloc(sizeof(QalSelectSet)));
    if (set == nullptr) {
        QalSetErrnoError(ENOMEM);
        return nullptr;
    }
    *set = EmptySet();
    return set;
}

void QalSelectSetFree(QalSelectSet* set)
{
    free(set);
}

// There is no result to return, so a refusal is kept in the set for QalSelectWait to report. A
// descriptor of -1 trips the check instead.
void QalSelectSetAdd(QalSelectSet* set, uint32_t which, int descriptor)
{
    PELKS_CHECK(descriptor != -1, kSocketSource, 987);
    if (which > QAL_SELECT_ERROR || !Fits(descriptor)) {
        set->refused = 1;
        QalSetErrorCode(QAL_ERR_INVALID_ARGUMENT);
        return;
    }
    // A bitmap takes part only from its first add; QalSelectWait passes null for one that was
    // never used.
    if (!set->inUse[which]) {
        FD_ZERO(&set->sets[which]);
        set->inUse[which] = 1;
    }
    FD_SET(descriptor, &set->sets[which]);
    if (descriptor > set->highest)
        set->highest = descriptor;
}

int QalSelectSetTest(const QalSelectSet* set, uint32_t which, int descriptor)
{
    if (which > QAL_SELECT_ERROR || !Fits(descriptor) || !set->inUse[which])
        return 0;
    return FD_ISSET(descriptor, &set->sets[which]) ? 1 : 0;
}

int QalSelectSetTake(QalSelectSet* set, uint32_t which, int descriptor)
{
    if (!QalSelectSetTest(set, which, descriptor))
        return 0;
    // highest stays as it is: too high a bound only makes select look at more bits.
    FD_CLR(descriptor, &set->sets[which]);
    return 1;
}

// inUse survives, so a bitmap used before is still handed to select, but empty.
void QalSelectSetClear(QalSelectSet* set)
{
    for (uint32_t which = 0; which < 3; ++which) {
        if (set->inUse[which])
            FD_ZERO(&set->sets[which]);
    }
    set->highest = -1;
    set->refused = 0;
}

// After a successful select the bitmaps hold only the ready descriptors, so callers test them with
// QalSelectSetTest and must refill them before waiting again.
int QalSelectWait(QalSelectSet* set, int32_t timeoutMs, QalTimeoutState* state)
{
    if (set->refused) {
        QalSetErrorCode(QAL_ERR_INVALID_ARGUMENT);
        return -1;
    }
    int64_t remaining = timeoutMs;
    // The first wait starts the clock and gets the full time, a later one what is left: with
    // timeoutMs 500 and 200 ms gone, remaining is 300. Polls and unlimited waits leave state
    // untouched.
    if (state != nullptr && timeoutMs > 0) {
        if (!state->started) {
            state->start = QalTimeMs();
            state->started = 1;
        } else {
            remaining = static_cast<int64_t>(timeoutMs) - QalElapsedMs(static_cast<uint32_t>(state->start));
            // Caught here because a negative value means no limit further down. Exactly 0 left
            // still polls once.
            if (remaining < 0) {
                QalSetErrorCode(QAL_ERR_TIMEOUT);
                return 0;
            }
        }
    }
    fd_set* sets[3];
    for (uint32_t which = 0; which < 3; ++which)
        sets[which] = set->inUse[which] ? &set->sets[which] : nullptr;
    int ready;
    for (;;) {
        timeval tv;
        timeval* tvPtr = nullptr;
        if (remaining >= 0) {
            // 1500 ms become 1 s and 500000 us.
            tv.tv_sec = remaining / 1000;
            tv.tv_usec = (remaining % 1000) * 1000;
            tvPtr = &tv;
        }
        ready = select(set->highest + 1, sets[0], sets[1], sets[2], tvPtr);
        if (ready >= 0)
            break;
        if (errno != EINTR)
            return QalFailErrno();
    }
    if (ready == 0) {
        QalSetErrorCode(QAL_ERR_TIMEOUT);
        return 0;
    }
    return ready;
}

int QalSocketConnectTimed(int socket, const QalAddrInfo* record, int32_t timeoutMs)
{
    if (socket == -1) {
        QalSetErrorCode(QAL_ERR_INVALID_ARGUMENT);
        return -1;
    }
    if (QalFdUpdateFlags(socket, O_NONBLOCK, 0) != 0)
        return -1;
    if (connect(socket, record->address, record->addressLength) == 0)
        return 0;
    int err = errno;
    QalSetErrnoError(err);
    // EAGAIN starts no connection (a local listener's queue is full): the
    // socket would look writable and unconnected after the wait.
    if (err != EINPROGRESS)
        return -1;
    QalSelectSet set = EmptySet();
    QalSelectSetAdd(&set, QAL_SELECT_WRITE, socket);
    QalSelectSetAdd(&set, QAL_SELECT_ERROR, socket);
    // There is a single wait, so no QalTimeoutState is needed to share the time.
    if (QalSelectWait(&set, timeoutMs, nullptr) <= 0)
        return -1;
    if (!QalSelectSetTest(&set, QAL_SELECT_WRITE, socket))
        return -1;
    // Writable only means that the attempt is over. QalSocketGetError returns 0 for having read
    // the outcome, not for a good one, so the last error is compared as well.
    if (QalSocketGetError(socket) != 0)
        return -1;
    return QalGetErrorCode() == QAL_ERR_SUCCESS ? 0 : -1;
}

// Data seen by the wait can be gone by the time of the read, for instance to another reader. A
// non-blocking socket then reports would-block, and the loop waits again on the same clock. A
// time-out becomes -1, so 0 keeps its meaning of end of stream.
int QalSocketRecvTimed(int socket, void* buffer, uint32_t length, uint32_t flags, int32_t timeoutMs)
{
    if (socket == -1) {
        QalSetErrorCode(QAL_ERR_INVALID_ARGUMENT);
        return -1;
    }
    QalTimeoutState state = {};
    QalSelectSet set = EmptySet();
    for (;;) {
        if (WaitOne(socket, QAL_SELECT_READ, &set, &state, timeoutMs) <= 0)
            return -1;
        int n = QalSocketRecv(socket, buffer, length, flags);
        if (n >= 0)
            return n;
        if (QalGetErrorCode() != QAL_ERR_WOULD_BLOCK)
            return -1;
    }
}

int QalSocketSendAllTimed(int socket, const void* buffer, int32_t length, uint32_t flags, int32_t timeoutMs)
{
    if (socket == -1) {
        QalSetErrorCode(QAL_ERR_INVALID_ARGUMENT);
        return -1;
    }
    // Lengths 0 and -1 come straight back without a last error; other negative lengths are
    // reported as invalid.
    if (length == 0 || length == -1)
        return length;
    if (length < 0) {
        QalSetErrorCode(QAL_ERR_INVALID_ARGUMENT);
        return -1;
    }
    QalTimeoutState state = {};
    QalSelectSet set = EmptySet();
    const auto* next = static_cast<const uint8_t*>(buffer);
    uint32_t left = static_cast<uint32_t>(length);
    while (left != 0) {
        if (WaitOne(socket, QAL_SELECT_WRITE, &set, &state, timeoutMs) <= 0)
            return -1;
        if (!QalSelectSetTest(&set, QAL_SELECT_WRITE, socket))
            return -1;
        int n = QalSocketSend(socket, next, left, flags);
        if (n < 0) {
            if (QalGetErrorCode() != QAL_ERR_WOULD_BLOCK)
                return -1;
            // Nothing was sent, so next and left stay put and the same bytes are offered after
            // another wait.
            continue;
        }
        // A send may take only part: when 400 of 1000 bytes go, next advances by 400 and left is
        // 600. A later failure returns -1 without telling how much had gone out.
        next += n;
        left -= static_cast<uint32_t>(n);
    }
    return length;
}

// A pending connection makes the listener readable. If it is gone when accept runs, a non-blocking
// listener reports would-block and the wait resumes on the same clock; another accept error ends
// the call.
int QalSocketAcceptTimed(int socket, QalAddrInfo** peer, int32_t timeoutMs)
{
    QalTimeoutState state = {};
    QalSelectSet set = EmptySet();
    for (;;) {
        if (WaitOne(socket, QAL_SELECT_READ, &set, &state, timeoutMs) <= 0)
            return -1;
        int fd = QalSocketAccept(socket, peer);
        if (fd >= 0)
            return fd;
        if (QalGetErrorCode() != QAL_ERR_WOULD_BLOCK)
            return -1;
    }
}
