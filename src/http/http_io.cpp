/*
 * Sends request heads and bodies over a transport and reads reply heads and bodies back, either
 * waiting or returning HTTP_ERR_WOULD_BLOCK. HttpSendWithBody covers a request up to the reply's
 * head; the body is then read through an HttpBodyReader, whose expected, bytesRead and pending
 * fields hold the position between calls. HttpReadBody chooses between chunked and length-bounded
 * reading. Throughout the body readers HTTP_ERR_CLOSED means the regular end of the body, while a
 * close in the middle becomes HTTP_ERR_CUT_SHORT.
 */
#include "http/http_io.h"

#include "http/http_result.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kDiscardBuffer = 1024;
constexpr uint32_t kMaxChunkDigits = 8;
// bytesRead once the last chunk's empty line has been read.
constexpr uint32_t kChunkedDone = kHttpNone;

// 1-8 hex digits, then the end, ';' or blanks; at most kHttpNone - 1.
bool ReadChunkSize(const char* line, uint32_t* size)
{
    // Wider than the result so that eight digits cannot overflow it. Longer runs are rejected by
    // their digit count, leading zeros included. "1A;x" gives 1, then 1 * 16 + 10 = 26, and stops
    // at the semicolon.
    uint64_t value = 0;
    uint32_t digits = 0;
    const char* p = line;
    for (;; ++p, ++digits) {
        int d;
        if (*p >= '0' && *p <= '9')
            d = *p - '0';
        else if (*p >= 'a' && *p <= 'f')
            d = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F')
            d = *p - 'A' + 10;
        else
            break;
        value = value * 16 + static_cast<uint64_t>(d);
    }
    if (digits == 0 || digits > kMaxChunkDigits || value >= kHttpNone)
        return false;
    if (*p != '\0' && *p != ';' && *p != ' ' && *p != '\t')
        return false;
    *size = static_cast<uint32_t>(value);
    return true;
}

// A line by the wait flag; without waiting the reader's pending line is
// continued and a partial line goes back there.
HttpResult ReaderLine(HttpBodyReader* reader, char** line, uint8_t wait)
{
    *line = nullptr;
    // Taking the pending line clears the reader's pointer, so the text has one owner at a time.
    if (!wait) {
        *line = reader->pending;
        reader->pending = nullptr;
    }
    HttpResult rc = HttpReadLine(reader->transport, line, wait);
    if (rc == HTTP_ERR_WOULD_BLOCK) {
        reader->pending = *line;
        *line = nullptr;
    } else if (rc != HTTP_OK) {
        free(*line);
        *line = nullptr;
    }
    return rc;
}

// After a framing error the start of the next reply cannot be found, so the connection is given
// up.
HttpResult Malformed(HttpBodyReader* reader)
{
    reader->transport->Close();
    return HTTP_ERR_MALFORMED;
}

} // namespace

// With expected at kHttpNone a chunked body starts at its first size line, and a bounded body has
// no known length.
HttpBodyReader HttpNewBodyReader(CTransport* transport, SHttpReply* reply)
{
    HttpBodyReader reader = {};
    reader.transport = transport;
    reader.reply = reply;
    reader.expected = kHttpNone;
    return reader;
}

// Connects again if the transport has dropped, and reports every failure as HTTP_ERR_SEND. Any
// flush value but 1 leaves the flushing to the caller, which lets a body follow the head first.
HttpResult HttpSendRequest(CTransport* transport, const SHttpRequest* request, uint8_t flush)
{
    if (transport == nullptr)
        return HTTP_ERR_SEND;
    char* head = HttpBuildRequest(request);
    if (head == nullptr)
        return HTTP_ERR_SEND;
    HttpResult rc = HTTP_OK;
    if (!transport->IsConnected() && transport->Reconnect() != HTTP_OK)
        rc = HTTP_ERR_SEND;
    else if (transport->Write(head, static_cast<uint32_t>(strlen(head))) < 0)
        rc = HTTP_ERR_SEND;
    else if (flush == 1 && transport->Flush() < 0)
        rc = HTTP_ERR_SEND;
    free(head);
    return rc;
}

// Flushes head and body together. A result other than HTTP_OK may also come from the reply's
// status, in which case the head is complete in the reply and its body still waits on the
// connection.
HttpResult HttpSendWithBody(CTransport* transport, const SHttpRequest* request, const uint8_t* body,
                            uint32_t length, SHttpReply* reply)
{
    HttpResult rc = HttpSendRequest(transport, request, 0);
    if (rc != HTTP_OK)
        return rc;
    if (body != nullptr && length != 0 && transport->Write(body, length) < 0)
        return HTTP_ERR_SEND;
    if (transport->Flush() < 0)
        return HTTP_ERR_SEND;
    rc = HttpReadReplyHeaders(transport, reply, 1, nullptr);
    if (rc != HTTP_OK)
        return rc;
    return HttpStatusToResult(static_cast<uint32_t>(reply->status));
}

