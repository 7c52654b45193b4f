// The updater's single way to fetch a file named by a URL: the URL split into
// kind, host, directory and file name, the host's connection check, the plain
// or TLS transport, redirects, the package check of a download and the
// download cache that lets an interrupted download resume with a range.
#pragma once

#include <cstdint>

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
