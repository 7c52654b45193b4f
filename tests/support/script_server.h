// A scripted loopback server for what no real server does: stalls, resets,
// early closes, bad chunking, oversize heads, exact replies. Connection i
// runs scripts[min(i, last)]; each runs in a thread of its own, records every
// byte it receives and, after its last step, reads until the client closes.
// Listens on 127.0.0.1, or on ::1 when asked (check Ipv6LoopbackPresent).
#pragma once

#include "support/peer_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Plays fixed conversations to clients over plain TCP, so a test can predict every byte and every
// pause. The constructor binds, listens and starts the acceptor thread, which gives each
// connection a slot in received_ and a worker running its script. Workers append what arrives to
// their slot under mutex_, and the read steps search that same record. Every wait on a socket for
// input is a short poll, so that stop_, set by the destructor, is noticed soon.
class ScriptServer
{
public:
    struct Step
    {
        enum Kind
        {
            kReadUntil, // until the bytes after the last match hold `text`
            kSend,
            kSleep,
            kClose,
            kReset, // close with a TCP reset
        } kind;
        // Used by kReadUntil as the text to find and by kSend as the bytes to write; ms matters to
        // kSleep alone.
        std::string text;
        int ms = 0;
    };
    using Script = std::vector<Step>;

    static Step ReadUntil(const std::string& text) { return {Step::kReadUntil, text}; }
    static Step ReadHead() { return ReadUntil("\r\n\r\n"); }
    static Step Send(const std::string& text) { return {Step::kSend, text}; }
    static Step Sleep(int ms) { return {Step::kSleep, "", ms}; }
    static Step Close() { return {Step::kClose, ""}; }
    static Step Reset() { return {Step::kReset, ""}; }

    // scripts needs at least one entry, because Accept clamps the connection index to size() - 1.
    explicit ScriptServer(std::vector<Script> scripts, bool ipv6 = false) : scripts_(std::move(scripts))
    {
        if (ipv6) {
            listener_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in6 address = {};
            address.sin6_family = AF_INET6;
            address.sin6_addr = in6addr_loopback;
            EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            socklen_t length = sizeof address;
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
            port_ = ntohs(address.sin6_port);
        } else {
            listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address = {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            socklen_t length = sizeof address;
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
            port_ = ntohs(address.sin_port);
        }
        // The port is left 0 for bind, so the kernel picks a free one. Listening before the
        // constructor returns lets a client connect at once, even if the acceptor has not polled
        // yet.
        EXPECT_EQ(listen(listener_, 16), 0);
        acceptor_ = std::thread([this] { Accept(); });
    }

    ~ScriptServer()
    {
        stop_ = true;
        // The acceptor goes first, since it is the thread that adds to workers_; after this join
        // the vector no longer changes. A worker inside a kSleep step finishes that sleep before
        // its join returns.
        acceptor_.join();
        for (std::thread& t : workers_)
            t.join();
        close(listener_);
    }

    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    uint16_t port() const { return port_; }

    // The bytes each connection received, in the order they were accepted.
    std::vector<std::string> Received()
    {
        // Returns a copy made under the lock, as workers may still be appending.
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    size_t Connections()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_.size();
    }

private:
    void Accept()
    {
        while (!stop_) {
            pollfd p = {listener_, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0)
                continue;
            int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            size_t index;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // The slot must exist before the worker starts, and its index is passed on instead
                // of a reference because received_ may reallocate when it grows.
                index = received_.size();
                received_.emplace_back();
            }
            // With two scripts, the third connection has index 2 and min(2, 1) picks script 1
            // again.
            const Script& script = scripts_[std::min(index, scripts_.size() - 1)];
            workers_.emplace_back([this, fd, index, &script] { Serve(fd, index, script); });
        }
    }

    // One receive into the record; false at the end of the stream, an error
    // or the server's end.
    bool ReceiveSome(int fd, size_t index, int waitMs)
    {
        pollfd p = {fd, POLLIN, 0};
        // A quiet interval is not an end: it returns true until stop_ is set, so callers simply
        // loop.
        if (poll(&p, 1, waitMs) <= 0)
            return !stop_;
        char buffer[65536];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        std::lock_guard<std::mutex> lock(mutex_);
        received_[index].append(buffer, static_cast<size_t>(n));
        return true;
    }

    // Moves *from past the first `text` at or after it; false when none yet.
    bool Consume(size_t index, size_t* from, const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // For "GET / HTTP/1.1\r\n\r\n" and the blank line as text, the match is at 14 and *from
        // becomes 18, so a second ReadHead waits for another request.
        size_t at = received_[index].find(text, *from);
        if (at == std::string::npos)
            return false;
        *from = at + text.size();
        return true;
    }

    void Serve(int fd, size_t index, const Script& script)
    {
        bool open = true;
        size_t consumed = 0;
        for (const Step& step : script) {
            if (!open || stop_)
                break;
            switch (step.kind) {
            case Step::kReadUntil: {
                auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                // Looks in the record first, as an earlier receive may already have brought the
                // text. After 5 seconds without a match the script goes on to its next step.
                while (!Consume(index, &consumed, step.text) && std::chrono::steady_clock::now() < until &&
                       open)
                    open = ReceiveSome(fd, index, 10);
                break;
            }
            case Step::kSend:
                // MSG_NOSIGNAL turns a vanished client into an error result instead of SIGPIPE; a
                // failed or short send skips the remaining steps.
                open = send(fd, step.text.data(), step.text.size(), MSG_NOSIGNAL) ==
                       static_cast<ssize_t>(step.text.size());
                break;
            case Step::kSleep:
                std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
                break;
            case Step::kClose:
                close(fd);
                // Returns directly so that the close at the end of the function does not run on a
                // descriptor already closed.
                return;
            case Step::kReset: {
                // Linger on with a timeout of zero makes close drop unsent data and send RST
                // instead of FIN.
                linger hard = {1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                close(fd);
                return;
            }
            }
        }
        while (open && !stop_)
            open = ReceiveSome(fd, index, 10);
        close(fd);
    }

    std::vector<Script> scripts_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::vector<std::string> received_;
    std::atomic<bool> stop_{false};
};
