/*
 * Opens a TCP connection, sends and receives over it with time-outs, and can run the same traffic
 * through a TLS session. Write gathers output, and Flush or a full buffer passes it to the virtual
 * Send. The line readers refill the read-ahead buffer through the virtual Recv and RecvNoWait, so
 * with TLS on it holds decrypted bytes. The virtual Close ends the TLS session before the socket,
 * and closing empties both buffers. Output must be flushed before the TLS mode changes, because
 * the switch discards unsent bytes.
 */
#include "http/transport.h"

#include "base/tu_string.h"
#include "http/http_result.h"
#include "http/http_text.h"
#include "qal/qal_error.h"
#include "qal/qal_socket.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>

namespace {

using http_text::Duplicate;

constexpr uint32_t kResolveHostMax = 255;
constexpr uint32_t kTlsWorkBuffer = 2048;
constexpr uint32_t kCertificateValue = 30;

} // namespace

CTransport::CTransport() = default;

CTransport::~CTransport()
{
    // A virtual Close called from a destructor would reach this class's version anyway; the
    // derived destructor has already ended its session.
    CloseSocket();
}

const char* CTransport::GetHost() const
{
    // Fewer than two stored bytes count as no host, and Reconnect refuses to run on that NULL.
    if (host_.Length() < 2)
        return nullptr;
    return reinterpret_cast<const char*>(host_.Data());
}

HttpResult CTransport::Connect(const char* host, uint32_t port, uint32_t flags, uint32_t timeoutSeconds)
{
    // The virtual Close also ends a TLS session that belongs to the old socket.
    if (IsConnected())
        Close();
    host_.Clear();
    if (host != nullptr && host[0] != '\0' && host_.CatString(host) < 0)
        return HTTP_ERR_NO_MEMORY;
    port_ = port;
    flags_ = flags;
    timeoutMs_ = timeoutSeconds * 1000;
    writeCount_ = 0;
    DropAhead();
    QalAddrFree(address_);
    address_ = nullptr;
    return ConnectAny(&socket_, GetHost(), port_, timeoutMs_, &address_);
}

// Tries the resolved addresses in order and keeps the first that connects. The time-out applies to
// each attempt: three dead addresses at 30 seconds can take 90. On success the caller owns the
// socket and the address copy. When resolving fails *socketOut is not written, so the members call
// this with socket_ already -1.
HttpResult CTransport::ConnectAny(int32_t* socketOut, const char* host, uint32_t port, uint32_t timeoutMs,
                                  QalAddrInfo** addressOut)
{
    if (socketOut == nullptr || addressOut == nullptr)
        return HTTP_ERR_NO_OUTPUT;
    *addressOut = nullptr;
    // The zeroed array is one byte longer than strncpy may fill, so the name stays terminated; a
    // longer host is cut to 255 characters.
    char name[kResolveHostMax + 1] = {};
    if (host != nullptr)
        strncpy(name, host, kResolveHostMax);
    QalAddrInfo* resolved = QalResolve(name, static_cast<int32_t>(port), QAL_SOCK_STREAM);
    if (resolved == nullptr)
        return HTTP_ERR_RESOLVE;
    int32_t wait = timeoutMs > INT32_MAX ? INT32_MAX : static_cast<int32_t>(timeoutMs);
    for (QalAddrInfo* record = resolved; record != nullptr; record = record->next) {
        int fd = QalSocketCreateFor(record);
        if (fd == -1)
            continue;
        if (QalSocketConnectTimed(fd, record, wait) != 0) {
            QalSocketClose(fd);
            *socketOut = -1;
            continue;
        }
        *addressOut = QalAddrCopy(record);
        // The winning record is part of this list, so its copy has to be made before the list is
        // freed.
        QalAddrFree(resolved);
        int on = 1;
        // Write already gathers small pieces, so the kernel need not delay short segments to merge
        // them. The result is ignored because the connection works without the option.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        *socketOut = fd;
        return HTTP_OK;
    }
    QalAddrFree(resolved);
    return HTTP_ERR_CONNECT;
}

