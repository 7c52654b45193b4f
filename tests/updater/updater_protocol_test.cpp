/*
 * Runs the TCP and TLS protocol classes, and the HTTP transport on top of TCP, against loopback
 * servers that fix what is sent and when. The tests steer the code through the global
 * UpdaterNetOps table, swapping its resolver or changing its timeouts, so the fixture saves the
 * table before a test and restores it afterwards. The first group calls the protocols directly;
 * the second fetches a file through the transport and checks the result code together with the
 * body, the connections made or the state left behind.
 */
#include "updater/ssl_protocol.h"
#include "updater/tcp_protocol.h"

#include "base/cbuffer.h"
#include "qal/qal_addr.h"
#include "qal/qal_ssl.h"
#include "support/script_server.h"
#include "support/tls_test_server.h"
#include "updater/http_transport.h"
#include "updater/update_profile.h"
#include "updater/updater_net_ops.h"
#include "updater/updater_result.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <thread>

namespace {

// The chain a test's resolver answers with; every name resolves to it. An
// address may name its own port ("127.0.0.1:8080").
std::vector<std::string>* g_addresses = nullptr;

// g_addresses must be set before this runs. An empty list gives a null chain, which Connect
// reports as kUpdResolveFailed.
QalAddrInfo* ScriptedResolve(const char*, int32_t port, uint32_t)
{
    QalAddrInfo* head = nullptr;
    QalAddrInfo** tail = &head;
    for (const std::string& text : *g_addresses) {
        size_t colon = text.find(':');
        uint16_t own = static_cast<uint16_t>(colon != std::string::npos ? std::stoi(text.substr(colon + 1)) : port);
        uint8_t bytes[4];
        inet_pton(AF_INET, text.substr(0, colon).c_str(), bytes);
        *tail = QalAddrCreate(bytes, own, QAL_SOCK_IPV4 | QAL_SOCK_STREAM);
        // Appending at the tail keeps the list's order, which is the order in which the tests
        // expect addresses to be tried.
        tail = &(*tail)->next;
    }
    return head;
}

class Protocols : public ::testing::Test
{
protected:
    void SetUp() override
    {
        saved_ = UpdaterNetOps;
        // Points verification at the test CA, so that the certificates it signed can pass.
        QalSslSetCaFile(TestCertPath("ca.pem").c_str());
    }
    void TearDown() override
    {
        UpdaterNetOps = saved_;
        g_addresses = nullptr;
        QalSslSetCaFile(nullptr);
    }
    // Only the pointer is kept, so the list must outlive the connects made with it.
    void Resolve(std::vector<std::string>* addresses)
    {
        g_addresses = addresses;
        UpdaterNetOps.resolve = ScriptedResolve;
    }

