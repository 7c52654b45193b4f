/*
 * Runs TLS client sessions against a TestServer on the loopback address and checks how handshakes,
 * reads and writes end. Client connects a TCP socket, creates a session for a peer name and
 * attaches the socket to it; the test then does the handshake before any data moves. A server
 * whose chain verifies against the CA file and whose certificate matches the name is accepted
 * without asking. Otherwise the callback's answer decides, and without a callback the handshake
 * fails. The CA file is set apart from any session, so the fixture sets it before each test and
 * resets it afterwards.
 */
#include "qal/qal_error.h"
#include "qal/qal_socket.h"
#include "qal/qal_ssl.h"
#include "qal/qal_time.h"

#include "support/tls_test_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const uint8_t kLoopback4[4] = {127, 0, 0, 1};

using Mode = TestServer::Mode;

std::string CertPath(const std::string& name)
{
    return TestCertPath(name);
}

std::vector<uint8_t> Der(const std::string& pemName)
{
    return TestCertDer(pemName);
}

// Serves both directions: answer is what the callback will return, and the other fields keep what
// it was given. The test owns it and must keep it alive until the session has done its handshake.
struct CallbackRecord
{
    int answer = 0;
    int calls = 0;
    std::vector<uint8_t> chain;
    void* arg = nullptr;
};

int RecordingCallback(const uint8_t* chain, uint32_t chainLength, void* arg, uint32_t* out)
{
    auto* record = static_cast<CallbackRecord*>(arg);
    ++record->calls;
    record->arg = arg;
    // Copies the chain so that the test can take it apart after the handshake.
    record->chain.assign(chain, chain + chainLength);
    EXPECT_NE(out, nullptr);
    return record->answer;
}

// The entries of a chain buffer: {u32 length in host order; DER}.
std::vector<std::vector<uint8_t>> Entries(const std::vector<uint8_t>& chain)
{
    std::vector<std::vector<uint8_t>> result;
    size_t at = 0;
    // A length of 6 followed by 6 bytes moves at from 0 to 4 and then to 10. If 1 to 3 stray bytes
    // are left at the end, the loop stops short of the size and the check below fails.
    while (at + 4 <= chain.size()) {
        uint32_t n;
        memcpy(&n, chain.data() + at, 4);
        at += 4;
        if (at + n > chain.size())
            break;
        result.emplace_back(chain.begin() + static_cast<long>(at), chain.begin() + static_cast<long>(at + n));
        at += n;
    }
    EXPECT_EQ(at, chain.size());
    return result;
}

// A client connection: the socket and the session over it.
struct Client
{
    int fd = -1;
    QalSsl* ssl = nullptr;
    uint32_t created = 0;

    Client(uint16_t port, const char* peerName, CallbackRecord* record)
    {
        fd = QalSocketCreate(QAL_SOCK_IPV4 | QAL_SOCK_STREAM);
        QalAddrInfo* address = QalAddrCreate(kLoopback4, port, QAL_SOCK_IPV4);
        EXPECT_EQ(QalSocketConnectTimed(fd, address, 10000), 0);
        QalAddrFree(address);
        // 7 is there to be overwritten: creation has to set this output to 0.
        uint32_t out2 = 7;
        // The record doubles as the callback's argument; without a record no callback is
        // installed. The result is only stored, so a test that needs a successful creation checks
        // it itself.
        created = QalSslCreate(peerName, 0, 0, 0, 0, record != nullptr ? RecordingCallback : nullptr, record,
                               &ssl, &out2);
        EXPECT_EQ(out2, 0u);
        EXPECT_NE(ssl, nullptr);
        QalSslAttachSocket(ssl, fd);
    }

    ~Client()
    {
        // The session works over the socket, so it is destroyed first. The descriptor is closed
        // here by the client, which opened it.
        QalSslDestroy(ssl);
        close(fd);
    }
};

