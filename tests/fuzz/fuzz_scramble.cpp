// The fast scramblers against the byte-by-byte rules: any offset, any length,
// any alignment inside the buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "streams/scramble.h"
#include "streams/stream_test_util.h"

using streamtest::WheelKey;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    uint32_t offset;
    memcpy(&offset, data, 4);
    const uint32_t skew = data[4] % 16;
    const uint8_t* body = data + 5;
    const uint32_t n = static_cast<uint32_t>(size - 5);

    // One byte more, so that an empty body still has an address.
    std::vector<uint8_t> buffer(skew + n + 1);
    memcpy(buffer.data() + skew, body, n);
    uint8_t* p = buffer.data() + skew;

    ScrambleXorWheels(p, offset, n);
    for (uint32_t i = 0; i < n; ++i)
        if (p[i] != (body[i] ^ WheelKey(uint64_t{offset} + i)))
            __builtin_trap();

    memcpy(p, body, n);
    if (ScrambledFileScramble(p, n) != n)
        __builtin_trap();
    for (uint32_t i = 0; i < n; ++i)
        if (p[i] != static_cast<uint8_t>((body[i] ^ kFileScrambleMask) + kFileScrambleSubtrahend))
            __builtin_trap();
    if (ScrambledFileDescramble(p, n) != n || memcmp(p, body, n) != 0)
        __builtin_trap();
    return 0;
}
