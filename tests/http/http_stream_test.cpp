/*
 * Runs the HTTP client against a scripted local server and checks result codes, stream states and
 * the exact bytes of the requests. A ScriptServer is given its read and send steps in order, the
 * test then drives the client, and Received returns what the client sent. A POST stream first
 * sends an empty probe request, so the POST scripts answer that before they expect the real head
 * and body. OpenPost opens such a stream, HttpStreamWrite feeds its body, and ReadToEnd drains the
 * reply until a nonzero code, HTTP_ERR_CLOSED being the normal end. The tests of refused opens and
 * of the small entry points need no server.
 */
#include "http/http_client.h"
#include "http_fixture.h"
#include "support/nginx_peer.h"
#include "support/script_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using S = ScriptServer;

// Answers the empty probe that opens a POST stream. Its zero Content-Length means that no body
// bytes stand between this reply and the next one.
const char kEmptyOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

// What varies between the POST streams of these tests; OpenPost fixes the rest.
struct StreamSpec
{
    uint32_t port;
    // Body size to announce as Content-Length. kHttpNone announces none, and the body then goes
    // out chunked.
    uint32_t length;
    // Left out of the braces by most callers, which gives a zeroed record. OpenPost still passes
    // its address, so the client gets empty credentials rather than a null pointer.
    HttpCredentials credentials = {};
};

// Opens a POST to /up and returns the client's code, leaving the stream in the out parameter. The
// caller closes it with HttpCloseStream.
uint32_t OpenPost(const StreamSpec& req, HttpStream** stream)
{
    HttpServerInfo server = {"127.0.0.1", req.port, "/up", nullptr, 0, 0, 0};
    // The null second field is the ready-made body: without one, the test supplies the bytes later
    // through HttpStreamWrite. The null third field means no query, which a POST open refuses.
    HttpStreamRequest request = {req.length, nullptr, nullptr, "application/x-test"};
    return HttpOpenStream(1, &server, &req.credentials, &request, stream, nullptr, 1, nullptr, nullptr);
}

// Reads the reply body to its end, waiting.
std::string ReadToEnd(HttpStream* stream, uint32_t* end)
{
    std::string body;
    // The bound keeps a stream that never ends from hanging the test. If it runs out, the last
    // code is 0 and the caller's check for HTTP_ERR_CLOSED fails.
    for (int i = 0; i < 1000; ++i) {
        // Smaller than a typical reply buffer, so a body of more than five bytes needs several
        // reads.
        uint8_t buffer[5];
        // Reset on each turn, so a read that fails without setting the count appends nothing.
        uint32_t n = 0;
        *end = HttpStreamRead(stream, buffer, sizeof buffer, &n, 1);
        body.append(reinterpret_cast<char*>(buffer), n);
        // Stops on any nonzero code, an error as well as the normal end; the bytes of that last
        // read are already appended.
        if (*end != 0)
            break;
    }
    return body;
}

