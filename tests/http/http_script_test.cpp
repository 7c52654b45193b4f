/*
 * Plays exact replies and faults to the client from a scripted peer, then checks the result code
 * and often the bytes that were received. A script is a list of steps for one connection, and a
 * server takes a list of scripts for successive connections, so the size of Received() or
 * Connections() tells reuse from reconnecting. One test runs in a forked child with its own hosts
 * file. The last group drives the transport directly: write buffer, line reading, time-outs and
 * reconnecting.
 */
#include "http_fixture.h"
#include "support/memory_transport.h"
#include "support/script_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using S = ScriptServer;

// The length lets the client finish the body without waiting for the connection to close, which
// tests with several requests on one connection depend on.
const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// The one-second time-out matters to FaultsOfThePeer, whose stalled peer sleeps longer than that
// and whose time limit assumes that the client gives up first.
ClientCall To(const ScriptServer& server, const char* path = "/x")
{
    ClientCall req;
    req.port = server.port();
    req.path = path;
    req.timeoutSeconds = 1;
    return req;
}

TEST(HttpScripted, ExactBytesOfDirectAndProxiedRequests)
{
    // A single script serves both requests of this test, though they arrive on two connections;
    // Received() keeps one entry for each.
    ScriptServer server({{S::ReadHead(), S::Send(kOk)}});
    HttpOutcome direct = Request(To(server));
    EXPECT_EQ(direct.rc, 0u);
    EXPECT_EQ(direct.body, "ok");
    ClientCall proxied;
    // The host "h" need not resolve here: the client connects to the proxy and passes the name on
    // inside the request line.
    proxied.host = "h";
    proxied.port = 80;
    proxied.path = "x";
    proxied.proxyHost = "127.0.0.1";
    proxied.proxyPort = server.port();
    proxied.timeoutSeconds = 1;
    EXPECT_EQ(Request(proxied).rc, 0u);
    std::vector<std::string> got = server.Received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "GET /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                          "\r\nConnection: Keep-Alive\r\n\r\n");
    // The path was given as "x" and goes out with a leading slash. The port is written out even
    // though 80 is the default for http.
    EXPECT_EQ(got[1], "GET http://h:80/x HTTP/1.1\r\nHost: h:80\r\nConnection: Keep-Alive\r\n"
                      "Proxy-Connection: Keep-Alive\r\n\r\n");
}

TEST(HttpScripted, ServerChallengeIsAnsweredOnceWithBasic)
{
    // The three body bytes have to be read off before the retry, since the second reply follows
    // them on the same connection.
    const std::string challenge =
        "HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 3\r\n\r\nno!";
    ScriptServer server({{S::ReadHead(), S::Send(challenge), S::ReadHead(), S::Send(kOk)}});
    ClientCall req = To(server);
    req.credentials = {"u", "p", nullptr, nullptr, 0};
    HttpOutcome out = Request(req);
    EXPECT_EQ(out.rc, 0u);
    EXPECT_EQ(out.body, "ok");
    std::vector<std::string> got = server.Received();
    ASSERT_EQ(got.size(), 1u);
    const std::string head = "GET /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                             "\r\nConnection: Keep-Alive\r\n";
    // Both requests are in one entry, so the connection was kept. The first goes out without
    // credentials; the second adds the Base64 of user, colon and password.
    EXPECT_EQ(got[0], head + "\r\n" + head + "Authorization: Basic dTpw\r\n\r\n");

    ScriptServer twice({{S::ReadHead(), S::Send(challenge), S::ReadHead(), S::Send(challenge)}});
    req.port = twice.port();
    EXPECT_EQ(Request(req).rc, HTTP_ERR_SERVER_AUTH);
    // Digest is a scheme the client does not answer: it reports the 401 at once and sends no
    // Authorization header, even though it holds credentials.
    const std::string digest = "HTTP/1.1 401 No\r\nWWW-Authenticate: Digest x\r\nContent-Length: 0\r\n\r\n";
    ScriptServer unknown({{S::ReadHead(), S::Send(digest)}});
    req.port = unknown.port();
    EXPECT_EQ(Request(req).rc, HTTP_ERR_SERVER_AUTH);
    EXPECT_EQ(unknown.Received()[0].find("Authorization"), std::string::npos);
}