HttpResult CTransport::Reconnect()
{
    if (IsConnected())
        return HTTP_OK;
    QalAddrFree(address_);
    address_ = nullptr;
    // Bytes buffered for the old connection must not lead the stream of the new one.
    writeCount_ = 0;
    DropAhead();
    if (GetHost() == nullptr)
        return HTTP_ERR_RESOLVE;
    return ConnectAny(&socket_, GetHost(), port_, timeoutMs_, &address_);
}

void CTransport::CloseSocket()
{
    if (socket_ == -1)
        return;
    QalAddrFree(address_);
    // StartTls takes a NULL address as a sign that there is no connection.
    address_ = nullptr;
    QalSocketClose(socket_);
    socket_ = -1;
    writeCount_ = 0;
    DropAhead();
}

void CTransport::Close()
{
    CloseSocket();
}

// Sends the whole count or fails with -1, never reporting a partial send. The Close on failure is
// virtual, so under TLS it destroys the session too.
int CTransport::Send(const void* bytes, uint32_t count)
{
    int32_t wait = timeoutMs_ > INT32_MAX ? INT32_MAX : static_cast<int32_t>(timeoutMs_);
    if (socket_ == -1)
        return -1;
    // The socket call takes a signed 32-bit length, so a larger count is handled like a failed
    // send.
    if (count > INT32_MAX ||
        QalSocketSendAllTimed(socket_, bytes, static_cast<int32_t>(count), flags_, wait) == -1) {
        Close();
        return -1;
    }
    return static_cast<int>(count);
}

HttpResult CTransport::PlainRecv(void* buffer, uint32_t size, uint32_t* received, bool wait)
{
    *received = 0;
    if (socket_ == -1)
        return HTTP_ERR_RECEIVE;
    int32_t timeout = timeoutMs_ > INT32_MAX ? INT32_MAX : static_cast<int32_t>(timeoutMs_);
    int n = wait ? QalSocketRecvTimed(socket_, buffer, size, flags_, timeout)
                 : QalSocketRecv(socket_, buffer, size, flags_);
    if (n > 0) {
        *received = static_cast<uint32_t>(n);
        return HTTP_OK;
    }
    if (n == 0) {
        Close();
        return HTTP_ERR_CLOSED;
    }
    // Only a receive without waiting can fail and leave the connection open. The error code is
    // read before Close, whose own calls could change it.
    if (!wait && QalGetErrorCode() == QAL_ERR_WOULD_BLOCK)
        return HTTP_ERR_WOULD_BLOCK;
    Close();
    return HTTP_ERR_RECEIVE;
}

bool CTransport::TakeAhead(void* buffer, uint32_t size, uint32_t* received)
{
    if (aheadStart_ == aheadEnd_)
        return false;
    // With 5000 bytes ahead and a size of 2000, the caller gets 2000 and 3000 stay for the next
    // call.
    uint32_t n = std::min(size, aheadEnd_ - aheadStart_);
    memcpy(buffer, ahead_ + aheadStart_, n);
    aheadStart_ += n;
    *received = n;
    return true;
}

HttpResult CTransport::Recv(void* buffer, uint32_t size, uint32_t* received)
{
    *received = 0;
    if (TakeAhead(buffer, size, received))
        return HTTP_OK;
    return PlainRecv(buffer, size, received, true);
}

HttpResult CTransport::RecvNoWait(void* buffer, uint32_t size, uint32_t* received)
{
    *received = 0;
    if (TakeAhead(buffer, size, received))
        return HTTP_OK;
    return PlainRecv(buffer, size, received, false);
}

