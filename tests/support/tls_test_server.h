// A TLS server on 127.0.0.1 built on plain OpenSSL, with the test
// certificates made at build time (tests/support/CMakeLists.txt), serving one
// connection at a time on a free port until it is destroyed.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

inline std::string TestCertPath(const std::string& name)
{
    return std::string(PELKS_TEST_CERT_DIR) + "/" + name;
}

// The DER form of a PEM certificate of the test set.
inline std::vector<uint8_t> TestCertDer(const std::string& pemName)
{
    FILE* f = fopen(TestCertPath(pemName).c_str(), "r");
    EXPECT_NE(f, nullptr);
    if (f == nullptr)
        return {};
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    unsigned char* der = nullptr;
    int n = i2d_X509(cert, &der);
    std::vector<uint8_t> result(der, der + n);
    OPENSSL_free(der);
    X509_free(cert);
    return result;
}

// A listening IPv4 loopback socket on a free port; the port through *port.
inline int ListenLoopback(uint16_t* port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd, 16), 0);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

class TestServer
{
public:
    enum class Mode
    {
        Echo,          // echoes everything until the client closes
        CloseAtOnce,   // sends "bye" and closes after the handshake
        StreamForever, // the client only reads
        Silent,        // completes the handshake, then reads without answering
        // Reads a request head, sends reply(), then ends with a close-notify,
        // with the end of the stream alone, or with a record cut short.
        ReplyNotify,
        ReplyEnd,
        ReplyCutRecord,
    };

    void SetReply(const std::string& reply) { reply_ = reply; }

    // maxVersion 0 leaves OpenSSL's own range; chainCert is served after the
    // certificate.
    TestServer(const std::string& cert, const std::string& chainCert = "", Mode mode = Mode::Echo,
               int maxVersion = 0)
        : mode_(mode)
    {
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (maxVersion != 0) {
            SSL_CTX_set_min_proto_version(ctx_, 0);
            SSL_CTX_set_max_proto_version(ctx_, maxVersion);
            // Old versions need the lowest security level of this OpenSSL.
            SSL_CTX_set_security_level(ctx_, 0);
        }
        EXPECT_EQ(SSL_CTX_use_certificate_file(ctx_, TestCertPath(cert + ".pem").c_str(), SSL_FILETYPE_PEM), 1);
        EXPECT_EQ(SSL_CTX_use_PrivateKey_file(ctx_, TestCertPath(cert + ".key").c_str(), SSL_FILETYPE_PEM), 1);
        if (!chainCert.empty()) {
            FILE* f = fopen(TestCertPath(chainCert + ".pem").c_str(), "r");
            X509* extra = PEM_read_X509(f, nullptr, nullptr, nullptr);
            fclose(f);
            EXPECT_EQ(SSL_CTX_add0_chain_cert(ctx_, extra), 1);
        }
        listener_ = ListenLoopback(&port_);
        thread_ = std::thread([this] { Run(); });
    }

    ~TestServer()
    {
        stop_ = true;
        thread_.join();
        close(listener_);
        SSL_CTX_free(ctx_);
    }

    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    uint16_t port() const { return port_; }
    int handshakes() const { return handshakes_; }

private:
    void Run()
    {
        // Plain OpenSSL writes with write(): a client that hung up must not
        // end the test through this thread.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        while (!stop_) {
            pollfd p = {listener_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0)
                continue;
            Serve(fd);
            close(fd);
        }
    }

    void Serve(int fd)
    {
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            ++handshakes_;
            char buf[16384];
            if (mode_ == Mode::Echo) {
                int n;
                while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) {
                    if (SSL_write(ssl, buf, n) != n)
                        break;
                }
            } else if (mode_ == Mode::CloseAtOnce) {
                SSL_write(ssl, "bye", 3);
            } else if (mode_ == Mode::ReplyNotify || mode_ == Mode::ReplyEnd || mode_ == Mode::ReplyCutRecord) {
                std::string request;
                int n;
                while (request.find("\r\n\r\n") == std::string::npos && (n = SSL_read(ssl, buf, sizeof buf)) > 0)
                    request.append(buf, static_cast<size_t>(n));
                SSL_write(ssl, reply_.data(), static_cast<int>(reply_.size()));
                if (mode_ != Mode::ReplyNotify) {
                    if (mode_ == Mode::ReplyCutRecord) {
                        // An application-data record header for 64 bytes, then 10 of them.
                        const char cut[] = "\x17\x03\x03\x00\x40" "0123456789";
                        send(fd, cut, sizeof cut - 1, MSG_NOSIGNAL);
                    }
                    SSL_free(ssl);
                    ERR_clear_error();
                    return;
                }
            } else if (mode_ == Mode::Silent) {
                while (!stop_) {
                    pollfd p = {fd, POLLIN, 0};
                    if (poll(&p, 1, 20) > 0 && SSL_read(ssl, buf, sizeof buf) <= 0)
                        break;
                }
            } else {
                std::vector<char> chunk(16384, 's');
                while (!stop_ && SSL_write(ssl, chunk.data(), static_cast<int>(chunk.size())) > 0) {
                }
            }
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ERR_clear_error();
    }

    Mode mode_;
    std::string reply_;
    SSL_CTX* ctx_ = nullptr;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> handshakes_{0};
};
