// Reply heads of arbitrary bytes: line by line into one reply record, and
// through the head reader over a transport in memory cut into pieces of a
// given size, waiting or not; then the status mapping and the close rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../support/memory_transport.h"
#include "http/http_io.h"
#include "http/http_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t step = data[0] == 0 ? 1 : data[0];
    const bool wait = data[1] & 1;
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

    SHttpReply lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, end - at);
        (void)HttpParseHeaderLine(line.data(), &lines); // only a crash or a leak counts
        at = end;
    }
    (void)HttpStatusToResult(static_cast<uint32_t>(lines.status)); // only a crash counts
    HttpMustClose(&lines);

    MemoryTransport transport(MemoryTransport::Split(text, step));
    SHttpReply reply;
    char* pending = nullptr;
    uint32_t rc = HTTP_ERR_WOULD_BLOCK;
    for (size_t i = 0; i <= text.size() + 2 && rc == HTTP_ERR_WOULD_BLOCK; ++i)
        rc = HttpReadReplyHeaders(&transport, &reply, wait ? 1 : 0, &pending);
    if (rc == HTTP_ERR_WOULD_BLOCK)
        __builtin_trap(); // each call gets further
    free(pending);
    if (rc == 0 && (!reply.endOfHeaders || reply.status == 100))
        __builtin_trap();
    if (reply.headBytes > kHttpMaxHead + kHttpMaxLine)
        __builtin_trap();
    (void)HttpStatusToResult(static_cast<uint32_t>(reply.status)); // only a crash counts
    HttpMustClose(&reply);
    return 0;
}
