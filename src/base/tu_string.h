// String functions over caller-owned buffers: char text, wchar_t text and
// UTF-16 text (uint16_t units). Sizes count the terminator, in the text kind's
// own units. Bounded functions never write past the size they are given and
// always leave a terminated text when the size is at least one unit.
// Duplicating functions return malloc blocks that the caller frees.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Bounded copy and append. All return dst.
char* TuStrCopy(char* dst, size_t size, const char* src);
char* TuStrCpy(char* dst, const char* src, size_t size);
wchar_t* TuWcsCopy(wchar_t* dst, size_t size, const wchar_t* src);
wchar_t* TuWcsCpy(wchar_t* dst, const wchar_t* src, size_t size);
char* TuStrAppend(char* dst, size_t size, const char* src);
char* TuStrCat(char* dst, const char* src, size_t size);
wchar_t* TuWcsAppend(wchar_t* dst, size_t size, const wchar_t* src);
wchar_t* TuWcsCat(wchar_t* dst, const wchar_t* src, size_t size);
char* TuStrCopyN(char* dst, size_t size, const char* src, size_t n);
wchar_t* TuWcsCopyN(wchar_t* dst, size_t size, const wchar_t* src, size_t n);
char* TuStrAppendN(char* dst, size_t size, const char* src, size_t n);
wchar_t* TuWcsAppendN(wchar_t* dst, size_t size, const wchar_t* src, size_t n);
// Copy to dst inside the buffer [bufStart, bufStart + bufSize); a dst outside
// that buffer gets nothing.
char* TuStrCopyAt(char* bufStart, size_t bufSize, char* dst, const char* src);
wchar_t* TuWcsCopyAt(wchar_t* bufStart, size_t bufSize, wchar_t* dst, const wchar_t* src);
uint16_t* TuU16Copy(uint16_t* dst, size_t size, const uint16_t* src);
uint16_t* TuU16Append(uint16_t* dst, size_t size, const uint16_t* src);

// Duplication; NULL when memory runs out.
char* TuStrDup(const char* s);
wchar_t* TuWcsDup(const wchar_t* s);
uint16_t* TuU16Dup(const uint16_t* s);
char* TuStrNDup(const void* bytes, size_t n);
char* TuStrConcatAlloc(const char* a, const char* b);
wchar_t* TuWcsConcatAlloc(const wchar_t* a, const wchar_t* b);

