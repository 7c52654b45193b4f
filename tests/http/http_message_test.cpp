/*
 * Tests the parts of the HTTP code that need no transport: building request heads, parsing reply
 * lines, choosing an authentication scheme, mapping statuses to results and splitting URLs. Most
 * tests walk a table of inputs and expected values. Reply lines are parsed one at a time into a
 * single SHttpReply, which gathers their effects. Heads, URL parts and escaped queries come back
 * as allocated strings that the tests free.
 */
#include "http/http_message.h"
#include "http/http_result.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Turns a refused request into the text "<null>", so that success and refusal can both be compared
// as strings.
std::string Built(const SHttpRequest& request)
{
    char* head = HttpBuildRequest(&request);
    if (head == nullptr)
        return "<null>";
    std::string text = head;
    free(head);
    return text;
}

// Most records are copies of an earlier one with a few fields changed, so a change to get also
// reaches proxied, https, post and noSpace.
TEST(HttpBuildRequest, RendersEachRecord)
{
    SHttpRequest get = HttpEmptyRequest();
    get.method = "GET";
    get.path = "/a";
    get.host = "h";
    get.port = 80;
    get.connection = "Keep-Alive";

    SHttpRequest proxied = get;
    proxied.absoluteHost = "h";
    proxied.path = "/x";
    proxied.proxyConnection = "Keep-Alive";
    proxied.proxyAuthorization = "Basic dTpw";

    SHttpRequest connect = HttpEmptyRequest();
    connect.method = "CONNECT";
    // Leaves the scheme out, so the target is "h:443" and not a URL.
    connect.schemeKind = -1;
    connect.absoluteHost = "h";
    connect.host = "h";
    connect.port = 443;
    connect.contentLength = 0;
    connect.proxyConnection = "Keep-Alive";

    SHttpRequest post = get;
    post.method = "POST";
    post.query = "q=1";
    post.contentType = "text/plain";
    // Zero is a real length and is written as "Content-Length: 0"; get leaves the field as
    // HttpEmptyRequest set it and has no such line.
    post.contentLength = 0;
    post.transferCoding = "chunked";
    post.authorization = "Basic abc";
    post.extraHeaders = "X-A: 1\r\n";
    // The largest 32-bit value gives the longest port text, ten digits, which the built head must
    // have room for.
    post.port = 4294967295u;

    SHttpRequest noSpace = get;
    // Credentials without a space after the scheme are left out of the head, so the expected text
    // has neither authorization line.
    noSpace.authorization = "Basic";
    noSpace.proxyAuthorization = "x";

    SHttpRequest https = proxied;
    https.schemeKind = 1;
    https.port = 443;

    struct Case
    {
        const SHttpRequest* request;
        const char* head;
    };
    const Case cases[] = {
        {&get, "GET /a HTTP/1.1\r\nHost: h:80\r\nConnection: Keep-Alive\r\n\r\n"},
        {&proxied, "GET http://h:80/x HTTP/1.1\r\nHost: h:80\r\nConnection: Keep-Alive\r\n"
                   "Proxy-Connection: Keep-Alive\r\nProxy-Authorization: Basic dTpw\r\n\r\n"},
        {&https, "GET https://h:443/x HTTP/1.1\r\nHost: h:443\r\nConnection: Keep-Alive\r\n"
                 "Proxy-Connection: Keep-Alive\r\nProxy-Authorization: Basic dTpw\r\n\r\n"},
        {&connect, "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\nContent-Length: 0\r\n"
                   "Proxy-Connection: Keep-Alive\r\n\r\n"},
        {&post, "POST /a?q=1 HTTP/1.1\r\nHost: h:4294967295\r\nContent-Type: text/plain\r\n"
                "Content-Length: 0\r\nTransfer-Encoding: chunked\r\nConnection: Keep-Alive\r\n"
                "Authorization: Basic abc\r\nX-A: 1\r\n\r\n"},
        {&noSpace, "GET /a HTTP/1.1\r\nHost: h:80\r\nConnection: Keep-Alive\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        EXPECT_EQ(Built(*c.request), c.head);
    }
}

// A missing method, host or path gives no head, and neither does a CR or LF inside a field, since
// it would let one value add header lines of its own. extraHeaders is not among the fields tried,
// because it holds whole lines with their line ends.
TEST(HttpBuildRequest, RefusesIncompleteRecordsAndLineBreaks)
{
    SHttpRequest base = HttpEmptyRequest();
    base.method = "GET";
    base.path = "/";
    base.host = "h";
    base.extraHeaders = "X-Ok: 1\r\n";
    // Shows that base itself builds, so each refusal below comes from the one field that was
    // changed.
    ASSERT_NE(Built(base), "<null>");

    std::vector<SHttpRequest> refused;
    // Pointers to members let one loop body change a different field of a fresh copy on each pass.
    for (const char* SHttpRequest::*field :
         {&SHttpRequest::method, &SHttpRequest::host, &SHttpRequest::path}) {
        SHttpRequest r = base;
        r.*field = nullptr;
        refused.push_back(r);
    }
    for (const char* SHttpRequest::*field :
         {&SHttpRequest::method, &SHttpRequest::absoluteHost, &SHttpRequest::path, &SHttpRequest::query,
          &SHttpRequest::host, &SHttpRequest::contentType, &SHttpRequest::transferCoding,
          &SHttpRequest::connection, &SHttpRequest::proxyConnection, &SHttpRequest::authorization,
          &SHttpRequest::proxyAuthorization}) {
        for (const char* bad : {"a\r\nX-Injected: 1", "a\nb", "a\rb"}) {
            SHttpRequest r = base;
            r.*field = bad;
            refused.push_back(r);
        }
    }
    for (size_t i = 0; i < refused.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Built(refused[i]), "<null>");
    }
}