TEST(HttpStreams, ChunkedPostPutsExactChunksOnTheWire)
{
    // The second read waits for the last chunk, "0" and an empty line, so the reply is sent only
    // after the whole chunked body has arrived.
    ScriptServer server(
        {{S::ReadHead(), S::Send(kEmptyOk), S::ReadUntil("0\r\n\r\n"),
          S::Send("HTTP/1.1 200 OK\r\nContent-Type: text/x\r\nContent-Length: 3\r\n\r\nabc")}});
    HttpStream* stream = nullptr;
    ASSERT_EQ(OpenPost({server.port(), kHttpNone}, &stream), 0u);
    char* type = nullptr;
    // The reply head has not been read while the body is still being written, so its type cannot
    // be asked for yet.
    EXPECT_EQ(HttpGetStreamContentType(stream, &type), HTTP_ERR_NOT_READY);
    EXPECT_EQ(HttpStreamWrite(stream, reinterpret_cast<const uint8_t*>("abc"), 3), 0u);
    EXPECT_EQ(HttpStreamWrite(stream, reinterpret_cast<const uint8_t*>("defgh"), 5), 0u);
    // An empty write ends a chunked body: it puts the closing "0" chunk on the wire.
    EXPECT_EQ(HttpStreamWrite(stream, nullptr, 0), 0u);
    uint32_t end = 0;
    EXPECT_EQ(ReadToEnd(stream, &end), "abc");
    EXPECT_EQ(end, HTTP_ERR_CLOSED);
    ASSERT_EQ(HttpGetStreamContentType(stream, &type), 0u);
    EXPECT_STREQ(type, "text/x");
    // The text is handed over to the caller, who releases it with free; the wide variant below
    // works the same way.
    free(type);
    wchar_t* wide = nullptr;
    ASSERT_EQ(HttpGetStreamContentTypeW(stream, &wide), 0u);
    EXPECT_STREQ(wide, L"text/x");
    free(wide);
    uint32_t length = 0;
    EXPECT_EQ(HttpGetStreamContentLength(stream, &length), 0u);
    EXPECT_EQ(length, 3u);
    uint8_t byte;
    uint32_t n;
    // A finished stream is not read again.
    EXPECT_EQ(HttpStreamRead(stream, &byte, 1, &n, 1), HTTP_ERR_BAD_ARGUMENT);
    EXPECT_EQ(HttpCloseStream(stream), 0u);

    std::vector<std::string> got = server.Received();
    // Probe and real request land in one received string, so the comparison below covers both and
    // their order.
    ASSERT_EQ(got.size(), 1u);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    EXPECT_EQ(got[0], "POST /up HTTP/1.1\r\n" + host +
                          "Content-Length: 0\r\nConnection: Keep-Alive\r\n\r\n"
                          "POST /up HTTP/1.1\r\n" +
                          host +
                          "Content-Type: application/x-test\r\nTransfer-Encoding: chunked\r\n"
                          "Connection: Keep-Alive\r\n\r\n3\r\nabc\r\n5\r\ndefgh\r\n0\r\n\r\n");
}

