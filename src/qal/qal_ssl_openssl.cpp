// QalSsl on OpenSSL. The TLS bytes travel through the layer's own socket
// calls (a BIO of this unit), so sends never raise SIGPIPE.
#include "qal/qal_ssl.h"

#include "qal/qal_error.h"
#include "qal/qal_socket.h"
#include "qal/qal_time.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <string>
#include <syslog.h>

// State of one session, reached by two routes: the BIO callbacks get it from the BIO's data
// pointer and VerifyServer gets it as its argument. Its address must therefore stay fixed until
// the SSL object is freed. Memory comes from calloc, so a field that QalSslCreate doesn't set
// starts as 0 or null.
struct QalSsl
{
    SSL_CTX* ctx;
    SSL* ssl;
    int socket;
    uint8_t serverSide;
    // Set for the read in progress by QalSslReadNoWait.
    uint8_t noWait;
    // The wait of the operation in progress ran out.
    uint8_t timedOut;
    QalSslVerifyCallback verify;
    void* verifyArg;
    // The certificate decision taken during the handshake, 0 when accepted.
    uint32_t verdict;
    // Limit for one whole operation, -1 for none; StartOperation turns it into a deadline.
    int32_t timeoutMs;
    // QalTimeMs() at which the operation in progress gives up; 0 for none.
    uint64_t deadline;
    // The socket reported the end of the stream.
    uint8_t endOfStream;
    // Where the received bytes stand in the record framing, so that an end
    // of stream inside a record is told from one between records.
    uint8_t headerSeen;
    // Collects the five-byte TLS record header, which may arrive split over several reads; bytes 3
    // and 4 hold the payload length, high byte first.
    uint8_t header[5];
    uint32_t recordLeft;
};

namespace {

// Guards g_caFile, which SetUp reads while another thread may be replacing it.
std::mutex g_caFileMutex;
std::string g_caFile;

// Exclusive bound on buffer and certificate sizes. With both at most 0x20000000, Append's doubled
// need is at most 2 * (0x20000000 + 4 + 0x20000000) = 0x80000008, which still fits 32 bits.
constexpr uint32_t kChainLimit = 0x20000001u;

void Report(const char* text)
{
    syslog(LOG_ERR, "SSL verification failed: %s", text);
}

QalSsl* SessionOf(BIO* bio)
{
    return static_cast<QalSsl*>(BIO_get_data(bio));
}

// Follows the framing of received bytes without changing them. Payload is skipped by count and
// header bytes are gathered one at a time, so a chunk may hold half a header or several records.
// BioRead must pass every received byte exactly once, or the position drifts.
void TrackRecords(QalSsl* session, const uint8_t* bytes, size_t count)
{
    while (count > 0) {
        if (session->recordLeft > 0) {
            size_t take = std::min<size_t>(count, session->recordLeft);
            session->recordLeft -= static_cast<uint32_t>(take);
            bytes += take;
            count -= take;
            continue;
        }
        session->header[session->headerSeen++] = *bytes++;
        --count;
        if (session->headerSeen == sizeof session->header) {
            // Header bytes 0x01 and 0x20 give 256 + 32 = 288 payload bytes to skip. A length of 0
            // makes the next byte start a new header.
            session->recordLeft = static_cast<uint32_t>(session->header[3]) << 8 | session->header[4];
            session->headerSeen = 0;
        }
    }
}

// Each handshake, read or write calls this once, and all the waits inside it share the one
// deadline. Started at 1000 with a time-out of 250 it ends at 1250, so a wait that begins at 1100
// has 150 ms left.
void StartOperation(QalSsl* session)
{
    session->timedOut = 0;
    session->deadline = session->timeoutMs < 0 ? 0 : QalTimeMs() + static_cast<uint64_t>(session->timeoutMs);
}

// Waits until the socket is ready for `events` within the operation's time;
// false when the time ran out (marked on the session) or poll failed.
bool WaitReady(QalSsl* session, short events)
{
    for (;;) {
        // Recomputed on each round, so a poll interrupted by a signal continues with the time left
        // instead of starting over. A passed deadline gives 0, which still polls once without
        // blocking.
        int wait = -1;
        if (session->deadline != 0) {
            uint64_t now = QalTimeMs();
            wait = now >= session->deadline ? 0 : static_cast<int>(session->deadline - now);
        }
        pollfd p = {session->socket, events, 0};
        int n = poll(&p, 1, wait);
        // Poll also returns here for an error or hang-up; the caller's repeated send or recv then
        // picks up the actual result.
        if (n > 0)
            return true;
        if (n == 0) {
            session->timedOut = 1;
            return false;
        }
        if (errno != EINTR)
            return false;
    }
}

// The socket blocks for its owner; the session moves its bytes without
// blocking and waits itself, so that every operation keeps its time-out.
int BioWrite(BIO* bio, const char* data, int length)
{
    BIO_clear_retry_flags(bio);
    QalSsl* session = SessionOf(bio);
    for (;;) {
        ssize_t n = send(session->socket, data, static_cast<size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL);
        // A short count is fine, because OpenSSL calls again with the remaining bytes.
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EINTR)
            continue;
        // No retry flag is set here, so OpenSSL sees a failed write, and timedOut lets the caller
        // tell a time-out from a socket error.
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitReady(session, POLLOUT))
            return -1;
    }
}

