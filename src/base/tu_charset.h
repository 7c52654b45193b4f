// Conversions between the three text kinds: char text in the locale's
// character set, wchar_t text and UTF-16LE text; a UTF-8 toolkit, an ASCII
// transliteration of byte text and accent folding of wchar_t text.
//
// Sizes count units of the output (bytes, u16 units or wchar_t units) and
// include the terminator; a size of 0 writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

// Converts inBytes bytes of `in` from charset `from` to `to` into at most
// outBytes bytes of `out`; returns the position behind the last byte written.
// An empty name stands for the locale's codeset. Unconvertible input is
// skipped `unit` bytes at a time; a full output ends the conversion. No
// terminator is written.
void* TuCharsetConvert(const char* from, const char* to, const void* in, size_t inBytes, void* out,
                       size_t outBytes, size_t unit);

void TuU16ToLocale(const uint16_t* src, char* out, size_t size);
void TuLocaleToU16(const char* src, uint16_t* out, size_t size);
void TuU16ToWcs(const uint16_t* src, wchar_t* out, size_t size);
void TuWcsToU16(const wchar_t* src, uint16_t* out, size_t size);

// NULL text: 0. out NULL or size 0: the character count plus 1. Otherwise the
// wchar_t units written plus 1, or 0 (with a terminated partial text) when the
// conversion failed or did not fit.
size_t TuUtf8ToWcs(const char* utf8, wchar_t* out, size_t size);

// Locale multibyte conversions; -1 and an empty output for a character the
// locale cannot express.
int TuWcsToMbs(const wchar_t* src, char* out, size_t size);
int TuMbsToWcs(const char* src, wchar_t* out, size_t size);
int TuWcsMbsSize(const wchar_t* src);
size_t TuMbsCharCount(const char* s);

// UTF-8 toolkit, independent of the locale.
size_t TuUtf8CharCount(const char* s);
uint32_t TuUtf8SeqLength(uint32_t c);
int TuUtf8IsValid(const char* s);
size_t TuWcsUtf8Size(const wchar_t* s);
size_t TuWcsToUtf8(const wchar_t* src, char* out, size_t size);
uint32_t TuUtf8DecodeChar(const uint8_t* s, uint32_t* consumed);

// Bytes 0x80..0xFF become their nearest ASCII letter (code page 437) or '?'.
size_t TuStrToAscii(const char* src, char* dst, size_t size);
size_t TuWcsToAscii(const wchar_t* src, char* dst, int size);

// Accent folding in place; each returns its argument.
wchar_t* TuWcsStripAccents(wchar_t* s);
wchar_t* TuWcsLowerAll(wchar_t* s);
wchar_t* TuWcsUpperAll(wchar_t* s);
