/*
 * Carries a request from the choice of route to a finished reply. HttpPerformRequest connects and
 * loops over redirects, each pass calls HttpSendOnRoute, which settles proxy, tunnel and TLS, and
 * that calls HttpExchange, which sends, answers challenges and repeats bypass replies. Each layer
 * works on a shallow copy of the SHttpRequest and hands its heap-allocated authorization strings
 * back afterwards, so the pointers in the outer request must be taken over even when the call
 * failed. On success the connection and those strings end up in an HttpConnection, which
 * HttpReleaseConnection frees.
 */
#include "http/http_cycle.h"

#include "base/tu_string.h"
#include "http/http_result.h"
#include "http/http_text.h"
#include "qal/qal_addr.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

using http_text::Duplicate;
using http_text::FreeText;
using http_text::Present;

// Buffers of this size are declared one byte larger and zeroed, so a text cut at 255 characters
// still ends in a zero.
constexpr uint32_t kHostTextMax = 255;
const char kKeepAlive[] = "Keep-Alive";

// The answer to a 407 (proxy) or 401 (server) in the exchange's copy.
HttpResult AnswerChallenge(const HttpCredentials* credentials, const SHttpReply* reply, bool proxy,
                           SHttpRequest* copy, int32_t* schemeField)
{
    const HttpChallengeList& challenges = proxy ? reply->proxyChallenges : reply->serverChallenges;
    const char** value = proxy ? &copy->proxyAuthorization : &copy->authorization;
    // The value of an earlier round is released first, so that every return below leaves no stale
    // header behind for the next send.
    FreeText(value);
    HttpResult failure = proxy ? HTTP_ERR_PROXY_AUTH : HTTP_ERR_SERVER_AUTH;
    *schemeField = -1;
    // Withheld credentials leave the scheme at -1 and return HTTP_ERR_SERVER_AUTH, which ends the
    // loop in HttpExchange with the 401 as its answer.
    if (!proxy && credentials != nullptr && credentials->withholdServer)
        return failure;
    // Only Basic is answered here; when another scheme, or none, ranks best, the challenge itself
    // becomes the result.
    if (HttpBestAuthScheme(&challenges, nullptr) != kAuthBasic)
        return failure;
    const char* user = nullptr;
    const char* password = nullptr;
    if (credentials != nullptr) {
        user = proxy ? credentials->proxyUser : credentials->serverUser;
        password = proxy ? credentials->proxyPassword : credentials->serverPassword;
    }
    HttpResult rc = HttpMakeBasicAuth(&challenges, user, password, proxy ? 1 : 0, copy);
    // The scheme is recorded from the header text actually present, not from the result code.
    if (*value != nullptr && strncmp(*value, "Basic", 5) == 0)
        *schemeField = kAuthBasic;
    return rc;
}

// Scheme and port must match exactly, the host without regard to case: http, Example.com, 80
// equals http, example.com, 80, but not https, example.com, 443.
bool SameOrigin(int32_t schemeA, const std::string& hostA, uint32_t portA, int32_t schemeB,
                const std::string& hostB, uint32_t portB)
{
    return schemeA == schemeB && portA == portB && TuStrCaseCmp(hostA.c_str(), hostB.c_str()) == 0;
}

} // namespace

