// Bytes as lower-case hexadecimal text, for comparing digests with the
// published ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline std::string Hex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
