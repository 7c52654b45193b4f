// Strict decoding of UTF-8 bytes to UTF-16 units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Appends the units of size bytes to out; false for overlong forms, surrogate
// code points, values above U+10FFFF and broken or cut-off sequences (out
// then holds the units before the fault).
bool DecodeUtf8(const uint8_t* data, size_t size, std::u16string* out);