// Loops until a reply is final. The rounds argument limits answered challenges, -1 meaning no
// limit; the proxy and the server each get one answer at most, so even then the loop ends. Repeats
// of bypass replies have their own budget and do not count as rounds. The mode decides what
// happens to the body of a successful reply; bodies of other replies are drained, except after a
// repeated challenge.
HttpResult HttpExchange(CTransportSSL* transport, const HttpCredentials* credentials,
                        HttpRequestHolder* request, HttpReplyHolder* replyHolder, uint32_t mode,
                        int32_t rounds, uint8_t, HttpRetunnelFn retunnel, HttpRequestHolder* retunnelArgument)
{
    if (transport == nullptr || request == nullptr || replyHolder == nullptr || request->request == nullptr ||
        replyHolder->reply == nullptr)
        return HTTP_ERR_BAD_ARGUMENT;
    SHttpRequest* original = request->request;
    SHttpReply* reply = replyHolder->reply;
    bool get = original->method != nullptr && strcasecmp(original->method, "GET") == 0;
    bool post = original->method != nullptr && strcasecmp(original->method, "POST") == 0;
    if (get && request->body != nullptr && request->bodyLength != 0)
        return HTTP_ERR_BAD_ARGUMENT;
    if (post && Present(original->query))
        return HTTP_ERR_BAD_ARGUMENT;
    // A shallow copy: only the two authorization strings change in it, the other texts stay shared
    // with the caller's request.
    SHttpRequest copy = *original;
    if (get)
        copy.contentLength = kHttpNone;
    // Counts replies, not repeats: the tenth bypass reply brings the budget from 10 to 0 and
    // fails, so nine repeats are possible.
    uint32_t budget = kHttpBypassBudget;
    bool serverAnswered = false;
    bool proxyAnswered = false;
    int32_t roundsDone = 0;
    HttpResult rc = HTTP_OK;
    while (rounds == -1 || roundsDone < rounds) {
        rc = HttpSendWithBody(transport, &copy, request->body, request->bodyLength, reply);
        if (rc == HTTP_OK) {
            HttpResult bodyRc = HTTP_OK;
            // A bypass reply is drained in every mode, even when the caller wants the body left,
            // because the repeat needs the connection at the start of a new reply.
            if (reply->bypass || mode == kExchangeDropBody) {
                bodyRc = HttpDiscardBody(transport, reply);
            } else if (mode == kExchangeReadBody) {
                // The field is both capacity and result. It is cleared before reading so that a
                // failure reports no stored bytes; a bypass reply does not come here, so the
                // repeat still finds the capacity.
                uint32_t size = replyHolder->size;
                replyHolder->size = 0;
                bool complete = false;
                if (replyHolder->buffer == nullptr || size == 0)
                    bodyRc = HTTP_ERR_BAD_ARGUMENT;
                else
                    bodyRc = HttpReadBodyInto(transport, reply, replyHolder->buffer, size, &replyHolder->size,
                                              &complete);
                // The rest of a body that did not fit would be read as the
                // next reply.
                if (bodyRc == HTTP_OK && !complete)
                    transport->Close();
            }
            // With the body left on the connection the caller still has to read it, so closing is
            // then not decided here.
            if (mode != kExchangeLeaveBody || reply->bypass)
                HttpCloseIfDone(reply, transport);
            if (!reply->bypass) {
                rc = bodyRc;
                break;
            }
            if (--budget == 0) {
                rc = HTTP_ERR_BYPASS_LOOP;
                break;
            }
            continue;
        }
        if (rc == HTTP_ERR_PROXY_AUTH || rc == HTTP_ERR_SERVER_AUTH) {
            bool proxy = rc == HTTP_ERR_PROXY_AUTH;
            bool& answered = proxy ? proxyAnswered : serverAnswered;
            // A second challenge from the same side means the answer was refused; sending it again
            // would loop without end.
            if (answered)
                break;
            // The next request goes out on the same connection, so the challenge's body must be
            // read off first or it would be taken for the next reply's head.
            HttpResult discard = HttpDiscardBody(transport, reply);
            if (discard != HTTP_OK) {
                rc = discard;
                break;
            }
            HttpCloseIfDone(reply, transport);
            // HttpSendRequest would merely reconnect. When the close above took a tunnel down, the
            // CONNECT has to be repeated before the request can reach the target.
            if (retunnel != nullptr && !transport->IsConnected()) {
                HttpResult tunnel = retunnel(transport, credentials, retunnelArgument);
                if (tunnel != HTTP_OK) {
                    rc = tunnel;
                    break;
                }
            }
            // The challenge lists in the reply are still those of this reply: neither draining the
            // body nor the new tunnel, which has its own reply record, replaces them.
            rc = AnswerChallenge(credentials, reply, proxy, &copy,
                                 proxy ? &replyHolder->proxyScheme : &replyHolder->serverScheme);
            answered = true;
            ++roundsDone;
            if (rc != HTTP_OK)
                break;
            continue;
        }
        // The status is the exchange's answer; a failure draining the body
        // does not change it.
        (void)HttpDiscardBody(transport, reply);
        // Draining first lets a redirect through a proxy reuse the connection, if the reply allows
        // it to stay open.
        HttpCloseIfDone(reply, transport);
        break;
    }
    // AnswerChallenge may have freed the strings the original pointed to, so the current ones go
    // back on success and on failure alike.
    original->authorization = copy.authorization;
    original->proxyAuthorization = copy.proxyAuthorization;
    return rc;
}