TEST(HttpStreams, AnnouncedLengthIsKept)
{
    // The script reads the real head and then exactly the ten announced bytes before it replies.
    ScriptServer server({{S::ReadHead(), S::Send(kEmptyOk), S::ReadHead(), S::ReadUntil("0123456789"),
                          S::Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")}});
    HttpStream* stream = nullptr;
    ASSERT_EQ(OpenPost({server.port(), 10}, &stream), 0u);
    EXPECT_EQ(HttpStreamWrite(stream, reinterpret_cast<const uint8_t*>("0123"), 4), 0u);
    EXPECT_EQ(HttpStreamWrite(stream, reinterpret_cast<const uint8_t*>("456789"), 6), 0u);
    // 4 + 6 bytes reach the announced 10, so the request is complete without an empty write to end
    // it.
    EXPECT_EQ(stream->ownerState, kStreamRequestDone);
    EXPECT_EQ(HttpStreamWrite(stream, reinterpret_cast<const uint8_t*>("x"), 1), HTTP_ERR_BAD_ARGUMENT);
    // A write after completion is not merely refused: it also moves the stream to the failed
    // state.
    EXPECT_EQ(stream->ownerState, kStreamFailed);
    HttpCloseStream(stream);

    ScriptServer again({{S::ReadHead(), S::Send(kEmptyOk)}});
    ASSERT_EQ(OpenPost({again.port(), 10}, &stream), 0u);
    EXPECT_EQ(HttpStreamWrite(stream, reinterpret_cast<const uint8_t*>("0123"), 4), 0u);
    // 4 + 7 makes 11, one more than announced. The stream cannot be used afterwards, as the
    // refused read shows.
    EXPECT_EQ(HttpStreamWrite(stream, reinterpret_cast<const uint8_t*>("4567890"), 7),
              HTTP_ERR_BODY_TOO_LONG);
    uint8_t byte;
    uint32_t n;
    EXPECT_EQ(HttpStreamRead(stream, &byte, 1, &n, 1), HTTP_ERR_BAD_ARGUMENT);
    HttpCloseStream(stream);
    EXPECT_EQ(HttpCloseStream(nullptr), HTTP_ERR_BAD_ARGUMENT);
}

TEST(HttpStreams, ProbeAnsweredWith401CarriesItsAuthorization)
{
    const std::string challenge =
        "HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 0\r\n\r\n";
    // Three heads are expected: the probe, the probe repeated after the 401, and the real request.
    // The challenge is thus settled before any body byte is sent.
    ScriptServer server({{S::ReadHead(), S::Send(challenge), S::ReadHead(), S::Send(kEmptyOk), S::ReadHead(),
                          S::ReadUntil("xy"), S::Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")}});
    HttpStream* stream = nullptr;
    StreamSpec req = {server.port(), 2};
    req.credentials = {"u", "p", nullptr, nullptr, 0};
    ASSERT_EQ(OpenPost(req, &stream), 0u);
    EXPECT_EQ(HttpStreamWrite(stream, reinterpret_cast<const uint8_t*>("xy"), 2), 0u);
    uint32_t end = 0;
    EXPECT_EQ(ReadToEnd(stream, &end), "ok");
    EXPECT_EQ(end, HTTP_ERR_CLOSED);
    HttpCloseStream(stream);
    std::string got = server.Received()[0];
    // Searches from the end to reach the real request, since the two probes start with the same
    // text.
    size_t real = got.rfind("POST /up");
    ASSERT_NE(real, std::string::npos);
    // "dTpw" is the Base64 form of "u:p", the user and password joined by a colon.
    EXPECT_NE(got.find("Authorization: Basic dTpw\r\n", real), std::string::npos);
    EXPECT_NE(got.find("Content-Length: 2\r\n", real), std::string::npos);
}

TEST(HttpStreams, GetReadWithoutWaitingAndNoContentType)
{
    // The first pause falls inside a header name and the second inside the body, so both head and
    // body arrive in pieces.
    ScriptServer server({{S::ReadHead(), S::Send("HTTP/1.1 200 OK\r\nContent-Le"), S::Sleep(100),
                          S::Send("ngth: 4\r\n\r\nda"), S::Sleep(100), S::Send("ta")}});
    HttpServerInfo info = {"127.0.0.1", server.port(), "/g", nullptr, 0, 0, 0};
    HttpStreamRequest request = {0, nullptr, "a b", nullptr};
    HttpStream* stream = nullptr;
    ASSERT_EQ(HttpOpenStream(0, &info, nullptr, &request, &stream, nullptr, 1, nullptr, nullptr), 0u);
    // The head is read by the open; the body comes piece by piece.
    std::string body;
    uint32_t rc = 0;
    int wouldBlock = 0;
    // At most 500 turns with 5 ms pauses, about 2.5 seconds of waiting, well over the 200 ms the
    // script sleeps.
    for (int i = 0; i < 500; ++i) {
        uint8_t buffer[8];
        uint32_t n = 0;
        rc = HttpStreamRead(stream, buffer, sizeof buffer, &n, 0);
        body.append(reinterpret_cast<char*>(buffer), n);
        if (rc == HTTP_ERR_WOULD_BLOCK) {
            ++wouldBlock;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else if (rc != 0) {
            break;
        }
    }
    EXPECT_EQ(rc, HTTP_ERR_CLOSED);
    EXPECT_EQ(body, "data");
    // Proves that the non-waiting read did return early at least once; otherwise the test would
    // pass with a blocking read too.
    EXPECT_GT(wouldBlock, 0);
    char* type = nullptr;
    EXPECT_EQ(HttpGetStreamContentType(stream, &type), HTTP_ERR_NO_CONTENT_TYPE);
    HttpCloseStream(stream);
    // rfind with position 0 can match only at the start, so this is a prefix test. The space in
    // the query arrives as %20.
    EXPECT_EQ(server.Received()[0].rfind("GET /g?a%20b HTTP/1.1\r\n", 0), 0u);
}

TEST(HttpStreams, BadOpens)
{
    HttpServerInfo info = {"127.0.0.1", 1, "/", nullptr, 0, 0, 0};
    HttpStreamRequest bodyWithoutLength = {kHttpNone, reinterpret_cast<const uint8_t*>("x"), nullptr,
                                           nullptr};
    // Starts as a non-null junk value, so the check below shows that a refused open clears the out
    // pointer.
    HttpStream* stream = reinterpret_cast<HttpStream*>(1);
    EXPECT_EQ(HttpOpenStream(1, &info, nullptr, &bodyWithoutLength, &stream, nullptr, 1, nullptr, nullptr),
              HTTP_ERR_BAD_ARGUMENT);
    EXPECT_EQ(stream, nullptr);
    HttpStreamRequest plain = {0, nullptr, nullptr, nullptr};
    EXPECT_EQ(HttpOpenStream(2, &info, nullptr, &plain, &stream, nullptr, 1, nullptr, nullptr),
              HTTP_ERR_BAD_ARGUMENT);
    EXPECT_EQ(HttpOpenStream(0, &info, nullptr, &plain, nullptr, nullptr, 1, nullptr, nullptr),
              HTTP_ERR_BAD_ARGUMENT);
    HttpStreamRequest postQuery = {5, nullptr, "q", nullptr};
    EXPECT_EQ(HttpOpenStream(1, &info, nullptr, &postQuery, &stream, nullptr, 1, nullptr, nullptr),
              HTTP_ERR_BAD_ARGUMENT);
}

TEST(HttpWide, ConvertsTextsAndAnUnconvertibleHostIsEmpty)
{
    ScriptServer server({{S::ReadHead(), S::Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")}});
    HttpServerInfoW info = {L"127.0.0.1", server.port(), L"/w", nullptr, 0, 0, 0};
    uint8_t buffer[8];
    HttpCallDataW call = {0, nullptr, L"k v", nullptr, sizeof buffer, buffer};
    ASSERT_EQ(HttpRequestW(0, &info, nullptr, &call, nullptr, 1, nullptr, nullptr), 0u);
    EXPECT_EQ(std::string(buffer, buffer + call.received), "ok");
    EXPECT_EQ(server.Received()[0].rfind("GET /w?k%20v HTTP/1.1\r\nHost: 127.0.0.1:", 0), 0u);
    // The C locale cannot express this character.
    HttpServerInfoW bad = {L"h\u00e9\u4e00", server.port(), L"/", nullptr, 0, 0, 0};
    // The first call left the received count, 2, in this field, so the buffer's capacity is put
    // back before the record is used again.
    call.received = sizeof buffer;
    EXPECT_EQ(HttpRequestW(0, &bad, nullptr, &call, nullptr, 1, nullptr, nullptr), HTTP_ERR_BAD_ARGUMENT);
}

TEST(HttpClientApi, SmallEntries)
{
    EXPECT_EQ(HttpLibInit(nullptr), 0u);
    HttpLibCleanup();
    EXPECT_EQ(HttpNop(1, nullptr), 0u);
    // A junk start value shows that duplicating null counts as success and stores null instead of
    // leaving the pointer alone.
    char* copy = reinterpret_cast<char*>(1);
    EXPECT_TRUE(HttpDupString(nullptr, &copy));
    EXPECT_EQ(copy, nullptr);
    EXPECT_TRUE(HttpDupString("t", &copy));
    EXPECT_STREQ(copy, "t");
    free(copy);
}

} // namespace