// Without waiting, the line is both input and output: a partial text goes in and is continued.
// With waiting, a line is returned for the caller to free, and failures other than a malformed
// line become HTTP_ERR_RECEIVE.
HttpResult HttpReadLine(CTransport* transport, char** line, uint8_t wait)
{
    if (transport == nullptr || line == nullptr)
        return HTTP_ERR_BAD_ARGUMENT;
    if (!wait)
        return transport->ReadLineNoWait(line);
    *line = transport->ReadLine();
    if (*line != nullptr)
        return HTTP_OK;
    return transport->LastLineError() == HTTP_ERR_MALFORMED ? HTTP_ERR_MALFORMED : HTTP_ERR_RECEIVE;
}

// Without waiting, a head may take several calls: parsed lines gather in the reply and an
// unfinished one in the pending pointer. The reply is therefore reset only when waiting, and a
// polling caller must prepare it before the first call.
HttpResult HttpReadReplyHeaders(CTransport* transport, SHttpReply* reply, uint8_t wait, char** pending)
{
    if (reply == nullptr || (!wait && pending == nullptr))
        return HTTP_ERR_BAD_ARGUMENT;
    char* partial = nullptr;
    if (!wait) {
        partial = *pending;
        *pending = nullptr;
    } else {
        reply->Reset();
        reply->interimHeads = 0;
    }
    HttpResult rc = HTTP_OK;
    for (;;) {
        char* line = nullptr;
        if (transport == nullptr) {
            rc = HTTP_ERR_BAD_ARGUMENT;
        } else if (wait) {
            rc = HttpReadLine(transport, &line, 1);
        } else {
            rc = transport->ReadLineNoWait(&partial);
            if (rc == HTTP_OK) {
                line = partial;
                partial = nullptr;
            }
        }
        if (rc != HTTP_OK)
            break;
        // Counted before parsing, so a head over kHttpMaxHead is refused at the line that crosses
        // the limit.
        reply->headBytes += transport->LastLineBytes();
        rc = reply->headBytes > kHttpMaxHead ? HTTP_ERR_MALFORMED : HttpParseHeaderLine(line, reply);
        free(line);
        if (rc != HTTP_OK) {
            transport->Close();
            break;
        }
        if (!reply->endOfHeaders)
            continue;
        // A 100 head only precedes the real one: the reply is reset and reading goes on. The count
        // of such heads is limited so that a peer cannot send them forever.
        if (reply->status != 100)
            break;
        if (++reply->interimHeads > kHttpMaxInterimHeads) {
            transport->Close();
            rc = HTTP_ERR_MALFORMED;
            break;
        }
        reply->Reset();
    }
    // The caller sees a small set of results; whatever else went wrong while reading the head
    // counts as cut short.
    if (rc != HTTP_OK && rc != HTTP_ERR_WOULD_BLOCK && rc != HTTP_ERR_MALFORMED && rc != HTTP_ERR_NO_MEMORY)
        rc = HTTP_ERR_CUT_SHORT;
    if (!wait)
        *pending = partial;
    else
        free(partial);
    return rc;
}

HttpResult HttpReadRaw(CTransport* transport, uint8_t* buffer, uint32_t size, uint8_t wait,
                       uint8_t moreExpected, uint32_t* received)
{
    *received = 0;
    if (transport == nullptr || buffer == nullptr || size == 0)
        return HTTP_ERR_BAD_ARGUMENT;
    HttpResult rc =
        wait ? transport->Recv(buffer, size, received) : transport->RecvNoWait(buffer, size, received);
    if (rc == HTTP_ERR_CLOSED && moreExpected)
        rc = HTTP_ERR_CUT_SHORT;
    return rc;
}

// With a length of 10, 8 bytes read and room for 100, it asks for 2, so bytes of the next reply
// stay on the connection. Without a length, the peer's close ends the body.
HttpResult HttpReadBounded(HttpBodyReader* reader, uint8_t* buffer, uint32_t size, uint32_t* received,
                           uint8_t wait)
{
    *received = 0;
    if (reader == nullptr || reader->transport == nullptr || buffer == nullptr || size == 0)
        return HTTP_ERR_BAD_ARGUMENT;
    bool known = reader->expected != kHttpNone;
    uint32_t want = size;
    if (known) {
        // Answered without touching the transport, which on a kept connection would wait for data
        // that never comes.
        if (reader->bytesRead >= reader->expected)
            return HTTP_ERR_CLOSED;
        want = std::min(size, reader->expected - reader->bytesRead);
    }
    HttpResult rc = HttpReadRaw(reader->transport, buffer, want, wait, known ? 1 : 0, received);
    reader->bytesRead += *received;
    return rc;
}

