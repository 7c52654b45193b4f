/*
 * Downloads one URL to a file or a memory buffer, following redirects itself and choosing a plain
 * or a TLS transport by scheme for each hop. The current URL lives in url_, which ParseUrl fills
 * and each redirect replaces; the address check and the transport calls read it, so parsing has to
 * come first. The host's callback can refuse a server before it is contacted. DownloadWithCache
 * wraps Download: it offers the cached part of an earlier attempt for resuming, then drops or
 * replaces that part according to the outcome.
 */
#include "updater/downloader.h"

#include "base/cbuffer.h"
#include "base/tu_string.h"
#include "platform/profile.h"
#include "qal/qal_addr.h"
#include "qal/qal_fsops.h"
#include "updater/catalogue_file.h"
#include "updater/nup_package.h"
#include "updater/tcp_protocol.h"
#include "updater/update_profile.h"
#include "updater/updater_net_ops.h"
#include "updater/updater_result.h"
#include "updater/updater_url.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The buffer a URL is read into, prefix included.
constexpr size_t kUrlBufferSize = 1040;

struct Prefix
{
    const char* text;
    UpdUrlKind kind;
};

constexpr Prefix kPrefixes[] = {
    {"FTP://", kUpdUrlFtp},
    {"HTTP://", kUpdUrlHttp},
    {"HTTPS://", kUpdUrlHttps},
    {"FILE:", kUpdUrlFile},
};

} // namespace

bool ParseUrl(const char* text, DownloadUrl* url)
{
    if (text == nullptr || url == nullptr)
        return false;
    // A leading "//" or "\\", or a colon as the second character as in "C:\x", marks a local or
    // share path. text[1] is read only when text[0] is not the terminator.
    bool local =
        strncmp(text, "//", 2) == 0 || strncmp(text, "\\\\", 2) == 0 || (text[0] != 0 && text[1] == ':');
    std::string whole = local ? std::string("FILE:") + text : std::string(text);
    if (whole.size() >= kUrlBufferSize)
        return false;
    // One kind of separator lets the splits below look for "/" alone.
    for (char& c : whole)
        if (c == '\\')
            c = '/';

    const Prefix* match = nullptr;
    for (const Prefix& prefix : kPrefixes)
        if (TuStrNCaseCmp(whole.c_str(), prefix.text, strlen(prefix.text)) == 0) {
            match = &prefix;
            break;
        }
    if (match == nullptr)
        return false;
    std::string rest = whole.substr(strlen(match->text));

    std::string file;
    // Without a slash the file stays empty, and the whole rest becomes the host, or the directory
    // for a FILE URL.
    if (size_t last = rest.rfind('/'); last != std::string::npos) {
        file = rest.substr(last + 1);
        rest.resize(last + 1);
    }
    std::string host;
    std::string dir;
    if (match->kind == kUpdUrlFile) {
        dir = rest;
        // Local directories go back to backslashes, whichever kind the caller wrote.
        for (char& c : dir)
            if (c == '/')
                c = '\\';
    } else {
        size_t first = rest.find('/');
        if (first != std::string::npos) {
            dir = rest.substr(first);
            rest.resize(first);
        }
        host = rest;
    }
    // Every part is measured before the first write to url, so a URL that does not fit leaves the
    // caller's structure as it was.
    if (file.size() >= sizeof url->file || dir.size() >= sizeof url->dir || host.size() >= sizeof url->host)
        return false;

    url->kind = match->kind;
    TuStrCopy(url->host, sizeof url->host, host.c_str());
    TuStrCopy(url->dir, sizeof url->dir, dir.c_str());
    TuStrCopy(url->file, sizeof url->file, file.c_str());
    return true;
}

namespace {

// Room for a location joined to the current URL before ParseUrl judges it.
constexpr size_t kJoinSize = 4096;

// Scheme, host name (ASCII case ignored) and port of a parsed URL.
struct Origin
{
    uint32_t kind;
    std::string name;
    uint32_t port;
};

Origin OriginOf(const DownloadUrl& url)
{
    // The scheme's default port fills in for a missing one, so over http "Example.com" and
    // "example.com:80" come out equal.
    Origin origin{url.kind, url.host, url.kind == kUpdUrlHttps ? 443u : 80u};
    std::string& host = origin.name;
    size_t colon = host.rfind(':');
    size_t bracket = host.rfind(']');
    // A colon inside brackets belongs to an IPv6 address: "[::1]:8080" has port 8080, while
    // "[::1]" keeps the default.
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        const std::string digits = host.substr(colon + 1);
        // At most five digits keeps std::stoul within range, so it cannot throw. Anything else
        // after the colon stays in the name and is compared as text.
        if (!digits.empty() && digits.size() <= 5 &&
            digits.find_first_not_of("0123456789") == std::string::npos) {
            origin.port = static_cast<uint32_t>(std::stoul(digits));
            host.resize(colon);
        }
    }
    for (char& c : host)
        c = static_cast<char>(TuAsciiToLower(static_cast<unsigned char>(c)));
    return origin;
}