// The lines are parsed in order into one reply, and the expected fields describe that reply after
// the last of them. In the tables, -1 stands for a connection or coding value that was not set,
// and none for a length that was not set.
struct LineCase
{
    std::vector<const char*> lines;
    uint32_t result; // of the last line
    int32_t status, major, minor;
    uint32_t contentLength;
    int32_t connection, proxyConnection, transfer;
    const char* contentType;
    const char* location;
    uint8_t end, bypass;
};

// The largest length accepted is 4294967294; 4294967295, a sign or a trailing letter is malformed
// and leaves the length unset, while an empty value counts as 0. A "close" is kept even if
// "keep-alive" follows, but a second Content-Type or status line replaces the first. Only "\r\n"
// ends the headers, not a bare "\n".
TEST(HttpParseHeaderLine, LinesFillTheReply)
{
    const uint32_t none = kHttpNone;
    const LineCase cases[] = {
        {{"HTTP/1.1 200\r\n"}, 0, 200, 1, 1, none, -1, -1, -1, "", "", 0, 0},
        {{"HTTP/1.0 404 Not Found\r\n"}, 0, 404, 1, 0, none, -1, -1, -1, "", "", 0, 0},
        {{"HTTP/1.1 abc\r\n"}, HTTP_ERR_MALFORMED, 0, 1, 1, none, -1, -1, -1, "", "", 0, 0},
        {{"HTTP/x.1 200\r\n"}, HTTP_ERR_MALFORMED, 0, 0, 0, none, -1, -1, -1, "", "", 0, 0},
        {{"content-length:    42\r\n"}, 0, 0, 0, 0, 42, -1, -1, -1, "", "", 0, 0},
        {{"Content-Length: 4294967294\r\n"}, 0, 0, 0, 0, 4294967294u, -1, -1, -1, "", "", 0, 0},
        {{"Content-Length:\r\n"}, 0, 0, 0, 0, 0, -1, -1, -1, "", "", 0, 0},
        {{"Content-Length: 4294967295\r\n"}, HTTP_ERR_MALFORMED, 0, 0, 0, none, -1, -1, -1, "", "", 0, 0},
        {{"Content-Length: 99999999999\r\n"}, HTTP_ERR_MALFORMED, 0, 0, 0, none, -1, -1, -1, "", "", 0, 0},
        {{"Content-Length: -1\r\n"}, HTTP_ERR_MALFORMED, 0, 0, 0, none, -1, -1, -1, "", "", 0, 0},
        {{"Content-Length: +5\r\n"}, HTTP_ERR_MALFORMED, 0, 0, 0, none, -1, -1, -1, "", "", 0, 0},
        {{"Content-Length: 5x\r\n"}, HTTP_ERR_MALFORMED, 0, 0, 0, none, -1, -1, -1, "", "", 0, 0},
        {{"Content-Length: 5 \t\r\n"}, 0, 0, 0, 0, 5, -1, -1, -1, "", "", 0, 0},
        {{"Connection: keep-alive, Upgrade\r\n"}, 0, 0, 0, 0, none, 0, -1, -1, "", "", 0, 0},
        {{"Connection: Upgrade\r\n", "Connection: close\r\n"}, 0, 0, 0, 0, none, 1, -1, -1, "", "", 0, 0},
        {{"Connection: close\r\n", "Connection: keep-alive\r\n"}, 0, 0, 0, 0, none, 1, -1, -1, "", "", 0, 0},
        {{"Proxy-Connection: CLOSE\r\n"}, 0, 0, 0, 0, none, -1, 1, -1, "", "", 0, 0},
        {{"Transfer-Encoding: chunked\r\n"}, 0, 0, 0, 0, none, -1, -1, 1, "", "", 0, 0},
        {{"Transfer-Encoding: gzip\r\n"}, 0, 0, 0, 0, none, -1, -1, -1, "", "", 0, 0},
        {{"Content-Type: a/b\r\n", "Content-Type:\tc/d\r\n"}, 0, 0, 0, 0, none, -1, -1, -1, "c/d", "", 0, 0},
        {{"Location: http://x/y\r\n"}, 0, 0, 0, 0, none, -1, -1, -1, "", "http://x/y", 0, 0},
        {{"X-Bypass-Cache: 1\r\n"}, 0, 0, 0, 0, none, -1, -1, -1, "", "", 0, 1},
        {{"\r\n"}, 0, 0, 0, 0, none, -1, -1, -1, "", "", 1, 0},
        {{"\n"}, 0, 0, 0, 0, none, -1, -1, -1, "", "", 0, 0},
        {{"X-Unknown: 7\r\n", "ETag: \"x\"\r\n"}, 0, 0, 0, 0, none, -1, -1, -1, "", "", 0, 0},
        {{"HTTP/1.1 100 Continue\r\n", "HTTP/1.1 204 No\r\n"}, 0, 204, 1, 1, none, -1, -1, -1, "", "", 0, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const LineCase& c = cases[i];
        SCOPED_TRACE(i);
        SHttpReply reply;
        uint32_t rc = 0;
        for (const char* line : c.lines) {
            // The parser takes a writable line, so the literal is copied. The copy is gone before
            // the checks below, so the reply must own the texts it keeps.
            std::string copy = line;
            rc = HttpParseHeaderLine(copy.data(), &reply);
        }
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.major, c.major);
        EXPECT_EQ(reply.minor, c.minor);
        EXPECT_EQ(reply.contentLength, c.contentLength);
        EXPECT_EQ(reply.connection, c.connection);
        EXPECT_EQ(reply.proxyConnection, c.proxyConnection);
        EXPECT_EQ(reply.transferCoding, c.transfer);
        EXPECT_STREQ(reply.contentType.Text(), c.contentType);
        EXPECT_STREQ(reply.location.Text(), c.location);
        EXPECT_EQ(reply.endOfHeaders, c.end);
        EXPECT_EQ(reply.bypass, c.bypass);
    }
}

