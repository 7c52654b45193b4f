/*
 * Runs a TLS session over the socket that the TCP base class owns. Connect makes the plain
 * connection and then the session. A proxy tunnel takes the same steps apart: ConnectRaw, the
 * tunnel request through SendRaw and ReceiveRaw, then StartSession with the origin's name. Both
 * layers share the base's connected flag, and the session is destroyed before the socket under it
 * is closed or replaced.
 */
#include "updater/ssl_protocol.h"

#include "qal/qal_ssl.h"
#include "updater/updater_net_ops.h"
#include "updater/updater_result.h"

#include <algorithm>
#include <cstdint>

CSslProtocol::CSslProtocol()
{
    if (!QalSslIsInitialized())
        QalSslInit();
}

CSslProtocol::~CSslProtocol()
{
    DestroySession();
}

void CSslProtocol::DestroySession()
{
    if (session_ != nullptr)
        QalSslDestroy(session_);
    // The null makes a repeated call harmless: ConnectRaw comes here directly and again through
    // the virtual Close inside CTcpProtocol::Connect.
    session_ = nullptr;
}

uint32_t CSslProtocol::ConnectRaw(const char* host, uint32_t port)
{
    DestroySession();
    return CTcpProtocol::Connect(host, port);
}

uint32_t CSslProtocol::StartSession(const char* peerName)
{
    if (!QalSslIsInitialized())
        return kUpdTlsNotInitialised;
    DestroySession();
    if (Socket() < 0)
        return kUpdConnectFailed;
    char name[260];
    UpdaterUnbracketHost(peerName, name, sizeof name);
    // A session without a name would take any trusted certificate.
    if (name[0] == '\0')
        return kUpdTlsFailed;
    QalSsl* session = nullptr;
    if (QalSslCreate(name, reinterpret_cast<uintptr_t>(PeerAddress()), 0, 0, 7, nullptr, nullptr, &session,
                     nullptr) != QAL_SSL_OK) {
        if (session != nullptr)
            QalSslDestroy(session);
        return kUpdTlsFailed;
    }
    // Stored only after creation succeeded; until then the null makes Send, Receive and Handshake
    // refuse.
    session_ = session;
    QalSslAttachSocket(session_, Socket());
    // The cap keeps the cast from going negative: 4294967295 ms becomes 2147483647.
    QalSslSetTimeout(session_, static_cast<int32_t>(std::min<uint32_t>(UpdaterNetOps.connectTimeoutMs, INT32_MAX)));
    if (QalSslHandshake(session_) != QAL_SSL_OK)
        return kUpdTlsFailed;
    return kUpdOk;
}

uint32_t CSslProtocol::Connect(const char* host, uint32_t port)
{
    if (!QalSslIsInitialized())
        return kUpdTlsNotInitialised;
    uint32_t result = ConnectRaw(host, port);
    if (result != kUpdOk)
        return result;
    return StartSession(host);
}

uint32_t CSslProtocol::Close()
{
    DestroySession();
    return CTcpProtocol::Close();
}

bool CSslProtocol::Handshake(uint32_t seconds)
{
    if (session_ == nullptr || !IsConnected())
        return false;
    if (!QalSslHandshakePending(session_))
        return true;
    QalSslSetTimeout(session_, UpdaterNetMilliseconds(seconds));
    return QalSslHandshake(session_) == QAL_SSL_OK;
}

int32_t CSslProtocol::Send(const void* buffer, int32_t length, uint32_t seconds)
{
    if (session_ == nullptr || !IsConnected() || length < 0 || (buffer == nullptr && length > 0))
        return -1;
    // A handshake still pending is finished first under the same seconds, which are then set anew
    // for the write.
    if (QalSslHandshakePending(session_) && !Handshake(seconds))
        return -1;
    QalSslSetTimeout(session_, UpdaterNetMilliseconds(seconds));
    if (QalSslWrite(session_, buffer, static_cast<uint32_t>(length)) != QAL_SSL_OK) {
        // After a failed write the cleared flag makes later Send and Receive calls return -1
        // without touching the session.
        SetConnected(false);
        return -1;
    }
    return length;
}

int32_t CSslProtocol::Receive(void* buffer, uint32_t capacity, uint32_t seconds)
{
    if (session_ == nullptr || !IsConnected() || buffer == nullptr || capacity == 0)
        return -1;
    QalSslSetTimeout(session_, UpdaterNetMilliseconds(seconds));
    uint32_t length = capacity;
    uint32_t result = QalSslRead(session_, buffer, &length);
    if (result == QAL_SSL_CLOSED) {
        SetConnected(false);
        return 0;
    }
    // Unlike the end of the stream above, a failed read leaves the connected flag alone, as
    // ReceivePlain does.
    if (result != QAL_SSL_OK)
        return -1;
    return static_cast<int32_t>(std::min<uint32_t>(length, INT32_MAX));
}

int32_t CSslProtocol::SendRaw(const void* buffer, int32_t length, uint32_t seconds)
{
    return SendPlain(buffer, length, seconds);
}

int32_t CSslProtocol::ReceiveRaw(void* buffer, uint32_t capacity, uint32_t seconds)
{
    return ReceivePlain(buffer, capacity, seconds);
}