bool SameOrigin(const DownloadUrl& a, const DownloadUrl& b)
{
    Origin x = OriginOf(a);
    Origin y = OriginOf(b);
    return x.kind == y.kind && x.name == y.name && x.port == y.port;
}

// A file's identity and times, to tell whether a download wrote it.
struct FileMark
{
    bool exists = false;
    struct stat info = {};
};

FileMark MarkOf(const char* path)
{
    FileMark mark;
    // A null path counts as a missing file, and so does one that stat cannot read.
    mark.exists = path != nullptr && stat(path, &mark.info) == 0;
    return mark;
}

bool Rewritten(const FileMark& before, const FileMark& after)
{
    if (!after.exists)
        return false;
    if (!before.exists)
        return true;
    const struct stat& a = before.info;
    const struct stat& b = after.info;
    // Size alone would miss a rewrite of equal length, which shows in the times; a file replaced
    // by another shows in its device or inode number.
    return a.st_dev != b.st_dev || a.st_ino != b.st_ino || a.st_size != b.st_size ||
           a.st_mtim.tv_sec != b.st_mtim.tv_sec || a.st_mtim.tv_nsec != b.st_mtim.tv_nsec ||
           a.st_ctim.tv_sec != b.st_ctim.tv_sec || a.st_ctim.tv_nsec != b.st_ctim.tv_nsec;
}

bool IsHttpUrl(const char* url)
{
    return TuStrNCaseCmp(url, "HTTP://", 7) == 0 || TuStrNCaseCmp(url, "HTTPS://", 8) == 0;
}

} // namespace

Downloader::Downloader(const char* cacheDirectory)
    : tcpTransport_(&tcp_, 0), sslTransport_(&ssl_, 1), cache_(cacheDirectory)
{
}

Downloader::~Downloader()
{
    CloseConnections();
}

bool Downloader::ParseUrl(const char* url)
{
    return ::ParseUrl(url, &url_);
}

// FTP and FILE URLs parse but have no transport, so Download answers kUpdUnknownUrl for them.
CHttpTransport* Downloader::TransportFor(uint32_t kind)
{
    if (kind == kUpdUrlHttps)
        return &sslTransport_;
    if (kind == kUpdUrlHttp)
        return &tcpTransport_;
    return nullptr;
}

// On success the list is one malloc block that the caller releases with free; on failure *list is
// null. True does not promise an address, since count can be 0 when no record is IPv4 or IPv6.
bool Downloader::ResolveAddressList(const char* host, UpdAddressList** list)
{
    if (list == nullptr)
        return false;
    *list = nullptr;
    if (host == nullptr)
        return false;
    // The name the connection resolves, so the host is shown the addresses
    // it will be tried on; a name other than an IPv6 literal ends at its
    // port's colon.
    char name[255];
    UpdaterUnbracketHost(host, name, sizeof name);
    // "h:8080" is cut to "h". A bracketed host is left as UpdaterUnbracketHost gave it, because
    // its first colon is part of the address.
    if (host[0] != '[')
        if (char* colon = strchr(name, ':'); colon != nullptr)
            *colon = 0;
    QalAddrInfo* chain = UpdaterNetOps.resolve(name, 0, QAL_SOCK_STREAM);
    if (chain == nullptr)
        return false;
    // Counts every record, so the block may be larger than needed when the second pass skips some.
    uint32_t records = 0;
    for (QalAddrInfo* r = chain; r != nullptr; r = QalAddrNext(r))
        ++records;
    auto* out = static_cast<UpdAddressList*>(malloc(sizeof(uint32_t) + sizeof(UpdAddressEntry) * records));
    if (out == nullptr) {
        QalAddrFree(chain);
        return false;
    }
    out->count = 0;
    UpdAddressEntry* entries = UpdAddressEntries(out);
    for (QalAddrInfo* r = chain; r != nullptr; r = QalAddrNext(r)) {
        UpdAddressEntry entry = {};
        if (const uint8_t* v4 = QalAddrIPv4(r, nullptr); v4 != nullptr) {
            entry = {kUpdAddressIPv4, 4, {}};
            memcpy(entry.address, v4, 4);
        } else if (const uint8_t* v6 = QalAddrIPv6(r, nullptr); v6 != nullptr) {
            entry = {kUpdAddressIPv6, 16, {}};
            memcpy(entry.address, v6, 16);
        } else {
            continue;
        }
        // The count moves only when an address is stored, so skipped records leave no gaps.
        memcpy(&entries[out->count++], &entry, sizeof entry);
    }
    QalAddrFree(chain);
    *list = out;
    return true;
}

