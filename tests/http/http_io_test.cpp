/*
 * Tests reading replies and sending requests over a MemoryTransport that hands out a scripted
 * reply in pieces. ReadAll follows the order the code needs: the headers first, then a body reader
 * made from the parsed reply, then body reads until a result ends them. The tests compare header
 * result, body and end result for waiting and non-waiting reads, and check when the transport is
 * closed.
 */
#include "http/http_io.h"
#include "http/http_result.h"
#include "support/memory_transport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct BodyOutcome
{
    uint32_t headResult = 0;
    int32_t status = 0;
    std::string body;
    // Stays 0 when the headers fail, because the body is then not read.
    uint32_t end = 0; // the result that ended the body
};

// Reads the head and the whole body, waiting or not; not waiting retries
// every 20021 (the memory transport stalls once at each piece boundary).
BodyOutcome ReadAll(MemoryTransport* transport, bool wait)
{
    BodyOutcome out;
    SHttpReply reply;
    char* pending = nullptr;
    // The bound turns a reader that makes no progress into a failed comparison instead of a hang.
    for (int i = 0; i < 100000; ++i) {
        // pending carries an unfinished line from one call to the next, so each retry must pass
        // the same pointer.
        out.headResult = HttpReadReplyHeaders(transport, &reply, wait ? 1 : 0, &pending);
        if (out.headResult != HTTP_ERR_WOULD_BLOCK)
            break;
    }
    free(pending);
    // Taken before the early return, because a failed head can already have a status: "head cut"
    // expects 200.
    out.status = reply.status;
    if (out.headResult != 0)
        return out;
    HttpBodyReader reader = HttpNewBodyReader(transport, &reply);
    for (int i = 0; i < 100000; ++i) {
        // Smaller than some of the bodies, so that one body spans several reads: the 13 bytes of
        // "abc0123456789" need at least two.
        uint8_t buffer[7];
        uint32_t n = 0;
        uint32_t rc = HttpReadBody(&reader, buffer, sizeof buffer, &n, wait ? 1 : 0);
        // Appended before rc is examined, so bytes delivered together with a result are not lost.
        out.body.append(reinterpret_cast<char*>(buffer), n);
        if (rc == HTTP_ERR_WOULD_BLOCK)
            continue;
        if (rc != 0) {
            out.end = rc;
            break;
        }
    }
    free(reader.pending);
    return out;
}

struct BodyCase
{
    const char* name;
    std::string reply;
    uint32_t headResult;
    int32_t status;
    std::string body;
    uint32_t end;
};

// HTTP_ERR_CLOSED ends a complete body, HTTP_ERR_CUT_SHORT one that stops before its announced
// end. In "chunk too long" the size 3 is followed by "abcd": "abc" is delivered, then the "d" in
// place of the line end makes the body malformed. The 204 and 304 replies have an empty body even
// though bytes follow their heads.
std::vector<BodyCase> BodyCases()
{
    return {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", 0, 200, "hello", HTTP_ERR_CLOSED},
        {"continue then length", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab", 0,
         200, "ab", HTTP_ERR_CLOSED},
        {"chunked with trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\nA\r\n0123456789\r\n0\r\n"
         "X-Trailer: 1\r\n\r\n",
         0, 200, "abc0123456789", HTTP_ERR_CLOSED},
        {"chunk too long", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcd\r\n0\r\n\r\n", 0, 200,
         "abc", HTTP_ERR_MALFORMED},
        {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 0, 200, "",
         HTTP_ERR_MALFORMED},
        {"chunk size nine digits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n000000001\r\nx\r\n", 0,
         200, "", HTTP_ERR_MALFORMED},
        {"chunk size all ones", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFF\r\n", 0, 200, "",
         HTTP_ERR_MALFORMED},
        {"chunk size then junk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3x\r\nabc\r\n", 0, 200, "",
         HTTP_ERR_MALFORMED},
        {"chunked cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", 0, 200, "ab",
         HTTP_ERR_CUT_SHORT},
        {"length cut", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd", 0, 200, "abcd", HTTP_ERR_CUT_SHORT},
        {"close delimited", "HTTP/1.0 200 OK\r\n\r\nall of it", 0, 200, "all of it", HTTP_ERR_CLOSED},
        {"no content", "HTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\nabc", 0, 204, "", HTTP_ERR_CLOSED},
        {"not modified", "HTTP/1.1 304 Not Modified\r\n\r\nabc", 0, 304, "", HTTP_ERR_CLOSED},
        {"head cut", "HTTP/1.1 200 OK\r\nContent-Le", HTTP_ERR_CUT_SHORT, 200, "", 0},
        {"bad status", "HTTP/1.1 OK\r\n\r\n", HTTP_ERR_MALFORMED, 0, "", 0},
    };
}

// How the reply is cut into pieces and whether the reader waits must not change the outcome, so
// each case has one expected result for all steps.
TEST(HttpBodies, EachFormSplitAtEveryByteWaitingAndNot)
{
    for (const BodyCase& c : BodyCases()) {
        for (size_t step = 1; step <= c.reply.size(); ++step) {
            for (bool wait : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(step) + (wait ? " waiting" : ""));
                MemoryTransport transport(MemoryTransport::Split(c.reply, step));
                BodyOutcome out = ReadAll(&transport, wait);
                ASSERT_EQ(out.headResult, c.headResult);
                EXPECT_EQ(out.status, c.status);
                EXPECT_EQ(out.body, c.body);
                EXPECT_EQ(out.end, c.end);
            }
        }
    }
}

