// The TCP connection with a TLS client session on top (TLS 1.2 or later, the
// server's certificate checked against the host name or address; names are
// also sent as the server name). The session reads and writes the socket
// itself, bounded by the caller's time-out.
#pragma once

#include "updater/tcp_protocol.h"

struct QalSsl;

class CSslProtocol : public CTcpProtocol
{
public:
    CSslProtocol();
    ~CSslProtocol() override;

    // 0; 8464 without a TLS layer; 12547, 8449 as for TCP; 8465 when the
    // session cannot be made or the handshake (the peer check with it) fails.
    uint32_t Connect(const char* host, uint32_t port) override;
    uint32_t Close() override;
    int32_t Send(const void* buffer, int32_t length, uint32_t seconds) override;
    int32_t Receive(void* buffer, uint32_t capacity, uint32_t seconds) override;
    int32_t SendRaw(const void* buffer, int32_t length, uint32_t seconds) override;
    int32_t ReceiveRaw(void* buffer, uint32_t capacity, uint32_t seconds) override;
    uint32_t ConnectRaw(const char* host, uint32_t port) override;
    uint32_t StartSession(const char* peerName) override;
    // True when no handshake is pending or it completed.
    virtual bool Handshake(uint32_t seconds);

private:
    void DestroySession();

    QalSsl* session_ = nullptr;
};