// Without a callback nothing is refused; otherwise any nonzero answer refuses. The addresses come
// from url_.host while url is only the text shown, so ParseUrl must already have accepted that
// same URL. A failed resolution still asks the callback, with record.addresses left null.
bool Downloader::ConnectionVetoed(const UpdateProfile* profile, const char* url) const
{
    if (profile == nullptr || profile->callback == nullptr)
        return false;
    UpdConnectionRecord record;
    memset(&record, 0, sizeof record);
    TuStrCopy(record.url, sizeof record.url, url != nullptr ? url : "");
    UpdAddressList* list = nullptr;
    if (ResolveAddressList(url_.host, &list))
        record.addresses = list;
    uint32_t answer = profile->callback(kUpdEventConnection, &record, profile->callbackArgument);
    // The list is freed as soon as the callback returns, so the callback must not keep the
    // pointer.
    free(list);
    return answer != 0;
}

// Each round of the loop sends one request, and anything but kUpdRedirect ends it. A memoryTarget
// takes precedence over destination. The package check runs only after success and reads the file
// at destination, so it needs a download to a file.
uint32_t Downloader::Download(uint32_t requestKind, const char* url, const char* destination,
                              const UpdateProfile* profile, uint8_t checkPackage, uint8_t keepAlive,
                              uint32_t progressId, uint8_t conditional, const void* body, size_t bodyLength,
                              const char* resumePath, CBuffer* memoryTarget)
{
    if (!ParseUrl(url))
        return kUpdUnknownUrl;
    // The transports read the credentials and proxy from it.
    if (profile == nullptr)
        return kUpdNoProfile;
    // A refusal is reported as a failed connection, which callers such as the download set already
    // handle.
    if (ConnectionVetoed(profile, url))
        return kUpdConnectFailed;
    // Later hops are compared with this first URL, not with the previous one: on a path A, B, A
    // the server B gets the blanked profile and A gets the full one again.
    const DownloadUrl first = url_;
    // Another scheme, host or port gets no update credentials (nor the update
    // id, which is the user name).
    std::unique_ptr<UpdateProfile> stranger;

    uint32_t result = kUpdOk;
    for (uint32_t redirects = 0;; ++redirects) {
        CHttpTransport* transport = TransportFor(url_.kind);
        if (transport == nullptr)
            return kUpdUnknownUrl;
        const UpdateProfile* sent = profile;
        if (!SameOrigin(first, url_)) {
            if (stranger == nullptr) {
                // Made once, at the first foreign hop, and reused. The caller's profile stays
                // unchanged, and the copy differs from it only in the two cleared fields.
                stranger = std::make_unique<UpdateProfile>(*profile);
                memset(stranger->userName, 0, sizeof stranger->userName);
                memset(stranger->password, 0, sizeof stranger->password);
            }
            sent = stranger.get();
        }
        TransportReply reply;
        // Cleared for each request, so a location from an earlier hop cannot be taken for this
        // one's.
        memset(&reply, 0, sizeof reply);
        if (memoryTarget != nullptr)
            result = transport->DownloadToBuffer(requestKind, url_.host, url_.dir, url_.file, memoryTarget,
                                                 conditional, sent, &reply, keepAlive, announceFlags,
                                                 progressId, body, bodyLength, resumePath);
        else
            result = transport->DownloadToFile(requestKind, url_.host, url_.dir, url_.file, destination,
                                               conditional, sent, &reply, keepAlive, announceFlags,
                                               progressId, body, bodyLength, resumePath);
        if (result != kUpdRedirect)
            break;
        // Catches a cancel that arrived between two requests; both transports are asked because a
        // redirect may switch from one to the other.
        if (tcpTransport_.IsCancelled() || sslTransport_.IsCancelled())
            return kUpdCancelled;
        // Allows kUpdMaxRedirects followed redirects: with a limit of 2 there are three requests,
        // and a third redirect answer ends with kUpdRedirect.
        if (redirects == kUpdMaxRedirects)
            return kUpdRedirect;

        // A relative location is taken against the URL that answered it.
        std::string scheme = url_.kind == kUpdUrlHttps ? "https://" : "http://";
        std::string hostBase = scheme + url_.host;
        std::string base = hostBase + url_.dir;
        std::vector<char> next(kJoinSize);
        TuStrCopy(next.data(), next.size(), reply.location);
        UrlMakeAbsolute(next.data(), static_cast<uint32_t>(next.size()), base.c_str(), hostBase.c_str());
        // Kept because ParseUrl overwrites url_. The scheme test and the host's check below
        // compare with the hop just left, so a return to the first server is asked about again.
        const DownloadUrl from = url_;
        if (!ParseUrl(next.data()))
            return kUpdUnknownUrl;
        // A redirect may not lead from https to an unencrypted scheme. url_ is set back to the
        // last URL that was accepted.
        if (from.kind == kUpdUrlHttps && url_.kind != kUpdUrlHttps) {
            url_ = from;
            return kUpdUnknownUrl;
        }
        // The host's check covers every server the download reaches.
        if (!SameOrigin(from, url_) && ConnectionVetoed(profile, next.data()))
            return kUpdConnectFailed;
    }
    if (result == kUpdOk && checkPackage != 0)
        return UnpackDownloadedPackage(destination, profile);
    return result;
}

