/*
 * Turns request records into HTTP/1.1 heads and reply lines into reply fields. Header lines,
 * schemes and URL prefixes are recognised through tables whose entry positions serve as codes, so
 * table order and the matching enums must agree. A reply record starts from Reset, then takes one
 * line at a time through HttpParseHeaderLine until endOfHeaders is set; the status, closing and
 * challenge functions then work from what was stored. A gathered challenge leads to a Basic
 * credential in the request, which HttpBuildRequest writes out. Failed allocations end as a result
 * code, false or NULL, not as an exception.
 */
#include "http/http_message.h"

#include "base/base64.h"
#include "http/http_result.h"
#include "http/http_text.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// The position of an entry is its HeaderIndex value, so an insertion anywhere but just before the
// closing null entry shifts the enum. Each length must equal the text's own, since
// HttpParseHeaderLine adds it to the line to find the value.
const HttpTableEntry kHttpReplyHeaders[] = {
    {"HTTP/", 5},
    {"HOST:", 5},
    {"Content-Length:", 15},
    {"Content-Range:", 14},
    {"Connection:", 11},
    {"Content-Encoding:", 17},
    {"Transfer-Encoding:", 18},
    {"Accept-Encoding:", 16},
    {"Location:", 9},
    {"Content-Location:", 17},
    {"ETag:", 5},
    {"If-Match:", 9},
    {"If-None-Match:", 14},
    {"If-Range:", 9},
    {"X-QAL32-Mode:", 13},
    {"User-Agent:", 11},
    {"Range:", 6},
    {"Content-Type:", 13},
    {"DataLen:", 8},
    {"Referer:", 8},
    {"Proxy-Connection:", 17},
    {"Proxy-Authenticate:", 19},
    {"WWW-Authenticate:", 17},
    {"\r\n", 2},
    {"X-Bypass-Cache", 14},
    {nullptr, 0},
};
// Positions match kConnectionKeepAlive (0) and kConnectionClose (1), which HttpMustClose compares
// against.
const HttpTableEntry kHttpConnectionTable[] = {{"Keep-Alive", 10}, {"Close", 5}, {nullptr, 0}};
// Positions match kTransferIdentity and kTransferChunked.
const HttpTableEntry kHttpTransferTable[] = {{"identity", 8}, {"chunked", 7}, {nullptr, 0}};
// The order is also a ranking: HttpBestAuthScheme prefers the higher index, so a stronger scheme
// belongs after a weaker one.
const HttpTableEntry kHttpAuthSchemes[] = {{"BASIC", 5}, {nullptr, 0}};
// Positions match kUrlHttp and kUrlHttps; HttpParseUrl cuts the length given here off the front of
// the URL.
const HttpTableEntry kHttpUrlSchemes[] = {{"http://", 7}, {"https://", 8}, {nullptr, 0}};
const char* const kHttpMethods[2] = {"GET", "POST"};

