/*
 * Checks the HTTP transport against scripted replies, byte for byte and without a network. The
 * fixture owns a zeroed profile whose callback records events and progress, and whose data
 * directory holds the stored validators. Most tests fill a table of cases, give each a
 * ScriptedProtocol with one reply text per connection, fetch through Fetch or FetchWith, then
 * compare the result, the body, the requests sent and the connections made. A download is a HEAD
 * probe followed by a GET, so scripts for it carry an answer to each; a POST has only one answer.
 */
#include "updater/http_transport.h"

#include "base/cbuffer.h"
#include "support/scripted_protocol.h"
#include "updater/test_dir.h"
#include "updater/update_profile.h"
#include "updater/updater_hooks.h"
#include "updater/updater_result.h"
#include "updater/updater_settings.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The answer to a probe: it states a length of 3 but no bytes follow, as a HEAD reply has no body.
// Keep-alive lets the GET's answer come next in the same script text.
const std::string kHead200 = "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 3\r\n\r\n";
const std::string kGet200 = "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 3\r\n\r\nabc";

class Transport : public UpdTestDir
{
protected:
    void SetUp() override
    {
        UpdTestDir::SetUp();
        profile_ = std::make_unique<UpdateProfile>();
        memset(profile_.get(), 0, sizeof *profile_);
        profile_->size = sizeof *profile_;
        strcpy(profile_->dataDirectory, Path("data").c_str());
        // The callback is a static function, so the fixture travels as its argument and is cast
        // back there.
        profile_->callback = &Transport::Callback;
        profile_->callbackArgument = this;
    }
    void TearDown() override
    {
        // The hook is global, and a fixed clock left in it would reach the tests that follow.
        UpdaterTimeHook = nullptr;
        UpdTestDir::TearDown();
    }

    // Event 15 asks for the User-Agent text, which the expected requests repeat as UA/1. Event 3
    // reports progress, and its byte count and total are kept as a pair. Every event is noted in
    // order, and 0 is returned for all of them.
    static uint32_t Callback(uint32_t event, void* record, void* argument)
    {
        auto* self = static_cast<Transport*>(argument);
        self->events.push_back(event);
        if (event == 15)
            strcpy(static_cast<UpdUserAgentRecord*>(record)->userAgent, "UA/1");
        if (event == 3) {
            auto* step = static_cast<UpdStepRecord*>(record);
            self->steps.push_back({step->bytes, step->total});
            self->stepName = step->name;
        }
        return 0;
    }

    // The body of host/dir/file through `protocol` into a buffer.
    uint32_t Fetch(IProtocol* protocol, const char* host, const char* dir, const char* file,
                   std::string* body = nullptr, uint8_t conditional = 0, const char* resume = nullptr,
                   uint8_t tls = 0, uint32_t kind = 0, const void* postBody = nullptr, size_t postLength = 0)
    {
        // A new transport for each call, so no connection or cancel state carries over. Tests
        // about reuse or cancelling keep their own and call FetchWith.
        CHttpTransport transport(protocol, tls);
        return FetchWith(&transport, host, dir, file, body, conditional, resume, kind, postBody, postLength);
    }
    // Kind 0 is the probe and GET, 1 the download form, 2 a POST of text and 3 a POST of bytes.
    // The arguments are passed on in another order than they come in, so a new one has to be
    // placed with care on both sides.
    uint32_t FetchWith(CHttpTransport* transport, const char* host, const char* dir, const char* file,
                       std::string* body = nullptr, uint8_t conditional = 0, const char* resume = nullptr,
                       uint32_t kind = 0, const void* postBody = nullptr, size_t postLength = 0)
    {
        CBuffer buffer;
        uint32_t result = transport->DownloadToBuffer(kind, host, dir, file, &buffer, conditional, profile_.get(),
                                                      &reply, 1, 0x80000000u, 7, postBody, postLength, resume);
        // Copied whatever the result is: the tests of cut replies compare the bytes that arrived
        // before the failure.
        if (body != nullptr)
            *body = std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Length());
        return result;
    }

    // Reads the store under the profile's data directory, the same one the transport uses. A
    // missing value comes back as a marker text, so that it can't be confused with a stored one.
    std::string Stored(const char* name)
    {
        UpdaterSettings* store = UpdaterSettingsOpen(Path("data").c_str());
        char value[256] = {};
        bool found = UpdaterSettingsGetString(store, name, value, sizeof value);
        UpdaterSettingsSave(store);
        return found ? value : "<none>";
    }
    // Plants a value as an earlier download would have left it. The names end in the host as it
    // was given, with its port if it has one.
    void Store(const char* name, const char* value)
    {
        UpdaterSettings* store = UpdaterSettingsOpen(Path("data").c_str());
        UpdaterSettingsSetText(store, name, value);
        UpdaterSettingsSave(store);
    }

    std::unique_ptr<UpdateProfile> profile_;
    // Filled anew by each fetch; tests read the status, the redirect target and the authentication
    // scheme from it.
    TransportReply reply = {};
    std::vector<uint32_t> events;
    // Bytes of the step first, then the total expected, one pair for each progress event.
    std::vector<std::pair<uint32_t, uint32_t>> steps;
    std::string stepName;
};

