// Sending requests and reading replies over a transport: the request head
// (and body), the reply head with interim 100 heads skipped, and a body
// delimited by its length, by chunked coding or by the end of the connection.
// Reads either wait (each receive bounded by the transport's time-out) or not
// (HTTP_ERR_WOULD_BLOCK at once, with what was read kept for the next call).
#pragma once

#include "http/http_message.h"
#include "http/transport.h"

#include <cstdint>

// The state of one body being read. The words the reader leaves alone belong
// to its owner (a stream keeps its request, state and count there).
struct HttpBodyReader
{
    CTransport* transport;
    SHttpRequest* ownerRequest;
    SHttpReply* reply;
    uint32_t ownerState;
    uint32_t ownerCount;
    uint32_t bytesRead; // of the body, or of the current chunk
    uint32_t expected;  // the length or the current chunk's size; kHttpNone unknown
    char* pending;      // a partial line of a read without waiting; the owner frees it
};

HttpBodyReader HttpNewBodyReader(CTransport* transport, SHttpReply* reply);

[[nodiscard]] HttpResult HttpSendRequest(CTransport* transport, const SHttpRequest* request, uint8_t flush);
[[nodiscard]] HttpResult HttpSendWithBody(CTransport* transport, const SHttpRequest* request,
                                          const uint8_t* body, uint32_t length, SHttpReply* reply);

[[nodiscard]] HttpResult HttpReadLine(CTransport* transport, char** line, uint8_t wait);
[[nodiscard]] HttpResult HttpReadReplyHeaders(CTransport* transport, SHttpReply* reply, uint8_t wait,
                                              char** pending);
[[nodiscard]] HttpResult HttpReadRaw(CTransport* transport, uint8_t* buffer, uint32_t size, uint8_t wait,
                                     uint8_t moreExpected, uint32_t* received);
[[nodiscard]] HttpResult HttpReadBounded(HttpBodyReader* reader, uint8_t* buffer, uint32_t size,
                                         uint32_t* received, uint8_t wait);
[[nodiscard]] HttpResult HttpReadChunked(HttpBodyReader* reader, uint8_t* buffer, uint32_t size,
                                         uint32_t* received, uint8_t wait);
// HTTP_ERR_CLOSED: the body is complete.
[[nodiscard]] HttpResult HttpReadBody(HttpBodyReader* reader, uint8_t* buffer, uint32_t size,
                                      uint32_t* received, uint8_t wait);
// *complete, when asked, says whether the whole body was read (a body longer
// than the buffer is left partly unread).
[[nodiscard]] HttpResult HttpReadBodyInto(CTransport* transport, SHttpReply* reply, uint8_t* buffer,
                                          uint32_t size, uint32_t* received, bool* complete = nullptr);
[[nodiscard]] HttpResult HttpDiscardBody(CTransport* transport, SHttpReply* reply);
