/*
 * Carries out HTTP calls in two forms: a whole exchange in one call, and a stream whose body is
 * written or read piece by piece. The wide entry points convert their texts and call the narrow
 * ones, which go through HttpTryAddresses with the function it is to run. A stream's ownerState
 * decides what is accepted next: writing, request done, reading body, body done or failed. A
 * streamed POST body goes out through HttpStreamWrite; the first HttpStreamRead after its end
 * parses the reply headers, and only then do the reply queries answer. HttpCloseStream must end an
 * opened stream, a failed one included.
 */
#include "http/http_client.h"

#include "base/tu_charset.h"
#include "http/http_result.h"
#include "http/http_text.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

using http_text::Present;

const char kKeepAlive[] = "Keep-Alive";

// A wide text in the locale's multibyte form: NULL stays NULL, a text that
// cannot be converted becomes empty.
class Narrow
{
public:
    // NULL is remembered apart from the text, because a std::string alone could not tell a missing
    // argument from an empty one.
    explicit Narrow(const wchar_t* text) : null_(text == nullptr)
    {
        if (null_)
            return;
        size_t size = static_cast<size_t>(TuWcsMbsSize(text)) + 1;
        text_.assign(size, '\0');
        if (TuWcsToMbs(text, text_.data(), size) < 0)
            text_[0] = '\0';
        // The buffer was sized for the conversion and its terminator; cutting it at the first zero
        // makes the string's length match its text.
        text_.resize(strlen(text_.c_str()));
    }
    const char* c_str() const { return null_ ? nullptr : text_.c_str(); }

private:
    bool null_;
    std::string text_;
};

// The narrow forms of the wide records, alive as long as this object.
struct NarrowRecords
{
    // server and credentials hold pointers into these strings, so a copied or moved object would
    // still point into the old one.
    Narrow host, path, proxyHost, serverUser, serverPassword, proxyUser, proxyPassword, extra;
    HttpServerInfo server = {};
    HttpCredentials credentials = {};
    HttpCredentials* credentialsOrNull = nullptr;

    // s must not be NULL; both callers check it first. Without c the four credential texts stay
    // NULL and so does credentialsOrNull, which lets the narrow call see missing credentials
    // instead of a record of empty ones.
    NarrowRecords(const HttpServerInfoW* s, const HttpCredentialsW* c, const wchar_t* extraHeaders)
        : host(s->host), path(s->path), proxyHost(s->proxyHost), serverUser(c ? c->serverUser : nullptr),
          serverPassword(c ? c->serverPassword : nullptr), proxyUser(c ? c->proxyUser : nullptr),
          proxyPassword(c ? c->proxyPassword : nullptr), extra(extraHeaders)
    {
        server = {host.c_str(), s->port, path.c_str(), proxyHost.c_str(), s->proxyPort, s->tls, s->tryEachAddress};
        if (c != nullptr) {
            credentials = {serverUser.c_str(), serverPassword.c_str(), proxyUser.c_str(), proxyPassword.c_str(), 0};
            credentialsOrNull = &credentials;
        }
    }
};

// A NULL text counts as success and gives NULL, so false means only that memory ran out. The copy
// comes from strdup and belongs to the request it is stored in.
bool Copy(const char* text, const char** out)
{
    *out = nullptr;
    if (text == nullptr)
        return true;
    *out = strdup(text);
    return *out != nullptr;
}

// Records the failure in the stream and hands rc back, so that callers can fail and return in one
// statement. The stream must not be NULL. Afterwards reads, writes and reply queries are refused,
// but the stream still has to be closed.
HttpResult Fail(HttpStream* stream, HttpResult rc)
{
    stream->ownerState = kStreamFailed;
    return rc;
}

// Deleting through the derived type makes the CTransportSSL destructor run.
CTransportSSL* TransportOf(HttpStream* stream)
{
    return static_cast<CTransportSSL*>(stream->transport);
}

