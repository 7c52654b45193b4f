/*
 * Runs the HTTP client against a live nginx and compares result codes and bodies. The
 * parameterized fixture starts its own nginx for each test, plain or over TLS, fills its folders
 * and builds calls aimed at it, so one set of expectations covers both transports. The second
 * fixture is for TLS alone and leaves it to each test whether the test CA is trusted. Requests go
 * through the shared Request helper, except where a test drives a transport itself to watch a
 * single connection.
 */
#include "http/http_client.h"
#include "http/http_cycle.h"
#include "http/http_result.h"
#include "http_fixture.h"
#include "support/nginx_peer.h"
#include "support/tls_test_server.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Two locations get their redirect target at run time: $server_port sends /loop back to the peer
// it came from, and $arg_port takes the port from the query, so /away can point at a second peer
// whose port is not known when this text is written. The ssi location makes nginx rewrite the page
// while sending it, so the length is unknown beforehand and the body goes out chunked.
const char kLocations[] = R"(
    location = /small { return 200 "hello"; }
    location = /count { return 200 "$connection_requests"; }
    location /ssi/ { ssi on; }
    location = /away { return 301 $scheme://127.0.0.1:$arg_port/small; }
    location = /loop { return 302 $scheme://127.0.0.1:$server_port/loop; }
    location = /nowhere { return 302; }
    location /secret/ { auth_basic "test"; auth_basic_user_file htpasswd; }
    location = /bypass { add_header X-Bypass-Cache 1; return 200 "b"; }
    location = /forbidden { return 403; }
    location = /broken { return 500; }
    location = /post { return 200 "posted"; }
    location = /echo-args { return 200 "$args"; }
)";

NginxPeer::Options Options(bool tls)
{
    NginxPeer::Options options;
    options.tls = tls;
    options.serverBlock = kLocations;
    return options;
}

// The bool parameter selects TLS. GoogleTest builds a new fixture object for each test and
// parameter value, so no nginx or file is shared between tests.
class NginxTest : public testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test talks to a peer
        // that did not start.
        ASSERT_TRUE(peer_.started());
        WriteTextFile(peer_.Folder("htpasswd"), HtpasswdLine("user", "pass"));
        std::filesystem::create_directories(peer_.Root("ssi"));
        std::filesystem::create_directories(peer_.Root("secret"));
        // No SSI variable called "nothing" is set, so nginx puts the default in its place and the
        // client should see "head middle tail".
        WriteTextFile(peer_.Root("ssi/page.html"),
                      "head <!--# echo var=\"nothing\" default=\"middle\" --> tail");
        WriteTextFile(peer_.Root("secret/a.txt"), "inside");
        WriteTextFile(peer_.Root("plain.bin"), std::string(100000, 'p'));
    }

    ClientCall CallTo(const char* path)
    {
        ClientCall req;
        req.port = peer_.port();
        req.path = path;
        req.tls = GetParam() ? 1 : 0;
        return req;
    }

    // Declared before peer_, so it is constructed first and destroyed last: the test CA stays
    // trusted for the whole life of the peer.
    TrustTestCa trust_;
    NginxPeer peer_{Options(GetParam())};
};

TEST_P(NginxTest, BodiesOfEveryDelimiting)
{
    HttpOutcome small = Request(CallTo("/small"));
    EXPECT_EQ(small.rc, 0u);
    EXPECT_EQ(small.body, "hello");
    HttpOutcome file = Request(CallTo("/plain.bin"));
    EXPECT_EQ(file.rc, 0u);
    EXPECT_EQ(file.body, std::string(100000, 'p'));
    HttpOutcome chunked = Request(CallTo("/ssi/page.html"));
    EXPECT_EQ(chunked.rc, 0u);
    EXPECT_EQ(chunked.body, "head middle tail");
    // A buffer smaller than the body is not an error: of 100000 bytes the caller gets the first
    // 1000 and a result of 0.
    ClientCall cut = CallTo("/plain.bin");
    cut.bufferSize = 1000;
    HttpOutcome part = Request(cut);
    EXPECT_EQ(part.rc, 0u);
    EXPECT_EQ(part.body, std::string(1000, 'p'));
}