class QalSslTest : public testing::Test
{
protected:
    void SetUp() override { QalSslSetCaFile(CertPath("ca.pem").c_str()); }
    void TearDown() override { QalSslSetCaFile(nullptr); }
};

// Sends `size` bytes in pieces and reads each piece back from the echo.
void ExpectEcho(QalSsl* ssl, size_t size)
{
    std::vector<uint8_t> data(size);
    // The pattern repeats every 253 bytes, which divides neither the piece size nor the buffer
    // size, so pieces that are lost or out of order do not line up.
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(i % 253);
    std::vector<uint8_t> got;
    for (size_t at = 0; at < size;) {
        // 300000 bytes go out as 15 pieces of 20000, each larger than the 16384 bytes a TLS record
        // can carry. Reading each one back before the next keeps both sides from blocking on full
        // buffers.
        uint32_t piece = static_cast<uint32_t>(std::min<size_t>(size - at, 20000));
        ASSERT_EQ(QalSslWrite(ssl, data.data() + at, piece), QAL_SSL_OK);
        at += piece;
        while (got.size() < at) {
            uint8_t buf[8192];
            uint32_t length = sizeof buf;
            ASSERT_EQ(QalSslRead(ssl, buf, &length), QAL_SSL_OK);
            // A successful read always has to bring data, since the end of the connection has a
            // result of its own.
            ASSERT_GT(length, 0u);
            EXPECT_EQ(QalSslCanRead(ssl), 1);
            got.insert(got.end(), buf, buf + length);
        }
    }
    EXPECT_TRUE(got == data);
}

// A session under the peer name that completes its handshake without asking
// the callback (which would refuse), then echoes blocks of the given sizes.
void ExpectTrustedSession(uint16_t port, const char* name, std::initializer_list<size_t> echoes)
{
    SCOPED_TRACE(name);
    CallbackRecord record;
    record.answer = -1;
    Client client(port, name, &record);
    ASSERT_EQ(client.created, QAL_SSL_OK);
    EXPECT_EQ(QalSslHandshake(client.ssl), QAL_SSL_OK);
    EXPECT_EQ(record.calls, 0);
    for (size_t size : echoes)
        ExpectEcho(client.ssl, size);
}

TEST_F(QalSslTest, TrustedServerNeedsNoCallback)
{
    // The same certificate has to match both as a host name and as an IP address.
    TestServer server("server");
    for (const char* name : {"localhost", "127.0.0.1"})
        ExpectTrustedSession(server.port(), name, {5, 300000});
}

TEST_F(QalSslTest, WithoutTheCaTheSameServerGoesToTheCallback)
{
    // Undoes the fixture's setting before the session exists, so the otherwise accepted server can
    // no longer be verified and the answer 0 has to let it in.
    QalSslSetCaFile(nullptr);
    TestServer server("server");
    CallbackRecord record;
    record.answer = 0;
    Client client(server.port(), "localhost", &record);
    EXPECT_EQ(QalSslHandshake(client.ssl), QAL_SSL_OK);
    EXPECT_EQ(record.calls, 1);
    ExpectEcho(client.ssl, 100);
}

TEST_F(QalSslTest, SelfSignedServerGoesToTheCallback)
{
    TestServer server("self");
    const std::vector<uint8_t> der = Der("self.pem");
    CallbackRecord record;
    record.answer = 0;
    Client client(server.port(), "localhost", &record);
    EXPECT_EQ(QalSslHandshake(client.ssl), QAL_SSL_OK);
    ASSERT_EQ(record.calls, 1);
    EXPECT_EQ(record.arg, &record);
    // One entry is the DER certificate plus its 4-byte length.
    ASSERT_EQ(record.chain.size(), der.size() + 4);
    auto entries = Entries(record.chain);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0] == der);
    ExpectEcho(client.ssl, 1000);
}

