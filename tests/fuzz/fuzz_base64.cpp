// Base64 decoding of arbitrary text into outputs of every size, and the
// encode/decode round trip.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int outSize = data[0];
    const uint8_t* body = data + 1;
    const size_t n = size - 1;

    // Exactly sized heap copies, so a read or write past either end is caught.
    std::vector<char> text(body, body + n);
    std::vector<uint8_t> out(static_cast<size_t>(outSize));
    uint32_t len = 0;
    if (Base64Decode(text.data(), static_cast<int>(n), out.data(), outSize, &len) && len > out.size())
        __builtin_trap();

    std::vector<char> terminated(body, body + n);
    terminated.push_back('\0');
    Base64Decode(terminated.data(), -1, out.data(), outSize, &len);

    std::vector<uint16_t> units(n / 2);
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<uint16_t>(body[2 * i] | (body[2 * i + 1] & 0x01) << 8);
    if (Base64DecodeU16(units.data(), static_cast<int>(units.size()), out.data(), outSize, &len) &&
        len > out.size())
        __builtin_trap();

    std::vector<char> encoded(Base64EncodedSize(static_cast<uint32_t>(n), true));
    if (!Base64EncodeLines(body, static_cast<uint32_t>(n), encoded.data(),
                           static_cast<uint32_t>(encoded.size())))
        __builtin_trap();
    // The decoder's size estimate counts the line breaks too.
    std::vector<uint8_t> back(encoded.size());
    if (!Base64Decode(encoded.data(), -1, back.data(), static_cast<int>(back.size()), &len) || len != n ||
        (n > 0 && std::memcmp(back.data(), body, n) != 0))
        __builtin_trap();
    return 0;
}
