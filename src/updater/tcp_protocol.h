// The byte connection the updater's HTTP transport drives, and its plain TCP
// form. Results of Connect are updater result codes; Send and Receive answer
// bytes moved, 0 at end of stream, -1 on failure or time-out. Waits use poll.
// One thread drives a protocol; Shutdown alone may come from another thread
// (a cancel): it shuts the socket down both ways, which ends a running wait,
// and the driving thread still closes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

struct QalAddrInfo;

class IProtocol
{
public:
    virtual ~IProtocol() = default;
    virtual uint32_t Connect(const char* host, uint32_t port) = 0;
    virtual uint32_t Close() = 0;
    virtual int32_t Send(const void* buffer, int32_t length, uint32_t seconds) = 0;
    virtual int32_t Receive(void* buffer, uint32_t capacity, uint32_t seconds) = 0;
    // Below any session of the protocol: a proxy tunnel's request and reply.
    virtual int32_t SendRaw(const void* buffer, int32_t length, uint32_t seconds) = 0;
    virtual int32_t ReceiveRaw(void* buffer, uint32_t capacity, uint32_t seconds) = 0;
    virtual void Shutdown() = 0;
    virtual bool IsConnected() const = 0;
    // A proxy tunnel: the plain connection to the proxy first, then (after the
    // tunnel request) the protocol's session over it with the origin's name.
    virtual uint32_t ConnectRaw(const char* host, uint32_t port) { return Connect(host, port); }
    virtual uint32_t StartSession(const char* /*peerName*/) { return 0; }
};

class CTcpProtocol : public IProtocol
{
public:
    CTcpProtocol() = default;
    ~CTcpProtocol() override;
    CTcpProtocol(const CTcpProtocol&) = delete;
    CTcpProtocol& operator=(const CTcpProtocol&) = delete;

    // 0; 12547 when the name does not resolve; 8449 when no address accepts.
    // An IPv6 literal may keep its brackets.
    uint32_t Connect(const char* host, uint32_t port) override;
    uint32_t Close() override;
    int32_t Send(const void* buffer, int32_t length, uint32_t seconds) override;
    int32_t Receive(void* buffer, uint32_t capacity, uint32_t seconds) override;
    int32_t SendRaw(const void* buffer, int32_t length, uint32_t seconds) override;
    int32_t ReceiveRaw(void* buffer, uint32_t capacity, uint32_t seconds) override;
    void Shutdown() override;
    bool IsConnected() const override { return connected_; }

    // The address that connected and those after it in the resolver's chain.
    const QalAddrInfo* PeerAddress() const { return peer_; }
    int Socket() const { return socket_; }

protected:
    int32_t SendPlain(const void* buffer, int32_t length, uint32_t seconds);
    int32_t ReceivePlain(void* buffer, uint32_t capacity, uint32_t seconds);
    void SetConnected(bool connected) { connected_ = connected; }

private:
    void FreePeer();

    QalAddrInfo* peer_ = nullptr;
    std::atomic<int> socket_{-1};
    std::atomic<bool> connected_{false};
    // Set by Shutdown: a running Connect tries no further address.
    std::atomic<bool> shutDown_{false};
    // Close and a cancel's Shutdown never act on a descriptor the other has
    // already handed back to the system.
    std::mutex socketMutex_;
};

// The host of a connection without the brackets of an IPv6 literal, into
// `out` (cut to its size): the name a resolver and a certificate check take.
void UpdaterUnbracketHost(const char* host, char* out, uint32_t size);
