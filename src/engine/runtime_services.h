// Runtime default handlers for the clocks, the binary interface version,
// the log print and the ids answered as not supported.
#pragma once

#include <cstdarg>
#include <cstdint>

struct EngineVersionWords;

// Microseconds since 1970.
uint32_t RuntimeTimeUs(uint64_t* out);
// b - a, or 0 when b < a.
uint32_t RuntimeTimeDiff(uint64_t a, uint64_t b, uint64_t* out);
// Always 0.
uint32_t RuntimeBinaryVersion(EngineVersionWords* out);
// Formats into 4096 bytes, hands the text to the OS layer's log hook when
// one is set and stores vsnprintf's result in *length (optional); always
// 7000, after the work is done.
uint32_t RuntimePrintToLog(const char* format, va_list* arguments, int32_t* length);
// Always 7000.
uint32_t RuntimeNotSupported();
