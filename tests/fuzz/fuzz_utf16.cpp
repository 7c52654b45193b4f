// UTF-16LE decoding of arbitrary units into the locale's text and wchar_t
// text, and back.
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/cbuffer.h"
#include "base/tu_charset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Being static, this sets the locale once per process, and the locale conversions below depend
    // on it. If the locale is not available, the run goes on with the current one.
    static const bool localeSet = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
    (void)localeSet;
    if (size < 1)
        return 0;
    const size_t outSize = data[0];
    std::vector<uint16_t> units;
    // Units are read low byte first, so 41 00 gives 0x0041; an odd last byte is dropped.
    for (size_t i = 1; i + 2 <= size; i += 2) {
        uint16_t u = static_cast<uint16_t>(data[i] | data[i + 1] << 8);
        // Stopping here leaves the NUL appended below as the only one, at the very end of the
        // vector.
        if (u == 0)
            break;
        units.push_back(u);
    }
    units.push_back(0);

    std::vector<char> text(outSize);
    TuU16ToLocale(units.data(), text.data(), outSize);
    std::vector<wchar_t> wide(outSize);
    TuU16ToWcs(units.data(), wide.data(), outSize);
    std::vector<uint16_t> back(outSize);
    // The way back reads wide as terminated text, and with size 0 there is no room for a
    // terminator.
    if (outSize > 0) {
        TuWcsToU16(wide.data(), back.data(), outSize);
        TuWcsToMbs(wide.data(), text.data(), outSize);
        TuWcsToAscii(wide.data(), text.data(), static_cast<int>(outSize));
    }

    CBuffer buffer;
    buffer.CatU16(units.data());
    buffer.AppendTaggedU16(1, units.data());
    return 0;
}