// Sends only when the buffer is full and more bytes follow. From an empty buffer, 5000 bytes send
// one block of 4096 and leave 904; exactly 4096 bytes send nothing. The rest waits for Flush.
int CTransport::Write(const void* bytes, uint32_t count)
{
    if (bytes == nullptr || count == 0)
        return 0;
    const auto* from = static_cast<const uint8_t*>(bytes);
    for (uint32_t left = count; left > 0;) {
        if (writeCount_ == kTransportWriteBuffer) {
            if (Send(writeBuffer_, kTransportWriteBuffer) < 0)
                return -1;
            writeCount_ = 0;
        }
        uint32_t piece = std::min(left, kTransportWriteBuffer - writeCount_);
        memcpy(writeBuffer_ + writeCount_, from, piece);
        writeCount_ += piece;
        from += piece;
        left -= piece;
    }
    return static_cast<int>(count);
}

int CTransport::Flush()
{
    if (writeCount_ == 0)
        return 0;
    int n = Send(writeBuffer_, writeCount_);
    if (n < 0)
        return -1;
    writeCount_ = 0;
    return n;
}

HttpResult CTransport::FillAhead(bool wait)
{
    // The receive below looks in the read-ahead buffer first. Emptying it beforehand makes that
    // look fail, so the bytes come from the connection and are not copied from the buffer onto
    // itself.
    aheadStart_ = aheadEnd_ = 0;
    uint32_t n = 0;
    HttpResult rc =
        wait ? Recv(ahead_, kTransportReadAhead, &n) : RecvNoWait(ahead_, kTransportReadAhead, &n);
    if (rc != HTTP_OK)
        return rc;
    // A success without bytes would leave LineFromAhead with nothing to consume, and it would keep
    // looping.
    if (n == 0)
        return HTTP_ERR_RECEIVE;
    aheadEnd_ = n;
    return HTTP_OK;
}

// Moves read-ahead bytes into the line up to its line feed, receiving more
// when none are left.
HttpResult CTransport::LineFromAhead(CBuffer* line, bool wait, bool* complete)
{
    *complete = false;
    while (!*complete) {
        if (aheadStart_ == aheadEnd_) {
            HttpResult rc = FillAhead(wait);
            if (rc != HTTP_OK)
                return rc;
        }
        const uint8_t* start = ahead_ + aheadStart_;
        const auto* feed = static_cast<const uint8_t*>(memchr(start, '\n', aheadEnd_ - aheadStart_));
        // The line feed is taken with its line: from "OK\r\nHi" four bytes are taken and "Hi"
        // stays for the next read.
        uint32_t take = feed != nullptr ? static_cast<uint32_t>(feed - start) + 1 : aheadEnd_ - aheadStart_;
        for (uint32_t i = 0; i < take; ++i) {
            // Lines are handed out as C strings, which a NUL would cut short. It still counts in
            // take, so a stream of NULs cannot go on past the line limit.
            if (start[i] != 0 && line->Append(start + i, 1) < 0)
                return HTTP_ERR_NO_MEMORY;
        }
        aheadStart_ += take;
        lineBytes_ += take;
        *complete = feed != nullptr;
        // The line's length covers text carried over in a partial line whose byte count has since
        // been reset. A total of 16384 passes, 16385 fails, even if the line feed has arrived.
        if (std::max<uint64_t>(lineBytes_, line->Length()) > kHttpMaxLine) {
            Close();
            return HTTP_ERR_MALFORMED;
        }
    }
    lastLineBytes_ = std::max<uint32_t>(lineBytes_, static_cast<uint32_t>(line->Length()));
    lineBytes_ = 0;
    return HTTP_OK;
}

char* CTransport::ReadLine()
{
    CBuffer line;
    bool complete = false;
    // This call starts a new line, so bytes counted for an unfinished ReadLineNoWait must not be
    // charged to it.
    lineBytes_ = 0;
    lineError_ = LineFromAhead(&line, true, &complete);
    if (lineError_ != HTTP_OK)
        return nullptr;
    std::string text(reinterpret_cast<const char*>(line.Data()), line.Length());
    char* copy = Duplicate(text);
    if (copy == nullptr)
        lineError_ = HTTP_ERR_NO_MEMORY;
    return copy;
}

