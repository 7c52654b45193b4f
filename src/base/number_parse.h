// String-to-number parsers that report by result code instead of errno:
// 0 parsed (also when no digit was found: the value is then 0), 22 bad
// argument (nothing stored), 34 out of range (the clamped value is stored).
#pragma once

#include <cstdint>

// Asks for an unsigned result: no signed range check.
constexpr uint32_t kTuStrToIntUnsigned = 1;

// base 0 picks 16 for a "0x" prefix, 8 for a leading 0, else 10; *end (when
// given) receives the position behind the number, or text when there is none.
int TuStrToInt64(const char* text, const char** end, int base, uint32_t flags, int64_t* out);
int TuStrToInt32(const char* text, const char** end, int base, uint32_t flags, int32_t* out);
int TuStrToInt64Dec(const char* text, int64_t* out);
int TuStrToInt32Dec(const char* text, int32_t* out);

// Decimal; text behind the number is not checked. out is untouched on false.
bool TuParseInt64(const char* text, int64_t* out);
// True only for a value in 0..255.
bool TuParseByte(const char* text, uint8_t* out);
