#include "updater/downloader.h"

#include "base/tu_string.h"

#include <cstring>
#include <string>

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
    bool local =
        strncmp(text, "//", 2) == 0 || strncmp(text, "\\\\", 2) == 0 || (text[0] != 0 && text[1] == ':');
    std::string whole = local ? std::string("FILE:") + text : std::string(text);
    if (whole.size() >= kUrlBufferSize)
        return false;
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
    if (size_t last = rest.rfind('/'); last != std::string::npos) {
        file = rest.substr(last + 1);
        rest.resize(last + 1);
    }
    std::string host;
    std::string dir;
    if (match->kind == kUpdUrlFile) {
        dir = rest;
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
    if (file.size() >= sizeof url->file || dir.size() >= sizeof url->dir || host.size() >= sizeof url->host)
        return false;

    url->kind = match->kind;
    TuStrCopy(url->host, sizeof url->host, host.c_str());
    TuStrCopy(url->dir, sizeof url->dir, dir.c_str());
    TuStrCopy(url->file, sizeof url->file, file.c_str());
    return true;
}
