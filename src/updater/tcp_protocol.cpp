/*
 * Opens, uses and ends a non-blocking socket whose waits are bounded by poll. Connect tries the
 * resolver's addresses in order and keeps a copy of the one that accepts; the four send and
 * receive methods end in SendPlain and ReceivePlain, which work against one deadline per call. The
 * driving thread and a Shutdown from another thread share the atomic socket and flags, and the
 * mutex keeps closing and shutting down apart.
 */
#include "updater/tcp_protocol.h"

#include "qal/qal_addr.h"
#include "qal/qal_error.h"
#include "qal/qal_socket.h"
#include "updater/updater_net_ops.h"
#include "updater/updater_result.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

constexpr uint32_t kHostBufferSize = 260;

// Waits for `events` within what is left of `deadline`; true when ready.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        // Worked out anew in each round, so signals that interrupt poll cannot stretch the wait.
        // Less than a millisecond left rounds to 0, which still polls once without waiting.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() < 0)
            return false;
        pollfd p = {fd, events, 0};
        int n = poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX)));
        // poll also reports errors and hang-ups here, so ready means only that the next socket
        // call will not wait.
        if (n > 0)
            return true;
        if (n == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

std::chrono::steady_clock::time_point DeadlineIn(int32_t ms)
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

bool ConnectWithin(int fd, const QalAddrInfo* record, int32_t ms)
{
    // Must come before connect, which would otherwise block for as long as the system likes
    // instead of ms.
    if (QalFdUpdateFlags(fd, O_NONBLOCK, 0) != 0)
        return false;
    if (connect(fd, record->address, record->addressLength) == 0)
        return true;
    // An interrupted connect goes on in the background, so EINTR is waited for like EINPROGRESS.
    if (errno != EINPROGRESS && errno != EINTR)
        return false;
    if (!WaitFor(fd, POLLOUT, DeadlineIn(ms)))
        return false;
    int error = 0;
    socklen_t length = sizeof error;
    // A refused connection makes the socket writable too; only SO_ERROR tells it from an accepted
    // one.
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

} // namespace

void UpdaterUnbracketHost(const char* host, char* out, uint32_t size)
{
    if (size == 0)
        return;
    out[0] = '\0';
    if (host == nullptr)
        return;
    // "[::1]" gives "::1" (from = host + 1, length 3); without a closing bracket the text is
    // copied as it stands.
    const char* close = host[0] == '[' ? strchr(host, ']') : nullptr;
    const char* from = close != nullptr ? host + 1 : host;
    size_t length = close != nullptr ? static_cast<size_t>(close - from) : strlen(from);
    if (length > size - 1)
        length = size - 1;
    memcpy(out, from, length);
    out[length] = '\0';
}

CTcpProtocol::~CTcpProtocol()
{
    FreePeer();
}

void CTcpProtocol::FreePeer()
{
    QalAddrFree(peer_);
    peer_ = nullptr;
}

uint32_t CTcpProtocol::Connect(const char* host, uint32_t port)
{
    Close();
    FreePeer();
    shutDown_ = false;
    char name[kHostBufferSize];
    UpdaterUnbracketHost(host, name, sizeof name);
    QalAddrInfo* chain = UpdaterNetOps.resolve(name, static_cast<int32_t>(port), QAL_SOCK_STREAM);
    if (chain == nullptr)
        return kUpdResolveFailed;
    int32_t ms = static_cast<int32_t>(std::min<uint32_t>(UpdaterNetOps.connectTimeoutMs, INT32_MAX));
    // Each address gets the full ms: three silent ones at 10000 ms can take 30 seconds.
    for (QalAddrInfo* record = chain; record != nullptr && !shutDown_; record = QalAddrNext(record)) {
        int fd = QalSocketCreateFor(record);
        if (fd < 0)
            continue;
        // Published before the wait so that Shutdown can reach a socket that is still connecting.
        socket_ = fd;
        if (ConnectWithin(fd, record, ms)) {
            // A copy, because the whole chain is freed below.
            peer_ = QalAddrCopy(record);
            break;
        }
        // Puts socket_ back to -1, so a descriptor left after the loop means that an address
        // accepted.
        Close();
    }
    QalAddrFree(chain);
    connected_ = socket_ >= 0;
    return connected_ ? kUpdOk : kUpdConnectFailed;
}

uint32_t CTcpProtocol::Close()
{
    std::lock_guard<std::mutex> lock(socketMutex_);
    int fd = socket_.exchange(-1);
    if (fd >= 0)
        QalSocketClose(fd);
    connected_ = false;
    return kUpdOk;
}

void CTcpProtocol::Shutdown()
{
    std::lock_guard<std::mutex> lock(socketMutex_);
    // Also a socket still connecting: the shutdown ends its wait.
    if (socket_ >= 0)
        QalSocketShutdown(socket_, SHUT_RDWR);
    connected_ = false;
    shutDown_ = true;
}

int32_t CTcpProtocol::SendPlain(const void* buffer, int32_t length, uint32_t seconds)
{
    int fd = socket_;
    if (fd < 0 || length < 0 || (buffer == nullptr && length > 0)) {
        connected_ = false;
        return -1;
    }
    // One deadline covers the whole buffer, however many partial sends it takes.
    auto deadline = DeadlineIn(UpdaterNetMilliseconds(seconds));
    const auto* next = static_cast<const uint8_t*>(buffer);
    int32_t left = length;
    while (left > 0) {
        int n = QalSocketSend(fd, next, static_cast<uint32_t>(left), 0);
        if (n > 0) {
            next += n;
            left -= n;
            continue;
        }
        // Only a full send buffer is waited out. Any other failure, or the deadline, clears the
        // flag, since part of the data may already have gone.
        if (n < 0 && QalGetErrorCode() == QAL_ERR_WOULD_BLOCK && WaitFor(fd, POLLOUT, deadline))
            continue;
        connected_ = false;
        return -1;
    }
    connected_ = true;
    return length;
}

int32_t CTcpProtocol::ReceivePlain(void* buffer, uint32_t capacity, uint32_t seconds)
{
    int fd = socket_;
    if (fd < 0 || buffer == nullptr || capacity == 0)
        return -1;
    // Keeps the byte count within the signed result.
    uint32_t size = std::min<uint32_t>(capacity, INT32_MAX);
    auto deadline = DeadlineIn(UpdaterNetMilliseconds(seconds));
    // A time-out or failure leaves the connected flag as it was.
    for (;;) {
        if (!WaitFor(fd, POLLIN, deadline))
            return -1;
        int n = QalSocketRecv(fd, buffer, size, 0);
        if (n >= 0) {
            connected_ = n != 0;
            return n;
        }
        // Readiness may prove false; would-block then goes back to waiting with what is left of
        // the deadline.
        if (QalGetErrorCode() != QAL_ERR_WOULD_BLOCK)
            return -1;
    }
}

int32_t CTcpProtocol::Send(const void* buffer, int32_t length, uint32_t seconds)
{
    return SendPlain(buffer, length, seconds);
}

int32_t CTcpProtocol::Receive(void* buffer, uint32_t capacity, uint32_t seconds)
{
    return ReceivePlain(buffer, capacity, seconds);
}

int32_t CTcpProtocol::SendRaw(const void* buffer, int32_t length, uint32_t seconds)
{
    return SendPlain(buffer, length, seconds);
}

int32_t CTcpProtocol::ReceiveRaw(void* buffer, uint32_t capacity, uint32_t seconds)
{
    return ReceivePlain(buffer, capacity, seconds);
}
