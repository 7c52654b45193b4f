// A transport over bytes in memory: Recv hands out the reply in the given
// pieces (one piece per receive), RecvNoWait answers HTTP_ERR_WOULD_BLOCK at
// each piece boundary once, and what is sent is kept. The end of the pieces
// is the peer's close.
#pragma once

#include "http/http_result.h"
#include "http/transport.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

class MemoryTransport : public CTransportSSL
{
public:
    explicit MemoryTransport(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}

    // The text cut after every `step` bytes.
    static std::vector<std::string> Split(const std::string& text, size_t step)
    {
        std::vector<std::string> pieces;
        for (size_t at = 0; at < text.size(); at += step)
            pieces.push_back(text.substr(at, step));
        return pieces;
    }

    HttpResult Connect(const char*, uint32_t, uint32_t, uint32_t) override { return HTTP_OK; }
    HttpResult Reconnect() override { return HTTP_OK; }
    void Close() override
    {
        closed = true;
        CTransportSSL::Close();
    }
    int Send(const void* bytes, uint32_t count) override
    {
        sent.append(static_cast<const char*>(bytes), count);
        return static_cast<int>(count);
    }
    HttpResult Recv(void* buffer, uint32_t size, uint32_t* received) override
    {
        *received = 0;
        if (TakeAhead(buffer, size, received))
            return HTTP_OK;
        return Take(buffer, size, received);
    }
    HttpResult RecvNoWait(void* buffer, uint32_t size, uint32_t* received) override
    {
        *received = 0;
        if (TakeAhead(buffer, size, received))
            return HTTP_OK;
        if (offset_ == 0 && !stalled_ && piece_ < pieces_.size()) {
            stalled_ = true;
            return HTTP_ERR_WOULD_BLOCK;
        }
        return Take(buffer, size, received);
    }

    bool closed = false;
    std::string sent;

private:
    HttpResult Take(void* buffer, uint32_t size, uint32_t* received)
    {
        if (closed)
            return HTTP_ERR_RECEIVE;
        if (piece_ >= pieces_.size())
            return HTTP_ERR_CLOSED;
        const std::string& piece = pieces_[piece_];
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(size, piece.size() - offset_));
        memcpy(buffer, piece.data() + offset_, n);
        offset_ += n;
        if (offset_ == piece.size()) {
            ++piece_;
            offset_ = 0;
            stalled_ = false;
        }
        *received = n;
        return HTTP_OK;
    }

    std::vector<std::string> pieces_;
    size_t piece_ = 0;
    size_t offset_ = 0;
    bool stalled_ = false;
};