// A header line cut between two pieces must survive in pending until a later call completes it.
TEST(HttpBodies, NotWaitingKeepsThePartialLine)
{
    MemoryTransport transport({"HTTP/1.1 200 OK\r\nContent-", "Length: 1\r\n\r\nz"});
    SHttpReply reply;
    char* pending = nullptr;
    // The first call stalls at once; the second reads the first piece.
    EXPECT_EQ(HttpReadReplyHeaders(&transport, &reply, 0, &pending), HTTP_ERR_WOULD_BLOCK);
    EXPECT_EQ(HttpReadReplyHeaders(&transport, &reply, 0, &pending), HTTP_ERR_WOULD_BLOCK);
    // The status line was complete and is already in the reply; "Content-" has no line end yet and
    // is kept.
    ASSERT_NE(pending, nullptr);
    EXPECT_STREQ(pending, "Content-");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(HttpReadReplyHeaders(&transport, &reply, 0, &pending), 0u);
    // Success leaves nothing pending, so there is nothing to free here.
    EXPECT_EQ(pending, nullptr);
    EXPECT_EQ(reply.contentLength, 1u);
}

// Covers the limits on one line, on a whole head, on the number of interim heads and on trailers.
TEST(HttpBodies, CapsEndTheReplyAndClose)
{
    // The name and the line end come on top of kHttpMaxLine characters, which puts the line over
    // the limit.
    std::string longLine = "X-Long: " + std::string(kHttpMaxLine, 'a') + "\r\n";
    std::string bigHead = "HTTP/1.1 200 OK\r\n";
    while (bigHead.size() <= kHttpMaxHead)
        bigHead += "X-Filler: " + std::string(1000, 'b') + "\r\n";
    std::string interim;
    // Runs once more than the limit allows; the loop for tenInterim stops exactly at the limit,
    // which must still pass.
    for (uint32_t i = 0; i <= kHttpMaxInterimHeads; ++i)
        interim += "HTTP/1.1 100 Continue\r\n\r\n";
    std::string tenInterim;
    for (uint32_t i = 0; i < kHttpMaxInterimHeads; ++i)
        tenInterim += "HTTP/1.1 100 Continue\r\n\r\n";
    // NUL bytes are dropped from a line but still count against the limits.
    std::string nulLine = "X-Nul: " + std::string(kHttpMaxLine, '\0') + "\r\n";
    std::string nulHead = "HTTP/1.1 200 OK\r\n";
    while (nulHead.size() <= kHttpMaxHead)
        nulHead += "X-Nul: " + std::string(10000, '\0') + "\r\n";
    std::string nulTrailers = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n";
    // The head is part of this string, so going to twice kHttpMaxHead keeps the trailers alone
    // above that size.
    while (nulTrailers.size() < 2 * kHttpMaxHead)
        nulTrailers += "X-T: " + std::string(10000, '\0') + "\r\n";
    std::string trailers = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n";
    while (trailers.size() < 2 * kHttpMaxHead)
        trailers += "X-T: " + std::string(1000, 'c') + "\r\n";
    struct Case
    {
        const char* name;
        std::string reply;
        uint32_t headResult;
        uint32_t end;
    };
    const Case cases[] = {
        {"line", "HTTP/1.1 200 OK\r\n" + longLine + "\r\n", HTTP_ERR_MALFORMED, 0},
        {"head", bigHead + "\r\n", HTTP_ERR_MALFORMED, 0},
        {"interim heads", interim + "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", HTTP_ERR_MALFORMED, 0},
        {"ten interim heads pass", tenInterim + "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0,
         HTTP_ERR_CLOSED},
        {"trailers", trailers + "\r\n", 0, HTTP_ERR_MALFORMED},
        {"line of NULs", "HTTP/1.1 200 OK\r\n" + nulLine + "\r\n", HTTP_ERR_MALFORMED, 0},
        {"head of NULs", nulHead + "\r\n", HTTP_ERR_MALFORMED, 0},
        {"trailers of NULs", nulTrailers + "\r\n", 0, HTTP_ERR_MALFORMED},
    };
    for (const Case& c : cases) {
        for (bool wait : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (wait ? " waiting" : ""));
            MemoryTransport transport(MemoryTransport::Split(c.reply, 4096));
            BodyOutcome out = ReadAll(&transport, wait);
            EXPECT_EQ(out.headResult, c.headResult);
            EXPECT_EQ(out.end, c.end);
            // A failed head or a malformed body closes the transport, while a body that ended
            // normally leaves it open.
            EXPECT_EQ(transport.closed, c.headResult != 0 || c.end == HTTP_ERR_MALFORMED);
        }
    }
}

