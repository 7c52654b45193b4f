// Small services of the product runtime: the update-server type setting and
// cutting a text at its first line end.
#pragma once

#include <cstdint>

enum UpdateServerType : uint32_t
{
    kUpdateServerPrerelease = 0,
    kUpdateServerNormal = 1,
    kUpdateServerDelayed = 2,
};

// NULL gives normal; an unknown word is reported (error event) and gives
// normal.
uint32_t UpdateServerTypeParse(const char* text);
// NULL for an unknown type.
const char* UpdateServerTypeName(uint32_t type);
// The updater's codes: normal 0, prerelease 1, delayed 2 (any other type 1).
uint32_t UpdateServerTypeEncode(uint32_t type);
// Any unknown code gives prerelease.
uint32_t UpdateServerTypeDecode(uint32_t code);

// Cuts the text in place at its first CR or LF; returns it.
char* TruncateAtLineEnd(char* text);
