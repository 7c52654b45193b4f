// The updater's single way to fetch a file named by a URL: the URL split into
// kind, host, directory and file name, the host's connection check, the plain
// or TLS transport, redirects, the package check of a download and the
// download cache that lets an interrupted download resume with a range.
#pragma once

#include "updater/download_cache.h"
#include "updater/http_transport.h"
#include "updater/ssl_protocol.h"
#include "updater/tcp_protocol.h"
#include "updater/updater_events.h"

#include <cstddef>
#include <cstdint>

class CBuffer;
struct UpdateProfile;

// Kinds of URL, by their prefix (matched without case, in this order).
enum UpdUrlKind : uint32_t
{
    kUpdUrlNone = 0,
    kUpdUrlFtp = 1,     // "FTP://", not downloadable
    kUpdUrlHttp = 3,    // "HTTP://"
    kUpdUrlHttps = 4,   // "HTTPS://"
    kUpdUrlFile = 4097, // "FILE:", not downloadable
};

// A URL split as the downloads use it.
struct DownloadUrl
{
    uint32_t kind;
    char host[256]; // as written, with its port when present
    char dir[1024]; // from the first "/" after the host to the last "/" (kept)
    char file[256]; // the last path element
};

// Fills url from text: false, with url unchanged, when no prefix matches or
// a part would not fit its field (a cut host or path would name another
// server or file). A drive letter ("D:") or a leading "//" or two
// backslashes reads as a local path, whose directory keeps backslashes.
bool ParseUrl(const char* text, DownloadUrl* url);

// At most this many redirects are followed; the next one ends the download.
constexpr uint32_t kUpdMaxRedirects = 10;

class Downloader
{
public:
    // The cache lies in cacheDirectory (the context's "<data>/cache").
    explicit Downloader(const char* cacheDirectory);
    ~Downloader();
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // Fills the URL fields (ParseUrl above); false leaves them unchanged.
    bool ParseUrl(const char* url);
    // requestKind is the transport's (0 GET); checkPackage runs the package
    // check after a successful download; memoryTarget, when given, takes the
    // body instead of destination. Redirects are followed up to
    // kUpdMaxRedirects; the update credentials go only to the scheme, host
    // and port of the URL first asked for; a redirect from HTTPS to HTTP is
    // refused (4611), as is any location that matches no prefix.
    uint32_t Download(uint32_t requestKind, const char* url, const char* destination,
                      const UpdateProfile* profile, uint8_t checkPackage, uint8_t keepAlive,
                      uint32_t progressId, uint8_t conditional, const void* body, size_t bodyLength,
                      const char* resumePath, CBuffer* memoryTarget);
    // A "data..." URL with a data file: the section's embedded file written
    // to destination. With a cache key and an HTTP or HTTPS URL: a GET that
    // resumes from the key's cached data, whose failure keeps what arrived
    // under the key for the next attempt. Otherwise a plain GET.
    uint32_t DownloadWithCache(uint32_t progressId, const char* url, const char* destination,
                               const UpdateProfile* profile, const char* dataFilePath, const char* cacheKey,
                               CBuffer* memoryTarget);
    // The package check of a downloaded file: 0, 4114, 4353 as they come;
    // any other failure 4120.
    static uint32_t UnpackDownloadedPackage(const char* destination, const UpdateProfile* profile);
    // Event 23 for url with the addresses of the last parsed host: true when
    // the host refuses. False without a host callback.
    bool ConnectionVetoed(const UpdateProfile* profile, const char* url) const;
    // The addresses of host (its port and an IPv6 literal's brackets left
    // out) through the download stack's resolver; false when none resolve.
    static bool ResolveAddressList(const char* host, UpdAddressList** list);

    // From any thread: both transports cancelled, their sockets shut down.
    void Cancel();
    void ClearCancel();
    void CloseConnections();
    uint32_t DropOldCacheEntries() { return cache_.DropOlderThanFortnight(); }
    uint32_t ClearCache() { return cache_.Clear(); }

    const DownloadUrl& Url() const { return url_; }
    DownloadCache& Cache() { return cache_; }

    // Bit 31 set: each download announces itself to the host (event 2).
    uint32_t announceFlags = 0;

private:
    CHttpTransport* TransportFor(uint32_t kind);

    DownloadUrl url_{};
    CTcpProtocol tcp_;
    CSslProtocol ssl_;
    CHttpTransport tcpTransport_;
    CHttpTransport sslTransport_;
    DownloadCache cache_;
};
