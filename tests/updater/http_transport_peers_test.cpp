/*
 * Runs the HTTP transport against real nginx and tinyproxy processes and a TLS test server, to
 * check on the wire what scripted replies can only imitate. The fixture keeps one plain and one
 * TLS transport for the length of a test, so connections stay open from one fetch to the next
 * unless a test closes them. A test starts a peer, fills its folders, then fetches through the
 * shared profile, whose proxy and credential fields steer the request. The result code, the body
 * and the last reply are what the tests compare.
 */
#include "updater/http_transport.h"

#include "base/cbuffer.h"
#include "qal/qal_ssl.h"
#include "support/nginx_peer.h"
#include "support/tinyproxy_peer.h"
#include "support/tls_test_server.h"
#include "updater/ssl_protocol.h"
#include "updater/tcp_protocol.h"
#include "updater/test_dir.h"
#include "updater/update_profile.h"
#include "updater/updater_result.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// The first location answers 401 without the credentials from htpasswd. The second returns how
// many requests its connection has carried, which makes connection reuse visible in a body.
const char kLocations[] = R"(
    location /secret/ { auth_basic "test"; auth_basic_user_file htpasswd; }
    location = /count { return 200 "$connection_requests"; }
)";

// Running numbers, just over 300000 bytes: a piece that is lost, repeated or joined at the wrong
// offset changes the text, which a single repeated letter would hide.
const std::string kBody = [] {
    std::string body;
    for (int i = 0; body.size() < 300000; ++i)
        body += std::to_string(i) + ",";
    return body;
}();

// One transport of each kind over its protocol, as the downloader holds them.
class Peers : public UpdTestDir
{
protected:
    void SetUp() override
    {
        UpdTestDir::SetUp();
        // This setting belongs to no transport or profile, so TearDown has to take it back for the
        // tests that follow.
        QalSslSetCaFile(TestCertPath("ca.pem").c_str());
        profile_ = std::make_unique<UpdateProfile>();
        memset(profile_.get(), 0, sizeof *profile_);
        profile_->size = sizeof *profile_;
        strcpy(profile_->dataDirectory, Path("data").c_str());
    }
    void TearDown() override
    {
        plain_.CloseConnection();
        secure_.CloseConnection();
        QalSslSetCaFile(nullptr);
        UpdTestDir::TearDown();
    }
    static NginxPeer::Options Options(bool tls, const std::string& certificate = "server")
    {
        NginxPeer::Options options;
        options.tls = tls;
        options.certificate = certificate;
        options.serverBlock = kLocations;
        return options;
    }
    // Has to run before the first fetch, since the /secret/ location reads its users from the
    // htpasswd file written here.
    static void Fill(NginxPeer& peer)
    {
        WriteTextFile(peer.Folder("htpasswd"), HtpasswdLine("user", "pass"));
        std::filesystem::create_directories(peer.Root("secret"));
        std::filesystem::create_directories(peer.Root("upd"));
        WriteTextFile(peer.Root("secret/a.txt"), "inside");
        WriteTextFile(peer.Root("upd/update.ver"), "[catalogue]\n");
        WriteTextFile(peer.Root("upd/big.bin"), kBody);
    }
    // Picks the transport by tls and fetches one file into a fresh buffer. The body is handed out
    // even when the result is a failure, and reply_ keeps the status of this fetch until the next
    // one.
    uint32_t Fetch(bool tls, const std::string& host, const char* dir, const char* file, std::string* body,
                   const char* resume = nullptr, uint8_t conditional = 0)
    {
        CBuffer buffer;
        CHttpTransport& transport = tls ? secure_ : plain_;
        uint32_t result = transport.DownloadToBuffer(0, host.c_str(), dir, file, &buffer, conditional,
                                                     profile_.get(), &reply_, 1, 0, 0, nullptr, 0, resume);
        if (body != nullptr)
            *body = std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Length());
        return result;
    }
    // The settings stay in the profile for every later fetch of the test, so a test that changes
    // proxies calls this again for each.
    void UseProxy(uint16_t port, const char* user = "", const char* password = "")
    {
        profile_->proxyEnabled = 1;
        strcpy(profile_->proxyHost, "127.0.0.1");
        profile_->proxyPort = port;
        strcpy(profile_->proxyUser, user);
        strcpy(profile_->proxyPassword, password);
    }

    std::unique_ptr<UpdateProfile> profile_;
    TransportReply reply_ = {};
    // The protocols are declared ahead of the transports that hold their addresses, so they are
    // destroyed after them.
    CTcpProtocol tcp_;
    CSslProtocol ssl_;
    CHttpTransport plain_{&tcp_, 0};
    CHttpTransport secure_{&ssl_, 1};
};