// Gives HttpOpenStreamOn the signature HttpTryAddresses expects. The word is the caller's
// HttpStream** carried as an integer, put there by HttpOpenStream, and the call data is turned
// back into a stream request.
HttpResult OpenStreamAdapter(uint32_t method, const HttpServerInfo* server,
                             const HttpCredentials* credentials, HttpCallData* call, uintptr_t word,
                             const char* extraHeaders, uint32_t timeoutSeconds, const uint32_t* certificate,
                             const HttpVerifyPair* verify)
{
    HttpStreamRequest request = {call->bodyLength, call->body, call->query, call->contentType};
    return HttpOpenStreamOn(method, server, credentials, &request, reinterpret_cast<HttpStream**>(word),
                            extraHeaders, timeoutSeconds, certificate, verify);
}

// The route of a streamed POST after its probe: tunnel and TLS set up, nothing sent.
HttpResult PrepareRoute(HttpConnection* connection, const HttpServerInfo* server,
                        const HttpCredentials* credentials)
{
    bool proxy = Present(server->proxyHost);
    // This request borrows its strings from the connection and from constants, so it is not
    // released with Free as the heap copy made by HttpNewStreamRequest is.
    SHttpRequest request = HttpEmptyRequest();
    request.method = "POST";
    request.schemeKind = static_cast<int32_t>(connection->tls);
    // Unlike in HttpNewStreamRequest, the proxy fields are filled for TLS too, since this step
    // also has to set up the tunnel through the proxy.
    request.absoluteHost = proxy ? connection->host : nullptr;
    request.port = connection->port;
    request.path = connection->path;
    request.host = connection->host;
    request.contentLength = 0;
    request.connection = kKeepAlive;
    request.proxyConnection = proxy ? kKeepAlive : nullptr;
    request.authorization = connection->authorization;
    request.proxyAuthorization = connection->proxyAuthorization;
    HttpRequestHolder holder = {&request, nullptr, 0};
    SHttpReply reply;
    HttpReplyHolder replyHolder = {&reply, nullptr, 0, connection->serverScheme, connection->proxyScheme};
    HttpResult rc = HttpSendOnRoute(connection->transport, credentials, &holder, &replyHolder,
                                    kExchangeDropBody, 0, connection->transport->IsConnected() ? 0 : 1);
    // The connection takes back whichever pointers the exchange left in the request.
    // HttpNewStreamRequest copies them next, and HttpOpenStreamOn frees them through the
    // connection.
    connection->authorization = const_cast<char*>(request.authorization);
    connection->proxyAuthorization = const_cast<char*>(request.proxyAuthorization);
    return rc;
}

} // namespace

uint32_t HttpLibInit(const void* configuration)
{
    return CTransportSSL::GlobalInit(configuration);
}

void HttpLibCleanup()
{
    CTransportSSL::GlobalCleanup();
}

uint32_t HttpRequest(uint32_t method, const HttpServerInfo* server, const HttpCredentials* credentials,
                     HttpCallData* call, const char* extraHeaders, uint32_t timeoutSeconds,
                     const uint32_t* certificate, const HttpVerifyPair* verify)
{
    return HttpTryAddresses(method, server, credentials, call, 0, extraHeaders, timeoutSeconds, certificate, verify,
                            HttpRequestOnce);
}

uint32_t HttpRequestW(uint32_t method, const HttpServerInfoW* server, const HttpCredentialsW* credentials,
                      HttpCallDataW* call, const wchar_t* extraHeaders, uint32_t timeoutSeconds,
                      const uint32_t* certificate, const HttpVerifyPair* verify)
{
    if (server == nullptr || call == nullptr)
        return HTTP_ERR_BAD_ARGUMENT;
    try {
        // The records and both texts must outlive the call below, because the narrow structures
        // only point into them.
        NarrowRecords records(server, credentials, extraHeaders);
        Narrow query(call->query);
        Narrow contentType(call->contentType);
        HttpCallData narrowCall = {call->bodyLength, call->body,     query.c_str(),
                                   contentType.c_str(), call->received, call->replyBuffer};
        uint32_t rc = HttpRequest(method, &records.server, records.credentialsOrNull, &narrowCall,
                                  records.extra.c_str(), timeoutSeconds, certificate, verify);
        // The narrow call data is a separate structure, so the received count has to be copied
        // back, on failure as well. The body and reply buffer need no such step, as both
        // structures hold the same pointers.
        call->received = narrowCall.received;
        return rc;
    } catch (const std::bad_alloc&) {
        return HTTP_ERR_NO_MEMORY;
    }
}

uint32_t HttpNop(int32_t, const uint8_t*)
{
    return HTTP_OK;
}