int BioRead(BIO* bio, char* data, int length)
{
    BIO_clear_retry_flags(bio);
    QalSsl* session = SessionOf(bio);
    for (;;) {
        ssize_t n = recv(session->socket, data, static_cast<size_t>(length), MSG_DONTWAIT);
        // The stream ends as a close only with no header begun and no payload due. If three header
        // bytes have arrived, or 20 payload bytes are still missing, the flag stays 0 and BioCtrl
        // denies the end of stream.
        if (n == 0)
            session->endOfStream = session->headerSeen == 0 && session->recordLeft == 0;
        if (n >= 0) {
            TrackRecords(session, reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(n));
            return static_cast<int>(n);
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        // The retry flag makes SSL_get_error answer SSL_ERROR_WANT_READ, which ReadSome turns into
        // QAL_SSL_WOULD_BLOCK. Without it the empty socket would look like a failed read.
        if (session->noWait) {
            BIO_set_retry_read(bio);
            return -1;
        }
        if (!WaitReady(session, POLLIN))
            return -1;
    }
}

// The record layer asks for the end of the stream to tell a peer's close
// from a failed read.
long BioCtrl(BIO* bio, int command, long, void*)
{
    // BioWrite hands bytes straight to the socket, so there is nothing to flush. It must still
    // report success, since OpenSSL flushes during the handshake and treats 0 as failure.
    if (command == BIO_CTRL_FLUSH)
        return 1;
    if (command == BIO_CTRL_EOF)
        return SessionOf(bio)->endOfStream;
    return 0;
}

int BioCreate(BIO* bio)
{
    // OpenSSL refuses reads and writes on a BIO that isn't marked initialised. The session pointer
    // follows later, in QalSslAttachSocket.
    BIO_set_init(bio, 1);
    return 1;
}

// Built on the first call and shared by all sessions for the life of the process; C++ makes this
// initialisation thread-safe. A failed build is kept as null, which QalSslAttachSocket checks for.
BIO_METHOD* SocketMethod()
{
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qal socket");
        if (m != nullptr) {
            BIO_meth_set_write(m, BioWrite);
            BIO_meth_set_read(m, BioRead);
            BIO_meth_set_ctrl(m, BioCtrl);
            BIO_meth_set_create(m, BioCreate);
        }
        return m;
    }();
    return method;
}