// Server and proxy challenges go to separate lists, each in order of arrival and with the text as
// received, including the double space after "Basic".
TEST(HttpChallenges, KeptInOrderAndTheBestIsBasic)
{
    SHttpReply reply;
    for (const char* line : {"WWW-Authenticate: Digest realm=\"d\"\r\n", "WWW-Authenticate: Basic  realm=\"b\"\r\n",
                             "Proxy-Authenticate: Basic\r\n"}) {
        std::string copy = line;
        ASSERT_EQ(HttpParseHeaderLine(copy.data(), &reply), 0u);
    }
    ASSERT_EQ(reply.serverChallenges.GetSize(), 2);
    EXPECT_STREQ(reply.serverChallenges[0].Text(), "Digest realm=\"d\"");
    EXPECT_STREQ(reply.serverChallenges[1].Text(), "Basic  realm=\"b\"");
    const char* parameters = nullptr;
    // Digest comes first in the list but Basic is chosen. The parameters start after both spaces.
    EXPECT_EQ(HttpBestAuthScheme(&reply.serverChallenges, &parameters), kAuthBasic);
    EXPECT_STREQ(parameters, "realm=\"b\"");
    EXPECT_STREQ(HttpFindChallenge(&reply.serverChallenges, kAuthBasic), "realm=\"b\"");
    EXPECT_EQ(HttpFindChallenge(&reply.serverChallenges, 5), nullptr);
    // A Basic challenge without parameters has none to give.
    EXPECT_EQ(HttpBestAuthScheme(&reply.proxyChallenges, &parameters), kAuthBasic);
    // parameters still pointed at the realm from the earlier call, so this also shows that the
    // lookup clears it.
    EXPECT_EQ(parameters, nullptr);

    SHttpReply unknown;
    std::string digest = "WWW-Authenticate: Digest realm=\"d\"\r\n";
    ASSERT_EQ(HttpParseHeaderLine(digest.data(), &unknown), HTTP_OK);
    SHttpRequest request = HttpEmptyRequest();
    // With Digest as the only challenge there is no scheme to answer with, and the request is left
    // without credentials. The fourth argument decides whether the server or the proxy error is
    // returned; the proxy list is empty here and fails as well.
    EXPECT_EQ(HttpAuthenticate(&unknown.serverChallenges, "u", "p", 0, &request), HTTP_ERR_SERVER_AUTH);
    EXPECT_EQ(HttpAuthenticate(&unknown.proxyChallenges, "u", "p", 1, &request), HTTP_ERR_PROXY_AUTH);
    EXPECT_EQ(request.authorization, nullptr);

    // A reset reply can be used for the next head: its challenges are gone and its length is unset
    // again.
    reply.Reset();
    EXPECT_EQ(reply.serverChallenges.GetSize(), 0);
    EXPECT_EQ(reply.contentLength, kHttpNone);
}