// Formatting into a fixed buffer: the length written, or size - 1 when the
// text was cut or could not be formatted.
int TuStrPrintf(char* dst, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int TuStrVPrintf(char* dst, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
int TuWcsPrintf(wchar_t* dst, size_t size, const wchar_t* format, ...);
int TuWcsVPrintf(wchar_t* dst, size_t size, const wchar_t* format, va_list args);

// Numbers and text.
int TuStrToInt(const char* text, int* out, int base);
int TuULongToStr(unsigned long value, char* buf, size_t size, int base);
int TuULongToWcs(unsigned long value, wchar_t* buf, size_t size, int base);

// Case mapping (ASCII letters unless said otherwise).
int TuAsciiToLower(int c);
int TuAsciiToUpper(int c);
int TuCharToLower(char c); // a signed char value
int TuCharToUpper(char c); // a signed char value
char* TuStrLower(char* s);
char* TuStrUpper(char* s);
wchar_t* TuWcsLower(wchar_t* s);
wchar_t* TuWcsUpper(wchar_t* s); // locale-aware, every unit

// Comparison with 'A'..'Z' folded.
int TuStrCaseCmp(const char* a, const char* b);
int TuStrNCaseCmp(const char* a, const char* b, size_t n);
int TuStrCaseCmpUnsigned(const char* a, const char* b);
int TuStrNCaseCmpUnsigned(const char* a, const char* b, size_t n);
int TuWcsCaseCmp(const wchar_t* a, const wchar_t* b);
// Units compared as unsigned 32-bit values.
int TuWcsCaseCmpUnsigned(const wchar_t* a, const wchar_t* b);
int TuWcsNCaseCmp(const wchar_t* a, const wchar_t* b, size_t n);
int TuU16NCaseCmp(const uint16_t* a, const uint16_t* b, size_t n);
// Exact: -1, 0 or 1.
int TuU16Compare(const uint16_t* a, const uint16_t* b);

// Lengths and sizes.
size_t TuU16Length(const uint16_t* s);
size_t TuStrSize(const char* s); // strlen + 1, 0 for NULL
size_t TuStrBytes(const char* s);

// Search: a pointer into the searched text or buffer, NULL when not found.
const char* TuStrCaseStr(const char* text, const char* needle);
const wchar_t* TuWcsCaseStr(const wchar_t* text, const wchar_t* needle);
const wchar_t* TuWcsNCaseStr(const wchar_t* text, const wchar_t* needle, size_t textLen, size_t needleLen);
const char* TuStrRStr(const char* text, const char* needle);
const wchar_t* TuWcsRStr(const wchar_t* text, const wchar_t* needle);
const char* TuStrNRChr(const char* text, size_t n, char c);
const wchar_t* TuWcsNRChr(const wchar_t* text, size_t n, wchar_t c);
const char* TuStrNStr(const char* text, const char* needle, size_t n);
const wchar_t* TuWcsNStr(const wchar_t* text, const wchar_t* needle, size_t n);
// An empty pattern is found at buf.
const uint8_t* TuMemFind(const uint8_t* buf, size_t bufLen, const uint8_t* pattern, size_t patLen);
const uint8_t* TuMemFindStr(const uint8_t* buf, size_t bufLen, const char* pattern);
const uint8_t* TuMemCaseFindStr(const uint8_t* buf, size_t bufLen, const char* pattern);
const uint8_t* TuMemRChr(const uint8_t* buf, int c, size_t len);

// The same searches over writable texts.
inline char* TuStrCaseStr(char* text, const char* needle)
{
    return const_cast<char*>(TuStrCaseStr(static_cast<const char*>(text), needle));
}
inline wchar_t* TuWcsCaseStr(wchar_t* text, const wchar_t* needle)
{
    return const_cast<wchar_t*>(TuWcsCaseStr(static_cast<const wchar_t*>(text), needle));
}
inline wchar_t* TuWcsNCaseStr(wchar_t* text, const wchar_t* needle, size_t textLen, size_t needleLen)
{
    return const_cast<wchar_t*>(TuWcsNCaseStr(static_cast<const wchar_t*>(text), needle, textLen, needleLen));
}
inline char* TuStrRStr(char* text, const char* needle)
{
    return const_cast<char*>(TuStrRStr(static_cast<const char*>(text), needle));
}
inline wchar_t* TuWcsRStr(wchar_t* text, const wchar_t* needle)
{
    return const_cast<wchar_t*>(TuWcsRStr(static_cast<const wchar_t*>(text), needle));
}
inline char* TuStrNRChr(char* text, size_t n, char c)
{
    return const_cast<char*>(TuStrNRChr(static_cast<const char*>(text), n, c));
}
inline wchar_t* TuWcsNRChr(wchar_t* text, size_t n, wchar_t c)
{
    return const_cast<wchar_t*>(TuWcsNRChr(static_cast<const wchar_t*>(text), n, c));
}
inline char* TuStrNStr(char* text, const char* needle, size_t n)
{
    return const_cast<char*>(TuStrNStr(static_cast<const char*>(text), needle, n));
}
inline wchar_t* TuWcsNStr(wchar_t* text, const wchar_t* needle, size_t n)
{
    return const_cast<wchar_t*>(TuWcsNStr(static_cast<const wchar_t*>(text), needle, n));
}
inline uint8_t* TuMemFind(uint8_t* buf, size_t bufLen, const uint8_t* pattern, size_t patLen)
{
    return const_cast<uint8_t*>(TuMemFind(static_cast<const uint8_t*>(buf), bufLen, pattern, patLen));
}
inline uint8_t* TuMemFindStr(uint8_t* buf, size_t bufLen, const char* pattern)
{
    return const_cast<uint8_t*>(TuMemFindStr(static_cast<const uint8_t*>(buf), bufLen, pattern));
}
inline uint8_t* TuMemCaseFindStr(uint8_t* buf, size_t bufLen, const char* pattern)
{
    return const_cast<uint8_t*>(TuMemCaseFindStr(static_cast<const uint8_t*>(buf), bufLen, pattern));
}
inline uint8_t* TuMemRChr(uint8_t* buf, int c, size_t len)
{
    return const_cast<uint8_t*>(TuMemRChr(static_cast<const uint8_t*>(buf), c, len));
}

// Replacing in place.
void TuStrReplaceChar(char* s, char from, char to);
void TuWcsReplaceChar(wchar_t* s, wchar_t from, wchar_t to);
// The number of replacements; 0 when find does not occur, is empty, or when
// the next replacement would not fit in capacity (those made so far stay).
int TuStrReplaceAll(char* text, size_t capacity, const char* find, const char* repl);
int TuWcsReplaceAll(wchar_t* text, size_t capacity, const wchar_t* find, const wchar_t* repl);

// Re-entrant tokenizers.
char* TuStrTok(char* text, const char* delimiters, char** save);
wchar_t* TuWcsTok(wchar_t* text, const wchar_t* delimiters, wchar_t** save);

// Splits text in place into at most max fields, each stored through the next
// char** argument; fields may be double-quoted; delimiters NULL means ";, ".
// Returns the number of fields stored (0 for max 0).
int TuStrSplit(char* text, const char* delimiters, int max, ...);
int TuStrSplitV(char* text, const char* delimiters, int max, va_list args);