// Sends a CONNECT through HttpExchange with TLS off, so proxy challenges are answered as for other
// requests, then restores the TLS mode. A new proxyAuthorization is stored in the target's request
// for later tunnels.
HttpResult HttpConnectTunnel(CTransportSSL* transport, const HttpCredentials* credentials,
                             HttpRequestHolder* target)
{
    if (transport == nullptr || target == nullptr || target->request == nullptr)
        return HTTP_ERR_BAD_ARGUMENT;
    uint32_t savedMode = transport->GetTlsMode();
    bool changed = savedMode == kTlsModeOn;
    // Switching TLS off only drops the session; it cannot fail.
    if (changed)
        (void)transport->SetTlsMode(0);
    // Host, port, absoluteHost and the proxy headers are inherited from the target's request; what
    // belongs to the inner request is cleared below, above all authorization, which the proxy must
    // not see and which the target's request still owns.
    SHttpRequest connect = *target->request;
    connect.method = "CONNECT";
    connect.schemeKind = -1;
    connect.path = nullptr;
    connect.contentLength = 0;
    connect.contentType = nullptr;
    connect.transferCoding = nullptr;
    connect.connection = nullptr;
    connect.authorization = nullptr;
    connect.extraHeaders = nullptr;
    SHttpReply reply;
    HttpRequestHolder holder = {&connect, nullptr, 0};
    HttpReplyHolder replyHolder = {&reply, nullptr, 0, -1, -1};
    // The CONNECT goes to the proxy in clear: a 401 there never gets the
    // server's credentials.
    HttpCredentials proxyOnly = {};
    if (credentials != nullptr)
        proxyOnly = *credentials;
    proxyOnly.withholdServer = 1;
    // The body is left alone because what follows a successful CONNECT belongs to the tunnel. No
    // retunnel function is passed, since this call is what builds the tunnel.
    HttpResult rc = HttpExchange(transport, &proxyOnly, &holder, &replyHolder, kExchangeLeaveBody, -1, 0,
                                 nullptr, nullptr);
    // The field started as null, so a value found here was made during the CONNECT and is not the
    // target's.
    FreeText(&connect.authorization);
    // Done before looking at the result: the old string may already have been freed while a
    // challenge was answered.
    target->request->proxyAuthorization = connect.proxyAuthorization;
    HttpResult tls = HTTP_OK;
    // Restored after a failed CONNECT too, so that the transport keeps the caller's mode. The
    // CONNECT's error takes precedence over one from TLS.
    if (changed)
        tls = transport->SetTlsMode(savedMode);
    return rc != HTTP_OK ? rc : tls;
}

// HttpExchange calls this with the outer holder, so a new proxy answer lands in the outer request
// and not in the copy sent inside the tunnel.
HttpResult HttpRetunnel(CTransportSSL* transport, const HttpCredentials* credentials,
                        HttpRequestHolder* target)
{
    if (target == nullptr)
        return HTTP_ERR_BAD_ARGUMENT;
    return HttpConnectTunnel(transport, credentials, target);
}

// Picks one of three routes from the request: no absoluteHost is direct, absoluteHost with
// schemeKind 0 is a plain proxy request, and absoluteHost with schemeKind 1 is a tunnel. The
// transport must already be connected to the server or the proxy when newConnection is set.
HttpResult HttpSendOnRoute(CTransportSSL* transport, const HttpCredentials* credentials,
                           HttpRequestHolder* holder, HttpReplyHolder* reply, uint32_t mode, int32_t rounds,
                           uint8_t newConnection)
{
    if (transport == nullptr || holder == nullptr || holder->request == nullptr)
        return HTTP_ERR_BAD_ARGUMENT;
    SHttpRequest* request = holder->request;
    bool tunnelled = request->schemeKind == 1 && Present(request->absoluteHost);
    uint32_t wanted = tunnelled || request->schemeKind != 0 ? uint32_t{kTlsModeOn} : 0u;
    // Inside a tunnel TLS is spoken with the target, not with the proxy.
    transport->SetPeerName(tunnelled ? request->absoluteHost : nullptr);
    // A connection that was kept already has its tunnel; only a new one needs the CONNECT.
    if (tunnelled && newConnection) {
        HttpResult rc = HttpConnectTunnel(transport, credentials, holder);
        if (rc != HTTP_OK)
            return rc;
    }
    // Must follow the CONNECT, which travels in clear: the TLS session is set up with the target
    // at the far end of the tunnel.
    HttpResult rc = transport->SetTlsMode(wanted);
    if (rc != HTTP_OK)
        return rc;
    // Inside the tunnel the target gets an ordinary request without proxy fields. They are cleared
    // in the copy only, because the outer request needs them if the tunnel has to be rebuilt.
    SHttpRequest copy = *request;
    if (tunnelled) {
        copy.absoluteHost = nullptr;
        copy.proxyConnection = nullptr;
        copy.proxyAuthorization = nullptr;
    }
    HttpRequestHolder inner = {&copy, holder->body, holder->bodyLength};
    rc = HttpExchange(transport, credentials, &inner, reply, mode, rounds, 0, tunnelled ? HttpRetunnel : nullptr,
                      holder);
    request->authorization = copy.authorization;
    // In a tunnel the copy's proxyAuthorization began as null, so a value there was made in this
    // call and is dropped, while the outer request keeps the one used for the CONNECT. Otherwise
    // ownership returns to the outer request.
    if (tunnelled)
        FreeText(&copy.proxyAuthorization);
    else
        request->proxyAuthorization = copy.proxyAuthorization;
    return rc;
}