// Translates the verify callback's answer into a QAL_SSL code. Just 0 accepts the certificate.
uint32_t MapAnswer(int answer)
{
    switch (answer) {
    case 0:
        return QAL_SSL_OK;
    case -1:
    case 10:
    case 19:
    case 20:
    case 24:
    case 28:
    case 37:
    case 38:
    case 39:
        return QAL_SSL_FAILED;
    case 3:
    case 14:
    case 18:
    case 21:
        return QAL_SSL_BAD_ARGUMENT;
    case 5:
    case 31:
    case 36:
        return QAL_SSL_NOT_SUPPORTED;
    case 12:
        return QAL_SSL_NO_MEMORY;
    case 43:
        return QAL_SSL_ANSWER_43;
    default:
        // Reached by answers without a case of their own: 7 lies within 1 to 42 and becomes
        // QAL_SSL_REJECTED, while 44 or -2 becomes QAL_SSL_BAD_ARGUMENT.
        return answer >= 1 && answer <= 42 ? QAL_SSL_REJECTED : QAL_SSL_BAD_ARGUMENT;
    }
}

// The growable chain buffer of {u32 length; DER bytes} entries.
struct Chain
{
    // Owned, and from malloc or realloc, so that Append can grow it and the destructor can free
    // it.
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    uint32_t used = 0;

    ~Chain() { free(bytes); }

    // Adds one entry and grows the buffer if needed. On false the earlier entries are intact and
    // still owned by the Chain.
    bool Append(const uint8_t* der, uint32_t length)
    {
        if (size >= kChainLimit || length >= kChainLimit)
            return false;
        // Computed in 64 bits so that the sum can't wrap. With size 100, used 60 and length 96,
        // needed is 160 and the buffer grows to 320.
        uint64_t needed = static_cast<uint64_t>(used) + 4 + length;
        if (needed > size) {
            uint64_t grown = 2ull * size;
            if (grown < 2 * needed)
                grown = 2 * needed;
            if (grown > UINT32_MAX)
                return false;
            // The result goes to a separate pointer because a failed realloc leaves the old block
            // allocated, and the destructor must still find it.
            auto* larger = static_cast<uint8_t*>(realloc(bytes, grown));
            if (larger == nullptr)
                return false;
            bytes = larger;
            size = static_cast<uint32_t>(grown);
        }
        // The length is in host byte order and excludes its own four bytes. It is copied with
        // memcpy because an entry may start at an unaligned offset.
        memcpy(bytes + used, &length, 4);
        memcpy(bytes + used + 4, der, length);
        used += 4 + length;
        return true;
    }
};

// DER of one certificate; the caller frees it with OPENSSL_free.
int Der(X509* certificate, uint8_t** out)
{
    *out = nullptr;
    // With *out null, i2d_X509 allocates the buffer itself; a result of 0 or less means there is
    // no DER to use.
    return certificate == nullptr ? -1 : i2d_X509(certificate, out);
}

// Packs the certificates in chain order into one buffer and lets the caller's callback decide.
// Certificate 0 is encoded ahead of the loop because its length sizes the first allocation.
uint32_t AskCallback(QalSsl* session, STACK_OF(X509) * peerChain)
{
    int count = peerChain == nullptr ? 0 : sk_X509_num(peerChain);
    if (count <= 0) {
        Report("No certificate in chain");
        return QAL_SSL_NO_CERTIFICATE;
    }
    uint8_t* der;
    int length = Der(sk_X509_value(peerChain, 0), &der);
    if (length <= 0) {
        Report("Failed to get certificate data for certificate #0");
        return QAL_SSL_FAILED;
    }
    Chain chain;
    // Room for twice the first entry per certificate: three certificates with a first one of 1000
    // bytes give (2000 + 8) * 3 = 6024. Longer ones make Append grow the buffer.
    uint64_t initial = (2ull * static_cast<uint64_t>(length) + 8) * static_cast<uint64_t>(count);
    // A size at or over the limit leaves bytes null and so ends in the out-of-memory branch below.
    if (initial < kChainLimit)
        chain.bytes = static_cast<uint8_t*>(malloc(initial));
    if (chain.bytes == nullptr) {
        OPENSSL_free(der);
        Report("Insufficient memory");
        return QAL_SSL_NO_MEMORY;
    }
    chain.size = static_cast<uint32_t>(initial);
    bool appended = chain.Append(der, static_cast<uint32_t>(length));
    OPENSSL_free(der);
    if (!appended) {
        Report("Insufficient memory");
        return QAL_SSL_NO_MEMORY;
    }
    for (int i = 1; i < count; ++i) {
        length = Der(sk_X509_value(peerChain, i), &der);
        if (length <= 0) {
            syslog(LOG_ERR, "SSL verification failed: Failed to get certificate data for certificate #%u",
                   static_cast<unsigned>(i));
            return QAL_SSL_FAILED;
        }
        appended = chain.Append(der, static_cast<uint32_t>(length));
        OPENSSL_free(der);
        if (!appended) {
            Report("Insufficient memory");
            return QAL_SSL_NO_MEMORY;
        }
    }
    uint32_t out = 0;
    // The buffer is freed when this function returns, so the callback must not keep a pointer into
    // it.
    int answer = session->verify(chain.bytes, chain.used, session->verifyArg, &out);
    return MapAnswer(answer);
}

