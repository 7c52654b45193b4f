// TLS bulk throughput over loopback: QalSsl against a plain OpenSSL
// SSL_read/SSL_write loop on a socket, both against the same local server.
#include "qal/qal_socket.h"
#include "qal/qal_ssl.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const uint8_t kLoopback4[4] = {127, 0, 0, 1};
// 1 MiB, which is 64 reads when the 16 KiB buffer fills each time. 16,384 bytes is also the most
// plaintext one TLS record carries.
constexpr size_t kBytesPerIteration = 1 << 20;
constexpr size_t kReadBuffer = 16384;

// The best rate in bytes per second of each measurement, for the ratio lines.
// The two sides run in turns, so a load that comes and goes on the machine
// weighs on both alike.
std::map<std::string, double> g_rates;
constexpr int kRounds = 5;
// Runs shorter than this only calibrate the iteration count.
constexpr size_t kMeasuredBytes = 64u << 20;

// Keeps the highest rate seen under the key. A 32 MiB run is ignored however fast it was; 128 MiB
// in 0.1 s counts as about 1.34e9 bytes per second. A key not yet present starts at 0, so its
// first measured run is kept.
void Record(const std::string& key, size_t total, double seconds)
{
    if (total >= kMeasuredBytes && seconds > 0 && total / seconds > g_rates[key])
        g_rates[key] = total / seconds;
}

// A server with a self-signed certificate made in memory. A client's first
// byte says what it measures: 'D' the server sends without end, 'U' it reads
// and drops everything.
class Server
{
public:
    Server()
    {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        // Valid from now for 86,400 seconds, one day, which outlasts a run.
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        // Issuer and subject are the same name and the signature is made with the certificate's
        // own key, which makes it self-signed.
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, cert);
        SSL_CTX_use_PrivateKey(ctx_, key);
        // The context holds its own references to both, so the local ones can go.
        X509_free(cert);
        EVP_PKEY_free(key);

        listener_ = QalSocketCreate(QAL_SOCK_IPV4 | QAL_SOCK_STREAM);
        // Port 0 lets the system pick a free port, which is read back from the bound socket below.
        QalAddrInfo* any = QalAddrCreate(kLoopback4, 0, QAL_SOCK_IPV4);
        QalSocketBind(listener_, any);
        QalAddrFree(any);
        QalSocketListen(listener_, 16);
        QalAddrInfo* local = QalSocketLocalAddr(listener_);
        uint32_t port = 0;
        QalAddrIPv4(local, &port);
        QalAddrFree(local);
        port_ = static_cast<uint16_t>(port);
        // Started last, because the thread uses the context and the listener at once.
        acceptor_ = std::thread([this] { Accept(); });
    }

    // The order matters. The acceptor is joined first, since it is the thread that adds workers;
    // then the list is stable and can be joined. The listener and context go last because those
    // threads use them. An upload worker doesn't look at stop_ and ends when its client's
    // connection does, so clients must be gone before this runs.
    ~Server()
    {
        stop_ = true;
        acceptor_.join();
        for (std::thread& t : workers_)
            t.join();
        close(listener_);
        SSL_CTX_free(ctx_);
    }

    uint16_t port() const { return port_; }

private:
    void Accept()
    {
        while (!stop_) {
            pollfd p = {listener_, POLLIN, 0};
            // Waits at most 50 ms at a time, so that stop_ is noticed even when no client comes; a
            // bare accept could block the join in the destructor for good.
            if (poll(&p, 1, 50) <= 0)
                continue;
            int fd = accept(listener_, nullptr, nullptr);
            if (fd >= 0)
                workers_.emplace_back([this, fd] { Serve(fd); });
        }
    }

    void Serve(int fd)
    {
        // A download client hangs up while the server is still sending. Writing to the closed
        // socket would raise SIGPIPE and end the whole process; with the signal blocked in this
        // thread the write fails and the loop ends.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        char mode = 0;
        if (SSL_accept(ssl) == 1 && SSL_read(ssl, &mode, 1) == 1) {
            std::vector<char> buf(kReadBuffer, 'b');
            if (mode == 'D') {
                // Ends when the client closes or the server stops. The stop test is needed because
                // sending has no end of its own.
                while (!stop_ && SSL_write(ssl, buf.data(), static_cast<int>(buf.size())) > 0) {
                }
            } else {
                while (SSL_read(ssl, buf.data(), static_cast<int>(buf.size())) > 0) {
                }
            }
        }
        SSL_free(ssl);
        close(fd);
        ERR_clear_error();
    }

    SSL_CTX* ctx_ = nullptr;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
    // Atomic because the destructor sets it while the acceptor and workers read it.
    std::atomic<bool> stop_{false};
};

// Set by main before the benchmarks run; ConnectedSocket takes the port from it.
Server* g_server = nullptr;