// Runs one request to its final reply, following redirects with the same method and body. The
// method is an index into kHttpMethods, 0 or 1, and a query is refused with 1. On success all
// resources pass to the output record; on failure they are released here and, once the arguments
// were accepted, the record is left zeroed.
HttpResult HttpPerformRequest(uint32_t method, const HttpServerInfo* server,
                              const HttpCredentials* credentials, HttpCallData* call, HttpConnection* out,
                              uint32_t mode, const char* extraHeaders, uint32_t timeoutSeconds,
                              const uint32_t* certificate, const HttpVerifyPair* verify)
{
    if (server == nullptr || call == nullptr || out == nullptr)
        return HTTP_ERR_BAD_ARGUMENT;
    // The field brings in the buffer's size, so it is saved before being cleared; a failing call
    // then reports no bytes.
    uint32_t size = call->received;
    call->received = 0;
    // Zeroed before the first allocation, so a caller may pass the record to HttpReleaseConnection
    // whatever the result.
    memset(out, 0, sizeof *out);
    if (method == 1 && Present(call->query))
        return HTTP_ERR_BAD_ARGUMENT;
    auto* transport = new (std::nothrow) CTransportSSL;
    if (transport == nullptr)
        return HTTP_ERR_NO_MEMORY;
    if (certificate != nullptr && transport->SetCertificate(certificate) != QAL_SSL_OK) {
        delete transport;
        return HTTP_ERR_SERVER_AUTH;
    }
    transport->SetVerifyCallback(verify);
    auto* reply = new (std::nothrow) SHttpReply;
    if (reply == nullptr) {
        delete transport;
        return HTTP_ERR_NO_MEMORY;
    }
    // These own the current header strings between passes and are freed on the common failure
    // path.
    const char* authorization = nullptr;
    const char* proxyAuthorization = nullptr;
    HttpResult rc = HTTP_OK;
    HttpReplyHolder replyHolder = {reply, call->replyBuffer, size, -1, -1};
    uint32_t tls = server->tls;
    uint32_t port = server->port;
    std::string host;
    std::string path;
    try {
        host = server->host != nullptr ? server->host : "";
        path = server->path != nullptr ? server->path : "/";
        // Makes the path absolute: "index" becomes "/index" and an empty path becomes "/".
        if (path.empty() || path[0] != '/')
            path = "/" + path;
        // Appended once, before the loop: "/a" with "b=1" gives "/a?b=1". A redirect replaces the
        // whole path, so the query is not added to the new one.
        if (call->query != nullptr) {
            char* escaped = HttpEscapeQuery(call->query);
            if (escaped != nullptr) {
                path += '?';
                path += escaped;
                free(escaped);
            }
        }
        // The first origin is kept because credentials are judged against it on every pass, not
        // against the previous hop.
        const std::string firstHost = host;
        const uint32_t firstPort = port;
        const uint32_t firstTls = tls;
        bool proxy = Present(server->proxyHost);
        uint32_t redirects = 0;
        for (;;) {
            SHttpRequest request = HttpEmptyRequest();
            reply->Reset();
            call->received = 0;
            replyHolder.size = size;
            // One check serves two sources: on the first pass the values come from the caller,
            // later from a Location, which makes them malformed reply data instead of a bad
            // argument.
            if (method > 1 || path.empty() || host.empty()) {
                rc = redirects == 0 ? HTTP_ERR_BAD_ARGUMENT : HTTP_ERR_MALFORMED;
                break;
            }
            uint8_t newConnection = 0;
            // A direct route connects on every pass, as the redirect step below closed the
            // previous connection.
            if (!proxy) {
                transport->SetPeerName(nullptr);
                rc = transport->Connect(host.c_str(), port, 0, timeoutSeconds);
                newConnection = 1;
            } else {
                if (!transport->IsConnected()) {
                    // The connection to the proxy starts in clear; TLS comes
                    // inside the tunnel. Switching it off cannot fail.
                    (void)transport->SetTlsMode(0);
                    rc = transport->Connect(server->proxyHost, server->proxyPort, 0, timeoutSeconds);
                    if (rc == HTTP_ERR_RESOLVE)
                        rc = HTTP_ERR_PROXY_RESOLVE;
                    else if (rc == HTTP_ERR_CONNECT)
                        rc = HTTP_ERR_PROXY_CONNECT;
                    newConnection = 1;
                }
                // A set absoluteHost is what tells HttpSendOnRoute that a proxy is in use. The
                // pointer stays valid for this pass, since host changes only after the request is
                // done.
                request.absoluteHost = host.c_str();
            }
            if (rc != HTTP_OK)
                break;
            request.method = kHttpMethods[method];
            request.schemeKind = static_cast<int32_t>(tls);
            request.port = port;
            request.path = path.c_str();
            request.host = host.c_str();
            request.contentType = call->contentType;
            request.contentLength = call->bodyLength;
            request.connection = kKeepAlive;
            request.proxyConnection = proxy ? kKeepAlive : nullptr;
            request.proxyAuthorization = proxyAuthorization;
            request.extraHeaders = extraHeaders;
            HttpRequestHolder holder = {&request, call->body, call->bodyLength};
            HttpCredentials passCredentials = {};
            if (credentials != nullptr)
                passCredentials = *credentials;
            // Decided anew on each pass. Going from a:80 to b:80 withholds the server credentials;
            // a further redirect back to a:80 restores the caller's own setting.
            passCredentials.withholdServer =
                SameOrigin(static_cast<int32_t>(firstTls), firstHost, firstPort, static_cast<int32_t>(tls), host,
                           port)
                    ? passCredentials.withholdServer
                    : 1;
            rc = HttpSendOnRoute(transport, &passCredentials, &holder, &replyHolder, mode, -1, newConnection);
            // Both strings may have been replaced during the call, so they are taken over before
            // the result is examined; the cleanup below then frees the current ones.
            proxyAuthorization = request.proxyAuthorization;
            free(const_cast<char*>(authorization));
            authorization = request.authorization;
            if (rc != HTTP_ERR_REDIRECT)
                break;
            // Twenty redirects are followed; the 21st makes the count exceed kHttpMaxRedirects and
            // ends the request.
            if (++redirects > kHttpMaxRedirects) {
                rc = HTTP_ERR_TOO_MANY_REDIRECTS;
                break;
            }
            int32_t scheme = -1;
            char* newHost = nullptr;
            char* newPath = nullptr;
            uint32_t newPort = 0;
            const char* location = reply->location.Length() > 1 ? reply->location.Text() : nullptr;
            rc = HttpParseUrl(location, &scheme, &newHost, &newPort, &newPath);
            if (rc != HTTP_OK)
                break;
            host = newHost;
            path = newPath;
            free(newHost);
            free(newPath);
            uint32_t oldTls = tls;
            tls = scheme == kUrlHttps ? 1 : 0;
            port = newPort;
            // The new target gets no server answer made for the old one; it must send its own
            // challenge first. The proxy's answer is kept, since the proxy stays the same.
            free(const_cast<char*>(authorization));
            authorization = nullptr;
            replyHolder.serverScheme = -1;
            // A kept proxy connection serves only plain http on both sides: a
            // tunnel leads to the old target.
            if (!proxy || oldTls != 0 || tls != 0)
                transport->Close();
        }
        if (rc == HTTP_OK) {
            call->received = replyHolder.size;
            // The caller gets the host and path of the last hop, not those it passed in. Both
            // copies are needed, so if one fails the other is freed as well.
            out->host = Duplicate(host);
            out->path = Duplicate(path);
            if (out->host == nullptr || out->path == nullptr) {
                free(out->host);
                free(out->path);
                out->host = out->path = nullptr;
                rc = HTTP_ERR_NO_MEMORY;
            }
        }
    } catch (const std::bad_alloc&) {
        rc = HTTP_ERR_NO_MEMORY;
    }
    if (rc != HTTP_OK) {
        free(const_cast<char*>(authorization));
        free(const_cast<char*>(proxyAuthorization));
        delete reply;
        transport->Close();
        delete transport;
        return rc;
    }
    // The transport is handed over without being closed here, so with kExchangeLeaveBody the
    // caller can go on to read the body from it.
    out->transport = transport;
    out->reply = reply;
    out->authorization = const_cast<char*>(authorization);
    out->proxyAuthorization = const_cast<char*>(proxyAuthorization);
    out->serverScheme = replyHolder.serverScheme;
    out->proxyScheme = replyHolder.proxyScheme;
    out->tls = tls;
    out->port = port;
    return HTTP_OK;
}

