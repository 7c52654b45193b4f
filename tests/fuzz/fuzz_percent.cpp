// Percent decoding of arbitrary text in every mode into outputs of every
// size, and percent encoding of arbitrary wide text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <vector>

#include "base/tu_codings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool unicode = data[0] & 1;
    const bool form = data[0] & 2;
    const size_t outSize = data[1];
    const uint8_t* body = data + 2;
    const size_t n = size - 2;

    // The vector has no terminator, so the decoder must stop by the length n alone.
    std::vector<char> text(body, body + n);
    std::vector<char> out(outSize);
    size_t count = 0;
    int got = TuPercentDecodeEx(text.data(), n, out.data(), outSize, unicode, form, &count);
    // The result must be below outSize, not equal to it, which leaves room for the terminator.
    // With no room at all the result isn't judged.
    if (outSize > 0 && (got < 0 || static_cast<size_t>(got) >= outSize))
        __builtin_trap();

    std::vector<wchar_t> wout(outSize);
    got = TuPercentDecodeW(text.data(), static_cast<int>(n), wout.data(), outSize);
    // The range tests come first, so that wout is indexed only with a valid position.
    if (outSize > 0 &&
        (got < 0 || static_cast<size_t>(got) >= outSize || wout[static_cast<size_t>(got)] != 0))
        __builtin_trap();

    // The extra zero element ends the text for wcslen: 10 bytes give three elements, two of them
    // filled, and the last two bytes are dropped.
    std::vector<wchar_t> wide(n / 4 + 1, 0);
    for (size_t i = 0; i + 4 <= n; i += 4) {
        uint32_t u;
        std::memcpy(&u, body + i, 4);
        wide[i / 4] = static_cast<wchar_t>(u);
        if (u == 0)
            break;
    }
    size_t units = std::wcslen(wide.data());
    TuPercentDecodeWW(wide.data(), static_cast<int>(units), wout.data(), outSize);

    got = TuPercentEncodeW(wide.data(), out.data(), outSize);
    // Even cut-short output must be terminated, and the result must be the length really stored.
    if (outSize > 0 && std::strlen(out.data()) != static_cast<size_t>(got))
        __builtin_trap();
    TuPercentEncodeWW(wide.data(), wout.data(), outSize);
    return 0;
}
