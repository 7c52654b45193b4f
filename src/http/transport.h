// One TCP client connection of the HTTP client (CTransport) and the same
// connection with TLS switched on and off (CTransportSSL). Every operation
// keeps the time-out given to Connect; failures are HttpResult codes, and a
// failed send or receive closes the transport, which keeps host, port and
// time-out for Reconnect. Output goes through a 4096-byte write buffer; input
// is read ahead up to 16 KiB behind ReadLine, Recv and RecvNoWait.
#pragma once

#include "base/cbuffer.h"
#include "http/http_result.h"
#include "qal/qal_addr.h"
#include "qal/qal_ssl.h"

#include <cstdint>

constexpr uint32_t kTransportWriteBuffer = 4096;
constexpr uint32_t kTransportReadAhead = 16384;
// The longest line ReadLine accepts, its CR LF included; a longer one is
// HTTP_ERR_MALFORMED and closes the transport.
constexpr uint32_t kHttpMaxLine = 16384;

class CTransport
{
public:
    CTransport();
    virtual ~CTransport();
    CTransport(const CTransport&) = delete;
    CTransport& operator=(const CTransport&) = delete;

    [[nodiscard]] virtual HttpResult Connect(const char* host, uint32_t port, uint32_t flags,
                                             uint32_t timeoutSeconds);
    virtual void Close();
    [[nodiscard]] virtual HttpResult Reconnect();
    virtual int Send(const void* bytes, uint32_t count);
    [[nodiscard]] virtual HttpResult Recv(void* buffer, uint32_t size, uint32_t* received);
    [[nodiscard]] virtual HttpResult RecvNoWait(void* buffer, uint32_t size, uint32_t* received);

    [[nodiscard]] static HttpResult ConnectAny(int32_t* socketOut, const char* host, uint32_t port,
                                               uint32_t timeoutMs, QalAddrInfo** addressOut);

    bool IsConnected() const { return socket_ != -1; }
    const char* GetHost() const;
    uint32_t GetPort() const { return port_; }
    const QalAddrInfo* GetAddress() const { return address_; }

    int Write(const void* bytes, uint32_t count);
    int Flush();

    // The line with its CR LF, malloc'd; NULL when the peer closed, a receive
    // failed or the line passed kHttpMaxLine. A NUL byte is dropped.
    char* ReadLine();
    // Why the last ReadLine gave NULL: a receive result, or HTTP_ERR_MALFORMED.
    HttpResult LastLineError() const { return lineError_; }
    // The bytes the last complete line took from the peer, dropped NULs
    // included: what the reply's limits count.
    uint32_t LastLineBytes() const { return lastLineBytes_; }
    // Continues the line in *partial without waiting: 0 with the whole line
    // in *partial, HTTP_ERR_WOULD_BLOCK with the part so far kept there.
    [[nodiscard]] HttpResult ReadLineNoWait(char** partial);

protected:
    // One receive from the socket, waiting up to the time-out or not.
    [[nodiscard]] HttpResult PlainRecv(void* buffer, uint32_t size, uint32_t* received, bool wait);
    // Bytes read ahead go to the caller first; false when there are none.
    bool TakeAhead(void* buffer, uint32_t size, uint32_t* received);
    void DropAhead()
    {
        aheadStart_ = aheadEnd_ = 0;
        lineBytes_ = 0;
    }
    void CloseSocket();
    void ClearWriteBuffer() { writeCount_ = 0; }
    int SocketDescriptor() const { return socket_; }
    uint32_t TimeoutMs() const { return timeoutMs_; }

private:
    // Fills the read-ahead buffer through the virtual receive.
    [[nodiscard]] HttpResult FillAhead(bool wait);
    [[nodiscard]] HttpResult LineFromAhead(CBuffer* line, bool wait, bool* complete);

    uint32_t writeCount_ = 0;
    int32_t socket_ = -1;
    uint32_t flags_ = 0;
    uint32_t timeoutMs_ = 0;
    uint8_t writeBuffer_[kTransportWriteBuffer];
    CBuffer host_;
    uint32_t port_ = 0;
    QalAddrInfo* address_ = nullptr;
    HttpResult lineError_ = HTTP_OK;
    // Bytes of the line in progress as received, dropped NULs included, so
    // that they count against kHttpMaxLine.
    uint32_t lineBytes_ = 0;
    uint32_t lastLineBytes_ = 0;
    uint32_t aheadStart_ = 0;
    uint32_t aheadEnd_ = 0;
    uint8_t ahead_[kTransportReadAhead];
};

// {callback, argument} handed to every new TLS session.
struct HttpVerifyPair
{
    QalSslVerifyCallback callback;
    void* argument;
};

enum : uint32_t
{
    kTlsModeOn = 1,
};

class CTransportSSL : public CTransport
{
public:
    CTransportSSL() = default;
    ~CTransportSSL() override;

    [[nodiscard]] HttpResult Connect(const char* host, uint32_t port, uint32_t flags,
                                     uint32_t timeoutSeconds) override;
    void Close() override;
    [[nodiscard]] HttpResult Reconnect() override;
    int Send(const void* bytes, uint32_t count) override;
    [[nodiscard]] HttpResult Recv(void* buffer, uint32_t size, uint32_t* received) override;
    [[nodiscard]] HttpResult RecvNoWait(void* buffer, uint32_t size, uint32_t* received) override;

    // The TLS session's peer name (server name and host check); the stored
    // host when none is set. Through a tunnel it is the target host.
    void SetPeerName(const char* name);
    [[nodiscard]] HttpResult StartTls();
    [[nodiscard]] HttpResult SetTlsMode(uint32_t mode);
    uint32_t GetTlsMode() const { return tlsMode_; }
    // The OS layer's TLS code (QAL_SSL_OK is 0), not an HttpResult.
    [[nodiscard]] uint32_t SetCertificate(const uint32_t* description);
    void SetVerifyCallback(const HttpVerifyPair* pair);
    void FreeCertificate();
    void DestroySession();
    // Moves handshake bytes for a TLS layer that wants the caller to.
    bool HandshakePump();

    [[nodiscard]] static HttpResult GlobalInit(const void* configuration);
    static void GlobalCleanup();

private:
    [[nodiscard]] HttpResult TlsRecv(void* buffer, uint32_t size, uint32_t* received, bool wait);
    [[nodiscard]] HttpResult ReadSession(void* buffer, uint32_t size, uint32_t* received, bool wait);

    uint32_t tlsMode_ = 0;
    QalSsl* session_ = nullptr;
    QalSslCertificate* certificate_ = nullptr;
    HttpVerifyPair verify_ = {nullptr, nullptr};
    CBuffer peerName_;
};

// {name, length} rows ended by a NULL name.
struct HttpTableEntry
{
    const char* name;
    uint32_t length;
};

// The first row whose name matches the text's first `length` characters,
// ASCII case folded; -1 for none or a NULL text.
int HttpTableLookup(const char* text, const HttpTableEntry* table);
void HttpTrimLineEnd(char* text);