// Takes over *partial, which must be NULL or from malloc, and replaces it with a new allocation.
// After a hard failure it is NULL and the text collected so far is gone. The count in lineBytes_
// survives between calls, so the limit covers the whole line.
HttpResult CTransport::ReadLineNoWait(char** partial)
{
    if (partial == nullptr)
        return HTTP_ERR_BAD_ARGUMENT;
    CBuffer line;
    if (*partial != nullptr) {
        HttpResult rc = line.Append(*partial, strlen(*partial)) < 0 ? HTTP_ERR_NO_MEMORY : HTTP_OK;
        free(*partial);
        *partial = nullptr;
        if (rc != HTTP_OK)
            return rc;
    }
    bool complete = false;
    HttpResult rc = LineFromAhead(&line, false, &complete);
    // A peer that closed in mid-line looks to the caller like any other failed receive.
    if (rc == HTTP_ERR_CLOSED)
        rc = HTTP_ERR_RECEIVE;
    if (rc != HTTP_OK && rc != HTTP_ERR_WOULD_BLOCK)
        return rc;
    // Reached with a complete line or with a would-block result; if no text has come yet, *partial
    // stays NULL.
    if (line.Length() > 0) {
        *partial = Duplicate(std::string(reinterpret_cast<const char*>(line.Data()), line.Length()));
        if (*partial == nullptr)
            return HTTP_ERR_NO_MEMORY;
    }
    return rc;
}

CTransportSSL::~CTransportSSL()
{
    FreeCertificate();
    // This has to run before the base destructor closes the socket, because ending the session
    // resets an option on it.
    DestroySession();
}

HttpResult CTransportSSL::Connect(const char* host, uint32_t port, uint32_t flags, uint32_t timeoutSeconds)
{
    HttpResult rc = CTransport::Connect(host, port, flags, timeoutSeconds);
    if (rc == HTTP_OK && tlsMode_ == kTlsModeOn)
        rc = StartTls();
    return rc;
}

HttpResult CTransportSSL::Reconnect()
{
    if (IsConnected())
        return HTTP_OK;
    HttpResult rc = CTransport::Reconnect();
    if (rc == HTTP_OK && tlsMode_ == kTlsModeOn)
        rc = StartTls();
    return rc;
}

void CTransportSSL::Close()
{
    DestroySession();
    CTransport::Close();
}

void CTransportSSL::DestroySession()
{
    if (session_ == nullptr)
        return;
    QalSslDestroy(session_);
    session_ = nullptr;
    // The session left the socket blocking; plain reads without waiting need
    // it non-blocking again.
    if (IsConnected())
        QalSocketSetOption(SocketDescriptor(), QAL_SOCKOPT_NONBLOCKING, 1);
}

void CTransportSSL::FreeCertificate()
{
    if (certificate_ == nullptr)
        return;
    QalSslFreeCertificate(certificate_);
    certificate_ = nullptr;
}

// The name is read when StartTls creates a session, so a change does not touch a running one. NULL
// or an empty name brings back the stored host.
void CTransportSSL::SetPeerName(const char* name)
{
    peerName_.Clear();
    if (name != nullptr && name[0] != '\0')
        peerName_.CatString(name);
}

HttpResult CTransportSSL::StartTls()
{
    DestroySession();
    // Bytes read before this point belong to the earlier stream and must not be returned as data
    // of the new session.
    DropAhead();
    if (!QalSslIsInitialized())
        QalSslInit();
    if (GetAddress() == nullptr)
        return HTTP_ERR_CONNECT;
    const char* peer =
        peerName_.Length() > 1 ? reinterpret_cast<const char*>(peerName_.Data()) : GetHost();
    // One argument carries either the loaded certificate or, without one, the address of the
    // connected peer.
    uintptr_t word0 = certificate_ != nullptr ? reinterpret_cast<uintptr_t>(certificate_)
                                              : reinterpret_cast<uintptr_t>(GetAddress());
    QalSsl* session = nullptr;
    uint32_t rc = QalSslCreate(peer, word0, 0, 0, kCertificateValue, verify_.callback, verify_.argument,
                               &session, nullptr);
    if (rc != QAL_SSL_OK) {
        QalSslDestroy(session);
        return HTTP_ERR_CONNECT;
    }
    // Stored before the handshake so that Close can find and destroy the session if the handshake
    // fails.
    session_ = session;
    QalSslAttachSocket(session_, SocketDescriptor());
    uint32_t timeout = TimeoutMs();
    QalSslSetTimeout(session_, timeout > INT32_MAX ? INT32_MAX : static_cast<int32_t>(timeout));
    if (QalSslHandshake(session_) != QAL_SSL_OK) {
        // A connection whose handshake failed carries nothing more.
        Close();
        return HTTP_ERR_CONNECT;
    }
    return HTTP_OK;
}