    UpdaterNetTable saved_;
};

TEST_F(Protocols, ConnectTriesEachAddressAndKeepsTheOneThatConnected)
{
    ScriptServer server({{ScriptServer::Send("hi"), ScriptServer::Close()}});
    // 127.0.0.2 is loopback too, but nothing listens there on the port.
    std::vector<std::string> addresses = {"127.0.0.2", "127.0.0.1"};
    Resolve(&addresses);
    CTcpProtocol tcp;
    ASSERT_EQ(tcp.Connect("update.test", server.port()), kUpdOk);
    EXPECT_TRUE(tcp.IsConnected());
    ASSERT_NE(tcp.PeerAddress(), nullptr);
    uint32_t port = 0;
    const uint8_t* ip = QalAddrIPv4(tcp.PeerAddress(), &port);
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(memcmp(ip, "\x7f\x00\x00\x01", 4), 0);
    EXPECT_EQ(port, server.port());
    EXPECT_EQ(QalAddrNext(tcp.PeerAddress()), nullptr);
    char buffer[8];
    EXPECT_EQ(tcp.Receive(buffer, sizeof buffer, 5), 2);
    // 0 means that the peer closed, and it ends the connection; a time-out gives -1 instead.
    EXPECT_EQ(tcp.Receive(buffer, sizeof buffer, 5), 0);
    EXPECT_FALSE(tcp.IsConnected());
    EXPECT_EQ(tcp.Close(), kUpdOk);
    EXPECT_EQ(tcp.Close(), kUpdOk);
    EXPECT_EQ(tcp.Socket(), -1);
    tcp.Shutdown(); // nothing to shut down
    EXPECT_FALSE(tcp.IsConnected());
}

TEST_F(Protocols, ConnectFailures)
{
    struct Case
    {
        std::vector<std::string> addresses;
        uint32_t result;
    };
    const Case cases[] = {{{}, kUpdResolveFailed}, {{"127.0.0.2", "127.0.0.3"}, kUpdConnectFailed}};
    ScriptServer server(std::vector<ScriptServer::Script>{ScriptServer::Script{}});
    for (const Case& c : cases) {
        std::vector<std::string> addresses = c.addresses;
        Resolve(&addresses);
        for (bool tls : {false, true}) {
            SCOPED_TRACE(tls);
            std::unique_ptr<CTcpProtocol> protocol(tls ? new CSslProtocol : new CTcpProtocol);
            EXPECT_EQ(protocol->Connect("update.test", server.port()), c.result);
            EXPECT_FALSE(protocol->IsConnected());
            EXPECT_EQ(protocol->Socket(), -1);
            EXPECT_EQ(protocol->PeerAddress(), nullptr);
        }
    }
}

TEST_F(Protocols, ReceiveTimeOutKeepsTheConnection)
{
    ScriptServer server({{ScriptServer::Sleep(1500), ScriptServer::Send("late"), ScriptServer::Close()}});
    CTcpProtocol tcp;
    ASSERT_EQ(tcp.Connect("127.0.0.1", server.port()), kUpdOk);
    char buffer[8];
    // The data comes after 1.5 s: the 1 s wait runs out with -1, then the 5 s wait receives the 4
    // bytes about half a second later.
    EXPECT_EQ(tcp.Receive(buffer, sizeof buffer, 1), -1);
    EXPECT_TRUE(tcp.IsConnected());
    EXPECT_EQ(tcp.Receive(buffer, sizeof buffer, 5), 4);
    tcp.Close();
}

TEST_F(Protocols, SslSendWithoutAConnectionTouchesNothing)
{
    CSslProtocol ssl;
    // No session exists yet, so each call must report failure instead of using one.
    EXPECT_EQ(ssl.Send("x", 1, 1), -1);
    char buffer[4];
    EXPECT_EQ(ssl.Receive(buffer, sizeof buffer, 1), -1);
    EXPECT_FALSE(ssl.Handshake(1));
    EXPECT_EQ(ssl.Socket(), -1);
}

TEST_F(Protocols, TlsPeerChecked)
{
    struct Case
    {
        const char* cert;
        const char* chain;
        int maxVersion;
        const char* host;
        uint32_t result;
    };
    // The "server" certificate passes under both names. "elsewhere" fails on the name alone,
    // "other" fails even though its CA is sent along, and the last row differs from the first only
    // in the TLS 1.1 cap, which is therefore what refuses it.
    const Case cases[] = {
        {"server", "", 0, "localhost", kUpdOk},
        {"server", "", 0, "127.0.0.1", kUpdOk},
        {"elsewhere", "", 0, "127.0.0.1", kUpdTlsFailed},
        {"elsewhere", "", 0, "localhost", kUpdTlsFailed},
        {"other", "other-ca", 0, "localhost", kUpdTlsFailed},
        {"self", "", 0, "localhost", kUpdTlsFailed},
        {"server", "", TLS1_1_VERSION, "localhost", kUpdTlsFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cert) + " " + c.host + " " + std::to_string(c.maxVersion));
        TestServer server(c.cert, c.chain, TestServer::Mode::Echo, c.maxVersion);
        CSslProtocol ssl;
        ASSERT_EQ(ssl.Connect(c.host, server.port()), c.result);
        if (c.result == kUpdOk) {
            EXPECT_EQ(ssl.Send("ping", 4, 5), 4);
            char buffer[8] = {};
            EXPECT_EQ(ssl.Receive(buffer, sizeof buffer, 5), 4);
            EXPECT_STREQ(buffer, "ping");
        }
        ssl.Close();
    }
}

// A nameless session would check no name at all; a certificate of the
// trusted CA for another name must not pass for one.
TEST_F(Protocols, TlsSessionWithoutAPeerNameRefused)
{
    TestServer server("elsewhere", "", TestServer::Mode::Echo, 0);
    // Brackets, as written around an IPv6 literal, hold no name here, so "[]" must be refused like
    // the empty string.
    for (const char* name : {"", "[]"}) {
        SCOPED_TRACE(name);
        CSslProtocol ssl;
        // ConnectRaw opens just the TCP connection, so StartSession can be given a name of the
        // test's choice.
        ASSERT_EQ(ssl.ConnectRaw("127.0.0.1", server.port()), kUpdOk);
        EXPECT_EQ(ssl.StartSession(name), kUpdTlsFailed);
        // The socket did connect, but without a session nothing may be sent over it.
        EXPECT_EQ(ssl.Send("ping", 4, 5), -1);
        ssl.Close();
    }
}

class ScriptedTransport : public Protocols
{
protected:
    void SetUp() override
    {
        Protocols::SetUp();
        profile_ = std::make_unique<UpdateProfile>();
        memset(profile_.get(), 0, sizeof *profile_);
        profile_->size = sizeof *profile_;
    }
    // The body receives whatever had arrived even when the fetch fails; the stalled body test
    // relies on this to see its 4 of 13 bytes.
    uint32_t Fetch(CHttpTransport* transport, const std::string& host, std::string* body)
    {
        CBuffer buffer;
        TransportReply reply;
        uint32_t result = transport->DownloadToBuffer(0, host.c_str(), "/", "f", &buffer, 0, profile_.get(),
                                                      &reply, 1, 0, 0, nullptr, 0, nullptr);
        *body = std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Length());
        return result;
    }
    std::unique_ptr<UpdateProfile> profile_;
};

