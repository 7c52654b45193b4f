// The entry points of the HTTP client: starting and stopping the TLS layer,
// one-call requests that deliver the reply body into a buffer, and streams,
// whose request body is written piece by piece (with an announced length or
// chunked) and whose reply body is read piece by piece, waiting or not. Each
// request entry has a char and a wchar_t form.
#pragma once

#include "http/http_cycle.h"
#include "http/http_io.h"

#include <cstdint>

struct HttpStreamRequest
{
    uint32_t bodyLength; // kHttpNone: unknown, which makes a streamed body chunked
    const uint8_t* body; // NULL for a streamed body
    const char* query;
    const char* contentType;
};

enum HttpStreamState : uint32_t
{
    kStreamWritingLength = 1,
    kStreamWritingChunked = 2,
    kStreamRequestDone = 3,
    kStreamReadingBody = 4,
    kStreamBodyDone = 5,
    kStreamFailed = 6,
};

// A stream handle is its own body reader: ownerRequest holds the streamed
// request, ownerState the HttpStreamState, ownerCount the body bytes written.
// The transport is a CTransportSSL; malloc'd, released by HttpCloseStream.
struct HttpStream : HttpBodyReader
{
};

struct HttpServerInfoW
{
    const wchar_t* host;
    uint32_t port;
    const wchar_t* path;
    const wchar_t* proxyHost;
    uint32_t proxyPort;
    uint8_t tls;
    uint8_t tryEachAddress;
};

struct HttpCredentialsW
{
    const wchar_t* serverUser;
    const wchar_t* serverPassword;
    const wchar_t* proxyUser;
    const wchar_t* proxyPassword;
};

struct HttpCallDataW
{
    uint32_t bodyLength;
    const uint8_t* body;
    const wchar_t* query;
    const wchar_t* contentType;
    uint32_t received;
    uint8_t* replyBuffer;
};

struct HttpStreamRequestW
{
    uint32_t bodyLength;
    const uint8_t* body;
    const wchar_t* query;
    const wchar_t* contentType;
};

[[nodiscard]] uint32_t HttpLibInit(const void* configuration);
void HttpLibCleanup();

[[nodiscard]] uint32_t HttpRequest(uint32_t method, const HttpServerInfo* server,
                                   const HttpCredentials* credentials, HttpCallData* call,
                                   const char* extraHeaders, uint32_t timeoutSeconds,
                                   const uint32_t* certificate, const HttpVerifyPair* verify);
[[nodiscard]] uint32_t HttpRequestW(uint32_t method, const HttpServerInfoW* server,
                                    const HttpCredentialsW* credentials, HttpCallDataW* call,
                                    const wchar_t* extraHeaders, uint32_t timeoutSeconds,
                                    const uint32_t* certificate, const HttpVerifyPair* verify);
uint32_t HttpNop(int32_t, const uint8_t*);
bool HttpDupString(const char* text, char** copy);

[[nodiscard]] uint32_t HttpOpenStream(uint32_t method, const HttpServerInfo* server,
                                      const HttpCredentials* credentials, const HttpStreamRequest* request,
                                      HttpStream** out, const char* extraHeaders, uint32_t timeoutSeconds,
                                      const uint32_t* certificate, const HttpVerifyPair* verify);
[[nodiscard]] uint32_t HttpOpenStreamW(uint32_t method, const HttpServerInfoW* server,
                                       const HttpCredentialsW* credentials, const HttpStreamRequestW* request,
                                       HttpStream** out, const wchar_t* extraHeaders, uint32_t timeoutSeconds,
                                       const uint32_t* certificate, const HttpVerifyPair* verify);
[[nodiscard]] HttpResult HttpOpenStreamOn(uint32_t method, const HttpServerInfo* server,
                                          const HttpCredentials* credentials,
                                          const HttpStreamRequest* request, HttpStream** out,
                                          const char* extraHeaders, uint32_t timeoutSeconds,
                                          const uint32_t* certificate, const HttpVerifyPair* verify);
[[nodiscard]] HttpResult HttpNewStreamRequest(const char* method, const char* proxyHost,
                                              const char* contentType, uint32_t length,
                                              const char* extraHeaders, const HttpConnection* connection,
                                              SHttpRequest** out);
[[nodiscard]] uint32_t HttpStreamWrite(HttpStream* stream, const uint8_t* data, uint32_t length);
[[nodiscard]] uint32_t HttpStreamRead(HttpStream* stream, uint8_t* buffer, uint32_t size, uint32_t* received,
                                      uint8_t wait);
uint32_t HttpCloseStream(HttpStream* stream);
[[nodiscard]] uint32_t HttpGetStreamContentLength(HttpStream* stream, uint32_t* length);
[[nodiscard]] uint32_t HttpGetStreamContentType(HttpStream* stream, char** text);
[[nodiscard]] uint32_t HttpGetStreamContentTypeW(HttpStream* stream, wchar_t** text);
