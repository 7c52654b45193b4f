// One HTTP request as a completed exchange: the route (direct, a proxy in
// absolute form, or a CONNECT tunnel for https behind a proxy), TLS on the
// connection, one Basic answer each to the proxy's and the server's
// challenge, repeats of replies marked X-Bypass-Cache, and redirects.
#pragma once

#include "http/http_io.h"
#include "http/http_message.h"
#include "http/transport.h"

#include <cstdint>

struct HttpServerInfo
{
    const char* host;
    uint32_t port;
    const char* path;      // NULL: "/"
    const char* proxyHost; // NULL or empty: no proxy
    uint32_t proxyPort;
    uint8_t tls;            // 1 https, 0 http
    uint8_t tryEachAddress; // 1: resolve here and try every address in turn
};

struct HttpCredentials
{
    const char* serverUser;
    const char* serverPassword;
    const char* proxyUser;
    const char* proxyPassword;
    // Set by the request cycle once a redirect left the first request's
    // origin: the server's challenge is then not answered.
    uint8_t withholdServer;
};

struct HttpCallData
{
    uint32_t bodyLength;
    const uint8_t* body;
    const char* query;       // GET only: escaped and appended to the path
    const char* contentType;
    uint32_t received;       // in: the reply buffer's size; out: the body bytes stored
    uint8_t* replyBuffer;
};

struct HttpRequestHolder
{
    SHttpRequest* request;
    const uint8_t* body;
    uint32_t bodyLength;
};

struct HttpReplyHolder
{
    SHttpReply* reply;
    uint8_t* buffer;
    uint32_t size; // in: the buffer's size; out: the bytes stored
    int32_t serverScheme; // the scheme of the last answer to the server, -1 none
    int32_t proxyScheme;
};

// Filled by HttpPerformRequest on success; the caller owns everything.
struct HttpConnection
{
    CTransportSSL* transport;
    SHttpReply* reply;
    char* authorization;
    char* proxyAuthorization;
    int32_t serverScheme;
    int32_t proxyScheme;
    uint32_t tls;
    char* host;
    uint32_t port;
    char* path; // with the escaped query
};

enum HttpExchangeMode : uint32_t
{
    kExchangeReadBody = 0,  // into the reply holder's buffer
    kExchangeLeaveBody = 1, // on the connection
    kExchangeDropBody = 2,
};

// Redirects followed before HTTP_ERR_TOO_MANY_REDIRECTS.
constexpr uint32_t kHttpMaxRedirects = 20;
constexpr uint32_t kHttpBypassBudget = 10;

using HttpRetunnelFn = HttpResult (*)(CTransportSSL* transport, const HttpCredentials* credentials,
                                      HttpRequestHolder* target);

[[nodiscard]] HttpResult HttpExchange(CTransportSSL* transport, const HttpCredentials* credentials,
                                      HttpRequestHolder* request, HttpReplyHolder* reply, uint32_t mode,
                                      int32_t rounds, uint8_t flag, HttpRetunnelFn retunnel,
                                      HttpRequestHolder* retunnelArgument);
[[nodiscard]] HttpResult HttpConnectTunnel(CTransportSSL* transport, const HttpCredentials* credentials,
                                           HttpRequestHolder* target);
[[nodiscard]] HttpResult HttpRetunnel(CTransportSSL* transport, const HttpCredentials* credentials,
                                      HttpRequestHolder* target);
[[nodiscard]] HttpResult HttpSendOnRoute(CTransportSSL* transport, const HttpCredentials* credentials,
                                         HttpRequestHolder* request, HttpReplyHolder* reply, uint32_t mode,
                                         int32_t rounds, uint8_t newConnection);
[[nodiscard]] HttpResult HttpPerformRequest(uint32_t method, const HttpServerInfo* server,
                                            const HttpCredentials* credentials, HttpCallData* call,
                                            HttpConnection* out, uint32_t mode, const char* extraHeaders,
                                            uint32_t timeoutSeconds, const uint32_t* certificate,
                                            const HttpVerifyPair* verify);
[[nodiscard]] HttpResult HttpSimpleExchange(CTransport* transport, const SHttpRequest* request,
                                            SHttpReply* reply);
// Closes and releases everything a connection record holds.
void HttpReleaseConnection(HttpConnection* connection);

using HttpRequestFn = HttpResult (*)(uint32_t method, const HttpServerInfo* server,
                                     const HttpCredentials* credentials, HttpCallData* call, uintptr_t word,
                                     const char* extraHeaders, uint32_t timeoutSeconds,
                                     const uint32_t* certificate, const HttpVerifyPair* verify);

[[nodiscard]] HttpResult HttpRequestOnce(uint32_t method, const HttpServerInfo* server,
                                         const HttpCredentials* credentials, HttpCallData* call,
                                         uintptr_t unused, const char* extraHeaders, uint32_t timeoutSeconds,
                                         const uint32_t* certificate, const HttpVerifyPair* verify);
[[nodiscard]] HttpResult HttpTryAddresses(uint32_t method, const HttpServerInfo* server,
                                          const HttpCredentials* credentials, HttpCallData* call,
                                          uintptr_t word, const char* extraHeaders, uint32_t timeoutSeconds,
                                          const uint32_t* certificate, const HttpVerifyPair* verify,
                                          HttpRequestFn function);