// The reader's two counters encode the position. Expected at kHttpNone: a size line comes next;
// bytesRead below expected: chunk data; both equal and not zero: the line end after the data;
// expected 0: trailers, until bytesRead becomes kChunkedDone. A call that would block can thus
// resume at the same place.
HttpResult HttpReadChunked(HttpBodyReader* reader, uint8_t* buffer, uint32_t size, uint32_t* received,
                           uint8_t wait)
{
    *received = 0;
    if (reader == nullptr || reader->transport == nullptr || buffer == nullptr || size == 0)
        return HTTP_ERR_BAD_ARGUMENT;
    for (;;) {
        if (reader->expected == 0 && reader->bytesRead == kChunkedDone)
            return HTTP_ERR_CLOSED;
        char* line = nullptr;
        if (reader->expected == kHttpNone) {
            HttpResult rc = ReaderLine(reader, &line, wait);
            if (rc != HTTP_OK)
                return rc;
            HttpTrimLineEnd(line);
            uint32_t chunk = 0;
            bool valid = ReadChunkSize(line, &chunk);
            free(line);
            if (!valid)
                return Malformed(reader);
            reader->expected = chunk;
            reader->bytesRead = 0;
        }
        // Returns after one receive, possibly with less than the buffer holds; want never reaches
        // past the current chunk.
        if (reader->bytesRead < reader->expected) {
            uint32_t want = std::min(size, reader->expected - reader->bytesRead);
            HttpResult rc = HttpReadRaw(reader->transport, buffer, want, wait, 1, received);
            reader->bytesRead += *received;
            return rc;
        }
        HttpResult rc = ReaderLine(reader, &line, wait);
        if (rc != HTTP_OK)
            return rc;
        // The line is compared untrimmed, so only a full CR LF counts as empty.
        bool empty = strcmp(line, "\r\n") == 0;
        free(line);
        if (reader->expected != 0) {
            if (!empty)
                return Malformed(reader);
            reader->expected = kHttpNone;
            reader->bytesRead = 0;
            continue;
        }
        if (empty) {
            // Marks the end for good: later calls return at the top of the loop without reading
            // from the connection.
            reader->bytesRead = kChunkedDone;
            return HTTP_ERR_CLOSED;
        }
        // A trailer line; the trailers share the head's limit.
        reader->bytesRead += reader->transport->LastLineBytes();
        if (reader->bytesRead > kHttpMaxHead)
            return Malformed(reader);
    }
}

// Statuses without a body end at once, whatever length the head announced, and chunked coding
// takes precedence over a length.
HttpResult HttpReadBody(HttpBodyReader* reader, uint8_t* buffer, uint32_t size, uint32_t* received,
                        uint8_t wait)
{
    *received = 0;
    if (reader == nullptr || reader->transport == nullptr || reader->reply == nullptr || buffer == nullptr ||
        size == 0)
        return HTTP_ERR_BAD_ARGUMENT;
    if (HttpStatusHasNoBody(reader->reply->status))
        return HTTP_ERR_CLOSED;
    if (reader->reply->transferCoding == kTransferChunked)
        return HttpReadChunked(reader, buffer, size, received, wait);
    // Set again on each call; progress is kept in bytesRead alone.
    reader->expected = reader->reply->contentLength;
    return HttpReadBounded(reader, buffer, size, received, wait);
}

// Fills the buffer until the body ends or the room is used up. A full buffer is still HTTP_OK,
// with complete left false to tell the caller that more may follow.
HttpResult HttpReadBodyInto(CTransport* transport, SHttpReply* reply, uint8_t* buffer, uint32_t size,
                            uint32_t* received, bool* complete)
{
    *received = 0;
    if (complete != nullptr)
        *complete = false;
    if (buffer == nullptr || size == 0)
        return HTTP_ERR_BAD_ARGUMENT;
    HttpBodyReader reader = HttpNewBodyReader(transport, reply);
    uint32_t total = 0;
    HttpResult rc = HTTP_OK;
    while (total < size && rc == HTTP_OK) {
        uint32_t n = 0;
        rc = HttpReadBody(&reader, buffer + total, size - total, &n, 1);
        total += n;
    }
    free(reader.pending);
    // The loop can stop on a full buffer before seeing the end. With a length of 5 and a buffer of
    // 5, bytesRead reaches 5 and the body counts as complete. A chunked body that fits exactly
    // does not, as its last chunk is still unread.
    if (rc == HTTP_OK && reply != nullptr && !HttpStatusHasNoBody(reply->status) &&
        reply->transferCoding != kTransferChunked && reader.expected != kHttpNone &&
        reader.bytesRead >= reader.expected)
        rc = HTTP_ERR_CLOSED;
    // On failure received stays 0, although the buffer may already hold part of the body.
    if (rc != HTTP_OK && rc != HTTP_ERR_CLOSED)
        return rc;
    if (complete != nullptr)
        *complete = rc == HTTP_ERR_CLOSED;
    *received = total;
    return HTTP_OK;
}

// Reads until the body's end, so that the connection stands at the next reply. A body without
// length or chunks ends only when the peer closes.
HttpResult HttpDiscardBody(CTransport* transport, SHttpReply* reply)
{
    HttpBodyReader reader = HttpNewBodyReader(transport, reply);
    uint8_t scratch[kDiscardBuffer];
    HttpResult rc = HTTP_OK;
    while (rc == HTTP_OK) {
        uint32_t n = 0;
        rc = HttpReadBody(&reader, scratch, sizeof scratch, &n, 1);
    }
    free(reader.pending);
    return rc == HTTP_ERR_CLOSED ? HTTP_OK : rc;
}