TEST(HttpScripted, CredentialsStayWithTheFirstOrigin)
{
    const std::string challenge =
        "HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 0\r\n\r\n";
    // This peer asks for a login as well, so a client willing to pass its credentials on would
    // have reason to do so. It differs from the first only in its port, which is enough to make it
    // another origin.
    ScriptServer other({{S::ReadHead(), S::Send(challenge)}});
    const std::string redirect =
        "HTTP/1.1 302 Moved\r\nLocation: http://127.0.0.1:" + std::to_string(other.port()) +
        "/y\r\nContent-Length: 0\r\n\r\n";
    ScriptServer first({{S::ReadHead(), S::Send(redirect)}});
    ClientCall req = To(first);
    req.credentials = {"u", "p", nullptr, nullptr, 0};
    EXPECT_EQ(Request(req).rc, HTTP_ERR_SERVER_AUTH);
    std::vector<std::string> got = other.Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].find("Authorization"), std::string::npos);
    // rfind with position 0 can match only at the start, so this checks that the request begins
    // with the redirected path.
    EXPECT_EQ(got[0].rfind("GET /y HTTP/1.1\r\n", 0), 0u);
}

TEST(HttpScripted, RedirectsWithoutAUsableLocation)
{
    struct Case
    {
        const char* location;
        uint32_t rc;
    };
    // The codes tell the causes apart: no Location at all, a Location that is not an absolute http
    // URL, and a port that is not a number. A bare path is not resolved against the current host
    // but refused.
    const Case cases[] = {
        {nullptr, HTTP_ERR_BAD_ARGUMENT},
        {"/bare/path", HTTP_ERR_BAD_URL},
        {"ftp://h/", HTTP_ERR_BAD_URL},
        {"http://h:port/", HTTP_ERR_MALFORMED},
    };
    for (const Case& c : cases) {
        std::string reply = "HTTP/1.1 301 Moved\r\n";
        if (c.location != nullptr)
            reply += std::string("Location: ") + c.location + "\r\n";
        reply += "Content-Length: 0\r\n\r\n";
        ScriptServer server({{S::ReadHead(), S::Send(reply)}});
        EXPECT_EQ(Request(To(server)).rc, c.rc) << (c.location ? c.location : "none");
    }
}

