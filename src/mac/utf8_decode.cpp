/*
 * Decodes one sequence at a time and appends its units only after all checks have passed.
 */
#include "mac/utf8_decode.h"

bool DecodeUtf8(const uint8_t* data, size_t size, std::u16string* out)
{
    // Smallest value allowed for each length; C0 80 decodes to 0, below 0x80, and is refused as
    // overlong.
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    out->reserve(out->size() + size);
    size_t i = 0;
    while (i < size) {
        uint32_t c = data[i];
        size_t len = c < 0x80             ? 1
                     : (c & 0xE0) == 0xC0 ? 2
                     : (c & 0xF0) == 0xE0 ? 3
                     : (c & 0xF8) == 0xF0 ? 4
                                          : 0;
        if (len == 0 || size - i < len)
            return false;
        // Removes the length bits of the lead byte: for three bytes 0x7F >> 3 leaves the low four.
        if (len > 1)
            c &= 0x7F >> len;
        for (size_t k = 1; k < len; ++k) {
            if ((data[i + k] & 0xC0) != 0x80)
                return false;
            c = c << 6 | (data[i + k] & 0x3F);
        }
        if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        if (c >= 0x10000) {
            // U+1F600 becomes 0xF600 here, which gives the pair D83D DE00.
            c -= 0x10000;
            out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out->push_back(static_cast<char16_t>(c));
        }
        i += len;
    }
    return true;
}
