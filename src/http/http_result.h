// Result codes of the HTTP client (0 is success).
#pragma once

#include <cstdint>

enum HttpResult : uint32_t
{
    HTTP_OK = 0,
    HTTP_ERR_NO_MEMORY = 20000,         // also: the TLS layer could not be started
    HTTP_ERR_NO_OUTPUT = 20001,         // connect without its output places
    HTTP_ERR_RESOLVE = 20002,           // the server's name did not resolve
    HTTP_ERR_CONNECT = 20003,           // no address connected, or TLS could not start
    HTTP_ERR_PROXY_AUTH = 20004,        // a 407 that could not be answered
    HTTP_ERR_BAD_ARGUMENT = 20005,      // also: a stream call in the wrong state
    HTTP_ERR_SEND = 20006,              // the request could not be rendered or sent
    HTTP_ERR_MALFORMED = 20007,         // a bad reply, URL port, redirect or a cap passed
    HTTP_ERR_PROXY_RESOLVE = 20008,
    HTTP_ERR_PROXY_CONNECT = 20009,
    HTTP_ERR_RECEIVE = 20010,           // receive error; a failed TLS read
    HTTP_ERR_STATUS_UNUSABLE = 20011,
    HTTP_ERR_REDIRECT = 20012,
    HTTP_ERR_USE_PROXY = 20013,
    HTTP_ERR_CLIENT_STATUS = 20014,
    HTTP_ERR_SERVER_AUTH = 20015,       // also: a client certificate could not be loaded
    HTTP_ERR_FORBIDDEN = 20016,
    HTTP_ERR_SERVER_STATUS = 20017,
    HTTP_ERR_NO_REPLY = 20018,
    HTTP_ERR_CUT_SHORT = 20019,         // the peer closed before the head or a delimited body ended
    HTTP_ERR_CLOSED = 20020,            // the peer closed; for a body read: the body is complete
    HTTP_ERR_WOULD_BLOCK = 20021,
    HTTP_ERR_BAD_URL = 20022,
    HTTP_ERR_METHOD_NOT_ALLOWED = 20023,
    HTTP_ERR_BYPASS_LOOP = 20024,
    HTTP_ERR_BODY_TOO_LONG = 20025,
    HTTP_ERR_NOT_READY = 20026,
    HTTP_ERR_TOO_MANY_REDIRECTS = 20027,
    HTTP_ERR_UNUSED_28 = 20028,
    HTTP_ERR_NO_CONTENT_TYPE = 20029,
};

// All ones: an absent length, size or index.
constexpr uint32_t kHttpNone = 0xFFFFFFFFu;