TEST(HttpScripted, FaultsOfThePeer)
{
    struct Case
    {
        const char* name;
        ScriptServer::Script script;
        uint32_t rc;
    };
    // A peer that vanishes before the head is complete gives HTTP_ERR_CUT_SHORT, whether it
    // closes, resets or stalls. Within the body a close is still a cut reply, but a reset is a
    // receive error; the 50 ms pause gives the client time to take in the first four bytes before
    // the reset. In "bad chunk end" the chunk size is 1, so after "a" a line end is due and "b"
    // stands there instead.
    const Case cases[] = {
        {"close before the head", {S::ReadHead(), S::Close()}, HTTP_ERR_CUT_SHORT},
        {"reset before the head", {S::ReadHead(), S::Reset()}, HTTP_ERR_CUT_SHORT},
        {"head cut", {S::ReadHead(), S::Send("HTTP/1.1 200 OK\r\nContent-"), S::Close()}, HTTP_ERR_CUT_SHORT},
        {"body cut",
         {S::ReadHead(), S::Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd"), S::Close()},
         HTTP_ERR_CUT_SHORT},
        {"body reset",
         {S::ReadHead(), S::Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd"), S::Sleep(50),
          S::Reset()},
         HTTP_ERR_RECEIVE},
        {"chunk cut",
         {S::ReadHead(), S::Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc"),
          S::Close()},
         HTTP_ERR_CUT_SHORT},
        {"bad chunk end",
         {S::ReadHead(), S::Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n")},
         HTTP_ERR_MALFORMED},
        {"stall", {S::ReadHead(), S::Sleep(2500)}, HTTP_ERR_CUT_SHORT},
        {"oversize line",
         {S::ReadHead(), S::Send("HTTP/1.1 200 OK\r\nX: " + std::string(20000, 'x'))},
         HTTP_ERR_MALFORMED},
        {"bypass ten times",
         {S::ReadHead(), S::Send("HTTP/1.1 200 OK\r\nX-Bypass-Cache: 1\r\nContent-Length: 0\r\n\r\n"),
          S::ReadHead(), S::Send("HTTP/1.1 200 OK\r\nX-Bypass-Cache: 1\r\nContent-Length: 0\r\n\r\n"),
          S::ReadHead(), S::Send("HTTP/1.1 200 OK\r\nX-Bypass-Cache: 1\r\nContent-Length: 0\r\n\r\n"),
          S::ReadHead(), S::Send("HTTP/1.1 200 OK\r\nX-Bypass-Cache: 1\r\nContent-Length: 0\r\n\r\n"),
          S::ReadHead(), S::Send("HTTP/1.1 200 OK\r\nX-Bypass-Cache: 1\r\nContent-Length: 0\r\n\r\n"),
          S::ReadHead(), S::Send("HTTP/1.1 200 OK\r\nX-Bypass-Cache: 1\r\nContent-Length: 0\r\n\r\n"),
          S::ReadHead(), S::Send("HTTP/1.1 200 OK\r\nX-Bypass-Cache: 1\r\nContent-Length: 0\r\n\r\n"),
          S::ReadHead(), S::Send("HTTP/1.1 200 OK\r\nX-Bypass-Cache: 1\r\nContent-Length: 0\r\n\r\n"),
          S::ReadHead(), S::Send("HTTP/1.1 200 OK\r\nX-Bypass-Cache: 1\r\nContent-Length: 0\r\n\r\n"),
          S::ReadHead(), S::Send("HTTP/1.1 200 OK\r\nX-Bypass-Cache: 1\r\nContent-Length: 0\r\n\r\n")},
         HTTP_ERR_BYPASS_LOOP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptServer server({c.script});
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Request(To(server)).rc, c.rc);
        // The limit lies below the 2500 ms the stalled peer sleeps, so passing means that the
        // client's own time-out ended the wait and not the end of the script.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2400));
    }
}

TEST(HttpScripted, BypassRepeatsTheRequest)
{
    const std::string bypass = "HTTP/1.1 200 OK\r\nX-Bypass-Cache: 1\r\nContent-Length: 1\r\n\r\nb";
    // The marked reply is dropped along with its body "b", and the request is sent again on the
    // same connection. The caller sees only the second reply.
    ScriptServer server({{S::ReadHead(), S::Send(bypass), S::ReadHead(), S::Send(kOk)}});
    HttpOutcome out = Request(To(server));
    EXPECT_EQ(out.rc, 0u);
    EXPECT_EQ(out.body, "ok");
    ASSERT_EQ(server.Connections(), 1u);
}

TEST(HttpScripted, ASecondProxyChallengeEndsTheRequest)
{
    const std::string challenge = "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
                                  "Content-Length: 0\r\n\r\n";
    ScriptServer proxy({{S::ReadHead(), S::Send(challenge), S::ReadHead(), S::Send(challenge)}});
    ClientCall req;
    req.host = "h";
    req.port = 80;
    req.proxyHost = "127.0.0.1";
    req.proxyPort = proxy.port();
    // Both pairs are set, to show that a 407 is answered from the proxy pair and that the server
    // pair is not sent along.
    req.credentials = {"su", "sp", "u", "p", 0};
    req.timeoutSeconds = 1;
    EXPECT_EQ(Request(req).rc, HTTP_ERR_PROXY_AUTH);
    std::vector<std::string> got = proxy.Received();
    ASSERT_EQ(got.size(), 1u);
    size_t second = got[0].find("GET", 1);
    ASSERT_NE(second, std::string::npos);
    // The left side finds the first Proxy-Authorization anywhere, the right side the expected line
    // from the second request onward. If they are equal, the first request carried none.
    EXPECT_EQ(got[0].find("Proxy-Authorization"), got[0].find("Proxy-Authorization: Basic dTpw\r\n", second));
    // The line break in front is needed because "Proxy-Authorization" itself contains the shorter
    // name.
    EXPECT_EQ(got[0].find("\r\nAuthorization"), std::string::npos);
}

TEST(HttpScripted, TunnelRequestsAndTheirAuthorization)
{
    const std::string challenge = "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
                                  "Connection: close\r\nContent-Length: 0\r\n\r\n";
    // The challenge closes its connection, so the answered CONNECT arrives on a second one and
    // needs a script of its own.
    ScriptServer proxy({{S::ReadHead(), S::Send(challenge), S::Close()},
                        {S::ReadHead(), S::Send("HTTP/1.1 200 Connection established\r\n\r\n")}});
    ClientCall req;
    req.host = "h";
    req.port = 443;
    req.tls = 1;
    req.proxyHost = "127.0.0.1";
    req.proxyPort = proxy.port();
    req.credentials = {nullptr, nullptr, "u", "p", 0};
    req.timeoutSeconds = 1;
    // The scripted proxy speaks no TLS inside its tunnel.
    EXPECT_EQ(Request(req).rc, HTTP_ERR_CONNECT);
    std::vector<std::string> got = proxy.Received();
    ASSERT_EQ(got.size(), 2u);
    const std::string connect = "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\nContent-Length: 0\r\n"
                                "Proxy-Connection: Keep-Alive\r\n";
    EXPECT_EQ(got[0], connect + "\r\n");
    ASSERT_GE(got[1].size(), connect.size());
    // The entry is cut after the blank line, 4 being the length of "\r\n\r\n", because the bytes
    // that follow belong to the TLS handshake and differ from run to run.
    EXPECT_EQ(got[1].substr(0, got[1].find("\r\n\r\n") + 4),
              connect + "Proxy-Authorization: Basic dTpw\r\n\r\n");
    // Then the client hello of TLS, never in the clear.
    EXPECT_EQ(got[1].find("GET"), std::string::npos);
}

TEST(HttpScripted, TwentyRedirectsAreFollowedAndTheNextEndsTheRequest)
{
    // Through a proxy the plain connection is kept, so one script serves
    // every pass.
    const std::string redirect = "HTTP/1.1 302 Moved\r\nLocation: http://h:80/r\r\nContent-Length: 0\r\n\r\n";
    struct Case
    {
        uint32_t redirects;
        uint32_t rc;
    };
    for (const Case& c :
         {Case{kHttpMaxRedirects, 0}, Case{kHttpMaxRedirects + 1, HTTP_ERR_TOO_MANY_REDIRECTS}}) {
        SCOPED_TRACE(c.redirects);
        ScriptServer::Script script;
        for (uint32_t i = 0; i < c.redirects; ++i) {
            script.push_back(S::ReadHead());
            script.push_back(S::Send(redirect));
        }
        // The final 200 is in both scripts. With one redirect too many the client stops before
        // asking for it.
        script.push_back(S::ReadHead());
        script.push_back(S::Send(kOk));
        ScriptServer proxy({script});
        ClientCall req;
        req.host = "h";
        req.port = 80;
        req.proxyHost = "127.0.0.1";
        req.proxyPort = proxy.port();
        req.timeoutSeconds = 1;
        EXPECT_EQ(Request(req).rc, c.rc);
        std::vector<std::string> got = proxy.Received();
        ASSERT_EQ(got.size(), 1u);
        size_t requests = 0;
        for (size_t at = got[0].find("GET "); at != std::string::npos; at = got[0].find("GET ", at + 1))
            ++requests;
        // With N as the limit, N redirects take N + 1 requests, the last one getting the 200. With
        // N + 1 redirects there are N + 1 requests too, as the last redirect is received but not
        // followed.
        EXPECT_EQ(requests, std::min(c.redirects, kHttpMaxRedirects) + 1);
    }
}

TEST(HttpScripted, AProxysServerChallengeToConnectGetsNoServerCredentials)
{
    const std::string challenge = "HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
                                  "Content-Length: 0\r\n\r\n";
    // The script has a second round ready, so a client that did retry with credentials would leave
    // them in the recorded bytes.
    ScriptServer proxy({{S::ReadHead(), S::Send(challenge), S::ReadHead(), S::Send(challenge)}});
    ClientCall req;
    req.host = "h";
    req.port = 443;
    req.tls = 1;
    req.proxyHost = "127.0.0.1";
    req.proxyPort = proxy.port();
    req.credentials = {"su", "sp", "u", "p", 0};
    req.timeoutSeconds = 1;
    EXPECT_EQ(Request(req).rc, HTTP_ERR_SERVER_AUTH);
    std::vector<std::string> got = proxy.Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rfind("CONNECT h:443 HTTP/1.1\r\n", 0), 0u);
    // The plain word also matches inside "Proxy-Authorization", so this rules out both headers.
    EXPECT_EQ(got[0].find("Authorization"), std::string::npos);
}

TEST(HttpScripted, Ipv6LoopbackServer)
{
    if (!Ipv6LoopbackPresent())
        GTEST_SKIP() << "no ::1 on this machine";
    // The second argument makes the server listen on ::1. The client is given the bare address,
    // without the brackets a URL would need.
    ScriptServer server({{S::ReadHead(), S::Send(kOk)}}, true);
    ClientCall req = To(server);
    req.host = "::1";
    HttpOutcome out = Request(req);
    EXPECT_EQ(out.rc, 0u);
    EXPECT_EQ(out.body, "ok");
}

// Runs fn in a child whose own mount namespace shows `hosts` as /etc/hosts;
// its exit status, or kNoNamespace when that cannot be made here.
constexpr int kNoNamespace = 100;
// Both special codes stay clear of the 0 to 3 that the child's function returns, and below 256,
// since an exit status keeps only eight bits.
constexpr int kOrderUnlike = 101;

int InHostsNamespace(const std::string& hosts, const std::function<int()>& fn)
{
    // A writable array and not a literal, because mkstemp puts the real name in place of the X
    // characters.
    char path[] = "/tmp/http-hosts-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return kNoNamespace;
    bool written = write(fd, hosts.data(), hosts.size()) == static_cast<ssize_t>(hosts.size());
    close(fd);
    // After a short write there is no fork, and the pid of -1 leads to kNoNamespace at the end,
    // just as a failed fork does.
    pid_t pid = written ? fork() : -1;
    if (pid == 0) {
        // The order matters. unshare gives the child its own mount table, but mounts marked as
        // shared would still spread back to the parent's, so everything is made private before the
        // bind mount covers /etc/hosts. Without that step the hosts file of the whole machine
        // could be replaced.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
            _exit(kNoNamespace);
        // _exit skips exit handlers, static destructors and the flushing of stdio buffers, all of
        // which the child merely copied from the test process and must not run a second time.
        _exit(fn());
    }
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    // Removed only after waitpid, because the child needs the path until its bind mount is made.
    unlink(path);
    // A child ended by a signal has no exit status and is reported as kNoNamespace as well.
    return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : kNoNamespace;
}

TEST(HttpScripted, EveryAddressOfANameIsTried)
{
    if (!Ipv6LoopbackPresent())
        GTEST_SKIP() << "no ::1 on this machine";
    // Only 127.0.0.1 listens; ::1 comes first and refuses.
    ScriptServer server({{S::ReadHead(), S::Send(kOk)}});
    const uint16_t port = server.port();
    // A failed expectation inside the child would not reach the parent's test result, so each
    // outcome is returned as a number: 1 for a failed connect, 2 for the wrong address family, 3
    // for a failed request.
    int status = InHostsNamespace("::1 twohost\n127.0.0.1 twohost\n", [port] {
        QalAddrInfo* resolved = QalResolve("twohost", port, QAL_SOCK_STREAM);
        bool v6First = resolved != nullptr && QalAddrFamily(resolved) == 2 && resolved->next != nullptr;
        QalAddrFree(resolved);
        if (!v6First)
            return kOrderUnlike;
        CTransport transport;
        if (transport.Connect("twohost", port, 0, 1) != 0)
            return 1;
        if (QalAddrFamily(transport.GetAddress()) != 1)
            return 2;
        transport.Close();
        ClientCall req;
        req.host = "twohost";
        req.port = port;
        req.tryEachAddress = 1;
        req.timeoutSeconds = 1;
        HttpOutcome out = Request(req);
        return out.rc == 0 && out.body == "ok" ? 0 : 3;
    });
    if (status == kNoNamespace)
        GTEST_SKIP() << "a mount namespace with its own hosts file cannot be made here";
    if (status == kOrderUnlike)
        GTEST_SKIP() << "the resolver does not answer ::1 first for the name";
    EXPECT_EQ(status, 0);
    // The request that worked named the numeric address it went to.
    std::vector<std::string> got = server.Received();
    // The bare Connect in the child also opened a connection but sent nothing on it, so the
    // request is looked for in the last entry.
    ASSERT_FALSE(got.empty());
    EXPECT_NE(got.back().find("Host: 127.0.0.1:" + std::to_string(port) + "\r\n"), std::string::npos);
}

TEST(HttpTransport, WriteBufferSendsWholeBuffers)
{
    MemoryTransport transport({});
    std::string data(5000, 'w');
    // Write accepts all 5000 bytes but passes on just the full 4096-byte buffer. The remaining 904
    // wait for Flush, which returns how many bytes it sent, and so 0 when nothing is left.
    EXPECT_EQ(transport.Write(data.data(), 5000), 5000);
    EXPECT_EQ(transport.sent.size(), 4096u);
    EXPECT_EQ(transport.Flush(), 904);
    EXPECT_EQ(transport.sent, data);
    EXPECT_EQ(transport.Flush(), 0);
    EXPECT_EQ(transport.Write(nullptr, 3), 0);
    // A buffer filled exactly stays unsent until more comes or a flush.
    EXPECT_EQ(transport.Write(data.data(), 4096), 4096);
    EXPECT_EQ(transport.sent.size(), 5000u);
}

TEST(HttpTransport, ReadLineAndItsFailures)
{
    // The script sends at once, without ReadHead, because this test only reads. The second line
    // comes in two pieces 300 ms apart, and "ab" never gets its line end.
    ScriptServer server({{S::Send("one\r\ntw"), S::Sleep(300), S::Send("o\r\nab"), S::Close()}});
    CTransport transport;
    ASSERT_EQ(transport.Connect("127.0.0.1", server.port(), 0, 1), 0u);
    char* line = transport.ReadLine();
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "one\r\n");
    // The line is returned with its line end, in memory that the caller has to free.
    free(line);
    char* partial = nullptr;
    // The unfinished line stays in the caller's pointer between calls. Later calls have to get the
    // same pointer back so that "tw" can grow into "two".
    uint32_t rc = transport.ReadLineNoWait(&partial);
    EXPECT_EQ(rc, HTTP_ERR_WOULD_BLOCK);
    EXPECT_STREQ(partial, "tw");
    EXPECT_TRUE(transport.IsConnected());
    // Polls for up to 200 times 10 ms, about two seconds, which is ample for the 300 ms pause in
    // the script.
    for (int i = 0; i < 200 && rc == HTTP_ERR_WOULD_BLOCK; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        rc = transport.ReadLineNoWait(&partial);
    }
    EXPECT_EQ(rc, 0u);
    EXPECT_STREQ(partial, "two\r\n");
    free(partial);
    // The peer closes after "ab", so there is no complete line: ReadLine returns null,
    // LastLineError holds the reason and the transport is closed.
    EXPECT_EQ(transport.ReadLine(), nullptr);
    EXPECT_EQ(transport.LastLineError(), HTTP_ERR_CLOSED);
    EXPECT_FALSE(transport.IsConnected());
    // Closed: the host stays for a reconnect.
    EXPECT_STREQ(transport.GetHost(), "127.0.0.1");
}