TEST_F(QalSslTest, ChainEntriesComeInServerOrder)
{
    TestServer server("other", "other-ca");
    CallbackRecord record;
    record.answer = 0;
    Client client(server.port(), "localhost", &record);
    EXPECT_EQ(QalSslHandshake(client.ssl), QAL_SSL_OK);
    auto entries = Entries(record.chain);
    // The server's own certificate comes first and the one that issued it second; a callback that
    // wants the server's looks at entry 0.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0] == Der("other.pem"));
    EXPECT_TRUE(entries[1] == Der("other-ca.pem"));
}

TEST_F(QalSslTest, CallbackAnswersMapToResults)
{
    struct Case
    {
        int answer;
        uint32_t result;
    };
    // Several answers share a result: 1, 2 and 42 give 203, while 3, 21, 44, -2 and 1000 all give
    // 202. Answer 0, which accepts, is covered by the tests above.
    const Case cases[] = {
        {-1, 200}, {1, 203},  {2, 203},  {42, 203}, {3, 202},  {21, 202}, {5, 201},    {36, 201},
        {10, 200}, {39, 200}, {12, 204}, {43, 211}, {44, 202}, {-2, 202}, {1000, 202},
    };
    TestServer server("self");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        CallbackRecord record;
        record.answer = c.answer;
        Client client(server.port(), "localhost", &record);
        EXPECT_EQ(QalSslHandshake(client.ssl), c.result);
        EXPECT_EQ(record.calls, 1);
    }
}

TEST_F(QalSslTest, UntrustedServerWithoutCallbackIsRefused)
{
    TestServer server("self");
    Client client(server.port(), "localhost", nullptr);
    EXPECT_EQ(QalSslHandshake(client.ssl), QAL_SSL_FAILED);
    char buf[4];
    // length goes in as the capacity of the buffer and comes out as the number of bytes read.
    // After a failed handshake a read fails too and must set it to 0.
    uint32_t length = sizeof buf;
    EXPECT_EQ(QalSslRead(client.ssl, buf, &length), QAL_SSL_FAILED);
    EXPECT_EQ(length, 0u);
}

TEST_F(QalSslTest, WrongHostNameIsNotTrusted)
{
    // This certificate does verify against the CA, as the last block shows, so the name alone is
    // what fails in the first two.
    TestServer server("elsewhere");
    const std::vector<uint8_t> der = Der("elsewhere.pem");
    {
        Client client(server.port(), "localhost", nullptr);
        EXPECT_EQ(QalSslHandshake(client.ssl), QAL_SSL_FAILED);
    }
    {
        CallbackRecord record;
        record.answer = -1;
        Client client(server.port(), "127.0.0.1", &record);
        EXPECT_EQ(QalSslHandshake(client.ssl), QAL_SSL_FAILED);
        ASSERT_EQ(record.calls, 1);
        auto entries = Entries(record.chain);
        ASSERT_FALSE(entries.empty());
        EXPECT_TRUE(entries[0] == der);
    }
    {
        // The default answer 0 would accept anything, so the call count is what proves that the
        // matching name was enough.
        CallbackRecord record;
        Client client(server.port(), "elsewhere.test", &record);
        EXPECT_EQ(QalSslHandshake(client.ssl), QAL_SSL_OK);
        EXPECT_EQ(record.calls, 0);
    }
}

TEST_F(QalSslTest, SessionWithoutPeerNameMakesNoHostCheck)
{
    TestServer server("elsewhere");
    // A null name and an empty one both skip the host check, but the chain must still verify. The
    // cast gives both list elements the same type, which the loop needs.
    for (const char* name : {static_cast<const char*>(nullptr), ""})
        ExpectTrustedSession(server.port(), name, {10});
}