// Turning TLS on starts the handshake at once on an open connection, otherwise at the next Connect
// or Reconnect. Turning it off ends the session but keeps the TCP connection. Repeating the
// current mode does nothing.
HttpResult CTransportSSL::SetTlsMode(uint32_t mode)
{
    if (mode == tlsMode_)
        return HTTP_OK;
    tlsMode_ = mode;
    ClearWriteBuffer();
    DropAhead();
    if (mode != kTlsModeOn) {
        DestroySession();
        return HTTP_OK;
    }
    return IsConnected() ? StartTls() : HTTP_OK;
}

uint32_t CTransportSSL::SetCertificate(const uint32_t* description)
{
    if (description == nullptr)
        return QAL_SSL_BAD_ARGUMENT;
    QalSslCertificate* certificate = nullptr;
    uint32_t rc = QalSslLoadCertificate(description[0], description[1], description[2], 0, 0, 0, 0, 0,
                                        kCertificateValue, &certificate);
    if (rc != QAL_SSL_OK)
        return rc;
    // The old certificate is given up only after the new one has loaded, so a failed load leaves
    // the earlier one in place.
    FreeCertificate();
    certificate_ = certificate;
    return QAL_SSL_OK;
}

void CTransportSSL::SetVerifyCallback(const HttpVerifyPair* pair)
{
    if (pair != nullptr)
        verify_ = *pair;
}

int CTransportSSL::Send(const void* bytes, uint32_t count)
{
    if (tlsMode_ != kTlsModeOn)
        return CTransport::Send(bytes, count);
    // With TLS on but no session, the send fails; it does not fall back to plain text.
    if (session_ == nullptr)
        return -1;
    if (QalSslHandshakePending(session_) && !HandshakePump())
        return -1;
    if (QalSslWrite(session_, bytes, count) != QAL_SSL_OK) {
        Close();
        return -1;
    }
    uint8_t work[kTlsWorkBuffer];
    // Output the session leaves to its caller is sent here in pieces of at most 2048 bytes; n goes
    // in as the room and comes back as the bytes taken.
    while (QalSslHasPendingOutput(session_)) {
        uint32_t n = sizeof work;
        QalSslTakePendingOutput(session_, work, &n);
        // A failed send has already closed the transport and destroyed the session, so the loop
        // must not touch session_ again.
        if (n > 0 && CTransport::Send(work, n) < 0)
            return -1;
    }
    // The count is that of the caller's bytes, not of the encrypted ones.
    return static_cast<int>(count);
}

bool CTransportSSL::HandshakePump()
{
    if (session_ == nullptr || !IsConnected())
        return false;
    uint8_t work[kTlsWorkBuffer];
    while (QalSslHandshakePending(session_)) {
        uint32_t n = sizeof work;
        // Pending output goes out before a receive, since the peer may be waiting for it and would
        // not answer.
        if (QalSslHasPendingOutput(session_)) {
            QalSslTakePendingOutput(session_, work, &n);
            if (n > 0 && CTransport::Send(work, n) < 0)
                return false;
            continue;
        }
        // Handshake bytes are raw TLS data, so they bypass Recv, which would try to decrypt them.
        if (PlainRecv(work, sizeof work, &n, true) != HTTP_OK)
            return false;
        uint32_t put = QalSslPutInput(session_, work, n);
        if (put != QAL_SSL_OK && put != QAL_SSL_WANT_INPUT)
            return false;
    }
    return true;
}