// Only checks the package; the info file this produces is temporary and is removed here. Three
// results pass through unchanged, and every other failure becomes kUpdPackageCheckFailed.
uint32_t Downloader::UnpackDownloadedPackage(const char* destination, const UpdateProfile* /*profile*/)
{
    char info[1024] = {};
    uint32_t result = NupPackageUnpack(destination, kNupCheckOnly, info, sizeof info, 0);
    if (info[0] != 0) {
        // With three null arguments the profile API flushes its cached copy of the file. That has
        // to come before the removal, or the cache would still hold an INI file that is gone.
        ProfileWriteString(nullptr, nullptr, nullptr, info);
        QalFileRemove(info, nullptr);
    }
    if (result == kUpdOk || result == kUpdNotPackage || result == kUpdSignatureFailed)
        return result;
    return kUpdPackageCheckFailed;
}

// Takes one of three routes: a "data" URL is read out of the catalogue file, a request without a
// key or with a scheme other than http and https is downloaded plainly, and the rest goes through
// the resume cache.
uint32_t Downloader::DownloadWithCache(uint32_t progressId, const char* url, const char* destination,
                                       const UpdateProfile* profile, const char* dataFilePath,
                                       const char* cacheKey, CBuffer* memoryTarget)
{
    if (url == nullptr)
        return kUpdUnknownUrl;
    // Needs both the catalogue path and a destination file; the first four letters match in any
    // case, and no connection is made.
    if (dataFilePath != nullptr && destination != nullptr && TuStrNCaseCmp(url, "data", 4) == 0)
        return IniReadDataBlob(url, destination, dataFilePath);
    if (cacheKey == nullptr || !IsHttpUrl(url))
        return Download(kRequestGet, url, destination, profile, 0, 1, progressId, 0, nullptr, 0, nullptr,
                        memoryTarget);

    char cached[1024];
    bool resume = cache_.Lookup(cacheKey, cached, sizeof cached) == kUpdOk;
    // State from before the attempt, compared afterwards to see whether any body data arrived.
    // Only the mark or the length that fits the chosen target carries a value.
    FileMark before = MarkOf(memoryTarget == nullptr ? destination : nullptr);
    size_t lengthBefore = memoryTarget != nullptr ? memoryTarget->Length() : 0;
    uint32_t result = Download(kRequestGet, url, destination, profile, 0, 1, progressId, 0, nullptr, 0,
                               resume ? cached : nullptr, memoryTarget);
    if (result == kUpdOk) {
        // The data is whole: a later download of the same name (a newer file)
        // must not resume from it.
        if (resume)
            cache_.Drop(cacheKey);
        return result;
    }
    // Only what this attempt wrote replaces the entry: a download that
    // failed before its body leaves the earlier part (and never takes an old
    // file at the destination for one).
    if (memoryTarget != nullptr) {
        if (memoryTarget->Length() > lengthBefore)
            cache_.StoreBuffer(cacheKey, memoryTarget->Data(), static_cast<uint32_t>(memoryTarget->Length()));
    } else if (destination != nullptr && Rewritten(before, MarkOf(destination))) {
        cache_.StoreFile(cacheKey, destination);
    }
    // The download's own error is returned, whether or not the partial data could be stored.
    return result;
}

// Marks both transports, since a redirect can move a running download from one to the other.
void Downloader::Cancel()
{
    tcpTransport_.Cancel();
    sslTransport_.Cancel();
}

// Both must be cleared: a mark left on either one would end the next redirected download with
// kUpdCancelled.
void Downloader::ClearCancel()
{
    tcpTransport_.ClearCancel();
    sslTransport_.ClearCancel();
}

// Also called by the destructor, which closes connections that keepAlive left open between
// downloads.
void Downloader::CloseConnections()
{
    tcpTransport_.CloseConnection();
    sslTransport_.CloseConnection();
}
