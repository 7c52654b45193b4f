/*
 * Sends requests through a live tinyproxy to live nginx peers, plain and over TLS, with and
 * without a proxy login. The nginx reply contains the scheme it was reached by, which shows
 * whether TLS really ran through the tunnel to the server. The last test starts no peer and checks
 * that failing to resolve or reach a proxy gives other codes than failing to resolve or reach a
 * server.
 */
#include "http_fixture.h"
#include "support/nginx_peer.h"
#include "support/tinyproxy_peer.h"

#include <gtest/gtest.h>

namespace {

const char kLocations[] = R"(
    location = /small { return 200 "hello $scheme"; }
)";

NginxPeer::Options Options(bool tls)
{
    NginxPeer::Options options;
    options.tls = tls;
    options.serverBlock = kLocations;
    return options;
}

ClientCall ThroughProxy(const NginxPeer& server, const TinyproxyPeer& proxy, bool tls)
{
    ClientCall req;
    req.port = server.port();
    req.path = "/small";
    req.tls = tls ? 1 : 0;
    req.proxyHost = "127.0.0.1";
    req.proxyPort = proxy.port();
    return req;
}

TEST(HttpThroughTinyproxy, AbsoluteFormAndTunnel)
{
    TrustTestCa trust;
    TinyproxyPeer proxy;
    ASSERT_TRUE(proxy.started());
    // One proxy serves both rounds, while nginx is started anew because TLS is fixed by the
    // options it is built with.
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls);
        NginxPeer server(Options(tls));
        ASSERT_TRUE(server.started());
        HttpOutcome out = Request(ThroughProxy(server, proxy, tls));
        EXPECT_EQ(out.rc, 0u) << proxy.Log();
        EXPECT_EQ(out.body, tls ? "hello https" : "hello http");
    }
}

TEST(HttpThroughTinyproxy, ProxyAuthenticationRounds)
{
    TrustTestCa trust;
    TinyproxyPeer proxy("puser", "ppass");
    ASSERT_TRUE(proxy.started());
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls);
        NginxPeer server(Options(tls));
        ASSERT_TRUE(server.started());
        // The 407 is answered once; tinyproxy refuses a wrong answer with a
        // 401 of its own, which is a server's challenge to the client.
        ClientCall req = ThroughProxy(server, proxy, tls);
        EXPECT_EQ(Request(req).rc, HTTP_ERR_SERVER_AUTH);
        // Only the proxy pair is filled in; the server pair stays null, as this nginx location
        // asks for no login.
        req.credentials = {nullptr, nullptr, "puser", "wrong", 0};
        EXPECT_EQ(Request(req).rc, HTTP_ERR_SERVER_AUTH);
        req.credentials = {nullptr, nullptr, "puser", "ppass", 0};
        HttpOutcome out = Request(req);
        EXPECT_EQ(out.rc, 0u) << proxy.Log();
        EXPECT_EQ(out.body, tls ? "hello https" : "hello http");
    }
}

TEST(HttpThroughTinyproxy, UnreachableProxyHasItsOwnCodes)
{
    ClientCall req;
    req.port = 80;
    req.proxyHost = "127.0.0.1";
    req.proxyPort = FreeLoopbackPort();
    EXPECT_EQ(Request(req).rc, HTTP_ERR_PROXY_CONNECT);
    // The .invalid top-level domain is reserved and never resolves, so the lookup fails whatever
    // network the test runs on.
    req.proxyHost = "no-such-proxy.invalid";
    EXPECT_EQ(Request(req).rc, HTTP_ERR_PROXY_RESOLVE);
    // Clearing proxyHost is enough to make the call direct; the proxyPort left over from above
    // then has no effect.
    req.proxyHost = nullptr;
    req.host = "no-such-host.invalid";
    EXPECT_EQ(Request(req).rc, HTTP_ERR_RESOLVE);
    req.host = "127.0.0.1";
    req.port = FreeLoopbackPort();
    EXPECT_EQ(Request(req).rc, HTTP_ERR_CONNECT);
}

} // namespace