// False means only that memory ran out: a NULL text succeeds with a NULL copy. The caller releases
// the copy with free.
bool HttpDupString(const char* text, char** copy)
{
    *copy = nullptr;
    if (text == nullptr)
        return true;
    *copy = strdup(text);
    return *copy != nullptr;
}

uint32_t HttpOpenStream(uint32_t method, const HttpServerInfo* server, const HttpCredentials* credentials,
                        const HttpStreamRequest* request, HttpStream** out, const char* extraHeaders,
                        uint32_t timeoutSeconds, const uint32_t* certificate, const HttpVerifyPair* verify)
{
    if (request == nullptr)
        return HTTP_ERR_BAD_ARGUMENT;
    HttpCallData call = {request->bodyLength, request->body, request->query, request->contentType, 0, nullptr};
    // The address of the caller's stream pointer travels through the word argument;
    // OpenStreamAdapter casts it back.
    return HttpTryAddresses(method, server, credentials, &call, reinterpret_cast<uintptr_t>(out), extraHeaders,
                            timeoutSeconds, certificate, verify, OpenStreamAdapter);
}

uint32_t HttpOpenStreamW(uint32_t method, const HttpServerInfoW* server, const HttpCredentialsW* credentials,
                         const HttpStreamRequestW* request, HttpStream** out, const wchar_t* extraHeaders,
                         uint32_t timeoutSeconds, const uint32_t* certificate, const HttpVerifyPair* verify)
{
    if (server == nullptr || request == nullptr)
        return HTTP_ERR_BAD_ARGUMENT;
    try {
        NarrowRecords records(server, credentials, extraHeaders);
        Narrow query(request->query);
        Narrow contentType(request->contentType);
        HttpStreamRequest narrow = {request->bodyLength, request->body, query.c_str(), contentType.c_str()};
        return HttpOpenStream(method, &records.server, records.credentialsOrNull, &narrow, out,
                              records.extra.c_str(), timeoutSeconds, certificate, verify);
    } catch (const std::bad_alloc&) {
        return HTTP_ERR_NO_MEMORY;
    }
}

// Opens a stream on one server. A request whose body is already complete is sent whole and the
// stream starts at reading the reply body; a POST with no body pointer and a length other than 0
// starts at writing. On failure everything acquired here is released and *out stays NULL.
HttpResult HttpOpenStreamOn(uint32_t method, const HttpServerInfo* server, const HttpCredentials* credentials,
                            const HttpStreamRequest* request, HttpStream** out, const char* extraHeaders,
                            uint32_t timeoutSeconds, const uint32_t* certificate,
                            const HttpVerifyPair* verify)
{
    if (out == nullptr || request == nullptr)
        return HTTP_ERR_BAD_ARGUMENT;
    *out = nullptr;
    // A body that is present needs a real length. kHttpNone is accepted only without a body, where
    // it selects chunked writing.
    if (method == 1 && request->body != nullptr && request->bodyLength == kHttpNone)
        return HTTP_ERR_BAD_ARGUMENT;
    // Zeroed memory from calloc stands in for a constructor: NULL pointers and a zero ownerCount
    // are the starting state. It also means the stream is released with free, not delete.
    auto* stream = static_cast<HttpStream*>(calloc(1, sizeof(HttpStream)));
    if (stream == nullptr)
        return HTTP_ERR_NO_MEMORY;
    HttpConnection connection = {};
    SHttpRequest* streamed = nullptr;
    uint32_t state = kStreamReadingBody;
    HttpResult rc;
    // A POST with neither body nor length is complete as it stands, so it takes this path too.
    // kExchangeLeaveBody keeps the reply body on the connection for HttpStreamRead.
    if (method == 0 || (method == 1 && (request->body != nullptr || request->bodyLength == 0))) {
        HttpCallData call = {request->bodyLength, request->body, request->query, request->contentType, 0, nullptr};
        rc = HttpPerformRequest(method, server, credentials, &call, &connection, kExchangeLeaveBody, extraHeaders,
                                timeoutSeconds, certificate, verify);
    } else if (method == 1) {
        // With no body pointer, a length of 500 gives kStreamWritingLength and exactly 500 bytes
        // to write, while kHttpNone gives kStreamWritingChunked with no announced total.
        state = request->bodyLength == kHttpNone ? kStreamWritingChunked : kStreamWritingLength;
        // The probe settles redirects and authentication before the body goes out.
        HttpCallData probe = {0, nullptr, request->query, nullptr, 0, nullptr};
        rc = HttpPerformRequest(1, server, credentials, &probe, &connection, kExchangeDropBody, nullptr,
                                timeoutSeconds, certificate, verify);
        if (rc == HTTP_OK) {
            // The probe's reply must not end up in the stream. With NULL here, HttpStreamRead
            // creates a new one for the real answer.
            delete connection.reply;
            connection.reply = nullptr;
            rc = PrepareRoute(&connection, server, credentials);
        }
        if (rc == HTTP_OK)
            rc = HttpNewStreamRequest("POST", server->proxyHost, request->contentType, request->bodyLength,
                                      extraHeaders, &connection, &streamed);
        // This sends the request without its body, which the caller then supplies through
        // HttpStreamWrite.
        if (rc == HTTP_OK)
            rc = HttpSendRequest(connection.transport, streamed, 1);
    } else {
        rc = HTTP_ERR_BAD_ARGUMENT;
    }
    // The streamed request has its own copies, so these texts are done with on success and failure
    // alike. Clearing the pointers keeps the connection from naming freed memory when it is
    // released below.
    for (char** text : {&connection.authorization, &connection.proxyAuthorization, &connection.host,
                        &connection.path}) {
        free(*text);
        *text = nullptr;
    }
    if (rc != HTTP_OK) {
        HttpReleaseConnection(&connection);
        if (streamed != nullptr) {
            streamed->Free();
            delete streamed;
        }
        free(stream);
        return rc;
    }
    // Transport, request and reply now belong to the stream, so the connection is not released on
    // this path; HttpCloseStream deletes them.
    stream->transport = connection.transport;
    stream->ownerRequest = streamed;
    stream->reply = connection.reply;
    stream->ownerState = state;
    stream->expected = kHttpNone;
    *out = stream;
    return HTTP_OK;
}

