// Reader of localised string tables: "key" = "value"; pairs in UTF-8, or in
// UTF-16 behind a byte-order mark, with C-style escapes and comments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

using StringsTable = std::unordered_map<std::u16string, std::u16string>;

// Fills table with the pairs of the text (a later key replaces an earlier
// one). False for text that is not valid in its encoding or breaks the
// syntax; the pairs before the fault are kept.
bool StringsFileParse(const uint8_t* data, size_t size, StringsTable* table);
// False also when the file cannot be read.
bool StringsFileRead(const char* path, StringsTable* table);