TEST_F(QalSslTest, ReadAfterThePeerClosed)
{
    // In this mode the server sends "bye" and closes the connection.
    TestServer server("server", "", Mode::CloseAtOnce);
    Client client(server.port(), "localhost", nullptr);
    ASSERT_EQ(QalSslHandshake(client.ssl), QAL_SSL_OK);
    char buf[16] = {};
    uint32_t length = sizeof buf;
    ASSERT_EQ(QalSslRead(client.ssl, buf, &length), QAL_SSL_OK);
    EXPECT_EQ(std::string(buf, length), "bye");
    EXPECT_EQ(QalSslCanRead(client.ssl), 1);
    // The close is a result of its own, never an empty success, and the
    // session still reads for itself.
    length = sizeof buf;
    // The previous read left length at 3, so it is set back to the full capacity before this call.
    EXPECT_EQ(QalSslRead(client.ssl, buf, &length), QAL_SSL_CLOSED);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(QalSslCanRead(client.ssl), 1);
}

TEST_F(QalSslTest, OldProtocolVersionsAreRefused)
{
    // The server is held to TLS 1.1 here and to TLS 1.2 below with the same certificate, so only
    // the version can explain the different outcome.
    TestServer server("server", "", Mode::Echo, TLS1_1_VERSION);
    Client client(server.port(), "localhost", nullptr);
    EXPECT_EQ(QalSslHandshake(client.ssl), QAL_SSL_FAILED);
    TestServer current("server", "", Mode::Echo, TLS1_2_VERSION);
    ExpectTrustedSession(current.port(), "localhost", {10});
}

TEST_F(QalSslTest, ReadsKeepTheirTimeOut)
{
    TestServer server("server", "", Mode::Silent);
    Client client(server.port(), "localhost", nullptr);
    QalSslSetTimeout(client.ssl, 200);
    ASSERT_EQ(QalSslHandshake(client.ssl), QAL_SSL_OK);
    char buf[16];
    uint32_t length = sizeof buf;
    // Returns at once when nothing has arrived, without using up the 200 ms that the waiting read
    // below is given.
    EXPECT_EQ(QalSslReadNoWait(client.ssl, buf, &length), QAL_SSL_WOULD_BLOCK);
    EXPECT_EQ(length, 0u);
    length = sizeof buf;
    uint64_t start = QalTimeMs();
    EXPECT_EQ(QalSslRead(client.ssl, buf, &length), QAL_SSL_TIMED_OUT);
    // The bound lies below the 200 ms set above, to allow for coarse timers.
    EXPECT_GE(QalTimeMs() - start, 150u);
    EXPECT_EQ(length, 0u);
}

TEST_F(QalSslTest, HandshakeKeepsItsTimeOut)
{
    // A listener that never answers the client's hello.
    uint16_t port = 0;
    // The kernel completes the TCP connection from the listener's queue without an accept, so
    // Client connects normally and only the TLS handshake is left waiting.
    int listener = ListenLoopback(&port);
    Client client(port, "localhost", nullptr);
    QalSslSetTimeout(client.ssl, 200);
    EXPECT_EQ(QalSslHandshake(client.ssl), QAL_SSL_TIMED_OUT);
    close(listener);
}

TEST_F(QalSslTest, ReadNoWaitDeliversWhatHasArrived)
{
    TestServer server("server");
    Client client(server.port(), "localhost", nullptr);
    QalSslSetTimeout(client.ssl, 5000);
    ASSERT_EQ(QalSslHandshake(client.ssl), QAL_SSL_OK);
    ASSERT_EQ(QalSslWrite(client.ssl, "ping", 4), QAL_SSL_OK);
    std::string got;
    // The echo may take a while and come in parts, so this polls up to 500 times with 2 ms pauses,
    // roughly a second in all.
    for (int i = 0; i < 500 && got.size() < 4; ++i) {
        char buf[16];
        uint32_t length = sizeof buf;
        uint32_t rc = QalSslReadNoWait(client.ssl, buf, &length);
        ASSERT_TRUE(rc == QAL_SSL_OK || rc == QAL_SSL_WOULD_BLOCK) << rc;
        // Also runs when the read would block; length is 0 then and nothing is added.
        got.append(buf, length);
        if (rc == QAL_SSL_WOULD_BLOCK)
            usleep(2000);
    }
    EXPECT_EQ(got, "ping");
}

