// Chunked bodies of arbitrary bytes over a transport in memory cut into
// pieces of a given size, read into buffers of a given size, waiting or not:
// the reader ends, never hands out more bytes than came in, and a body it
// calls complete held its last chunk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/memory_transport.h"
#include "http/http_io.h"
#include "http/http_result.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const size_t step = data[0] == 0 ? 1 : data[0];
    const bool wait = data[1] & 1;
    const uint32_t bufferSize = data[2] == 0 ? 1 : data[2];
    const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);

    MemoryTransport transport(MemoryTransport::Split(text, step));
    SHttpReply reply;
    reply.status = 200;
    reply.major = 1;
    reply.minor = 1;
    reply.transferCoding = kTransferChunked;
    HttpBodyReader reader = HttpNewBodyReader(&transport, &reply);
    std::vector<uint8_t> buffer(bufferSize);
    size_t total = 0;
    uint32_t rc = 0;
    for (size_t i = 0; i < 4 * text.size() + 8; ++i) {
        uint32_t n = 0;
        rc = HttpReadChunked(&reader, buffer.data(), bufferSize, &n, wait ? 1 : 0);
        if (n > bufferSize)
            __builtin_trap();
        total += n;
        if (rc != 0 && rc != HTTP_ERR_WOULD_BLOCK)
            break;
    }
    free(reader.pending);
    if (rc == 0 || rc == HTTP_ERR_WOULD_BLOCK)
        __builtin_trap(); // the body never ended
    if (total > text.size())
        __builtin_trap();
    if (rc == HTTP_ERR_CLOSED && text.find("0") == std::string::npos)
        __builtin_trap();
    return 0;
}