TEST_F(Peers, NginxProbeGetResumeAndConditional)
{
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls);
        NginxPeer peer(Options(tls));
        ASSERT_TRUE(peer.started());
        Fill(peer);
        const std::string host = "localhost:" + std::to_string(peer.port());
        std::string body;
        ASSERT_EQ(Fetch(tls, host, "/upd/", "big.bin", &body), kUpdOk);
        EXPECT_EQ(body, kBody);
        // Kept alive: the next probe and GET are requests 3 and 4 of the connection.
        ASSERT_EQ(Fetch(tls, host, "/", "count", &body), kUpdOk);
        EXPECT_EQ(body, "4");

        // With 1000 bytes at hand the server sends only the rest as a 206, and the body must still
        // be the whole file.
        Write("part", kBody.substr(0, 1000));
        ASSERT_EQ(Fetch(tls, host, "/upd/", "big.bin", &body, Path("part").c_str()), kUpdOk);
        EXPECT_EQ(reply_.status, 206u);
        EXPECT_EQ(body, kBody);
        // A part longer than the file asks for a range that starts past its end. The transport
        // falls back to a full download, so the final status is 200 and nothing of the part is
        // left in the body.
        Write("part", kBody + "more than the file");
        ASSERT_EQ(Fetch(tls, host, "/upd/", "big.bin", &body, Path("part").c_str()), kUpdOk);
        EXPECT_EQ(reply_.status, 200u);
        EXPECT_EQ(body, kBody);

        // Validators are stored under this folder. Without it the first conditional fetch has none
        // to send and gets the file; what it stores makes the second one end as not modified.
        std::filesystem::remove_all(Path("data"));
        ASSERT_EQ(Fetch(tls, host, "/upd/", "update.ver", &body, nullptr, 1), kUpdOk);
        EXPECT_EQ(body, "[catalogue]\n");
        EXPECT_EQ(Fetch(tls, host, "/upd/", "update.ver", &body, nullptr, 1), kUpdNotModified);
        EXPECT_EQ(Fetch(tls, host, "/upd/", "missing.bin", &body), kUpdNotFound);
    }
}

TEST_F(Peers, NginxBasicAuthentication)
{
    struct Case
    {
        const char* user;
        const char* password;
        uint32_t result;
    };
    const Case cases[] = {{"user", "pass", kUpdOk}, {"user", "wrong", kUpdAuthRequired}, {"", "", kUpdAuthRequired}};
    NginxPeer peer(Options(false));
    ASSERT_TRUE(peer.started());
    Fill(peer);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        strcpy(profile_->userName, c.user);
        strcpy(profile_->password, c.password);
        std::string body;
        EXPECT_EQ(Fetch(false, "127.0.0.1:" + std::to_string(peer.port()), "/secret/", "a.txt", &body), c.result);
        if (c.result == kUpdOk) {
            EXPECT_EQ(body, "inside");
        }
    }
}