// Replaces OpenSSL's chain check: the system trust first, then the caller.
int VerifyServer(X509_STORE_CTX* store, void* arg)
{
    auto* session = static_cast<QalSsl*>(arg);
    // This also checks the host name or address that SetUp stored in the session's verify
    // parameters.
    if (X509_verify_cert(store) == 1) {
        session->verdict = QAL_SSL_OK;
        return 1;
    }
    if (session->verify == nullptr) {
        session->verdict = QAL_SSL_FAILED;
        return 0;
    }
    // The untrusted list holds the certificates as the peer sent them, its own first.
    session->verdict = AskCallback(session, X509_STORE_CTX_get0_untrusted(store));
    if (session->verdict != QAL_SSL_OK)
        return 0;
    // The failed X509_verify_cert left its error in the store, and OpenSSL copies that into the
    // session's verify result; reset it to match the acceptance.
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
}

// Only the parse result matters; the 16 bytes are scratch space large enough for an IPv6 address.
bool IsIpAddress(const char* name)
{
    unsigned char bytes[16];
    return inet_pton(AF_INET, name, bytes) == 1 || inet_pton(AF_INET6, name, bytes) == 1;
}

// Builds the context and the SSL object. On false, whatever was already made stays in the session
// for QalSslDestroy to release.
bool SetUp(QalSsl* session, const char* peerName)
{
    session->ctx = SSL_CTX_new(TLS_client_method());
    if (session->ctx == nullptr)
        return false;
    if (SSL_CTX_set_min_proto_version(session->ctx, TLS1_2_VERSION) != 1)
        return false;
    // An end of stream between records is the peer's close; one inside a
    // record stays an error.
    SSL_CTX_set_options(session->ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (SSL_CTX_set_default_verify_paths(session->ctx) != 1)
        return false;
    {
        std::lock_guard<std::mutex> lock(g_caFileMutex);
        if (!g_caFile.empty() && SSL_CTX_load_verify_locations(session->ctx, g_caFile.c_str(), nullptr) != 1)
            return false;
    }
    // SSL_VERIFY_PEER is what makes a refusal by VerifyServer end the handshake; a client without
    // it would carry on.
    SSL_CTX_set_verify(session->ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(session->ctx, VerifyServer, session);
    session->ssl = SSL_new(session->ctx);
    if (session->ssl == nullptr)
        return false;
    if (peerName == nullptr || peerName[0] == '\0')
        return true;
    // An IP address is matched against the certificate's address entries and not sent as server
    // name, because that TLS extension carries DNS names only.
    if (IsIpAddress(peerName))
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session->ssl), peerName) == 1;
    return SSL_set_tlsext_host_name(session->ssl, peerName) == 1 &&
           SSL_set1_host(session->ssl, peerName) == 1;
}

} // namespace

// Nothing to prepare: OpenSSL initialises itself on first use.
uint32_t QalSslInit(void)
{
    return QAL_SSL_OK;
}

void QalSslCleanup(void) {}

int QalSslIsInitialized(void)
{
    return 1;
}