// The value is the Base64 form of user, colon and password, and a null part counts as empty: two
// nulls leave only ":", which gives "Og==". The proxy flag decides which of the two request fields
// is filled, and the other must stay null.
TEST(HttpMakeBasicAuth, EncodesUserColonPassword)
{
    struct Case
    {
        const char* user;
        const char* password;
        uint8_t proxy;
        const char* value;
    };
    const Case cases[] = {
        {"user", "pass", 0, "Basic dXNlcjpwYXNz"},
        {"user", "pass", 1, "Basic dXNlcjpwYXNz"},
        {nullptr, nullptr, 0, "Basic Og=="},
        {"a", nullptr, 1, "Basic YTo="},
    };
    for (const Case& c : cases) {
        SHttpRequest request = HttpEmptyRequest();
        ASSERT_EQ(HttpMakeBasicAuth(nullptr, c.user, c.password, c.proxy, &request), 0u);
        const char* value = c.proxy ? request.proxyAuthorization : request.authorization;
        const char* other = c.proxy ? request.authorization : request.proxyAuthorization;
        EXPECT_STREQ(value, c.value);
        EXPECT_EQ(other, nullptr);
        request.Free();
    }
    // Longer than the first 1024-byte buffer holds.
    std::string user(2000, 'u');
    SHttpRequest request = HttpEmptyRequest();
    ASSERT_EQ(HttpMakeBasicAuth(nullptr, user.c_str(), "p", 0, &request), 0u);
    // 6 is the length of "Basic ". The user, the colon and the password make 2002 bytes, so the
    // Base64 text has 4 * (2004 / 3) = 2672 characters, 2678 in all.
    EXPECT_EQ(strlen(request.authorization), 6 + 4 * ((user.size() + 2 + 2) / 3));
    request.Free();
}

