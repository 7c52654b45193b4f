// The updater's own HTTP/1.1 client over one IProtocol: fixed request texts,
// its own reply parser, a HEAD probe before each GET, proxies (absolute
// request URIs; for TLS a CONNECT tunnel on the plain socket with the TLS
// session over it to the origin), Basic authentication, conditional requests
// for "update.ver", byte-range resumption, redirects reported to the caller,
// three attempts after a broken connection, and bodies streamed into a file
// or a buffer with progress events to the host. Results are updater result
// codes. One run thread drives a transport; Cancel may come from any thread.
//
// Credentials go wherever the caller asks: a caller following a redirect to
// another scheme, host or port passes a profile without them.
#pragma once

#include "updater/tcp_protocol.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

class CBuffer;
struct UpdateProfile;

// Reply of the last exchange; zeroed before each.
struct TransportReply
{
    uint32_t status; // 490: a credential-error page was seen
    uint32_t authScheme;
    char challenge[1024];
    uint32_t contentLength;
    uint32_t repeat; // a 200 asked to be fetched again past caches
    char location[1024];
    char lastModified[256];
    uint8_t chunked;
    uint32_t chunkRemaining;
    uint8_t hasContentLength;
    uint8_t hasContentRange;
    uint64_t contentRangeStart;
};

enum TransportAuthScheme : uint32_t
{
    kAuthNone = 0,
    kAuthBasic = 1,
    kAuthNtlm = 2,
    kAuthOther = 3,
};

enum TransportRequestKind : uint32_t
{
    kRequestGet = 0,      // preceded by a HEAD probe
    kRequestFormDownload = 1,
    kRequestPostForm = 2, // the body is a URL-encoded text
    kRequestPostData = 3, // the body is bytes
};

constexpr uint32_t kTransportTextSize = 4096;
// Header blocks, trailers and credential pages are read no further.
constexpr uint32_t kTransportHeadLimit = 64 * 1024;

class ITransport
{
public:
    virtual ~ITransport() = default;
};

class CHttpTransport : public ITransport
{
public:
    CHttpTransport(IProtocol* protocol, uint8_t overTls);
    ~CHttpTransport() override = default;
    CHttpTransport(const CHttpTransport&) = delete;
    CHttpTransport& operator=(const CHttpTransport&) = delete;

    // One request with its probe, attempts and authentication; on success the
    // connection stands at the reply body. host is the URL's host as written
    // ("name", "name:port", "[v6]", "[v6]:port"); dir starts and ends with
    // "/". The proxy fields are the caller's copies and may be cleared. A
    // body with bodyLength 0 is a text.
    uint32_t Request(uint32_t kind, const char* host, const char* dir, const char* file, uint8_t conditional,
                     const char* user, const char* password, char* proxyHost, uint32_t proxyPort,
                     char* proxyUser, char* proxyPassword, const UpdateProfile* profile,
                     TransportReply* reply, uint8_t* keepAlive, const void* body, size_t bodyLength,
                     uint64_t rangeStart, uint64_t rangeEnd);
    uint32_t RequestWithProfile(uint32_t kind, const char* host, const char* dir, const char* file,
                                uint8_t conditional, const UpdateProfile* profile, TransportReply* reply,
                                uint8_t* keepAlive, const void* body, size_t bodyLength, uint64_t rangeStart,
                                uint64_t rangeEnd);
    // The body into a new file at destination; with a resume path the range
    // from that file's size is asked for and a matching 206 is written after it.
    uint32_t DownloadToFile(uint32_t kind, const char* host, const char* dir, const char* file,
                            const char* destination, uint8_t conditional, const UpdateProfile* profile,
                            TransportReply* reply, uint8_t keepAlive, uint32_t announceFlags,
                            uint32_t progressId, const void* body, size_t bodyLength, const char* resumePath);
    // As DownloadToFile, the body appended to target.
    uint32_t DownloadToBuffer(uint32_t kind, const char* host, const char* dir, const char* file,
                              CBuffer* target, uint8_t conditional, const UpdateProfile* profile,
                              TransportReply* reply, uint8_t keepAlive, uint32_t announceFlags,
                              uint32_t progressId, const void* body, size_t bodyLength, const char* resumePath);