// The exact texts of the probe, the GET and the three POST kinds.
TEST_F(Transport, RequestTextsByteForByte)
{
    struct Case
    {
        uint32_t kind;
        bool proxy;
        const char* userName;
        const char* body;
        std::vector<std::string> sent; // per connection
        const char* target;
        // Only the rows of kind 3 go by this length. The row of kind 2 leaves it 0 and still sends
        // Content-Length: 7, counted from its text.
        size_t length = 0; // of a body of bytes
    };
    // Names and values are percent-encoded: the slashes become %2F, the space in "u s" becomes %20
    // and the ampersand in "p&w" becomes %26, which would otherwise begin a new field.
    const std::string form = "file=%2Fa%2Ff.bin&dir=%2Fa%2F&username=u%20s&password=p%26w&B1=Download";
    // Both requests in one text, as they share a connection. Only the probe carries the no-cache
    // headers.
    const std::string probeAndGet =
        "HEAD /a/f.bin HTTP/1.1\r\nAccept: */*\r\nUser-Agent: UA/1\r\nHost: example.test\r\n"
        "Connection: Keep-Alive\r\nX-QAL32-Mode: passive\r\nPragma: no-cache\r\n"
        "Cache-Control: no-cache, no-store\r\n\r\n"
        "GET /a/f.bin HTTP/1.1\r\nAccept: */*\r\nUser-Agent: UA/1\r\nHost: example.test\r\n"
        "Connection: Keep-Alive\r\nX-QAL32-Mode: passive\r\n\r\n";
    // Through a proxy the request line holds the full URL, Proxy-Connection replaces Connection,
    // and the user name goes out as X-PELK-UpdateID. The binary row builds its text with an
    // explicit length of 3, since its second byte is NUL and would end a C text.
    const Case cases[] = {
        {0, false, "", nullptr, {probeAndGet}, "example.test 80"},
        {0, true, "id42", nullptr,
         {"HEAD http://example.test/a/f.bin HTTP/1.1\r\nAccept: */*\r\nUser-Agent: UA/1\r\nHost: example.test\r\n"
          "Proxy-Connection: Keep-Alive\r\nX-QAL32-Mode: passive\r\nPragma: no-cache\r\n"
          "Cache-Control: no-cache, no-store\r\nX-PELK-UpdateID: id42\r\n\r\n"
          "GET http://example.test/a/f.bin HTTP/1.1\r\nAccept: */*\r\nUser-Agent: UA/1\r\nHost: example.test\r\n"
          "Proxy-Connection: Keep-Alive\r\nX-QAL32-Mode: passive\r\nX-PELK-UpdateID: id42\r\n\r\n"},
         "proxy.test 3128"},
        {1, false, "u s", nullptr,
         {"POST /cgi-bin/download.cgi?/a/f.bin HTTP/1.1\r\nAccept: */*\r\n"
          "Content-Type: application/x-www-form-urlencoded\r\nUser-Agent: QSS Update (Windows; U; 32bit)\r\n"
          "Host: example.test\r\nContent-Length: " + std::to_string(form.size()) +
          "\r\nConnection: Keep-Alive\r\nX-QAL32-Mode: passive\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
          "\r\n" + form},
         "example.test 80"},
        {2, false, "", "a=1&b=2",
         {"POST /a/f.bin HTTP/1.1\r\nAccept: */*\r\nContent-Type: application/x-www-form-urlencoded\r\n"
          "User-Agent: UA/1\r\nHost: example.test\r\nContent-Length: 7\r\nX-QAL32-Mode: passive\r\n"
          "Pragma: no-cache\r\nCache-Control: no-cache\r\nConnection: Keep-Alive\r\n\r\na=1&b=2"},
         "example.test 80"},
        {3, false, "", "\x01\x00\x02",
         {std::string("POST /a/f.bin HTTP/1.1\r\nAccept: */*\r\nContent-Type: application/octet-stream\r\n"
          "User-Agent: UA/1\r\nHost: example.test\r\nContent-Length: 3\r\nX-QAL32-Mode: passive\r\n"
          "Pragma: no-cache\r\nCache-Control: no-cache\r\nConnection: Keep-Alive\r\n\r\n") + std::string("\x01\x00\x02", 3)},
         "example.test 80", 3},
        // No bytes of data are no bytes, whatever the pointer leads to.
        {3, false, "", "text",
         {"POST /a/f.bin HTTP/1.1\r\nAccept: */*\r\nContent-Type: application/octet-stream\r\n"
          "User-Agent: UA/1\r\nHost: example.test\r\nContent-Length: 0\r\nX-QAL32-Mode: passive\r\n"
          "Pragma: no-cache\r\nCache-Control: no-cache\r\nConnection: Keep-Alive\r\n\r\n"},
         "example.test 80"},
        // A GET carries no body.
        {0, false, "", "text", {probeAndGet}, "example.test 80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // The profile is shared by all rows, so each one sets every field it depends on, also back
        // to empty.
        profile_->proxyEnabled = c.proxy ? 1 : 0;
        strcpy(profile_->proxyHost, c.proxy ? "proxy.test" : "");
        profile_->proxyPort = c.proxy ? 3128 : 0;
        strcpy(profile_->userName, c.userName);
        strcpy(profile_->password, c.kind == 1 ? "p&w" : "");
        // A POST has no probe: the first reply is its answer.
        ScriptedProtocol protocol = ScriptedProtocol::Replies({c.kind == 0 ? kHead200 + kGet200 : kGet200});
        std::string body;
        EXPECT_EQ(Fetch(&protocol, "example.test", "/a/", "f.bin", &body, 0, nullptr, 0, c.kind, c.body, c.length),
                  kUpdOk);
        EXPECT_EQ(body, "abc");
        EXPECT_EQ(protocol.sent, c.sent);
        ASSERT_FALSE(protocol.targets.empty());
        EXPECT_EQ(protocol.targets[0], c.target);
    }
}

TEST_F(Transport, ConditionalHeadersInOrderOnBothAndRangeOnTheGetOnly)
{
    // Both validators are planted under the host's name, as a conditional request sends only what
    // the store holds.
    Store("VerFileETAG_upd.test", "\"e-1\"");
    Store("VerFileLastModified_upd.test", "Sun, 06 Nov 1994 08:49:37 GMT");
    // A part of 1000 bytes makes the GET ask for bytes=1000-. The reply covers 1000 to 1002 of
    // 1003, so its three bytes complete the file.
    Write("part", std::string(1000, 'x'));
    ScriptedProtocol protocol = ScriptedProtocol::Replies(
        {kHead200 + "HTTP/1.1 206 Partial\r\nConnection: keep-alive\r\nContent-Range: bytes 1000-1002/1003\r\n"
                    "Content-Length: 3\r\n\r\nabc"});
    std::string body;
    ASSERT_EQ(Fetch(&protocol, "upd.test", "/", "update.ver", &body, 1, Path("part").c_str()), kUpdOk);
    EXPECT_EQ(body, std::string(1000, 'x') + "abc");
    const std::string conditional =
        "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\nIf-None-Match: \"e-1\"\r\n";
    ASSERT_EQ(protocol.sent.size(), 1u);
    const std::string& sent = protocol.sent[0];
    size_t get = sent.find("GET ");
    ASSERT_NE(get, std::string::npos);
    // Cut at the GET, so that a header found in one request can't be credited to the other.
    std::string probe = sent.substr(0, get), request = sent.substr(get);
    EXPECT_NE(probe.find("no-store\r\n" + conditional + "\r\n"), std::string::npos) << probe;
    // The text searched for runs from the header before the conditional ones to the blank line,
    // which fixes the order and shows that nothing comes after Range.
    EXPECT_NE(request.find("passive\r\n" + conditional + "Range: bytes=1000-\r\n\r\n"), std::string::npos) << request;
    EXPECT_EQ(probe.find("Range:"), std::string::npos);
    // Progress counts the resumed part.
    ASSERT_EQ(steps.size(), 1u);
    // The step counts the 3 bytes received now, while the total of 1003 includes the 1000 already
    // on disk.
    EXPECT_EQ(steps[0], std::make_pair(3u, 1003u));
    EXPECT_EQ(stepName, "update.ver");
}

TEST_F(Transport, NotModifiedProbeSendsNoGet)
{
    Store("VerFileETAG_upd.test", "\"e-1\"");
    // A 304 has no body, whatever its Content-Length says. The probe's answer settles the fetch,
    // and the stored validator has to survive it.
    ScriptedProtocol protocol = ScriptedProtocol::Replies({"HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n"});
    EXPECT_EQ(Fetch(&protocol, "upd.test", "/", "update.ver", nullptr, 1), kUpdNotModified);
    ASSERT_EQ(protocol.sent.size(), 1u);
    EXPECT_EQ(protocol.sent[0].find("GET "), std::string::npos);
    EXPECT_EQ(Stored("VerFileETAG_upd.test"), "\"e-1\"");
}

// Each status of the reply (to the probe and to the GET alike) and its result.
TEST_F(Transport, StatusTable)
{
    struct Case
    {
        const char* head;
        uint32_t result;
    };
    // A status must have exactly three digits, so 20 and 2000 are no status line at all. The same
    // result stands for a Content-Length that is not a plain 32-bit number: 4294967296 is one more
    // than fits. A redirect counts only as 301 or 302 with a Location; 303 ends as not found even
    // with one.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", kUpdOk},
        {"HTTP/1.0 204 No Content\r\n", kUpdOk},
        {"HTTP/1.1 301 Moved\r\nLocation: http://elsewhere.test/x\r\n", kUpdRedirect},
        {"HTTP/1.1 302 Found\r\nLocation: /y\r\n", kUpdRedirect},
        {"HTTP/1.1 302 Found\r\n", kUpdNotFound}, // no target
        {"HTTP/1.1 304 Not Modified\r\n", kUpdNotModified},
        {"HTTP/1.1 100 Continue\r\n", kUpdNotFound},
        {"HTTP/1.1 303 See Other\r\nLocation: /z\r\n", kUpdNotFound},
        {"HTTP/1.1 400 Bad\r\n", kUpdClientError},
        {"HTTP/1.1 401 Who\r\nWWW-Authenticate: Basic realm=\"r\"\r\n", kUpdAuthRequired},
        {"HTTP/1.1 402 Pay\r\n", kUpdClientError},
        {"HTTP/1.1 403 No\r\n", kUpdForbidden},
        {"HTTP/1.1 404 Gone\r\n", kUpdNotFound},
        {"HTTP/1.1 407 Proxy\r\nProxy-Authenticate: Basic realm=\"p\"\r\n", kUpdProxyAuthRequired},
        {"HTTP/1.1 416 Range\r\n", kUpdClientError},
        {"HTTP/1.1 499 Odd\r\n", kUpdClientError},
        {"HTTP/1.1 500 Broken\r\n", kUpdServerError},
        {"HTTP/1.1 599 Odd\r\n", kUpdServerError},
        {"ICY 200 OK\r\n", kUpdNoStatusLine},
        {"HTTP/1.1 20 OK\r\n", kUpdNoStatusLine},
        {"HTTP/1.1 2000 OK\r\n", kUpdNoStatusLine},
        {"HTTP/x.1 200 OK\r\n", kUpdNoStatusLine},
        {"HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n", kUpdNoStatusLine},
        {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n", kUpdNoStatusLine},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n", kUpdNoStatusLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        // Every connection answers the same way; the last one is closed after it.
        ScriptedProtocol protocol = ScriptedProtocol::Replies({std::string(c.head) + "\r\n"});
        EXPECT_EQ(Fetch(&protocol, "example.test", "/", "f.bin"), c.result);
    }
    ScriptedProtocol redirect = ScriptedProtocol::Replies({"HTTP/1.1 301 Moved\r\nLocation: https://b.test/p\r\n\r\n"});
    EXPECT_EQ(Fetch(&redirect, "a.test", "/", "f"), kUpdRedirect);
    // The target is handed back in the reply, for the caller to decide what to do with it.
    EXPECT_STREQ(reply.location, "https://b.test/p");
}

// A port is split off only if it is a number from 1 to 65535. Otherwise the whole text stays the
// name and the default applies, 80 or 443 with TLS: "name:70000" connects to that very name on
// port 80.
TEST_F(Transport, HostWithPortsAndBrackets)
{
    struct Case
    {
        const char* host;
        uint8_t tls;
        const char* target;
    };
    const Case cases[] = {
        {"[::1]:8443", 0, "[::1] 8443"}, {"[::1]", 0, "[::1] 80"},       {"[::1]", 1, "[::1] 443"},
        {"name:8080", 0, "name 8080"},   {"name:abc", 0, "name:abc 80"}, {"name", 1, "name 443"},
        {"name:0", 0, "name:0 80"},      {"name:70000", 0, "name:70000 80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        ScriptedProtocol protocol = ScriptedProtocol::Replies({kHead200 + kGet200});
        EXPECT_EQ(Fetch(&protocol, c.host, "/", "f", nullptr, 0, nullptr, c.tls), kUpdOk);
        ASSERT_EQ(protocol.targets.size(), 1u);
        EXPECT_EQ(protocol.targets[0], c.target);
        // The Host header repeats the text as the caller gave it, with its port and brackets,
        // however it was split for connecting.
        EXPECT_NE(protocol.sent[0].find(std::string("\r\nHost: ") + c.host + "\r\n"), std::string::npos);
    }
}

TEST_F(Transport, BodiesByLengthChunksAndClose)
{
    struct Case
    {
        const char* name;
        std::string reply; // of the GET
        uint32_t result;
        std::string body;
    };
    // Lengths are hexadecimal: 1a is 26, the size of the alphabet. Nine digits such as 100000000
    // make 2 to the power of 32, too much for 32 bits. A chunked body is complete only after the
    // zero chunk and the blank line that ends the trailer, so a cut before that is a failure
    // although all data came. Without a length or chunks, the end of the connection ends the body.
    const Case cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", kUpdOk, "hello"},
        {"short", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello", kUpdConnectionEnded, "hello"},
        {"chunked 1a",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n", kUpdOk,
         "abcdefghijklmnopqrstuvwxyz"},
        {"chunk extension",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;name=v\r\nabc\r\n2\r\nde\r\n0\r\nX-T: 1\r\n\r\n",
         kUpdOk, "abcde"},
        {"nine hex digits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000000\r\nabc", kUpdNoStatusLine,
         ""},
        {"not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc", kUpdNoStatusLine, ""},
        {"chunk cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", kUpdConnectionEnded, "ab"},
        {"no last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n", kUpdConnectionEnded,
         "ab"},
        {"trailer cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\nX-T: 1\r\n",
         kUpdConnectionEnded, "ab"},
        {"until close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the end", kUpdOk, "to the end"},
        {"empty", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", kUpdOk, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both piece sizes must give the same outcome, since a line or chunk may be split at any
        // point between two receives.
        for (size_t piece : {size_t(0), size_t(1)}) {
            ScriptedProtocol protocol = ScriptedProtocol::Replies({kHead200 + c.reply}, piece);
            std::string body;
            EXPECT_EQ(Fetch(&protocol, "example.test", "/", "f", &body), c.result);
            EXPECT_EQ(body, c.body);
        }
    }
}

TEST_F(Transport, ChunkedTrailerThenNextRequestOnTheSameConnection)
{
    // The trailer has to be read up to its blank line. Anything left of it would be taken for the
    // status line of the next probe on this connection.
    ScriptedProtocol protocol = ScriptedProtocol::Replies(
        {kHead200 + "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "3\r\nabc\r\n0\r\nX-Checksum: 1\r\nX-More: 2\r\n\r\n" +
         kHead200 + kGet200});
    CHttpTransport transport(&protocol, 0);
    std::string first, second;
    EXPECT_EQ(FetchWith(&transport, "example.test", "/", "one", &first), kUpdOk);
    EXPECT_EQ(FetchWith(&transport, "example.test", "/", "two", &second), kUpdOk);
    EXPECT_EQ(first, "abc");
    EXPECT_EQ(second, "abc");
    EXPECT_EQ(protocol.targets.size(), 1u);
    EXPECT_TRUE(protocol.IsConnected());
}

TEST_F(Transport, KeepAliveKeptOrClosed)
{
    struct Case
    {
        const char* connection;
        size_t connects;
    };
    // Without keep-alive the probe and the GET each have a connection.
    const Case cases[] = {{"Connection: keep-alive\r\n", 1}, {"Connection: close\r\n", 4}, {"", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connection);
        std::string head = std::string("HTTP/1.1 200 OK\r\n") + c.connection + "Content-Length: 3\r\n\r\n";
        // The kept connection has all four answers in one text, while the others have one text per
        // connection. The answer to a probe is the head alone and the answer to a GET is the head
        // with abc.
        ScriptedProtocol protocol = c.connects == 1 ? ScriptedProtocol::Replies({head + head + "abc" + head + head + "abc"})
                                                    : ScriptedProtocol::Replies({head, head + "abc", head, head + "abc"});
        CHttpTransport transport(&protocol, 0);
        std::string one, two;
        EXPECT_EQ(FetchWith(&transport, "example.test", "/", "one", &one), kUpdOk);
        EXPECT_EQ(FetchWith(&transport, "example.test", "/", "two", &two), kUpdOk);
        EXPECT_EQ(one + two, "abcabc");
        EXPECT_EQ(protocol.targets.size(), c.connects);
        EXPECT_EQ(protocol.IsConnected(), c.connects == 1);
    }
}

TEST_F(Transport, BrokenConnectionsTriedThreeTimesUnlessCancelled)
{
    // The reply breaks off inside a header line. Each attempt makes a new connection, so three
    // targets mean three attempts.
    ScriptedProtocol broken = ScriptedProtocol::Replies({"HTTP/1.1 200 OK\r\nContent-"});
    EXPECT_EQ(Fetch(&broken, "example.test", "/", "f"), kUpdConnectionEnded);
    EXPECT_EQ(broken.targets.size(), 3u);

    ScriptedProtocol cancelled = ScriptedProtocol::Replies({""});
    CHttpTransport transport(&cancelled, 0);
    // The cancel arrives during the second connect. It stops the attempts there, so the third is
    // never made.
    cancelled.onConnect = [&transport](size_t n) {
        if (n == 2)
            transport.Cancel();
    };
    EXPECT_EQ(FetchWith(&transport, "example.test", "/", "f"), kUpdCancelled);
    EXPECT_EQ(cancelled.targets.size(), 2u);
    EXPECT_EQ(cancelled.shutdowns, 1);
    // A cancelled transport answers every request so until cleared.
    EXPECT_EQ(FetchWith(&transport, "example.test", "/", "f"), kUpdCancelled);
    EXPECT_EQ(cancelled.targets.size(), 2u);
    transport.ClearCancel();
    // With the cancel cleared the transport tries again and meets the broken reply, so the result
    // is that of the connection once more.
    EXPECT_EQ(FetchWith(&transport, "example.test", "/", "f"), kUpdConnectionEnded);
}

TEST_F(Transport, BypassCacheRepeatsAtMostNineTimes)
{
    const std::string head = "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 3\r\n\r\n";
    const std::string bypass =
        "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nX-Bypass-Cache: 1\r\nContent-Length: 3\r\n\r\nold";
    struct Case
    {
        int bypassing;
        size_t gets;
        std::string body;
    };
    // Two bypassing replies and a good one make 3 GETs. With twenty, the first GET and nine
    // repeats make 10, and the last reply is accepted although it still carries the header.
    const Case cases[] = {{2, 3, "abc"}, {20, 10, "old"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bypassing);
        std::string script = head;
        for (int i = 0; i < c.bypassing; ++i)
            script += bypass;
        script += head + "abc";
        ScriptedProtocol protocol = ScriptedProtocol::Replies({script});
        std::string body;
        EXPECT_EQ(Fetch(&protocol, "example.test", "/", "f", &body), kUpdOk);
        // Each repeat starts the body afresh: after two replies of "old" the result is "abc" and
        // not all three joined.
        EXPECT_EQ(body, c.body);
        size_t gets = 0;
        // Starts one past the last match, so each GET is counted once.
        for (size_t at = protocol.sent[0].find("GET "); at != std::string::npos;
             at = protocol.sent[0].find("GET ", at + 1))
            ++gets;
        EXPECT_EQ(gets, c.gets);
        EXPECT_EQ(protocol.targets.size(), 1u);
    }
}

TEST_F(Transport, BasicCredentialsAfterA401AndNtlmRefused)
{
    strcpy(profile_->userName, "user");
    strcpy(profile_->password, "pw");
    // Both schemes are offered and the later header decides. Here Basic comes last and is used; in
    // the ntlm text below the order is reversed and the fetch is refused.
    const std::string challenge = "HTTP/1.1 401 Who\r\nConnection: keep-alive\r\nWWW-Authenticate: NTLM\r\n"
                                  "WWW-Authenticate: Basic realm=\"u\"\r\nContent-Length: 4\r\n\r\n";
    // The probe is challenged (its reply has no body); the GET goes with credentials.
    ScriptedProtocol basic = ScriptedProtocol::Replies({challenge + kGet200});
    std::string body;
    EXPECT_EQ(Fetch(&basic, "example.test", "/", "f", &body), kUpdOk);
    EXPECT_EQ(body, "abc");
    ASSERT_EQ(basic.sent.size(), 1u);
    const std::string& sent = basic.sent[0];
    size_t get = sent.find("GET ");
    ASSERT_NE(get, std::string::npos);
    EXPECT_EQ(sent.rfind("HEAD "), 0u); // no second probe
    // The first GET is also the last, so the probe's challenge was enough and the GET was not sent
    // bare first.
    EXPECT_EQ(sent.rfind("GET "), get);
    EXPECT_TRUE(sent.ends_with("\r\nAuthorization: Basic dXNlcjpwdw==\r\n\r\n")) << sent;
    // The first match in the whole text is also the first after the GET began, so the probe went
    // without credentials.
    EXPECT_EQ(sent.find("Authorization"), sent.find("Authorization", get));

    // Challenged on the GET too: its body is read away and the GET repeated.
    ScriptedProtocol again = ScriptedProtocol::Replies({kHead200 + challenge + "deny" + kGet200});
    EXPECT_EQ(Fetch(&again, "example.test", "/", "f", &body), kUpdOk);
    EXPECT_EQ(body, "abc");
    // One connection is enough only because the four bytes of "deny" were read off it before the
    // GET was repeated.
    EXPECT_EQ(again.targets.size(), 1u);

    const std::string ntlm = "HTTP/1.1 401 Who\r\nWWW-Authenticate: Basic realm=\"u\"\r\nWWW-Authenticate: NTLM\r\n\r\n";
    ScriptedProtocol refused = ScriptedProtocol::Replies({ntlm});
    EXPECT_EQ(Fetch(&refused, "example.test", "/", "f"), kUpdAuthRequired);
    EXPECT_EQ(reply.authScheme, kAuthNtlm);
    // No credentials leave the transport when the scheme is refused; the reply names the scheme so
    // that the caller can tell why.
    EXPECT_EQ(refused.sent[0].find("Authorization"), std::string::npos);
}

TEST_F(Transport, ContentRangeAndRangeRefusalRestartWithoutRange)
{
    // Ten bytes at hand make the request ask for bytes=10-.
    Write("part", "0123456789");
    struct Case
    {
        const char* name;
        std::string first;
    };
    // Each first answer is useless for joining to the part: it starts at 0 and not at 10, doesn't
    // say where it starts, or refuses the range.
    const Case cases[] = {
        {"wrong start", "HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-2/3\r\nContent-Length: 3\r\n\r\nabc"},
        {"no range", "HTTP/1.1 206 Partial\r\nContent-Length: 3\r\n\r\nabc"},
        {"416", "HTTP/1.1 416 Range\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second connection answers the new start, which has its own probe. Its GET asks for
        // no range, so the part's digits must not appear in front of the body.
        ScriptedProtocol protocol =
            ScriptedProtocol::Replies({kHead200 + c.first, kHead200 + "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nWHOL"});
        std::string body;
        EXPECT_EQ(Fetch(&protocol, "example.test", "/", "f", &body, 0, Path("part").c_str()), kUpdOk);
        EXPECT_EQ(body, "WHOL");
        ASSERT_EQ(protocol.sent.size(), 2u);
        EXPECT_NE(protocol.sent[0].find("Range: bytes=10-\r\n"), std::string::npos);
        EXPECT_EQ(protocol.sent[1].find("Range:"), std::string::npos);
    }
}

TEST_F(Transport, ValidatorsStoredByteExactAfterTheWholeBody)
{
    struct Case
    {
        std::string headers;
        std::string body;
        const char* etag;
        const char* date;
    };
    // An ETag with a space or a CR inside is not stored, while a weak or an empty quoted one is
    // kept as sent. Runs of spaces in a date shrink to one. Where no usable Last-Modified came,
    // the date is the current time. The row with two of its three bytes stores nothing, as
    // validators for half a file would make the next fetch end as not modified.
    const Case cases[] = {
        {"ETag: \"x y\"\r\n", "abc", "<none>", "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"ETag: W/\"q-1\"\r\nLast-Modified: Mon, 07 Nov 1994 10:00:00 GMT\r\n", "abc", "W/\"q-1\"",
         "Mon, 07 Nov 1994 10:00:00 GMT"},
        {"ETag: \"\"\r\nLast-Modified:  Tue,  08   Nov 1994 10:00:00 GMT\r\n", "abc", "\"\"",
         "Tue, 08 Nov 1994 10:00:00 GMT"},
        {"ETag: \"kept-only-whole\"\r\n", "ab", "<none>", "<none>"},
        // A lone CR would end a header line when the value goes back.
        {"ETag: \"a\rb\"\r\nLast-Modified: Mon,\r07 Nov\r\n", "abc", "<none>", "Sun, 06 Nov 1994 08:49:37 GMT"},
    };
    // Fixes the current time at Sun, 06 Nov 1994 08:49:37 GMT, the date expected in the rows that
    // lack a usable one.
    UpdaterTimeHook = [] { return int64_t{784111777}; };
    setlocale(LC_ALL, "de_DE.UTF-8"); // where present; the date stays English
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        // Each row starts with an empty store, or a value left by the row before could pass for
        // its own.
        std::filesystem::remove_all(Path("data"));
        ScriptedProtocol protocol = ScriptedProtocol::Replies(
            {kHead200 + "HTTP/1.1 200 OK\r\n" + c.headers + "Content-Length: 3\r\n\r\n" + c.body});
        // Compares two truths: the fetch succeeds exactly when the body has the three bytes
        // announced.
        EXPECT_EQ(Fetch(&protocol, "upd.test:81", "/", "update.ver") == kUpdOk, c.body.size() == 3);
        EXPECT_EQ(Stored("VerFileETAG_upd.test:81"), c.etag);
        EXPECT_EQ(Stored("VerFileLastModified_upd.test:81"), c.date);
    }
    // The locale holds for the whole process, so it is set back for the other tests.
    setlocale(LC_ALL, "C");
}

TEST_F(Transport, FormatHttpDateInUtc)
{
    struct Case
    {
        int64_t time;
        const char* text;
    };
    // The start of the epoch, an ordinary date, the leap day of 2000, and a time beyond what a
    // signed 32-bit count of seconds can hold.
    const Case cases[] = {{0, "Thu, 01 Jan 1970 00:00:00 GMT"},
                          {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
                          {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
                          {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"}};
    for (const Case& c : cases) {
        char out[64];
        CHttpTransport::FormatHttpDate(c.time, out);
        EXPECT_STREQ(out, c.text);
    }
}

TEST_F(Transport, RefusedRequestsSendNothing)
{
    struct Case
    {
        uint32_t kind;
        std::string host, dir, file;
        uint32_t result;
    };
    // The kinds end at 3, so 4 is unknown. A line break in the file or the host would add a header
    // line of its own to the request. The last two rows are merely too long, with a directory of
    // 4002 characters and a host of 257.
    const Case cases[] = {
        {4, "example.test", "/", "f", kUpdUnknownRequest},
        {0, "example.test", "/", "f\r\nX-Injected: 1", kUpdUnknownRequest},
        {0, "example.test\r\nX: 1", "/", "f", kUpdUnknownRequest},
        {0, "example.test", "/" + std::string(4000, 'd') + "/", "f", kUpdUnknownRequest},
        {0, std::string(252, 'h') + ".test", "/", "f", kUpdUnknownRequest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ScriptedProtocol protocol = ScriptedProtocol::Replies({kHead200 + kGet200});
        EXPECT_EQ(Fetch(&protocol, c.host.c_str(), c.dir.c_str(), c.file.c_str(), nullptr, 0, nullptr, 0, c.kind),
                  c.result);
        // No target at all means the request was refused before connecting, not after.
        EXPECT_TRUE(protocol.targets.empty());
    }
}

TEST_F(Transport, HeadBlockCapped)
{
    // Each filler line has 112 bytes, so the head ends just past the limit. It is complete and
    // well formed, which leaves its size as the only reason to fail.
    std::string head = "HTTP/1.1 200 OK\r\n";
    while (head.size() <= kTransportHeadLimit)
        head += "X-Filler: " + std::string(100, 'f') + "\r\n";
    ScriptedProtocol protocol = ScriptedProtocol::Replies({head + "\r\n"});
    EXPECT_EQ(Fetch(&protocol, "example.test", "/", "f"), kUpdConnectionEnded);
}

// A run of NUL bytes without a line end is read no further than a line.
TEST_F(Transport, NulRunsEndTheirLine)
{
    // Adds up the bytes handed to the transport, which the result code can't show. Only positive
    // counts are added, since a negative one cast to size_t would become huge.
    struct Counting : ScriptedProtocol
    {
        using ScriptedProtocol::ScriptedProtocol;
        int32_t Receive(void* buffer, uint32_t capacity, uint32_t seconds) override
        {
            int32_t n = ScriptedProtocol::Receive(buffer, capacity, seconds);
            received += n > 0 ? static_cast<size_t>(n) : 0;
            return n;
        }
        size_t received = 0;
    };
    // Four MiB, far more than the bound checked below, so a reader that searched on for a line end
    // would exceed it.
    const std::string nuls(4 << 20, '\0');
    struct Case
    {
        const char* name;
        std::string reply; // of the GET
        uint32_t result;
    };
    const Case cases[] = {
        // Read as the empty line, as a C text would be: the head ends there.
        {"header", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nX-Pad: " + nuls, kUpdOk},
        {"chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + nuls, kUpdNoStatusLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built through the inherited constructor, because Replies returns the base class, whose
        // Receive does not count.
        Counting protocol({{kHead200 + c.reply, kUpdOk}});
        EXPECT_EQ(Fetch(&protocol, "example.test", "/", "f"), c.result);
        EXPECT_LT(protocol.received, 4 * kTransportTextSize);
    }
}

TEST_F(Transport, AnnouncesAndReportsProgressPerPiece)
{
    std::string body(10000, 'b');
    ScriptedProtocol protocol = ScriptedProtocol::Replies(
        {kHead200 + "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + body});
    std::string got;
    EXPECT_EQ(Fetch(&protocol, "example.test", "/", "f.bin", &got), kUpdOk);
    EXPECT_EQ(got, body);
    ASSERT_GE(events.size(), 3u);
    // The User-Agent is asked for before anything else, as the probe already carries it. Event 2
    // comes once for the download, although two requests are sent.
    EXPECT_EQ(events[0], 15u);
    EXPECT_EQ(std::count(events.begin(), events.end(), 2u), 1);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().second, 10000u);
    // How many steps there are depends on how the bytes arrive, so only their sum is fixed.
    uint32_t sum = 0;
    for (auto& s : steps)
        sum += s.first;
    EXPECT_EQ(sum, 10000u);
}

TEST_F(Transport, TlsThroughAProxyTunnelsToTheOrigin)
{
    profile_->proxyEnabled = 1;
    strcpy(profile_->proxyHost, "proxy.test");
    profile_->proxyPort = 3128;
    strcpy(profile_->proxyUser, "pu");
    strcpy(profile_->proxyPassword, "pp");
    // The proxy's answer has no length and no body: the tunnel begins right after its blank line,
    // where the script continues with the origin's replies.
    const std::string established = "HTTP/1.1 200 Connection established\r\nVia: p\r\n\r\n";
    struct Case
    {
        const char* host;
        const char* target;
        const char* peer;
    };
    // The tunnel request always names a port, 443 when the caller gave none, while the name for
    // the session goes without one. An IPv6 address keeps its brackets in both.
    const Case cases[] = {{"example.test", "example.test:443", "example.test"},
                          {"example.test:8443", "example.test:8443", "example.test"},
                          {"[::1]", "[::1]:443", "[::1]"},
                          {"[::1]:8443", "[::1]:8443", "[::1]"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        // One text for one connection: the proxy's answer, then a probe and a GET for each of the
        // two fetches.
        ScriptedProtocol protocol = ScriptedProtocol::Replies({established + kHead200 + kGet200 + kHead200 + kGet200});
        CHttpTransport transport(&protocol, 1);
        EXPECT_EQ(FetchWith(&transport, c.host, "/", "one"), kUpdOk);
        EXPECT_EQ(FetchWith(&transport, c.host, "/", "two"), kUpdOk);
        // One tunnel for both, its request on the plain connection, then a
        // session with the origin's name; the requests go as to the origin.
        EXPECT_EQ(protocol.targets, std::vector<std::string>{"proxy.test 3128 raw"});
        EXPECT_EQ(protocol.sessions, std::vector<std::string>{c.peer});
        const std::string& sent = protocol.sent[0];
        // The proxy credentials go along with the first tunnel request, without waiting for a 407.
        std::string tunnel = std::string("CONNECT ") + c.target + " HTTP/1.1\r\nHost: " + c.target +
                             "\r\nProxy-Authorization: Basic cHU6cHA=\r\n\r\n";
        EXPECT_EQ(sent.substr(0, tunnel.size()), tunnel);
        // The probe follows straight after the tunnel request and names only the path. The proxy's
        // credentials are not part of what the origin reads.
        EXPECT_NE(sent.find(tunnel + "HEAD /one HTTP/1.1\r\n"), std::string::npos);
        EXPECT_EQ(sent.find("http://"), std::string::npos) << "the origin reads origin-form targets";
        EXPECT_NE(sent.find("\r\nConnection: Keep-Alive\r\n"), std::string::npos);
        EXPECT_EQ(sent.find("Proxy-Connection"), std::string::npos);
    }

    // Another origin needs a tunnel of its own; a refused tunnel carries no session.
    ScriptedProtocol protocol = ScriptedProtocol::Replies(
        {established + kHead200 + kGet200, "HTTP/1.1 407 Who\r\nProxy-Authenticate: Basic realm=p\r\n\r\n"});
    CHttpTransport transport(&protocol, 1);
    EXPECT_EQ(FetchWith(&transport, "a.test", "/", "f"), kUpdOk);
    EXPECT_EQ(FetchWith(&transport, "b.test", "/", "f"), kUpdProxyAuthRequired);
    // The second host made a second connection, but only the first appears among the sessions, as
    // the 407 ended the other before TLS began.
    EXPECT_EQ(protocol.targets.size(), 2u);
    EXPECT_EQ(protocol.sessions, std::vector<std::string>{"a.test"});
}

TEST_F(Transport, FormReplyOfAnUnexpectedTypeIsScannedForTheCredentialPage)
{
    strcpy(profile_->userName, "u");
    strcpy(profile_->password, "p");
    struct Case
    {
        const char* type;
        const char* page;
        uint32_t result;
        uint32_t status;
    };
    // A match needs one of the known error lines complete with its line end: the third row lacks
    // only the newline and ends as a client error. The type is compared without regard to case, so
    // text/HTML is the expected one and its page is returned as the body unread.
    const Case cases[] = {
        {"application/octet-stream", "<p>\n<h3>Error: Password incorrect !</h3>\n</p>\n", kUpdAuthRequired, 490},
        {"application/octet-stream", "<h3>Error: User does not exist !</h3>\n", kUpdAuthRequired, 490},
        {"application/octet-stream", "<h3>Error: User does not exist !</h3>", kUpdClientError, 200},
        {"text/HTML", "<h3>Error: Password incorrect !</h3>\n", kUpdOk, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        ScriptedProtocol protocol = ScriptedProtocol::Replies(
            {std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + c.type + "\r\nConnection: close\r\n\r\n" + c.page});
        std::string body;
        EXPECT_EQ(Fetch(&protocol, "example.test", "/", "f.bin", &body, 0, nullptr, 0, 1), c.result);
        // The server sent 200 in every row; 490 is put there by the transport to mark a page that
        // refuses the credentials.
        EXPECT_EQ(reply.status, c.status);
        // The Authorization header is never tried on a credential page.
        EXPECT_EQ(protocol.sent[0].find("Authorization"), std::string::npos);
        if (c.result == kUpdOk) {
            EXPECT_EQ(body, c.page);
        }
    }
}

} // namespace