// Some statuses differ from the rest of their range: 404 gives 20011 where 400 and 499 give 20014,
// and 201 is grouped with 301, 302 and 307 under 20012. Of the 2xx statuses listed, only 200, 203,
// 204 and 205 give 0. The edges 0, 199, 299, 399, 499 and 999 pin down the defaults.
TEST(HttpStatusToResult, EveryRow)
{
    struct Case
    {
        uint32_t status;
        uint32_t result;
    };
    const Case cases[] = {
        {0, 20011},   {101, 20011}, {199, 20011}, {200, 0},     {201, 20012}, {202, 20014}, {203, 0},
        {204, 0},     {205, 0},     {206, 20014}, {299, 20014}, {300, 20011}, {301, 20012}, {302, 20012},
        {303, 20011}, {304, 20011}, {305, 20013}, {306, 20011}, {307, 20012}, {308, 20011}, {399, 20011},
        {400, 20014}, {401, 20015}, {402, 20014}, {403, 20016}, {404, 20011}, {405, 20023}, {406, 20014},
        {407, 20004}, {408, 20014}, {499, 20014}, {500, 20017}, {503, 20017}, {999, 20017},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HttpStatusToResult(c.status), c.result) << c.status;
}

TEST(HttpMustClose, VersionsAndConnectionValues)
{
    struct Case
    {
        int32_t major, minor, connection, proxyConnection;
        bool close;
    };
    const Case cases[] = {
        {1, 1, -1, -1, false}, {1, 1, 0, -1, false}, {1, 1, 1, -1, true}, {1, 1, -1, 1, true},
        {1, 0, 0, -1, true},   {0, 9, -1, -1, true}, {2, 0, -1, -1, false},
    };
    for (const Case& c : cases) {
        SHttpReply reply;
        reply.major = c.major;
        reply.minor = c.minor;
        reply.connection = c.connection;
        reply.proxyConnection = c.proxyConnection;
        EXPECT_EQ(HttpMustClose(&reply), c.close) << c.major << "." << c.minor;
    }
    EXPECT_TRUE(HttpStatusHasNoBody(204));
    EXPECT_TRUE(HttpStatusHasNoBody(304));
    EXPECT_TRUE(HttpStatusHasNoBody(100));
    EXPECT_FALSE(HttpStatusHasNoBody(200));
    EXPECT_TRUE(HttpVersionLess(1, 0, 1, 1));
    EXPECT_FALSE(HttpVersionLess(1, 1, 1, 1));
    // The major number decides first: 2.0 is not less than 1.9 although its minor number is
    // smaller.
    EXPECT_FALSE(HttpVersionLess(2, 0, 1, 9));
}