// Both full bodies, "slow but fine" and "over ipv6 !!!", are 13 bytes long. The scripts send this
// head twice: the first request gets it without a body, the second with one, over the same
// kept-alive connection.
const char kHead[] = "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 13\r\n\r\n";

TEST_F(ScriptedTransport, SlowRepliesWithinTheTimeOut)
{
    UpdaterNetOps.ioTimeoutSeconds = 1;
    using S = ScriptServer;
    struct Case
    {
        S::Script script;
        uint32_t result;
        size_t connections;
    };
    // The three pauses add up to 1.2 s, more than the 1 s time-out, but each lasts only 0.4 s, so
    // the limit holds per wait and not for the whole fetch. A pause of 1.6 s exceeds it, and the
    // transport gives up after three connections.
    const Case cases[] = {
        {{S::ReadHead(), S::Send(kHead), S::ReadHead(), S::Sleep(400), S::Send(kHead), S::Sleep(400),
          S::Send("slow "), S::Sleep(400), S::Send("but fine")},
         kUpdOk, 1},
        {{S::ReadHead(), S::Sleep(1600), S::Send(kHead)}, kUpdConnectionEnded, 3},
    };
    for (const Case& c : cases) {
        ScriptServer server({c.script});
        CTcpProtocol tcp;
        CHttpTransport transport(&tcp, 0);
        std::string body;
        EXPECT_EQ(Fetch(&transport, "127.0.0.1:" + std::to_string(server.port()), &body), c.result);
        tcp.Close();
        EXPECT_EQ(server.Connections(), c.connections);
        if (c.result == kUpdOk) {
            EXPECT_EQ(body, "slow but fine");
        }
    }
}

TEST_F(ScriptedTransport, CancelFromAnotherThreadEndsAStalledBody)
{
    // Far longer than the 3 s stall, so that the cancel at 300 ms and not a time-out ends the
    // fetch.
    UpdaterNetOps.ioTimeoutSeconds = 30;
    using S = ScriptServer;
    ScriptServer server({{S::ReadHead(), S::Send(kHead), S::ReadHead(), S::Send(kHead), S::Send("part"),
                          S::Sleep(3000)}});
    CTcpProtocol tcp;
    CHttpTransport transport(&tcp, 0);
    std::thread canceller([&transport] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        transport.Cancel();
    });
    std::string body;
    EXPECT_EQ(Fetch(&transport, "127.0.0.1:" + std::to_string(server.port()), &body), kUpdCancelled);
    canceller.join();
    EXPECT_EQ(body, "part");
    EXPECT_FALSE(tcp.IsConnected());
    EXPECT_EQ(tcp.Socket(), -1); // closed by the run thread
}

TEST_F(ScriptedTransport, CancelDuringAConnectTriesNoFurtherAddress)
{
    // A listener whose queue is full lets no more connects finish: they wait.
    uint16_t full = 0;
    int stalled = ListenLoopback(&full);
    // On Linux a backlog of 0 still admits one connection; filler takes that place, so the next
    // connect waits.
    ASSERT_EQ(listen(stalled, 0), 0);
    int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(full);
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    uint16_t open = 0;
    int listener = ListenLoopback(&open);
    std::vector<std::string> addresses = {"127.0.0.1:" + std::to_string(full), "127.0.0.1:" + std::to_string(open)};
    Resolve(&addresses);
    // Keeps the first connect waiting well past the cancel at 300 ms.
    UpdaterNetOps.connectTimeoutMs = 20000;

    CTcpProtocol tcp;
    CHttpTransport transport(&tcp, 0);
    std::thread canceller([&transport] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        transport.Cancel();
    });
    std::string body;
    EXPECT_EQ(Fetch(&transport, "update.test", &body), kUpdCancelled);
    canceller.join();
    tcp.Close();
    // The address after the one being connected was never tried.
    ASSERT_EQ(fcntl(listener, F_SETFL, O_NONBLOCK), 0);
    // The kernel completes a connect before accept is called, so an attempt would be queued here.
    // Non-blocking mode makes accept fail at once when the queue is empty.
    EXPECT_LT(accept(listener, nullptr, nullptr), 0);
    close(listener);
    close(filler);
    close(stalled);
}

TEST_F(ScriptedTransport, Ipv6Literals)
{
    if (!Ipv6LoopbackPresent())
        GTEST_SKIP() << "no ::1 here";
    using S = ScriptServer;
    ScriptServer server({{S::ReadHead(), S::Send(kHead), S::ReadHead(), S::Send(kHead), S::Send("over ipv6 !!!")}},
                        true);
    CTcpProtocol tcp;
    CHttpTransport transport(&tcp, 0);
    std::string body;
    EXPECT_EQ(Fetch(&transport, "[::1]:" + std::to_string(server.port()), &body), kUpdOk);
    EXPECT_EQ(body, "over ipv6 !!!");
    ASSERT_EQ(server.Connections(), 1u);
    // The brackets stay in the Host header, since they keep the address's colons apart from the
    // port.
    EXPECT_NE(server.Received()[0].find("\r\nHost: [::1]:" + std::to_string(server.port()) + "\r\n"),
              std::string::npos);
    tcp.Close();
}

} // namespace
