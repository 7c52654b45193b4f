// ParseUrl: any text is split within the fields' sizes or refused; a split
// URL joins back to the text it came from (backslashes read as "/", a local
// path's directory keeping backslashes).
#include "scratch_folder.h"
#include "updater/downloader.h"

#include <cstring>
#include <string>
#include <strings.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(strlen(text.c_str()));

    DownloadUrl url;
    memset(&url, 0x5A, sizeof url);
    url.host[sizeof url.host - 1] = url.dir[sizeof url.dir - 1] = url.file[sizeof url.file - 1] = 0;
    DownloadUrl before = url;
    if (!ParseUrl(text.c_str(), &url)) {
        Check(memcmp(&url, &before, sizeof url) == 0);
        return 0;
    }
    Check(strlen(url.host) < sizeof url.host && strlen(url.dir) < sizeof url.dir &&
          strlen(url.file) < sizeof url.file);
    Check(strchr(url.file, '/') == nullptr && strchr(url.file, '\\') == nullptr);

    std::string slashed = text;
    for (char& c : slashed)
        if (c == '\\')
            c = '/';
    std::string dir = url.dir;
    std::string prefix;
    switch (url.kind) {
    case kUpdUrlFtp:
        prefix = "FTP://";
        break;
    case kUpdUrlHttp:
        prefix = "HTTP://";
        break;
    case kUpdUrlHttps:
        prefix = "HTTPS://";
        break;
    case kUpdUrlFile: {
        Check(url.host[0] == 0 && dir.find('/') == std::string::npos);
        for (char& c : dir)
            if (c == '\\')
                c = '/';
        bool added = slashed.compare(0, 2, "//") == 0 || (slashed.size() > 1 && slashed[1] == ':');
        if (added)
            slashed = "FILE:" + slashed;
        prefix = "FILE:";
        break;
    }
    default:
        Check(false);
    }
    Check(strchr(url.host, '/') == nullptr);
    // A local path's directory is the whole rest; a network one's runs from "/" to "/".
    Check(url.kind == kUpdUrlFile || dir.empty() || (dir.front() == '/' && dir.back() == '/'));
    Check(slashed.size() >= prefix.size() &&
          strncasecmp(slashed.c_str(), prefix.c_str(), prefix.size()) == 0);
    Check(slashed.substr(prefix.size()) == url.host + dir + url.file);
    return 0;
}
