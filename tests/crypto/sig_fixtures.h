// Helpers of the signature tests: fixture files of tests/fixtures/pgp and
// byte conversions.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_array.h"
#include "test_signer.h"

inline std::string PgpFixturePath(const std::string& name)
{
    return std::string(PELKS_SOURCE_DIR) + "/tests/fixtures/pgp/" + name;
}

// Spaces are allowed between bytes.
inline ByteVec Hex(const std::string& text)
{
    std::string hex;
    for (char c : text)
        if (c != ' ')
            hex += c;
    return FromHex(hex, hex.size() / 2 + hex.size() % 2);
}

inline ByteArray ToArray(const ByteVec& v)
{
    ByteArray a;
    if (v.empty()) {
        a.SetSize(0);
        return a;
    }
    a.Assign(static_cast<long>(v.size()), v.data());
    return a;
}

inline ByteVec ToVec(const ByteArray& a)
{
    if (a.IsEmpty())
        return {};
    return ByteVec(a.GetData(), a.GetData() + a.GetSize());
}