HttpResult CTransportSSL::ReadSession(void* buffer, uint32_t size, uint32_t* received, bool wait)
{
    uint32_t n = size;
    uint32_t rc = wait ? QalSslRead(session_, buffer, &n) : QalSslReadNoWait(session_, buffer, &n);
    if (rc == QAL_SSL_OK) {
        *received = n;
        return HTTP_OK;
    }
    if (rc == QAL_SSL_WOULD_BLOCK)
        return HTTP_ERR_WOULD_BLOCK;
    // Apart from a would-block result, a failed read ends the connection; rc is a local copy and
    // still tells the cause afterwards.
    Close();
    return rc == QAL_SSL_CLOSED ? HTTP_ERR_CLOSED : HTTP_ERR_RECEIVE;
}

HttpResult CTransportSSL::TlsRecv(void* buffer, uint32_t size, uint32_t* received, bool wait)
{
    if (session_ == nullptr)
        return HTTP_ERR_RECEIVE;
    if (QalSslCanRead(session_))
        return ReadSession(buffer, size, received, wait);
    // A layer that wants its raw input fed by the caller.
    uint8_t work[kTlsWorkBuffer];
    // Starting with this value forces at least one receive; the loop then goes on while the
    // session holds too little input to use.
    uint32_t put = QAL_SSL_WANT_INPUT;
    while (put == QAL_SSL_WANT_INPUT) {
        uint32_t n = 0;
        HttpResult rc = PlainRecv(work, sizeof work, &n, wait);
        if (rc != HTTP_OK)
            return rc;
        put = QalSslPutInput(session_, work, n);
    }
    if (put != QAL_SSL_OK || !QalSslCanRead(session_))
        return HTTP_ERR_RECEIVE;
    return ReadSession(buffer, size, received, wait);
}

HttpResult CTransportSSL::Recv(void* buffer, uint32_t size, uint32_t* received)
{
    *received = 0;
    // Read-ahead bytes came through this method or RecvNoWait and are already decrypted, so they
    // are returned in either mode.
    if (TakeAhead(buffer, size, received))
        return HTTP_OK;
    if (tlsMode_ != kTlsModeOn)
        return PlainRecv(buffer, size, received, true);
    return TlsRecv(buffer, size, received, true);
}

HttpResult CTransportSSL::RecvNoWait(void* buffer, uint32_t size, uint32_t* received)
{
    *received = 0;
    if (TakeAhead(buffer, size, received))
        return HTTP_OK;
    if (tlsMode_ != kTlsModeOn)
        return PlainRecv(buffer, size, received, false);
    return TlsRecv(buffer, size, received, false);
}

// Meant to run before the first StartTls, which otherwise initialises the TLS layer itself without
// a configuration.
HttpResult CTransportSSL::GlobalInit(const void* configuration)
{
    if (QalSslInit() != QAL_SSL_OK)
        return HTTP_ERR_NO_MEMORY;
    QalSslConfigure(configuration);
    return HTTP_OK;
}

void CTransportSSL::GlobalCleanup()
{
    QalSslCleanup();
}

int HttpTableLookup(const char* text, const HttpTableEntry* table)
{
    if (text == nullptr)
        return -1;
    // Rows match as prefixes and the first match wins, so a longer name must stand before a
    // shorter one that begins it: a row for "Content" placed first would also catch
    // "Content-Type".
    for (int i = 0; table[i].name != nullptr; ++i) {
        if (TuStrNCaseCmp(text, table[i].name, table[i].length) == 0)
            return i;
    }
    return -1;
}

void HttpTrimLineEnd(char* text)
{
    if (text == nullptr)
        return;
    size_t n = strlen(text);
    // Works in place and strips a whole run of line-end characters: "OK\r\n" becomes "OK" and
    // "\r\n" becomes empty, while trailing spaces stay.
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n'))
        text[--n] = '\0';
}