    uint32_t Exchange(char* text, uint32_t capacity, const void* body, TransportReply* reply,
                      const char* connectHost, uint32_t connectPort, const char* proxyUser,
                      const char* proxyPassword, uint8_t* keepAlive, char* etag, size_t bodyLength, bool final);
    // Sends the text (and body) and parses the reply head. etag, when given,
    // receives the ETag (64 bytes).
    uint32_t SendAndReadHeaders(const char* text, const void* body, TransportReply* reply, uint8_t* keepAlive,
                                char* etag, size_t bodyLength);
    uint32_t Authenticate(char* text, uint32_t capacity, const void* body, TransportReply* reply,
                          const char* host, uint32_t port, bool forProxy, const char* user, const char* password,
                          char* etag, size_t bodyLength, bool final, uint8_t* keepAlive,
                          const char* proxyUser, const char* proxyPassword);
    uint32_t OpenTunnel(const char* target, const char* proxyHost, uint32_t proxyPort, const char* proxyUser,
                        const char* proxyPassword);
    // 0, or 8194 when the header does not fit.
    static uint32_t AppendProxyBasic(char* text, uint32_t capacity, const char* user, const char* password);

    // The next chunk's size; 0 at the last chunk, a bad size line or the end.
    uint32_t ReadChunkSize();
    uint32_t SkipBody(uint32_t count);
    void CloseConnection();
    void Cancel();
    void ClearCancel();
    bool IsCancelled() const { return cancelled_ != 0; }

    // A line without its CR LF through Receive (ReadRawLine: ReceiveRaw);
    // NULL when the connection ends first. *capacity in: the buffer's size,
    // out: the line's length.
    char* ReadLine(char* buffer, uint32_t* capacity);
    char* ReadRawLine(char* buffer, uint32_t* capacity);

    static uint32_t AuthSchemeOf(const char* name);
    // "%a, %d %b %Y %H:%M:%S GMT" in UTC with English names, whatever the locale.
    static void FormatHttpDate(int64_t time, char* out64);

private:
    uint32_t ConnectTo(const char* host, uint32_t port);
    uint32_t ReconnectRemembered();
    bool ConnectedTo(const char* host, uint32_t port) const;
    int32_t ReceiveBody(void* buffer, uint32_t capacity);
    bool ReadByte(char* out, bool raw);
    char* ReadLineFrom(char* buffer, uint32_t* capacity, bool raw, bool keepLf, bool* ended);
    uint32_t ReadChunkSizeChecked(uint32_t* size);
    uint32_t ReadTrailer();
    void DropUnreadBody(const TransportReply* reply, bool headRequest, const uint8_t* keepAlive);
    void RefreshUserAgent(const UpdateProfile* profile);
    void StoreValidators(const UpdateProfile* profile, const char* host, const char* etag,
                         const TransportReply* reply);
    template <typename Sink>
    uint32_t DownloadInto(uint32_t kind, const char* host, const char* dir, const char* file,
                          const UpdateProfile* profile, TransportReply* reply, uint8_t keepAlive,
                          uint32_t announceFlags, uint32_t progressId, const void* body, size_t bodyLength,
                          const char* resumePath, Sink& sink, uint8_t conditional);

    std::atomic<uint8_t> cancelled_{0};
    IProtocol* protocol_;
    uint32_t connectedPort_ = 0;
    char connectedHost_[260] = {};
    char userAgent_[1024] = {};
    uint8_t overTls_;
    // Set while the connection is a tunnel through a proxy to this origin;
    // the wanted one and its proxy credentials during a request.
    char tunnelTarget_[260] = {};
    char wantedTunnel_[260] = {};
    const char* tunnelUser_ = nullptr;
    const char* tunnelPassword_ = nullptr;
    // Validators of "update.ver" wait for the whole body when downloading.
    bool deferValidators_ = false;
    char lastEtag_[64] = {};
    // Bytes received past the last line read, served before the protocol's.
    uint8_t ahead_[kTransportTextSize] = {};
    uint32_t aheadStart_ = 0;
    uint32_t aheadEnd_ = 0;
    // Bytes of the head, trailer or page being read, against their cap.
    uint32_t headBytes_ = 0;
};
