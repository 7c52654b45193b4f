// UTF-8 and locale-text decoding of arbitrary bytes.
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/tu_charset.h"

// Takes the first byte as an output size of 0 to 255 and the rest as NUL-terminated text. The
// decoder walks the text and traps if a step consumes more than is left or if the walk stops
// before the terminator. The converters then run into buffers of the chosen size, with their
// results ignored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool localeSet = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
    (void)localeSet;
    if (size < 1)
        return 0;
    const size_t outSize = data[0];
    std::vector<char> text(data + 1, data + size);
    text.push_back('\0');
    const char* s = text.data();

    TuUtf8IsValid(s);
    TuUtf8CharCount(s);

    // Walking the text decodes every byte exactly once.
    const auto* p = reinterpret_cast<const uint8_t*>(s);
    // Input with an embedded zero byte is walked only up to that byte.
    size_t left = std::strlen(s);
    std::vector<wchar_t> decoded;
    for (;;) {
        uint32_t consumed = 0;
        uint32_t c = TuUtf8DecodeChar(p, &consumed);
        if (consumed == 0)
            break;
        if (consumed > left)
            __builtin_trap();
        decoded.push_back(static_cast<wchar_t>(c));
        p += consumed;
        left -= consumed;
    }
    if (left != 0)
        __builtin_trap();
    decoded.push_back(0);
    std::vector<char> utf8(outSize);
    TuWcsToUtf8(decoded.data(), utf8.data(), outSize);

    std::vector<wchar_t> wide(outSize);
    TuUtf8ToWcs(s, wide.data(), outSize);
    TuMbsToWcs(s, wide.data(), outSize);
    std::vector<uint16_t> u16(outSize);
    TuLocaleToU16(s, u16.data(), outSize);
    std::vector<char> ascii(outSize + 1);
    TuStrToAscii(s, ascii.data(), ascii.size());
    return 0;
}