TEST_P(NginxTest, StatusesMapToResults)
{
    struct Case
    {
        const char* path;
        uint32_t method;
        uint32_t rc;
    };
    // Method 1 is POST, which nginx refuses with 405 for a static file such as /plain.bin. /bypass
    // and /loop give the same answer each time, so they end only when the client's own limits on
    // repeats and redirects are reached.
    const Case cases[] = {
        {"/forbidden", 0, HTTP_ERR_FORBIDDEN},     {"/missing", 0, HTTP_ERR_STATUS_UNUSABLE},
        {"/broken", 0, HTTP_ERR_SERVER_STATUS},    {"/plain.bin", 1, HTTP_ERR_METHOD_NOT_ALLOWED},
        {"/nowhere", 0, HTTP_ERR_BAD_ARGUMENT},    {"/bypass", 0, HTTP_ERR_BYPASS_LOOP},
        {"/loop", 0, HTTP_ERR_TOO_MANY_REDIRECTS}, {"/secret/a.txt", 0, HTTP_ERR_SERVER_AUTH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ClientCall req = CallTo(c.path);
        req.method = c.method;
        // Only the POST may carry a body; a GET with one ends in HTTP_ERR_BAD_ARGUMENT, as
        // PostWithABody shows, and would hide the code expected here.
        if (c.method == 1)
            req.body = "x";
        EXPECT_EQ(Request(req).rc, c.rc);
    }
}

TEST_P(NginxTest, BasicAuthenticationIsAnsweredOnce)
{
    ClientCall req = CallTo("/secret/a.txt");
    // The first two fields answer a server's 401, the next two a proxy's 407. A null pair means
    // there is nothing to answer with.
    req.credentials = {"user", "pass", nullptr, nullptr, 0};
    HttpOutcome ok = Request(req);
    EXPECT_EQ(ok.rc, 0u);
    EXPECT_EQ(ok.body, "inside");
    // The wrong password draws a second 401, which ends the request instead of starting another
    // round.
    req.credentials = {"user", "wrong", nullptr, nullptr, 0};
    EXPECT_EQ(Request(req).rc, HTTP_ERR_SERVER_AUTH);
}

TEST_P(NginxTest, RedirectToAnotherPortAndTheQuery)
{
    // Both peers have the same locations, so /away on the first leads to /small on the second, and
    // "hello" shows that the client changed ports.
    NginxPeer other(Options(GetParam()));
    ASSERT_TRUE(other.started());
    ClientCall req = CallTo("/away");
    // The "=" has to reach nginx unescaped, or $arg_port would be empty and the redirect would
    // name no port.
    std::string query = "port=" + std::to_string(other.port());
    req.query = query.c_str();
    HttpOutcome out = Request(req);
    EXPECT_EQ(out.rc, 0u);
    EXPECT_EQ(out.body, "hello");
    ClientCall args = CallTo("/echo-args");
    args.query = "a b/c";
    HttpOutcome echoed = Request(args);
    EXPECT_EQ(echoed.rc, 0u);
    // nginx returns $args undecoded, so this is what the client put on the wire: the space became
    // %20 and the slash %2F.
    EXPECT_EQ(echoed.body, "a%20b%2Fc");
}

TEST_P(NginxTest, KeepAliveServesTwoRequestsOnOneConnection)
{
    CTransportSSL transport;
    ASSERT_EQ(transport.SetTlsMode(GetParam() ? 1 : 0), HTTP_OK);
    ASSERT_EQ(transport.Connect("127.0.0.1", peer_.port(), 0, 5), 0u);
    // $connection_requests counts requests on the current connection. Seeing 1, 2, 3 proves that
    // it was reused, as a reconnect would start again at 1.
    for (const char* expected : {"1", "2", "3"}) {
        SHttpRequest request = HttpEmptyRequest();
        request.method = "GET";
        request.path = "/count";
        request.host = "127.0.0.1";
        request.port = peer_.port();
        request.connection = "Keep-Alive";
        SHttpReply reply;
        ASSERT_EQ(HttpSendWithBody(&transport, &request, nullptr, 0, &reply), 0u);
        uint8_t buffer[16];
        uint32_t received = 0;
        // The body has to be read to its end before the next round, or its bytes would be taken
        // for the start of the next reply.
        ASSERT_EQ(HttpReadBodyInto(&transport, &reply, buffer, sizeof buffer, &received), 0u);
        EXPECT_EQ(std::string(buffer, buffer + received), expected);
        EXPECT_TRUE(transport.IsConnected());
    }
}

TEST_P(NginxTest, PostWithABody)
{
    ClientCall req = CallTo("/post");
    req.method = 1;
    req.body = std::string(10000, 'q');
    req.contentType = "text/plain";
    HttpOutcome out = Request(req);
    EXPECT_EQ(out.rc, 0u);
    EXPECT_EQ(out.body, "posted");
    // A POST with both a body and a query is refused, although the same call without the query has
    // just succeeded.
    req.query = "x";
    EXPECT_EQ(Request(req).rc, HTTP_ERR_BAD_ARGUMENT);
    ClientCall get = CallTo("/small");
    get.body = "not for a GET";
    EXPECT_EQ(Request(get).rc, HTTP_ERR_BAD_ARGUMENT);
}

// Bool() yields false and true, so each TEST_P above runs once in plain HTTP and once over TLS.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, NginxTest, testing::Bool());

// Holds no TrustTestCa itself, so a test that creates none runs with the test CA unknown to the
// client.
class NginxTlsTrust : public testing::Test
{
protected:
    static HttpOutcome GetFrom(uint16_t port, const char* host, const HttpVerifyPair* verify)
    {
        ClientCall req;
        req.host = host;
        req.port = port;
        req.path = "/small";
        req.tls = 1;
        req.verify = verify;
        return Request(req);
    }
};

TEST_F(NginxTlsTrust, WithheldCaGoesToTheCallback)
{
    NginxPeer peer(Options(true));
    ASSERT_TRUE(peer.started());
    // With no callback to ask, a failed verification is final and shows up as a connect error.
    EXPECT_EQ(GetFrom(peer.port(), "127.0.0.1", nullptr).rc, HTTP_ERR_CONNECT);
    VerifyRecord record;
    HttpVerifyPair pair = {RecordingVerify, &record};
    HttpOutcome accepted = GetFrom(peer.port(), "127.0.0.1", &pair);
    EXPECT_EQ(accepted.rc, 0u);
    EXPECT_EQ(accepted.body, "hello");
    EXPECT_EQ(record.calls, 1);
    // The same record is used again, so the count goes on from 1 to 2. An answer of -1 upholds the
    // refusal, where the default answer let the connection through.
    record.answer = -1;
    EXPECT_EQ(GetFrom(peer.port(), "127.0.0.1", &pair).rc, HTTP_ERR_CONNECT);
    EXPECT_EQ(record.calls, 2);
}

TEST_F(NginxTlsTrust, AnotherNamesCertificateIsRefused)
{
    TrustTestCa trust;
    NginxPeer::Options options = Options(true);
    options.certificate = "elsewhere";
    NginxPeer peer(options);
    ASSERT_TRUE(peer.started());
    EXPECT_EQ(GetFrom(peer.port(), "127.0.0.1", nullptr).rc, HTTP_ERR_CONNECT);
    VerifyRecord record;
    record.answer = -1;
    HttpVerifyPair pair = {RecordingVerify, &record};
    // The callback is consulted for a wrong name too, not just for an unknown issuer. This call
    // uses a DNS name as host, the one before it an address.
    EXPECT_EQ(GetFrom(peer.port(), "localhost", &pair).rc, HTTP_ERR_CONNECT);
    EXPECT_EQ(record.calls, 1);
}

TEST_F(NginxTlsTrust, EndsOfATlsStream)
{
    TrustTestCa trust;
    struct Case
    {
        TestServer::Mode mode;
        const char* reply;
        uint32_t rc;
        const char* body;
    };
    // A reply without a length runs to the end of the stream, so both ways of ending it give the
    // full body. With Content-Length 20 and only 9 bytes sent, the same end is a cut reply. A
    // record broken off midway is a receive error even without a length, and failed requests are
    // expected to leave the body empty.
    const Case cases[] = {
        {TestServer::Mode::ReplyNotify, "HTTP/1.0 200 OK\r\n\r\nall of it", 0, "all of it"},
        {TestServer::Mode::ReplyEnd, "HTTP/1.0 200 OK\r\n\r\nall of it", 0, "all of it"},
        {TestServer::Mode::ReplyEnd, "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nall of it",
         HTTP_ERR_CUT_SHORT, ""},
        {TestServer::Mode::ReplyCutRecord, "HTTP/1.0 200 OK\r\n\r\nall of it", HTTP_ERR_RECEIVE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        TestServer server("server", "", c.mode);
        server.SetReply(c.reply);
        HttpOutcome out = GetFrom(server.port(), "127.0.0.1", nullptr);
        EXPECT_EQ(out.rc, c.rc);
        EXPECT_EQ(out.body, c.body);
    }
}

TEST_F(NginxTlsTrust, OldProtocolOnlyServerIsRefused)
{
    TrustTestCa trust;
    TestServer server("server", "", TestServer::Mode::Echo, TLS1_1_VERSION);
    CTransportSSL transport;
    ASSERT_EQ(transport.SetTlsMode(1), HTTP_OK);
    EXPECT_EQ(transport.Connect("127.0.0.1", server.port(), 0, 2), HTTP_ERR_CONNECT);
    EXPECT_FALSE(transport.IsConnected());
    // The same transport object is used again without another SetTlsMode, so a refused handshake
    // must leave it fit for a new Connect.
    TestServer current("server", "", TestServer::Mode::Echo, TLS1_2_VERSION);
    EXPECT_EQ(transport.Connect("127.0.0.1", current.port(), 0, 2), 0u);
    transport.Close();
}

} // namespace