// The plain variant for a bare transport: no challenge is answered and no redirect followed, such
// statuses come back as their result codes. The body is dropped each time, and the tenth bypass
// reply ends the loop.
HttpResult HttpSimpleExchange(CTransport* transport, const SHttpRequest* request, SHttpReply* reply)
{
    for (uint32_t budget = kHttpBypassBudget;;) {
        HttpResult rc = HttpSendRequest(transport, request, 1);
        if (rc == HTTP_OK)
            rc = HttpReadReplyHeaders(transport, reply, 1, nullptr);
        if (rc == HTTP_OK)
            rc = HttpDiscardBody(transport, reply);
        if (rc != HTTP_OK)
            return rc;
        HttpCloseIfDone(reply, transport);
        rc = HttpStatusToResult(static_cast<uint32_t>(reply->status));
        if (rc != HTTP_OK || !reply->bypass)
            return rc;
        if (--budget == 0)
            return HTTP_ERR_BYPASS_LOOP;
    }
}

// Accepts a zeroed record, and zeroes it again at the end so that a second call finds nothing left
// to free.
void HttpReleaseConnection(HttpConnection* connection)
{
    if (connection->transport != nullptr) {
        connection->transport->Close();
        delete connection->transport;
    }
    delete connection->reply;
    free(connection->authorization);
    free(connection->proxyAuthorization);
    free(connection->host);
    free(connection->path);
    memset(connection, 0, sizeof *connection);
}

