// Runtime default handlers for text and time: conversions between UTF-16LE
// and the narrow character sets a module names by code page (0 the locale's,
// 1 and 437 "CP437", 65001 "UTF-8"), ASCII case folding and comparisons, and
// clock, broken-down and printed times. Times are seconds since 1970 UTC.
#pragma once

#include "engine/host_dispatch.h"

#include <cstdint>

struct QalTm;

// The result of the case folders without an output.
constexpr uint32_t kRuntimeNoOutput = 0xFFFFFFFFu;

// length in bytes with the terminator (-1: strlen + 1); out size in units, 0
// asks for the size (strlen + 1, whatever the length). Nothing is converted
// unless length <= out size; *written (optional) is the units produced.
// Always 0; a code page other than the four ends the process unless the
// size is asked for.
uint32_t RuntimeTextToU16(const char* text, int32_t length, uint16_t* out, uint32_t outSize, uint32_t codePage,
                          uint32_t* written);
// length in units with the terminator (-1: length + 1); out size in bytes,
// 0 asks for the size (units * MB_CUR_MAX + 32). Nothing is converted unless
// length <= out size.
uint32_t RuntimeU16ToText(const uint16_t* text, int32_t length, char* out, uint32_t outSize, uint32_t codePage,
                          uint32_t* written);
// ASCII letters only; kRuntimeNoOutput when out is NULL. The padded forms
// serve the ids that pass a third, unused word.
uint32_t RuntimeCharToLower(int32_t character, uint32_t* out);
uint32_t RuntimeCharToUpper(int32_t character, uint32_t* out);
uint32_t RuntimeCharToLowerPadded(int32_t character, uint32_t* out, HostWord unused);
uint32_t RuntimeCharToUpperPadded(int32_t character, uint32_t* out, HostWord unused);
// ASCII-case-insensitive comparisons of at most n units; result optional.
uint32_t RuntimeTextNCaseCompare(const char* a, const char* b, uint32_t n, HostWord unused, int32_t* result);
uint32_t RuntimeU16NCaseCompare(const uint16_t* a, const uint16_t* b, uint32_t n, int32_t* result);

uint32_t RuntimeTimeNow(uint64_t* out);
// local not 0: local time, else UTC.
uint32_t RuntimeTimeSplit(uint64_t seconds, uint32_t local, QalTm* out);
uint32_t RuntimeTimeJoin(const QalTm* in, uint32_t local, int64_t* out);
// utc not 0: UTC, else local time. "%2d.%2d.%4d" (day, month, year) and
// "%02d:%02d:%02d", cut to the out size and terminated.
uint32_t RuntimeDateText(uint64_t seconds, uint32_t utc, uint16_t* out, uint32_t outSize);
uint32_t RuntimeTimeText(uint64_t seconds, uint32_t utc, uint16_t* out, uint32_t outSize);
