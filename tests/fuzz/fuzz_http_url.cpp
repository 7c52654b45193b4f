// Arbitrary URLs and queries: split, escaped and rendered into a request
// head, which then holds no CR or LF but its own line ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/http_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t cut = input.find('\0');
    const std::string url = input.substr(0, cut);
    const std::string query = cut == std::string::npos ? "" : input.substr(cut + 1);

    int32_t scheme = 0;
    char* host = nullptr;
    char* path = nullptr;
    uint32_t port = 0;
    uint32_t rc = HttpParseUrl(url.c_str(), &scheme, &host, &port, &path);
    if (rc != 0) {
        if (host != nullptr || path != nullptr)
            __builtin_trap();
        return 0;
    }
    if (host[0] == '\0' || path[0] != '/' || port == 0 || port > 65535 || (scheme != 0 && scheme != 1))
        __builtin_trap();
    char* escaped = HttpEscapeQuery(query.c_str());
    if (escaped == nullptr || strchr(escaped, ' ') != nullptr)
        __builtin_trap();
    SHttpRequest request = HttpEmptyRequest();
    request.method = "GET";
    request.schemeKind = scheme;
    request.absoluteHost = (data[0] & 1) ? host : nullptr;
    request.port = port;
    request.path = path;
    request.query = escaped;
    request.host = host;
    request.connection = "Keep-Alive";
    char* head = HttpBuildRequest(&request);
    if (head != nullptr) {
        // Request line, Host, Connection and the empty line: four line ends.
        int ends = 0;
        for (const char* p = head; *p != '\0'; ++p) {
            if (*p == '\r' && p[1] == '\n') {
                ++ends;
                ++p;
            } else if (*p == '\r' || *p == '\n') {
                __builtin_trap();
            }
        }
        if (ends != 4)
            __builtin_trap();
    } else if (strpbrk(escaped, "\r\n") == nullptr) {
        __builtin_trap(); // only a line break in the query refuses the head
    }
    free(head);
    free(escaped);
    free(host);
    free(path);
    return 0;
}