// Builds the request for a streamed body from copies of its texts, so it can outlive the
// connection's strings. The caller owns the result and must call Free before deleting it. A length
// of kHttpNone selects chunked coding.
HttpResult HttpNewStreamRequest(const char* method, const char* proxyHost, const char* contentType,
                                uint32_t length, const char* extraHeaders, const HttpConnection* connection,
                                SHttpRequest** out)
{
    if (out == nullptr || connection == nullptr)
        return HTTP_ERR_BAD_ARGUMENT;
    *out = nullptr;
    auto* request = new (std::nothrow) SHttpRequest(HttpEmptyRequest());
    if (request == nullptr)
        return HTTP_ERR_NO_MEMORY;
    // Only a plain request is addressed to the proxy itself. Under TLS the proxy passes on a
    // tunnel, so the absolute host and the proxy's headers and credentials are left out of what
    // the server receives.
    bool clearProxy = Present(proxyHost) && connection->tls != 1;
    request->schemeKind = static_cast<int32_t>(connection->tls);
    request->port = connection->port;
    request->contentLength = length;
    // The chain stops at the first failed copy. Fields not reached keep their values from
    // HttpEmptyRequest, which is what Free then meets.
    bool copied = Copy(method, &request->method) &&
                  Copy(clearProxy ? connection->host : nullptr, &request->absoluteHost) &&
                  Copy(connection->path, &request->path) && Copy(connection->host, &request->host) &&
                  Copy(contentType, &request->contentType) &&
                  Copy(length == kHttpNone ? "chunked" : nullptr, &request->transferCoding) &&
                  Copy(kKeepAlive, &request->connection) &&
                  Copy(clearProxy ? kKeepAlive : nullptr, &request->proxyConnection) &&
                  Copy(connection->authorization, &request->authorization) &&
                  Copy(clearProxy ? connection->proxyAuthorization : nullptr, &request->proxyAuthorization) &&
                  Copy(extraHeaders, &request->extraHeaders);
    if (!copied) {
        request->Free();
        delete request;
        return HTTP_ERR_NO_MEMORY;
    }
    *out = request;
    return HTTP_OK;
}