TEST(HttpTransport, ReceiveTimeOutClosesAndNoWaitDoesNot)
{
    ScriptServer server({{S::Sleep(1500)}});
    CTransport transport;
    ASSERT_EQ(transport.Connect("127.0.0.1", server.port(), 0, 1), 0u);
    uint8_t buffer[4];
    // Starts at 9 so that the 0 expected below proves the call sets the count even when there is
    // nothing to read.
    uint32_t n = 9;
    EXPECT_EQ(transport.RecvNoWait(buffer, sizeof buffer, &n), HTTP_ERR_WOULD_BLOCK);
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(transport.IsConnected());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(transport.Recv(buffer, sizeof buffer, &n), HTTP_ERR_RECEIVE);
    // Connect was given one second; 900 ms leaves room for timer inaccuracy. The peer sleeps for
    // 1500 ms, so it is the time-out and not a close that ends this wait.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_FALSE(transport.IsConnected());
}

TEST(HttpTransport, ResolvesTheFirst255CharactersOfAName)
{
    std::string name(300, 'a');
    CTransport transport;
    EXPECT_EQ(transport.Connect(name.c_str(), 80, 0, 1), HTTP_ERR_RESOLVE);
    int32_t socket = 0;
    // Without a place to store the socket the call fails with a code of its own, whether or not
    // something listens on port 80.
    EXPECT_EQ(CTransport::ConnectAny(&socket, "127.0.0.1", 80, 1000, nullptr), HTTP_ERR_NO_OUTPUT);
}

