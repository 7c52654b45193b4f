// The HTTP/1.1 messages of the client: the request record and the head it
// renders to, the reply record filled line by line from a reply head, the
// status-to-result mapping, Basic authentication and its challenges, the URL
// splitter and the query escaper. Methods GET, POST and CONNECT; identity or
// chunked transfer coding; no content coding.
#pragma once

#include "base/carray.h"
#include "base/cbuffer.h"
#include "http/transport.h"

#include <cstdint>

namespace http {

// A NUL-terminated text in a CBuffer.
class CHTTPBuffer : public CBuffer
{
public:
    const char* Text() const { return Length() == 0 ? "" : reinterpret_cast<const char*>(Data()); }
    bool SetText(const char* text);
};

} // namespace http

using HttpChallengeList = CArray<http::CHTTPBuffer, http::CHTTPBuffer const&>;

// Texts are NUL-terminated or NULL; NULL or empty means absent. Records built
// for streams own their texts (Free releases them); those the request cycle
// builds on the stack point into buffers it owns.
struct SHttpRequest
{
    const char* method;        // "GET", "POST" or "CONNECT"
    int32_t schemeKind;        // 0 "http://", 1 "https://", else none before the absolute-form host
    const char* absoluteHost;  // set for the absolute form (and CONNECT's target)
    uint32_t port;             // of the target server
    const char* path;          // begins with "/"
    const char* query;         // written after "?"
    const char* host;          // the Host header, without the port
    const char* contentType;
    uint32_t contentLength;    // kHttpNone: absent
    const char* transferCoding;
    const char* connection;
    const char* proxyConnection;
    const char* authorization;      // scheme, a space and the credentials
    const char* proxyAuthorization;
    const char* extraHeaders;       // written as it stands, with its own CR LF ends

    void Free();
};

// An empty record: every text absent, no content length.
SHttpRequest HttpEmptyRequest();

enum : int32_t
{
    kTransferIdentity = 0,
    kTransferChunked = 1,
    kConnectionKeepAlive = 0,
    kConnectionClose = 1,
    kAuthBasic = 0,
    kUrlHttp = 0,
    kUrlHttps = 1,
};

// The longest reply head (and trailer block) and the most interim 100 heads
// before one reply; beyond them the reply is malformed.
constexpr uint32_t kHttpMaxHead = 65536;
constexpr uint32_t kHttpMaxInterimHeads = 10;

struct SHttpReply
{
    int32_t status;
    int32_t major;
    int32_t minor;
    http::CHTTPBuffer contentType;
    int32_t transferCoding;  // kTransfer*, -1 unknown or absent
    int32_t connection;      // kConnection*, -1
    int32_t proxyConnection; // kConnection*, -1
    uint32_t contentLength;  // kHttpNone when absent
    HttpChallengeList proxyChallenges;
    HttpChallengeList serverChallenges;
    http::CHTTPBuffer location;
    uint8_t endOfHeaders;
    uint8_t bypass; // X-Bypass-Cache seen
    // Bytes of this head so far and the interim heads before it.
    uint32_t headBytes;
    uint32_t interimHeads;

    SHttpReply();
    // Clears the fields of one head; the interim count stays.
    void Reset();
};

extern const HttpTableEntry kHttpReplyHeaders[];
extern const HttpTableEntry kHttpConnectionTable[];
extern const HttpTableEntry kHttpTransferTable[];
extern const HttpTableEntry kHttpAuthSchemes[];
extern const HttpTableEntry kHttpUrlSchemes[];
extern const char* const kHttpMethods[2];

// The malloc'd head, or NULL: no method or host, no path outside CONNECT, or
// a CR or LF in any field but the extra headers.
char* HttpBuildRequest(const SHttpRequest* request);
[[nodiscard]] HttpResult HttpParseHeaderLine(char* line, SHttpReply* reply);
[[nodiscard]] HttpResult HttpStatusToResult(uint32_t status);
bool HttpMustClose(const SHttpReply* reply);
void HttpCloseIfDone(const SHttpReply* reply, CTransport* transport);
bool HttpStatusHasNoBody(int32_t status);
bool HttpVersionLess(int32_t majorA, int32_t minorA, int32_t majorB, int32_t minorB);

[[nodiscard]] HttpResult HttpMakeBasicAuth(const HttpChallengeList* challenges, const char* user,
                                           const char* password, uint8_t proxy, SHttpRequest* request);
const char* HttpFindChallenge(const HttpChallengeList* challenges, int32_t scheme);
int32_t HttpBestAuthScheme(const HttpChallengeList* challenges, const char** parameters);
[[nodiscard]] HttpResult HttpAuthenticate(const HttpChallengeList* challenges, const char* user,
                                          const char* password, uint8_t proxy, SHttpRequest* request);
int32_t HttpAuthSchemeIndex(const char* name);

[[nodiscard]] HttpResult HttpParseUrl(const char* url, int32_t* scheme, char** host, uint32_t* port,
                                      char** path);
char* HttpEscapeQuery(const char* text);