// Sends the next piece of the body. In chunked mode a call with no data or zero length ends the
// body; in length mode it ends by itself when the announced count is reached. Either end flushes
// the transport and allows reading; an error marks the stream failed.
uint32_t HttpStreamWrite(HttpStream* stream, const uint8_t* data, uint32_t length)
{
    if (stream == nullptr)
        return HTTP_ERR_BAD_ARGUMENT;
    uint32_t state = stream->ownerState;
    if ((state != kStreamWritingLength && state != kStreamWritingChunked) || stream->transport == nullptr ||
        !stream->transport->IsConnected())
        return Fail(stream, HTTP_ERR_BAD_ARGUMENT);
    CTransport* transport = stream->transport;
    if (state == kStreamWritingChunked) {
        if (data != nullptr && length != 0) {
            char size[16];
            // The chunk size goes out in hexadecimal without its own line ending being counted: 26
            // bytes of data are preceded by 1a.
            int n = snprintf(size, sizeof size, "%" PRIx32 "\r\n", length);
            if (transport->Write(size, static_cast<uint32_t>(n)) < 0 || transport->Write(data, length) < 0 ||
                transport->Write("\r\n", 2) < 0)
                return Fail(stream, HTTP_ERR_SEND);
            return HTTP_OK;
        }
        // The zero-sized chunk and the empty line after it tell the server that the body is
        // complete.
        if (transport->Write("0\r\n\r\n", 5) < 0 || transport->Flush() < 0)
            return Fail(stream, HTTP_ERR_SEND);
        stream->ownerState = kStreamRequestDone;
        return HTTP_OK;
    }
    if (stream->ownerRequest == nullptr || (data == nullptr && length != 0))
        return Fail(stream, HTTP_ERR_BAD_ARGUMENT);
    uint32_t announced = stream->ownerRequest->contentLength;
    // ownerCount never exceeds announced, so the subtraction cannot wrap, as adding length to the
    // count could. With 100 announced and 60 sent, 40 more bytes pass and 41 fail before any of
    // them is written.
    if (length > announced - stream->ownerCount)
        return Fail(stream, HTTP_ERR_BODY_TOO_LONG);
    if (transport->Write(data, length) < 0)
        return Fail(stream, HTTP_ERR_SEND);
    stream->ownerCount += length;
    if (stream->ownerCount == announced) {
        if (transport->Flush() < 0)
            return Fail(stream, HTTP_ERR_SEND);
        stream->ownerState = kStreamRequestDone;
    }
    return HTTP_OK;
}

// Reads reply body bytes, first parsing the headers if the request has just been completed.
// HTTP_ERR_WOULD_BLOCK leaves the state as it was, so the same call can be repeated.
// HTTP_ERR_CLOSED reports the end of the body and is not recorded as a failure.
uint32_t HttpStreamRead(HttpStream* stream, uint8_t* buffer, uint32_t size, uint32_t* received, uint8_t wait)
{
    if (received != nullptr)
        *received = 0;
    if (stream == nullptr)
        return HTTP_ERR_BAD_ARGUMENT;
    if (stream->transport == nullptr || !stream->transport->IsConnected() || buffer == nullptr || size == 0)
        return Fail(stream, HTTP_ERR_BAD_ARGUMENT);
    if (stream->ownerState == kStreamRequestDone) {
        if (stream->reply == nullptr) {
            stream->reply = new (std::nothrow) SHttpReply;
            if (stream->reply == nullptr)
                return Fail(stream, HTTP_ERR_NO_MEMORY);
        }
        // The pending pointer lives in the stream so that a header read cut short by
        // HTTP_ERR_WOULD_BLOCK keeps it for the next call. It is freed once the headers are
        // accepted.
        HttpResult rc = HttpReadReplyHeaders(stream->transport, stream->reply, wait, &stream->pending);
        if (rc == HTTP_ERR_WOULD_BLOCK)
            return rc;
        if (rc != HTTP_OK)
            return Fail(stream, rc);
        // A status that maps to an error fails the stream before any body is read, so the reply
        // queries then answer HTTP_ERR_NOT_READY although a reply object exists.
        rc = HttpStatusToResult(static_cast<uint32_t>(stream->reply->status));
        if (rc != HTTP_OK)
            return Fail(stream, rc);
        stream->ownerState = kStreamReadingBody;
        free(stream->pending);
        stream->pending = nullptr;
    }
    // This refuses a read while the request body is still being written, and also one after the
    // body's end; both turn the stream to failed.
    if (stream->ownerState != kStreamReadingBody)
        return Fail(stream, HTTP_ERR_BAD_ARGUMENT);
    uint32_t n = 0;
    HttpResult rc = HttpReadBody(stream, buffer, size, &n, wait);
    if (received != nullptr)
        *received = n;
    if (rc == HTTP_OK || rc == HTTP_ERR_WOULD_BLOCK)
        return rc;
    if (rc == HTTP_ERR_CLOSED) {
        // Set apart from failure, this state keeps the content length and type available after the
        // last read.
        stream->ownerState = kStreamBodyDone;
        HttpCloseIfDone(stream->reply, stream->transport);
        return rc;
    }
    return Fail(stream, rc);
}

