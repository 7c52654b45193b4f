/*
 * Resolves a path against a base URL by text alone. UrlResolveAgainst copies the base, lets
 * UrlSplitBase take the host part and end the copy with a slash, and then UrlMakeAbsolute puts one
 * of the two in front of the path. The results land in the caller's buffers.
 */
#include "updater/updater_url.h"

#include "base/tu_string.h"

#include <cstring>
#include <string>

void UrlSplitBase(char* url, uint32_t size, char* hostOut)
{
    if (url == nullptr || size == 0)
        return;
    TuStrReplaceChar(url, '\\', '/');
    size_t length = strlen(url);
    bool local = TuStrNCaseCmp(url, "FILE:", 5) == 0 || strncmp(url, "//", 2) == 0;
    const char* colon = strchr(url, ':');
    size_t start = colon != nullptr && colon - url >= 2 ? static_cast<size_t>(colon - url) + 1 : 0;
    size_t end = length;
    if (start + 2 <= length) {
        const char* slash = strchr(url + start + 2, '/');
        end = slash != nullptr ? static_cast<size_t>(slash - url) : length;
    }
    if (local && end < length) {
        const char* next = strchr(url + end + 1, '/');
        end = next != nullptr ? static_cast<size_t>(next - url) : length;
    }
    if (hostOut != nullptr)
        TuStrCopyN(hostOut, size, url, end);
    if (length == 0 || url[length - 1] != '/')
        TuStrAppend(url, size, "/");
}

void UrlMakeAbsolute(char* path, uint32_t size, const char* base, const char* hostBase)
{
    if (path == nullptr || size == 0)
        return;
    TuStrReplaceChar(path, '\\', '/');
    if (strchr(path, ':') != nullptr || strncmp(path, "//", 2) == 0)
        return;
    const char* front = path[0] == '/' ? hostBase : base;
    if (front == nullptr)
        return;
    // path is both source and target, so the joined text is built apart first.
    std::string joined = std::string(front) + path;
    TuStrCopy(path, size, joined.c_str());
}

void UrlFolderOf(const char* location, char* out, uint32_t size)
{
    if (out == nullptr || size == 0)
        return;
    TuStrCopy(out, size, location != nullptr ? location : "");
    TuStrReplaceChar(out, '\\', '/');
    if (char* slash = strrchr(out, '/'))
        slash[1] = 0;
}

void UrlResolveAgainst(char* path, uint32_t size, const char* base)
{
    char directory[1024];
    char host[1024];
    TuStrCopy(directory, sizeof directory, base != nullptr ? base : "");
    UrlSplitBase(directory, sizeof directory, host);
    UrlMakeAbsolute(path, size, directory, host);
}