TEST_F(QalSslTest, WritingToAClosedPeerFailsWithoutSignal)
{
    struct sigaction old;
    struct sigaction dfl = {};
    // Restores the default action, so a raised SIGPIPE would kill the test instead of going
    // unnoticed.
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, &old);
    TestServer server("server", "", Mode::CloseAtOnce);
    Client client(server.port(), "localhost", nullptr);
    ASSERT_EQ(QalSslHandshake(client.ssl), QAL_SSL_OK);
    char buf[16];
    uint32_t length = sizeof buf;
    // The first read takes the server's "bye" and the second meets its close, so the writes start
    // with the peer already gone.
    QalSslRead(client.ssl, buf, &length);
    length = sizeof buf;
    QalSslRead(client.ssl, buf, &length);
    std::vector<uint8_t> data(65536, 'w');
    uint32_t result = QAL_SSL_OK;
    // The kernel may accept some writes before the peer's reset arrives, so the loop goes on until
    // one fails, up to 100 blocks of 64 KiB.
    for (int i = 0; i < 100 && result == QAL_SSL_OK; ++i)
        result = QalSslWrite(client.ssl, data.data(), static_cast<uint32_t>(data.size()));
    EXPECT_EQ(result, QAL_SSL_FAILED);
    sigaction(SIGPIPE, &old, nullptr);
}

TEST_F(QalSslTest, MissingCaFileFailsTheSession)
{
    QalSslSetCaFile(CertPath("no-such-file.pem").c_str());
    QalSsl* ssl = nullptr;
    // Even a failed creation hands back a session, which the caller has to destroy. Its handshake
    // must fail too, and not carry on without the CA file.
    EXPECT_EQ(QalSslCreate("localhost", 0, 0, 0, 0, nullptr, nullptr, &ssl, nullptr), QAL_SSL_FAILED);
    ASSERT_NE(ssl, nullptr);
    EXPECT_EQ(QalSslHandshake(ssl), QAL_SSL_FAILED);
    QalSslDestroy(ssl);
}

TEST(QalSsl, BadArguments)
{
    uint32_t out2 = 9;
    // The extra output is cleared even when the call itself is refused.
    EXPECT_EQ(QalSslCreate("localhost", 0, 0, 0, 0, nullptr, nullptr, nullptr, &out2), QAL_SSL_BAD_ARGUMENT);
    EXPECT_EQ(out2, 0u);
    EXPECT_EQ(QalSslHandshake(nullptr), QAL_SSL_BAD_ARGUMENT);
    uint32_t length = 4;
    char buf[4];
    EXPECT_EQ(QalSslRead(nullptr, buf, &length), QAL_SSL_BAD_ARGUMENT);
    EXPECT_EQ(QalSslWrite(nullptr, buf, 4), QAL_SSL_BAD_ARGUMENT);

    QalSsl* ssl = nullptr;
    ASSERT_EQ(QalSslCreate("localhost", 0, 0, 0, 0, nullptr, nullptr, &ssl, nullptr), QAL_SSL_OK);
    // The session is valid but has no socket, and a null buffer or length is still reported as a
    // bad argument, distinct from the plain failure of the handshake below.
    EXPECT_EQ(QalSslRead(ssl, nullptr, &length), QAL_SSL_BAD_ARGUMENT);
    EXPECT_EQ(QalSslRead(ssl, buf, nullptr), QAL_SSL_BAD_ARGUMENT);
    EXPECT_EQ(QalSslWrite(ssl, nullptr, 4), QAL_SSL_BAD_ARGUMENT);
    // Not attached to any socket: the handshake cannot succeed.
    EXPECT_EQ(QalSslHandshake(ssl), QAL_SSL_FAILED);
    QalSslDestroy(ssl);
    // Destroying a null session has to be harmless.
    QalSslDestroy(nullptr);
}

} // namespace