// Releases the stream and all it owns, in whatever state it is. An unfinished body is not
// completed first. The pointer is invalid afterwards, and so is text borrowed from its reply.
uint32_t HttpCloseStream(HttpStream* stream)
{
    if (stream == nullptr)
        return HTTP_ERR_BAD_ARGUMENT;
    if (stream->transport != nullptr) {
        stream->transport->Close();
        delete TransportOf(stream);
    }
    if (stream->ownerRequest != nullptr) {
        stream->ownerRequest->Free();
        delete stream->ownerRequest;
    }
    delete stream->reply;
    free(stream->pending);
    free(stream);
    return HTTP_OK;
}

namespace {

// The reply may be queried only while its body is being read or after it ended. For a streamed
// POST that means after an HttpStreamRead has accepted the headers.
HttpResult CheckReply(const HttpStream* stream)
{
    if (stream == nullptr)
        return HTTP_ERR_BAD_ARGUMENT;
    if (stream->ownerState != kStreamReadingBody && stream->ownerState != kStreamBodyDone)
        return HTTP_ERR_NOT_READY;
    return stream->reply == nullptr ? HTTP_ERR_NO_REPLY : HTTP_OK;
}

// *type is borrowed from the reply and lasts no longer than it, which is why both callers copy it.
// An empty type is reported as an error of its own.
HttpResult ContentTypeOf(const HttpStream* stream, const char** type)
{
    HttpResult rc = CheckReply(stream);
    if (rc != HTTP_OK)
        return rc;
    *type = stream->reply->contentType.Text();
    return (*type)[0] == '\0' ? HTTP_ERR_NO_CONTENT_TYPE : HTTP_OK;
}

} // namespace

uint32_t HttpGetStreamContentLength(HttpStream* stream, uint32_t* length)
{
    HttpResult rc = CheckReply(stream);
    if (rc == HTTP_OK && length != nullptr)
        *length = stream->reply->contentLength;
    return rc;
}

// With a NULL text this only tests whether the reply has a content type. Otherwise the caller owns
// the copy and releases it with free.
uint32_t HttpGetStreamContentType(HttpStream* stream, char** text)
{
    const char* type = nullptr;
    HttpResult rc = ContentTypeOf(stream, &type);
    if (rc != HTTP_OK)
        return rc;
    if (text != nullptr) {
        *text = strdup(type);
        if (*text == nullptr)
            return HTTP_ERR_NO_MEMORY;
    }
    return HTTP_OK;
}

uint32_t HttpGetStreamContentTypeW(HttpStream* stream, wchar_t** text)
{
    const char* type = nullptr;
    HttpResult rc = ContentTypeOf(stream, &type);
    if (rc != HTTP_OK)
        return rc;
    // The first call only measures. For text/html it gives 9, so 10 zeroed characters are
    // allocated and the last one stays as terminator. A type that cannot be converted gives an
    // empty text and still HTTP_OK.
    int needed = TuMbsToWcs(type, nullptr, 0);
    size_t count = needed < 0 ? 1 : static_cast<size_t>(needed) + 1;
    auto* wide = static_cast<wchar_t*>(calloc(count, sizeof(wchar_t)));
    if (wide == nullptr)
        return HTTP_ERR_NO_MEMORY;
    if (needed > 0)
        TuMbsToWcs(type, wide, count);
    if (text != nullptr)
        *text = wide;
    else
        free(wide);
    return HTTP_OK;
}