uint32_t QalSslConfigure(const void*)
{
    return QAL_SSL_NOT_SUPPORTED;
}

uint32_t QalSslLoadCertificate(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                               uintptr_t, uint32_t, QalSslCertificate**)
{
    return QAL_SSL_NOT_SUPPORTED;
}

void QalSslFreeCertificate(QalSslCertificate*) {}

uint32_t QalSslNotSupported(void)
{
    return QAL_SSL_NOT_SUPPORTED;
}

// Affects sessions created afterwards, since SetUp loads the file at creation. Null or an empty
// path leaves just the default trust locations.
void QalSslSetCaFile(const char* path)
{
    std::lock_guard<std::mutex> lock(g_caFileMutex);
    g_caFile = path != nullptr ? path : "";
}

// If set-up fails, *out still holds a session that the caller must pass to QalSslDestroy; it is
// null only when the allocation failed.
uint32_t QalSslCreate(const char* peerName, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                      QalSslVerifyCallback verify, void* verifyArg, QalSsl** out, uint32_t* out2)
{
    if (out2 != nullptr)
        *out2 = 0;
    if (out == nullptr)
        return QAL_SSL_BAD_ARGUMENT;
    auto* session = static_cast<QalSsl*>(calloc(1, sizeof(QalSsl)));
    *out = session;
    if (session == nullptr)
        return QAL_SSL_NO_MEMORY;
    session->verify = verify;
    session->verifyArg = verifyArg;
    // 0 is a valid descriptor, so -1 marks a session without a socket; handshake, read and write
    // test for it.
    session->socket = -1;
    session->timeoutMs = -1;
    bool ready = SetUp(session, peerName);
    // OpenSSL's error queue belongs to the thread, and leftovers could mislead a later
    // SSL_get_error, on another session too.
    ERR_clear_error();
    return ready ? QAL_SSL_OK : QAL_SSL_FAILED;
}

void QalSslAttachSocket(QalSsl* session, int socket)
{
    QalSocketSetOption(socket, QAL_SOCKOPT_NONBLOCKING, 0);
    if (session == nullptr || session->ssl == nullptr || SocketMethod() == nullptr)
        return;
    BIO* bio = BIO_new(SocketMethod());
    if (bio == nullptr)
        return;
    // Set only once a BIO exists, so a socket of 0 or more implies that the SSL object has its
    // BIO.
    session->socket = socket;
    BIO_set_data(bio, session);
    // One BIO serves both directions and the SSL object now owns it. The BIO has no destroy
    // callback, so freeing it leaves the descriptor open for its owner.
    SSL_set_bio(session->ssl, bio, bio);
}

void QalSslSetTimeout(QalSsl* session, int32_t timeoutMs)
{
    if (session != nullptr)
        session->timeoutMs = timeoutMs < 0 ? -1 : timeoutMs;
}

uint32_t QalSslHandshake(QalSsl* session)
{
    if (session == nullptr)
        return QAL_SSL_BAD_ARGUMENT;
    if (session->serverSide) {
        syslog(LOG_ERR, "SSL verification failed: Server side not implemented");
        return QAL_SSL_NOT_SUPPORTED;
    }
    // Cleared so that a decision from an earlier attempt isn't reported for this one.
    session->verdict = QAL_SSL_OK;
    StartOperation(session);
    int rc = session->ssl != nullptr && session->socket >= 0 ? SSL_connect(session->ssl) : 0;
    ERR_clear_error();
    if (rc == 1)
        return QAL_SSL_OK;
    // Checked first because a refused certificate also fails SSL_connect, and the verdict names
    // the cause more exactly.
    if (session->verdict != QAL_SSL_OK)
        return session->verdict;
    if (session->timedOut)
        return QAL_SSL_TIMED_OUT;
    Report("Handshake failed");
    return QAL_SSL_FAILED;
}