TEST(HttpParseUrl, PartsOrCodes)
{
    struct Case
    {
        const char* url;
        uint32_t result;
        int32_t scheme;
        const char* host;
        uint32_t port;
        const char* path;
    };
    const Case cases[] = {
        {"HTTPS://srv", 0, 1, "srv", 443, "/"},
        {"http://srv:8080/a?b", 0, 0, "srv", 8080, "/a?b"},
        {"http:\\\\srv:8080\\a?b", 0, 0, "srv", 8080, "/a?b"},
        {"http://srv/", 0, 0, "srv", 80, "/"},
        {"http://srv:65535/x", 0, 0, "srv", 65535, "/x"},
        {"http://srv:x/", HTTP_ERR_MALFORMED, 0, nullptr, 0, nullptr},
        {"http://srv:/", HTTP_ERR_MALFORMED, 0, nullptr, 0, nullptr},
        {"http://srv:0/", HTTP_ERR_MALFORMED, 0, nullptr, 0, nullptr},
        {"http://srv:65536/", HTTP_ERR_MALFORMED, 0, nullptr, 0, nullptr},
        {"http://srv:+80/", HTTP_ERR_MALFORMED, 0, nullptr, 0, nullptr},
        {"http://srv:99999999999/", HTTP_ERR_MALFORMED, 0, nullptr, 0, nullptr},
        {"http://s rv/", HTTP_ERR_MALFORMED, 0, nullptr, 0, nullptr},
        {"http://s\trv/", HTTP_ERR_MALFORMED, 0, nullptr, 0, nullptr},
        {"http://srv/a\r\nX: y", HTTP_ERR_MALFORMED, 0, nullptr, 0, nullptr},
        {"ftp://srv/", HTTP_ERR_BAD_URL, -1, nullptr, 0, nullptr},
        {"/just/a/path", HTTP_ERR_BAD_URL, -1, nullptr, 0, nullptr},
        {"http:///x", HTTP_ERR_BAD_URL, 0, nullptr, 0, nullptr},
        {"https://:443/x", HTTP_ERR_BAD_URL, 1, nullptr, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // The outputs start with junk so that the checks show each one being set on failure too.
        // The pointers of value 1 have to be replaced before the free calls below.
        int32_t scheme = 7;
        char* host = reinterpret_cast<char*>(1);
        char* path = reinterpret_cast<char*>(1);
        uint32_t port = 7;
        EXPECT_EQ(HttpParseUrl(c.url, &scheme, &host, &port, &path), c.result);
        EXPECT_EQ(scheme, c.scheme);
        EXPECT_EQ(port, c.port);
        if (c.host == nullptr) {
            EXPECT_EQ(host, nullptr);
            EXPECT_EQ(path, nullptr);
        } else {
            EXPECT_STREQ(host, c.host);
            EXPECT_STREQ(path, c.path);
        }
        free(host);
        free(path);
    }
    int32_t scheme;
    char* host;
    char* path;
    uint32_t port;
    // A null URL or a null output pointer is refused as a bad argument.
    EXPECT_EQ(HttpParseUrl(nullptr, &scheme, &host, &port, &path), HTTP_ERR_BAD_ARGUMENT);
    EXPECT_EQ(HttpParseUrl("http://h/", &scheme, nullptr, &port, &path), HTTP_ERR_BAD_ARGUMENT);
}

// Only the space and the slash are replaced. A percent sign passes unchanged, so "x=1&y=%" comes
// back as it was. The caller frees the result, and null gives null.
TEST(HttpEscapeQuery, SpaceAndSlash)
{
    struct Case
    {
        const char* text;
        const char* escaped;
    };
    const Case cases[] = {{"a b/c", "a%20b%2Fc"}, {"", ""}, {"x=1&y=%", "x=1&y=%"}, {"//", "%2F%2F"}};
    for (const Case& c : cases) {
        char* escaped = HttpEscapeQuery(c.text);
        EXPECT_STREQ(escaped, c.escaped);
        free(escaped);
    }
    EXPECT_EQ(HttpEscapeQuery(nullptr), nullptr);
}

// The table entry has to be a prefix of the text, not the other way round: "keep-alive, x" matches
// its entry, while "clos" is shorter than "close" and gives -1, as null does.
TEST(HttpTableLookup, PrefixIgnoringCase)
{
    EXPECT_EQ(HttpTableLookup("keep-alive, x", kHttpConnectionTable), 0);
    EXPECT_EQ(HttpTableLookup("CLOSE", kHttpConnectionTable), 1);
    EXPECT_EQ(HttpTableLookup("clos", kHttpConnectionTable), -1);
    EXPECT_EQ(HttpTableLookup(nullptr, kHttpConnectionTable), -1);
    EXPECT_EQ(HttpTableLookup("x-bypass-cache", kHttpReplyHeaders), 24);
    // The whole run of CR and LF at the end goes, in whatever order they stand.
    char text[] = "abc\r\n\n\r";
    HttpTrimLineEnd(text);
    EXPECT_STREQ(text, "abc");
}

} // namespace
