// XML references, tags and attributes of arbitrary text into outputs of
// every size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/tu_codings.h"

// Uses the first byte as the output size, the second modulo 8 as the length of an attribute name,
// and the rest as text for the narrow and wide XML functions. It traps when the announced size of
// the ASCII form fits the output but differs from what was written.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t outSize = data[0];
    const size_t nameLen = data[1] % 8;
    std::vector<char> text(data + 2, data + size);
    text.push_back('\0');

    std::vector<char> out(outSize);
    std::vector<wchar_t> wout(outSize);
    TuXmlUnescape(text.data(), out.data(), outSize);
    TuXmlUnescapeToWcs(text.data(), wout.data(), outSize);
    TuStrStripTags(text.data(), out.data(), outSize);

    std::vector<wchar_t> wide;
    // The factor spreads bytes over wider characters: 0x41 becomes 0x4551 and 0xFF becomes
    // 0x10FEF, past 16 bits.
    for (const char* p = text.data(); *p != '\0'; ++p)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)) * 0x111);
    wide.push_back(0);
    TuWcsStripTags(wide.data(), wout.data(), outSize);
    TuWcsXmlEscape(wide.data(), out.data(), outSize);
    TuWcsToXmlAscii(wide.data(), out.data(), outSize);
    // Relies on out still holding the text of the call just above.
    if (outSize > 0 && TuWcsXmlAsciiSize(wide.data()) <= outSize &&
        std::strlen(out.data()) + 1 != TuWcsXmlAsciiSize(wide.data()))
        __builtin_trap();

    std::string name(text.data(), std::min(nameLen, std::strlen(text.data())));
    TuStrXmlAttr(text.data(), name.c_str(), out.data(), outSize);
    int value = 0;
    TuStrXmlAttrInt(text.data(), name.c_str(), &value);
    std::wstring wname(wide.data(), std::min(nameLen, wide.size() - 1));
    TuWcsXmlAttr(wide.data(), wname.c_str(), wout.data(), outSize);
    return 0;
}