// The call returns 0 whether or not the body fits, and complete tells the two apart. Four bytes of
// a Content-Length of 4 are complete in a buffer of 4. The chunked "ab" in a buffer of 2 is not,
// as its closing zero-size chunk still follows.
TEST(HttpReadBodyInto, FillsTheBufferAndSaysWhetherTheBodyEnded)
{
    struct Case
    {
        std::string reply;
        uint32_t size;
        std::string body;
        bool complete;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd", 4, "abcd", true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd", 10, "abcd", true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabcdef", 4, "abcd", false},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", 10, "ab", true},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", 2, "ab", false},
        {"HTTP/1.1 204 OK\r\n\r\n", 2, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        MemoryTransport transport(MemoryTransport::Split(c.reply, 3));
        SHttpReply reply;
        ASSERT_EQ(HttpReadReplyHeaders(&transport, &reply, 1, nullptr), 0u);
        std::vector<uint8_t> buffer(c.size);
        // received and complete start with wrong values, so the checks pass only if the call sets
        // both.
        uint32_t received = 99;
        bool complete = !c.complete;
        ASSERT_EQ(HttpReadBodyInto(&transport, &reply, buffer.data(), c.size, &received, &complete), 0u);
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + received), c.body);
        EXPECT_EQ(complete, c.complete);
    }
}

TEST(HttpSendRequest, HeadAndBodyShareTheBuffer)
{
    MemoryTransport transport({"HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n"});
    SHttpRequest request = HttpEmptyRequest();
    request.method = "POST";
    request.path = "/p";
    request.host = "h";
    request.port = 8;
    request.contentLength = 3;
    SHttpReply reply;
    const uint8_t body[] = {'x', 'y', 'z'};
    // The result comes from the 201 status of the reply; the request itself went out in full, as
    // the next check shows.
    EXPECT_EQ(HttpSendWithBody(&transport, &request, body, 3, &reply), HTTP_ERR_REDIRECT);
    EXPECT_EQ(transport.sent, "POST /p HTTP/1.1\r\nHost: h:8\r\nContent-Length: 3\r\n\r\nxyz");
    request.host = nullptr;
    // Without a host no head can be built, and sending reports that as HTTP_ERR_SEND.
    EXPECT_EQ(HttpSendRequest(&transport, &request, 1), HTTP_ERR_SEND);
}

} // namespace