namespace {

// Shared body of both reads. *length is the buffer size on entry and the bytes received on return,
// 0 on any failure past the null checks.
uint32_t ReadSome(QalSsl* session, void* buffer, uint32_t* length, bool wait)
{
    if (session == nullptr || buffer == nullptr || length == nullptr)
        return QAL_SSL_BAD_ARGUMENT;
    uint32_t size = *length;
    *length = 0;
    if (session->ssl == nullptr || session->socket < 0)
        return QAL_SSL_FAILED;
    if (size == 0)
        return QAL_SSL_BAD_ARGUMENT;
    StartOperation(session);
    // Set for this one SSL_read_ex call, so that handshakes and writes keep waiting for the
    // socket.
    session->noWait = wait ? 0 : 1;
    size_t got = 0;
    int rc = SSL_read_ex(session->ssl, buffer, size, &got);
    session->noWait = 0;
    if (rc == 1 && got > 0) {
        *length = static_cast<uint32_t>(got);
        return QAL_SSL_OK;
    }
    // Must come before ERR_clear_error, because SSL_get_error consults the error queue.
    int error = SSL_get_error(session->ssl, rc);
    ERR_clear_error();
    // Covers a close-notify as well as an end of stream between records, which SetUp's options
    // make equal to one.
    if (error == SSL_ERROR_ZERO_RETURN)
        return QAL_SSL_CLOSED;
    if (error == SSL_ERROR_WANT_READ && !wait)
        return QAL_SSL_WOULD_BLOCK;
    return session->timedOut ? QAL_SSL_TIMED_OUT : QAL_SSL_FAILED;
}

} // namespace

uint32_t QalSslRead(QalSsl* session, void* buffer, uint32_t* length)
{
    return ReadSome(session, buffer, length, true);
}

uint32_t QalSslReadNoWait(QalSsl* session, void* buffer, uint32_t* length)
{
    return ReadSome(session, buffer, length, false);
}

// Tells whether a socket is attached, not whether data has arrived.
int QalSslCanRead(const QalSsl* session)
{
    return session != nullptr && session->socket >= 0 ? 1 : 0;
}

uint32_t QalSslWrite(QalSsl* session, const void* buffer, uint32_t length)
{
    if (session == nullptr || buffer == nullptr)
        return QAL_SSL_BAD_ARGUMENT;
    if (length == 0)
        return QAL_SSL_OK;
    StartOperation(session);
    size_t written = 0;
    // Partial writes aren't enabled on the session, so success means that the whole buffer was
    // written.
    if (session->ssl != nullptr && session->socket >= 0 &&
        SSL_write_ex(session->ssl, buffer, length, &written) == 1 && written == length)
        return QAL_SSL_OK;
    ERR_clear_error();
    return session->timedOut ? QAL_SSL_TIMED_OUT : QAL_SSL_FAILED;
}

void QalSslDestroy(QalSsl* session)
{
    if (session == nullptr)
        return;
    if (session->ssl != nullptr) {
        // A close-notify makes sense only after a completed handshake, and sending it needs the
        // BIO.
        if (SSL_is_init_finished(session->ssl) && session->socket >= 0) {
            // The close-notify goes out only if the socket takes it now.
            session->deadline = QalTimeMs();
            // A single call sends the close-notify and doesn't wait for the peer's.
            SSL_shutdown(session->ssl);
        }
        // Goes before free(session), because the BIO it releases points at the session.
        SSL_free(session->ssl);
        ERR_clear_error();
    }
    SSL_CTX_free(session->ctx);
    free(session);
}

// QalSslHandshake runs to its end within one call, so no handshake is ever left half done for the
// caller to continue.
int QalSslHandshakePending(const QalSsl*)
{
    return 0;
}

// BioWrite sends directly, so no output is held back for the caller to collect.
int QalSslHasPendingOutput(const QalSsl*)
{
    return 0;
}

void QalSslTakePendingOutput(QalSsl* session, void* buffer, uint32_t* length)
{
    if (session != nullptr && buffer != nullptr && length != nullptr)
        *length = 0;
}

uint32_t QalSslPutInput(QalSsl*, const void*, uint32_t)
{
    return QAL_SSL_OK;
}