namespace {

using http_text::Duplicate;
using http_text::FreeText;
using http_text::Present;

// Positions in kHttpReplyHeaders of the lines that HttpParseHeaderLine acts on; other entries are
// recognised but change nothing in the reply.
enum HeaderIndex : int
{
    kHeaderStatus = 0,
    kHeaderContentLength = 2,
    kHeaderConnection = 4,
    kHeaderTransferEncoding = 6,
    kHeaderLocation = 8,
    kHeaderContentType = 17,
    kHeaderProxyConnection = 20,
    kHeaderProxyAuthenticate = 21,
    kHeaderWwwAuthenticate = 22,
    kHeaderEnd = 23,
    kHeaderBypass = 24,
};

// Size of the first attempt at encoding the credentials; longer ones get a second buffer of the
// size asked for.
constexpr uint32_t kBasicBuffer = 1024;
constexpr uint32_t kMaxPort = 65535;

bool HasLineBreak(const char* text)
{
    return text != nullptr && strpbrk(text, "\r\n") != nullptr;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// An optional sign and decimal digits into an int; false for none or an
// overflow. *at moves past what was read.
bool ReadInt(const char** at, int32_t* out)
{
    const char* p = *at;
    while (IsBlank(*p))
        ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    // Every failure returns before *at is written, so the caller's position stays where it was.
    if (!IsDigit(*p))
        return false;
    int64_t value = 0;
    for (; IsDigit(*p); ++p) {
        value = value * 10 + (*p - '0');
        // Tested after each digit, so the 64-bit value stays far from overflow. The test precedes
        // the sign, so the lowest accepted number is -2147483647.
        if (value > INT32_MAX)
            return false;
    }
    *out = static_cast<int32_t>(negative ? -value : value);
    *at = p;
    return true;
}

// "major.minor status".
bool ReadStatusLine(const char* value, SHttpReply* reply)
{
    // For "HTTP/1.1 200 OK" the value is "1.1 200 OK": major 1, the dot, minor 1, then ReadInt
    // skips the blank and reads 200. The reason text after it is ignored. Fields are stored as
    // they are read, so a malformed line may leave the version set without a status.
    const char* p = value;
    int32_t major = 0;
    int32_t minor = 0;
    int32_t status = 0;
    if (!ReadInt(&p, &major))
        return false;
    reply->major = major;
    if (*p != '.')
        return false;
    ++p;
    if (!ReadInt(&p, &minor))
        return false;
    reply->minor = minor;
    if (!ReadInt(&p, &status))
        return false;
    reply->status = status;
    return true;
}

// Digits with blanks around, at most kHttpNone - 1; an empty value is 0.
bool ReadContentLength(const char* value, uint32_t* out)
{
    const char* p = value;
    while (IsBlank(*p))
        ++p;
    uint64_t n = 0;
    for (; IsDigit(*p); ++p) {
        n = n * 10 + static_cast<uint64_t>(*p - '0');
        // Checked on each digit so that n cannot wrap, and kHttpNone itself is refused because it
        // stands for an absent length.
        if (n >= kHttpNone)
            return false;
    }
    while (IsBlank(*p))
        ++p;
    // Anything left after the closing blanks makes the value malformed: "12 34" stops at the 3.
    // The line end must already be trimmed, or its CR would fail here.
    if (*p != '\0')
        return false;
    *out = static_cast<uint32_t>(n);
    return true;
}

void AppendText(std::string* out, const char* name, const char* value)
{
    out->append(name);
    out->append(value);
    out->append("\r\n");
}

void AppendNumber(std::string* out, uint32_t value)
{
    char digits[16];
    snprintf(digits, sizeof digits, "%" PRIu32, value);
    out->append(digits);
}

// After the scheme word: the parameters, or NULL when the challenge has no space.
const char* ChallengeParameters(const char* text)
{
    // "Basic realm=x" gives "realm=x". The result points into the challenge text and is not a
    // copy.
    const char* space = strchr(text, ' ');
    if (space == nullptr)
        return nullptr;
    while (IsBlank(*space))
        ++space;
    return space;
}

int32_t SchemeOf(const char* challenge)
{
    if (challenge[0] == '\0')
        return -1;
    return HttpTableLookup(challenge, kHttpAuthSchemes);
}

bool HasControl(const char* begin, const char* end)
{
    for (const char* p = begin; p < end; ++p) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters; the cast keeps them apart.
        auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

} // namespace

bool http::CHTTPBuffer::SetText(const char* text)
{
    // CatString appends, so the old text has to go first. NULL becomes the empty text.
    Clear();
    return CatString(text != nullptr ? text : "") >= 0;
}

SHttpRequest HttpEmptyRequest()
{
    SHttpRequest request = {};
    // Zero would not mean absent here: HttpBuildRequest would write "Content-Length: 0".
    request.contentLength = kHttpNone;
    return request;
}

void SHttpRequest::Free()
{
    // host may be the same pointer as absoluteHost, which the loop below releases; freeing it here
    // as well would release it twice. A new text field must be added to that loop, too.
    if (host != absoluteHost)
        FreeText(&host);
    host = nullptr;
    for (const char** text : {&method, &absoluteHost, &path, &query, &contentType, &transferCoding,
                              &connection, &proxyConnection, &authorization, &proxyAuthorization,
                              &extraHeaders})
        FreeText(text);
    contentLength = kHttpNone;
    port = 0;
}

SHttpReply::SHttpReply()
{
    // Set only here, because Reset leaves this count running across the heads that come before one
    // reply.
    interimHeads = 0;
    Reset();
}

void SHttpReply::Reset()
{
    status = 0;
    major = 0;
    minor = 0;
    contentType.Clear();
    location.Clear();
    // In these three fields -1 also means "not seen yet": HttpParseHeaderLine stores a value only
    // while it finds -1.
    transferCoding = -1;
    connection = -1;
    proxyConnection = -1;
    contentLength = kHttpNone;
    proxyChallenges.SetSize(0);
    serverChallenges.SetSize(0);
    endOfHeaders = 0;
    bypass = 0;
    headBytes = 0;
}

char* HttpBuildRequest(const SHttpRequest* r)
{
    // A CONNECT needs no path because its target is absoluteHost and port. With schemeKind 2, host
    // h and port 443 the first line becomes "CONNECT h:443 HTTP/1.1".
    if (r == nullptr || !Present(r->method) || !Present(r->host))
        return nullptr;
    bool connect = strcasecmp(r->method, "CONNECT") == 0;
    if (!connect && !Present(r->path))
        return nullptr;
    // A line break inside one of these values would end its header and begin another, so the whole
    // request is refused. The extra headers are exempt since they carry their own line ends.
    for (const char* text : {r->method, r->absoluteHost, r->path, r->query, r->host, r->contentType,
                             r->transferCoding, r->connection, r->proxyConnection, r->authorization,
                             r->proxyAuthorization}) {
        if (HasLineBreak(text))
            return nullptr;
    }
    try {
        std::string head = r->method;
        head += ' ';
        if (Present(r->absoluteHost)) {
            head += r->schemeKind == 0 ? "http://" : r->schemeKind == 1 ? "https://" : "";
            head += r->absoluteHost;
            head += ':';
            AppendNumber(&head, r->port);
        }
        // The query is written only along with a path; without one it is dropped.
        if (Present(r->path)) {
            head += r->path;
            if (Present(r->query)) {
                head += '?';
                head += r->query;
            }
        }
        head += " HTTP/1.1\r\nHost: ";
        head += r->host;
        // The port is always written, even when it is the scheme's default.
        head += ':';
        AppendNumber(&head, r->port);
        head += "\r\n";
        if (Present(r->contentType))
            AppendText(&head, "Content-Type: ", r->contentType);
        if (r->contentLength != kHttpNone) {
            head += "Content-Length: ";
            AppendNumber(&head, r->contentLength);
            head += "\r\n";
        }
        if (Present(r->transferCoding))
            AppendText(&head, "Transfer-Encoding: ", r->transferCoding);
        if (Present(r->connection))
            AppendText(&head, "Connection: ", r->connection);
        if (Present(r->proxyConnection))
            AppendText(&head, "Proxy-Connection: ", r->proxyConnection);
        // A value without a space has a scheme but no credentials, and is left out without failing
        // the request. The same holds for the proxy's.
        if (Present(r->authorization) && strchr(r->authorization, ' ') != nullptr)
            AppendText(&head, "Authorization: ", r->authorization);
        if (Present(r->proxyAuthorization) && strchr(r->proxyAuthorization, ' ') != nullptr)
            AppendText(&head, "Proxy-Authorization: ", r->proxyAuthorization);
        if (Present(r->extraHeaders))
            head += r->extraHeaders;
        // The empty line that ends the head. Extra headers must finish with CR LF, or this would
        // merely end their last line and leave the head open.
        head += "\r\n";
        return Duplicate(head);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Changes the line in place by trimming its end. Headers missing from the table are skipped with
// HTTP_OK; errors come only from a bad status line, a bad length or a lack of memory.
HttpResult HttpParseHeaderLine(char* line, SHttpReply* reply)
{
    if (line == nullptr || reply == nullptr)
        return HTTP_OK;
    // The lookup has to come before the trimming, because the empty line that ends the head is
    // recognised by its CR LF.
    int index = HttpTableLookup(line, kHttpReplyHeaders);
    if (index < 0)
        return HTTP_OK;
    char* value = line + kHttpReplyHeaders[index].length;
    while (IsBlank(*value))
        ++value;
    HttpTrimLineEnd(line);
    try {
        switch (index) {
        case kHeaderStatus:
            return ReadStatusLine(value, reply) ? HTTP_OK : HTTP_ERR_MALFORMED;
        case kHeaderContentLength:
            return ReadContentLength(value, &reply->contentLength) ? HTTP_OK : HTTP_ERR_MALFORMED;
        case kHeaderConnection:
            // The first recognised value wins. An unknown one leaves -1, so a later header can
            // still set the field.
            if (reply->connection == -1)
                reply->connection = HttpTableLookup(value, kHttpConnectionTable);
            break;
        case kHeaderProxyConnection:
            if (reply->proxyConnection == -1)
                reply->proxyConnection = HttpTableLookup(value, kHttpConnectionTable);
            break;
        case kHeaderTransferEncoding:
            if (reply->transferCoding == -1)
                reply->transferCoding = HttpTableLookup(value, kHttpTransferTable);
            break;
        case kHeaderLocation:
            return reply->location.SetText(value) ? HTTP_OK : HTTP_ERR_NO_MEMORY;
        case kHeaderContentType:
            return reply->contentType.SetText(value) ? HTTP_OK : HTTP_ERR_NO_MEMORY;
        case kHeaderProxyAuthenticate:
        case kHeaderWwwAuthenticate: {
            HttpChallengeList& list =
                index == kHeaderProxyAuthenticate ? reply->proxyChallenges : reply->serverChallenges;
            http::CHTTPBuffer fresh;
            // Filled before the list grows, so a failed copy leaves no empty challenge behind.
            if (!fresh.SetText(value))
                return HTTP_ERR_NO_MEMORY;
            long at = list.GetSize();
            list.SetSize(at + 1);
            list[at] = fresh;
            break;
        }
        case kHeaderEnd:
            reply->endOfHeaders = 1;
            break;
        // Its table entry has no colon and the value is not looked at; the header's presence is
        // enough.
        case kHeaderBypass:
            reply->bypass = 1;
            break;
        default:
            break;
        }
    } catch (const std::bad_alloc&) {
        return HTTP_ERR_NO_MEMORY;
    }
    return HTTP_OK;
}

// Each table is indexed by the status minus its first one, and the range test before it must match
// its size. For example, 305 gives k3xx[4], HTTP_ERR_USE_PROXY. Success is 200, 203, 204 or 205;
// 201 counts as a redirect, and 202 and 206 to 299 as client errors.
HttpResult HttpStatusToResult(uint32_t status)
{
    static const HttpResult k2xx[] = {HTTP_OK, HTTP_ERR_REDIRECT, HTTP_ERR_CLIENT_STATUS,
                                      HTTP_OK, HTTP_OK,           HTTP_OK};
    static const HttpResult k3xx[] = {HTTP_ERR_REDIRECT,        HTTP_ERR_REDIRECT,  HTTP_ERR_STATUS_UNUSABLE,
                                      HTTP_ERR_STATUS_UNUSABLE, HTTP_ERR_USE_PROXY, HTTP_ERR_STATUS_UNUSABLE,
                                      HTTP_ERR_REDIRECT};
    static const HttpResult k4xx[] = {
        HTTP_ERR_SERVER_AUTH,        HTTP_ERR_CLIENT_STATUS, HTTP_ERR_FORBIDDEN, HTTP_ERR_STATUS_UNUSABLE,
        HTTP_ERR_METHOD_NOT_ALLOWED, HTTP_ERR_CLIENT_STATUS, HTTP_ERR_PROXY_AUTH};
    if (status < 200)
        return HTTP_ERR_STATUS_UNUSABLE;
    if (status <= 205)
        return k2xx[status - 200];
    if (status < 300)
        return HTTP_ERR_CLIENT_STATUS;
    if (status == 300)
        return HTTP_ERR_STATUS_UNUSABLE;
    if (status <= 307)
        return k3xx[status - 301];
    if (status < 400)
        return HTTP_ERR_STATUS_UNUSABLE;
    if (status == 400)
        return HTTP_ERR_CLIENT_STATUS;
    if (status <= 407)
        return k4xx[status - 401];
    if (status < 500)
        return HTTP_ERR_CLIENT_STATUS;
    return HTTP_ERR_SERVER_STATUS;
}

bool HttpMustClose(const SHttpReply* reply)
{
    // A reply whose version was never read still has major 0 and so closes. Version 1.0 closes
    // even if the server offered Keep-Alive.
    return reply->major <= 0 || (reply->major == 1 && reply->minor < 1) ||
           reply->connection == kConnectionClose || reply->proxyConnection == kConnectionClose;
}

void HttpCloseIfDone(const SHttpReply* reply, CTransport* transport)
{
    // Whether the body has been read is not checked here, so the caller must have finished with
    // it.
    if (HttpMustClose(reply))
        transport->Close();
}

// These replies end with their head whatever length they announce, so a reader must not wait for a
// body.
bool HttpStatusHasNoBody(int32_t status)
{
    return status == 204 || status == 304 || (status >= 100 && status <= 199);
}

bool HttpVersionLess(int32_t majorA, int32_t minorA, int32_t majorB, int32_t minorB)
{
    // The minor number counts only when the majors are equal: 1.0 is less than 1.1, while 2.0 is
    // not.
    return majorA < majorB || (majorA == majorB && minorA < minorB);
}

HttpResult HttpMakeBasicAuth(const HttpChallengeList*, const char* user, const char* password, uint8_t proxy,
                             SHttpRequest* request)
{
    HttpResult failure = proxy == 1 ? HTTP_ERR_PROXY_AUTH : HTTP_ERR_SERVER_AUTH;
    try {
        std::string pair = user != nullptr ? user : "";
        pair += ':';
        pair += password != nullptr ? password : "";
        // Keeps the size within the 32-bit count passed to the encoder.
        if (pair.size() > UINT32_MAX / 2)
            return failure;
        auto n = static_cast<uint32_t>(pair.size());
        std::vector<char> encoded(kBasicBuffer);
        uint32_t length = 0;
        const auto* bytes = reinterpret_cast<const uint8_t*>(pair.data());
        if (!Base64Encode(bytes, n, encoded.data(), static_cast<int>(encoded.size()), &length)) {
            // A failed call leaves the size it needs in length. If that would have fitted already,
            // the failure had another cause and a larger buffer cannot help.
            if (length <= encoded.size() || length > INT32_MAX)
                return failure;
            encoded.resize(length);
            if (!Base64Encode(bytes, n, encoded.data(), static_cast<int>(encoded.size()), &length))
                return failure;
        }
        // The space after the scheme matters: HttpBuildRequest omits credentials without one. The
        // encoded text is read up to its NUL. The copy belongs to the request and is released by
        // its Free.
        char* value = Duplicate(std::string("Basic ") + encoded.data());
        if (value == nullptr)
            return HTTP_ERR_NO_MEMORY;
        (proxy == 1 ? request->proxyAuthorization : request->authorization) = value;
        return HTTP_OK;
    } catch (const std::bad_alloc&) {
        return HTTP_ERR_NO_MEMORY;
    }
}

// Returns the parameters of the first challenge with this scheme, pointing into the list, so they
// last only as long as that entry is unchanged. NULL can mean no such challenge or one without
// parameters.
const char* HttpFindChallenge(const HttpChallengeList* challenges, int32_t scheme)
{
    for (long i = 0; i < challenges->GetSize(); ++i) {
        const char* text = (*challenges)[i].Text();
        if (SchemeOf(text) == scheme)
            return ChallengeParameters(text);
    }
    return nullptr;
}

int32_t HttpBestAuthScheme(const HttpChallengeList* challenges, const char** parameters)
{
    if (parameters != nullptr)
        *parameters = nullptr;
    int32_t best = -1;
    for (long i = 0; i < challenges->GetSize(); ++i) {
        const char* text = (*challenges)[i].Text();
        int32_t scheme = SchemeOf(text);
        // The strict comparison keeps the first of several challenges with the same scheme, along
        // with its parameters. Unknown and empty challenges rate -1 and never win.
        if (scheme > best) {
            best = scheme;
            if (parameters != nullptr)
                *parameters = ChallengeParameters(text);
        }
    }
    return best;
}

HttpResult HttpAuthenticate(const HttpChallengeList* challenges, const char* user, const char* password,
                            uint8_t proxy, SHttpRequest* request)
{
    int32_t scheme = HttpBestAuthScheme(challenges, nullptr);
    if (scheme == kAuthBasic)
        return HttpMakeBasicAuth(challenges, user, password, proxy, request);
    // No challenge named a known scheme, so the caller gets the same result as for a 401 or 407
    // status.
    if (scheme == -1)
        return proxy == 1 ? HTTP_ERR_PROXY_AUTH : HTTP_ERR_SERVER_AUTH;
    return HTTP_OK;
}

int32_t HttpAuthSchemeIndex(const char*)
{
    return kAuthBasic;
}

// Host and path are malloc'd and pass to the caller on success; on failure both are NULL and the
// port is 0, though the scheme may already be set. An unknown scheme or an empty host is a bad
// URL, while a bad port or control character is malformed.
HttpResult HttpParseUrl(const char* url, int32_t* scheme, char** host, uint32_t* port, char** path)
{
    if (url == nullptr || host == nullptr || path == nullptr || scheme == nullptr || port == nullptr)
        return HTTP_ERR_BAD_ARGUMENT;
    *host = nullptr;
    *port = 0;
    *path = nullptr;
    try {
        std::string copy = url;
        for (char& c : copy) {
            if (c == '\\')
                c = '/';
        }
        *scheme = HttpTableLookup(copy.c_str(), kHttpUrlSchemes);
        if (*scheme < 0)
            return HTTP_ERR_BAD_URL;
        std::string rest = copy.substr(kHttpUrlSchemes[*scheme].length);
        // With "h:8080/a" left after the scheme, the slash is at 6, so the path is "/a" and the
        // host text "h:8080"; the colon at 1 then gives port 8080 and host "h". A query after the
        // slash stays in the path.
        size_t slash = rest.find('/');
        std::string pathText = slash == std::string::npos ? "/" : rest.substr(slash);
        std::string hostText = rest.substr(0, slash);
        uint32_t portValue = *scheme == kUrlHttps ? 443 : 80;
        size_t colon = hostText.find(':');
        if (colon != std::string::npos) {
            std::string digits = hostText.substr(colon + 1);
            uint32_t value = 0;
            for (char c : digits) {
                // Testing the limit before multiplying keeps value at 655359 or less, so it cannot
                // wrap however many digits follow. The check after the loop refuses what ended
                // above 65535.
                if (!IsDigit(c) || value > kMaxPort)
                    return HTTP_ERR_MALFORMED;
                value = value * 10 + static_cast<uint32_t>(c - '0');
            }
            if (digits.empty() || value == 0 || value > kMaxPort)
                return HTTP_ERR_MALFORMED;
            portValue = value;
            hostText.resize(colon);
        }
        if (hostText.empty())
            return HTTP_ERR_BAD_URL;
        if (HasControl(hostText.data(), hostText.data() + hostText.size()) ||
            hostText.find(' ') != std::string::npos ||
            HasControl(pathText.data(), pathText.data() + pathText.size()))
            return HTTP_ERR_MALFORMED;
        *host = Duplicate(hostText);
        *path = Duplicate(pathText);
        // Either copy may have failed alone; free accepts NULL, so both can be released without
        // asking which.
        if (*host == nullptr || *path == nullptr) {
            free(*host);
            free(*path);
            *host = *path = nullptr;
            return HTTP_ERR_NO_MEMORY;
        }
        *port = portValue;
        return HTTP_OK;
    } catch (const std::bad_alloc&) {
        return HTTP_ERR_NO_MEMORY;
    }
}

// Escapes just the space and the slash: "a b/c" becomes "a%20b%2Fc". Other characters pass
// unchanged, including "%", "&" and "=", so existing escapes are not doubled. The caller frees the
// result; NULL means no input or no memory.
char* HttpEscapeQuery(const char* text)
{
    if (text == nullptr)
        return nullptr;
    try {
        std::string out;
        for (const char* p = text; *p != '\0'; ++p) {
            if (*p == ' ')
                out += "%20";
            else if (*p == '/')
                out += "%2F";
            else
                out += *p;
        }
        return Duplicate(out);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