// Returns a connected socket that the caller must close, or -1, having closed the socket itself.
int ConnectedSocket()
{
    int fd = QalSocketCreate(QAL_SOCK_IPV4 | QAL_SOCK_STREAM);
    QalAddrInfo* address = QalAddrCreate(kLoopback4, g_server->port(), QAL_SOCK_IPV4);
    int rc = QalSocketConnectTimed(fd, address, 10000);
    QalAddrFree(address);
    if (rc != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Gives the same answer whatever certificate it is shown, as the server's self-signed one leads to
// no known root. The plain side sets SSL_VERIFY_NONE for the same reason.
int AcceptAny(const uint8_t*, uint32_t, void*, uint32_t*)
{
    return 0;
}

// One connection through QalSsl or through plain OpenSSL.
class Connection
{
public:
    // Connects, shakes hands and sends the mode byte. A failed step leaves ok_ false, which
    // callers must check before reading or writing.
    Connection(bool viaQal, char mode) : viaQal_(viaQal)
    {
        fd_ = ConnectedSocket();
        if (fd_ < 0)
            return;
        if (viaQal_) {
            QalSslCreate(nullptr, 0, 0, 0, 0, AcceptAny, nullptr, &qal_, nullptr);
            QalSslAttachSocket(qal_, fd_);
            ok_ = QalSslHandshake(qal_) == QAL_SSL_OK;
        } else {
            // The plain side needs a blocking socket: SSL_connect and the calls after it are made
            // once and not retried when they would have to wait.
            QalSocketSetOption(fd_, QAL_SOCKOPT_NONBLOCKING, 0);
            ctx_ = SSL_CTX_new(TLS_client_method());
            SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
            ssl_ = SSL_new(ctx_);
            SSL_set_fd(ssl_, fd_);
            ok_ = SSL_connect(ssl_) == 1;
        }
        // The server waits for this byte before it sends or reads bulk data. It isn't sent after a
        // failed handshake.
        ok_ = ok_ && Write(&mode, 1);
    }

    ~Connection()
    {
        QalSslDestroy(qal_);
        if (ssl_ != nullptr) {
            // Tells the server that the stream is ending before the socket closes. SSL_set_fd
            // leaves the descriptor with its owner, so SSL_free doesn't close it and the
            // destructor does.
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
        SSL_CTX_free(ctx_);
        if (fd_ >= 0)
            close(fd_);
    }

    bool ok() const { return ok_; }

    // True when the whole buffer was taken; a partial write counts as failure on the plain side.
    bool Write(const void* data, size_t length)
    {
        if (viaQal_)
            return QalSslWrite(qal_, data, static_cast<uint32_t>(length)) == QAL_SSL_OK;
        size_t written = 0;
        return SSL_write_ex(ssl_, data, length, &written) == 1 && written == length;
    }

    // Returns the bytes read, which may be fewer than asked for. Failure and a closed connection
    // both give 0. For QalSslRead the length goes in as the buffer's size and comes back as the
    // count.
    size_t Read(void* buffer, size_t length)
    {
        if (viaQal_) {
            uint32_t got = static_cast<uint32_t>(length);
            return QalSslRead(qal_, buffer, &got) == QAL_SSL_OK ? got : 0;
        }
        size_t got = 0;
        return SSL_read_ex(ssl_, buffer, length, &got) == 1 ? got : 0;
    }

private:
    bool viaQal_;
    int fd_ = -1;
    bool ok_ = false;
    QalSsl* qal_ = nullptr;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
};

// The connection is made before the clock starts, so the handshake isn't in the rate.
void Download(benchmark::State& state, bool viaQal)
{
    Connection connection(viaQal, 'D');
    if (!connection.ok()) {
        state.SkipWithError("no TLS connection");
        return;
    }
    std::vector<uint8_t> buffer(kReadBuffer);
    size_t total = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        size_t got = 0;
        while (got < kBytesPerIteration) {
            size_t n = connection.Read(buffer.data(), buffer.size());
            if (n == 0) {
                state.SkipWithError("read failed");
                return;
            }
            // Short reads can carry an iteration past 1 MiB: reads of 10,000 bytes stop after 105,
            // at 1,050,000. The total adds the real count, so the rate stays exact.
            got += n;
        }
        total += got;
    }
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetBytesProcessed(static_cast<int64_t>(total));
    Record(std::string("download ") + (viaQal ? "qal" : "openssl"), total, elapsed.count());
}

void Upload(benchmark::State& state, bool viaQal)
{
    Connection connection(viaQal, 'U');
    if (!connection.ok()) {
        state.SkipWithError("no TLS connection");
        return;
    }
    std::vector<uint8_t> data(kBytesPerIteration, 'u');
    size_t total = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!connection.Write(data.data(), data.size())) {
            state.SkipWithError("write failed");
            // Leaving here also skips Record, so a broken run adds no rate.
            return;
        }
        total += data.size();
    }
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetBytesProcessed(static_cast<int64_t>(total));
    Record(std::string("upload ") + (viaQal ? "qal" : "openssl"), total, elapsed.count());
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Server server;
    // The server is a local of main and outlives the benchmark run below.
    g_server = &server;
    // Benchmarks run in the order registered, so registering the four inside the loop gives five
    // alternating rounds. Real time is used because much of the work is done by the server's
    // thread.
    for (int round = 0; round < kRounds; ++round) {
        benchmark::RegisterBenchmark("BM_TlsDownloadQalSsl", Download, true)->UseRealTime()->MinTime(0.5);
        benchmark::RegisterBenchmark("BM_TlsDownloadOpenSsl", Download, false)->UseRealTime()->MinTime(0.5);
        benchmark::RegisterBenchmark("BM_TlsUploadQalSsl", Upload, true)->UseRealTime()->MinTime(0.5);
        benchmark::RegisterBenchmark("BM_TlsUploadOpenSsl", Upload, false)->UseRealTime()->MinTime(0.5);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const char* direction : {"download", "upload"}) {
        // The keys must be spelled as Download and Upload build them. One that was filtered out or
        // never reached 64 MiB reads as 0, and the ratio then prints as 0.
        double qal = g_rates[std::string(direction) + " qal"];
        double plain = g_rates[std::string(direction) + " openssl"];
        printf("tls %s (best of %d): QalSsl %.1f MB/s, plain OpenSSL %.1f MB/s, ratio %.3f\n", direction,
               kRounds, qal / 1e6, plain / 1e6, plain > 0 ? qal / plain : 0.0);
    }
    return 0;
}