TEST_F(Peers, NginxCertificatesChecked)
{
    struct Case
    {
        const char* certificate;
        const char* host;
        uint32_t result;
    };
    const Case cases[] = {{"server", "127.0.0.1", kUpdOk},
                          {"other", "localhost", kUpdTlsFailed},
                          {"elsewhere", "localhost", kUpdTlsFailed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.certificate);
        NginxPeer peer(Options(true, c.certificate));
        ASSERT_TRUE(peer.started());
        Fill(peer);
        std::string body;
        // The profile has no user name, so a good certificate leads to the 401 of /secret/. That
        // answer proves the session was set up and a request went through, while a bad certificate
        // fails before any HTTP.
        EXPECT_EQ(Fetch(true, std::string(c.host) + ":" + std::to_string(peer.port()), "/secret/", "a.txt", &body),
                  c.result == kUpdOk ? kUpdAuthRequired : c.result);
    }
}

TEST_F(Peers, TlsOnePointOneServerRefused)
{
    // The server offers nothing newer than TLS 1.1, so the session fails and the path asked for
    // plays no part.
    TestServer old("server", "", TestServer::Mode::Echo, TLS1_1_VERSION);
    std::string body;
    EXPECT_EQ(Fetch(true, "localhost:" + std::to_string(old.port()), "/", "f", &body), kUpdTlsFailed);
}

TEST_F(Peers, ThroughTinyproxy)
{
    struct Case
    {
        const char* proxyUser;
        const char* proxyPassword;
        const char* givenUser;
        const char* givenPassword;
        const char* certificate;
        // The two results differ because a plain request is read by the proxy itself, while a TLS
        // one first asks it for a tunnel and then checks the origin's certificate. That is why the
        // "elsewhere" certificate only matters in the second column.
        uint32_t plainResult;
        uint32_t tlsResult;
    };
    const Case cases[] = {
        {"", "", "", "", "server", kUpdOk, kUpdOk},
        {"pu", "pp", "pu", "pp", "server", kUpdOk, kUpdOk},
        {"pu", "pp", "", "", "server", kUpdProxyAuthRequired, kUpdProxyAuthRequired},
        // This proxy refuses wrong credentials with its own 401.
        {"pu", "pp", "pu", "bad", "server", kUpdAuthRequired, kUpdProxyAuthRequired},
        // Through the tunnel the origin's name is what the certificate must carry.
        {"", "", "", "", "elsewhere", kUpdOk, kUpdTlsFailed},
    };
    for (const Case& c : cases) {
        TinyproxyPeer proxy(c.proxyUser, c.proxyPassword);
        ASSERT_TRUE(proxy.started());
        UseProxy(proxy.port(), c.givenUser, c.givenPassword);
        for (bool tls : {false, true}) {
            SCOPED_TRACE(std::string(c.certificate) + " " + c.givenPassword + (tls ? " tls" : " plain"));
            NginxPeer peer(Options(tls, c.certificate));
            ASSERT_TRUE(peer.started());
            Fill(peer);
            std::string body;
            uint32_t expected = tls ? c.tlsResult : c.plainResult;
            EXPECT_EQ(Fetch(tls, "localhost:" + std::to_string(peer.port()), "/upd/", "big.bin", &body), expected)
                << proxy.Log();
            if (expected == kUpdOk) {
                EXPECT_EQ(body, kBody);
            }
            // The next round starts another nginx, and the next row another proxy, so a connection
            // kept from this round must not be used again.
            plain_.CloseConnection();
            secure_.CloseConnection();
        }
    }
}

TEST_F(Peers, NginxOverIpv6Literals)
{
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls);
        NginxPeer::Options options = Options(tls);
        options.ipv6 = true;
        NginxPeer peer(options);
        ASSERT_TRUE(peer.started());
        // The skip leaves the whole test, including the TLS round, as the address is missing for
        // both.
        if (!peer.ipv6())
            GTEST_SKIP() << "no ::1 here";
        Fill(peer);
        std::string body;
        // The certificate names ::1: the check takes the address without its brackets.
        EXPECT_EQ(Fetch(tls, "[::1]:" + std::to_string(peer.port()), "/upd/", "big.bin", &body), kUpdOk);
        EXPECT_EQ(body, kBody);
    }
}

} // namespace