TEST(HttpTransport, SendRequestReconnectsAClosedTransport)
{
    ScriptServer server({{S::ReadHead(), S::Send(kOk), S::Close()}, {S::ReadHead(), S::Send(kOk)}});
    CTransportSSL transport;
    ASSERT_EQ(transport.Connect("127.0.0.1", server.port(), 0, 1), 0u);
    SHttpRequest request = HttpEmptyRequest();
    request.method = "GET";
    request.path = "/";
    // Only the Host header uses this name. The reconnect goes to the address the transport
    // remembers from Connect, so "h" never has to resolve.
    request.host = "h";
    for (int round = 0; round < 2; ++round) {
        SHttpReply reply;
        ASSERT_EQ(HttpSendWithBody(&transport, &request, nullptr, 0, &reply), 0u) << round;
        // The body has to be gone before the one-byte read below, which would otherwise return a
        // body byte instead of noticing the close.
        ASSERT_EQ(HttpDiscardBody(&transport, &reply), 0u);
        if (round == 0) {
            // The server's close is seen on the next read.
            uint8_t byte;
            uint32_t n;
            // This read is what turns the transport to closed. The next HttpSendWithBody finds it
            // so and connects again, which makes two connections in all.
            EXPECT_EQ(transport.Recv(&byte, 1, &n), HTTP_ERR_CLOSED);
        }
    }
    EXPECT_EQ(server.Connections(), 2u);
}

} // namespace