// Has the HttpRequestFn signature, hence the ignored word. The body is already in the call's
// buffer when HttpPerformRequest returns, so the connection can be released at once, also after a
// failure, when the record is empty.
HttpResult HttpRequestOnce(uint32_t method, const HttpServerInfo* server, const HttpCredentials* credentials,
                           HttpCallData* call, uintptr_t, const char* extraHeaders, uint32_t timeoutSeconds,
                           const uint32_t* certificate, const HttpVerifyPair* verify)
{
    HttpConnection connection = {};
    HttpResult rc = HttpPerformRequest(method, server, credentials, call, &connection, kExchangeReadBody,
                                       extraHeaders, timeoutSeconds, certificate, verify);
    HttpReleaseConnection(&connection);
    return rc;
}

// Without tryEachAddress this just forwards the call. Otherwise the function runs once per
// resolved address, with the address text in place of the host name, until one returns HTTP_OK.
// Any other result moves on to the next address, and the last result is returned.
HttpResult HttpTryAddresses(uint32_t method, const HttpServerInfo* server, const HttpCredentials* credentials,
                            HttpCallData* call, uintptr_t word, const char* extraHeaders,
                            uint32_t timeoutSeconds, const uint32_t* certificate,
                            const HttpVerifyPair* verify, HttpRequestFn function)
{
    if (server == nullptr || call == nullptr || !server->tryEachAddress)
        return function(method, server, credentials, call, word, extraHeaders, timeoutSeconds, certificate,
                        verify);
    char name[kHostTextMax + 1] = {};
    if (server->host != nullptr)
        strncpy(name, server->host, kHostTextMax);
    QalAddrInfo* resolved = QalResolve(name, static_cast<int32_t>(server->port), QAL_SOCK_STREAM);
    if (resolved == nullptr)
        return HTTP_ERR_RESOLVE;
    // Each attempt overwrites this field with its byte count, so the buffer size is put back
    // before the next one.
    uint32_t saved = call->received;
    // Stays the result if no address could be turned into text.
    HttpResult rc = HTTP_ERR_RESOLVE;
    for (QalAddrInfo* record = resolved; record != nullptr; record = record->next) {
        char text[kHostTextMax + 1] = {};
        if (QalAddrToText(record, text, sizeof text, nullptr) == nullptr)
            continue;
        HttpServerInfo copy = *server;
        copy.host = text;
        call->received = saved;
        rc = function(method, &copy, credentials, call, word, extraHeaders, timeoutSeconds, certificate, verify);
        if (rc == HTTP_OK)
            break;
    }
    QalAddrFree(resolved);
    return rc;
}
