// An updater IProtocol over bytes in memory: connection i answers with
// replies[i] (the last one for every later connection), handed out at most
// `piece` bytes per receive; what each connection was sent is kept, and the
// host and port of every Connect ("raw" added for a tunnel's) and the peer
// name of every session started. The end of a reply is the peer's close.
#pragma once

#include "updater/tcp_protocol.h"
#include "updater/updater_result.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

class ScriptedProtocol : public IProtocol
{
public:
    struct Connection
    {
        std::string reply;
        uint32_t connectResult = kUpdOk;
    };

    explicit ScriptedProtocol(std::vector<Connection> connections, size_t piece = 0)
        : connections_(std::move(connections)), piece_(piece)
    {
    }
    // One connection per reply text.
    static ScriptedProtocol Replies(std::vector<std::string> replies, size_t piece = 0)
    {
        std::vector<Connection> connections;
        for (std::string& reply : replies)
            connections.push_back({std::move(reply), kUpdOk});
        return ScriptedProtocol(std::move(connections), piece);
    }

    uint32_t Connect(const char* host, uint32_t port) override
    {
        connected_ = false;
        targets.push_back(std::string(host) + " " + std::to_string(port));
        if (onConnect)
            onConnect(targets.size());
        if (connections_.empty())
            return kUpdConnectFailed;
        current_ = std::min(targets.size() - 1, connections_.size() - 1);
        if (connections_[current_].connectResult != kUpdOk)
            return connections_[current_].connectResult;
        sent.emplace_back();
        offset_ = 0;
        connected_ = true;
        return kUpdOk;
    }
    uint32_t Close() override
    {
        connected_ = false;
        return kUpdOk;
    }
    int32_t Send(const void* buffer, int32_t length, uint32_t) override
    {
        if (!connected_)
            return -1;
        sent.back().append(static_cast<const char*>(buffer), static_cast<size_t>(length));
        return length;
    }
    int32_t Receive(void* buffer, uint32_t capacity, uint32_t) override
    {
        if (!connected_)
            return -1;
        const std::string& reply = connections_[current_].reply;
        size_t n = std::min<size_t>(capacity, reply.size() - offset_);
        if (piece_ != 0)
            n = std::min(n, piece_);
        if (n == 0) {
            connected_ = false;
            return 0;
        }
        memcpy(buffer, reply.data() + offset_, n);
        offset_ += n;
        return static_cast<int32_t>(n);
    }
    int32_t SendRaw(const void* buffer, int32_t length, uint32_t seconds) override
    {
        return Send(buffer, length, seconds);
    }
    int32_t ReceiveRaw(void* buffer, uint32_t capacity, uint32_t seconds) override
    {
        return Receive(buffer, capacity, seconds);
    }
    // A tunnel's plain connection, and the session started over it.
    uint32_t ConnectRaw(const char* host, uint32_t port) override
    {
        uint32_t result = Connect(host, port);
        targets.back() += " raw";
        return result;
    }
    uint32_t StartSession(const char* peerName) override
    {
        sessions.push_back(peerName);
        return sessionResult;
    }
    void Shutdown() override
    {
        ++shutdowns;
        connected_ = false;
    }
    bool IsConnected() const override { return connected_; }

    // "host port" of each Connect, and the bytes each opened connection was sent.
    std::vector<std::string> targets;
    std::vector<std::string> sent;
    std::vector<std::string> sessions;
    uint32_t sessionResult = kUpdOk;
    int shutdowns = 0;
    // Called with the number of Connect calls so far, before one is answered.
    std::function<void(size_t)> onConnect;

private:
    std::vector<Connection> connections_;
    size_t piece_;
    size_t current_ = 0;
    size_t offset_ = 0;
    bool connected_ = false;
};
