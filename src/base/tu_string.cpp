/*
 * Implements bounded copying, duplication, formatting, comparison, search, replacement and
 * splitting for char, wchar_t and UTF-16 text. Much of the work sits in templates in the unnamed
 * namespace, written once for the unit types, and many of the public functions only forward to
 * them. Copies and appends cut the text to fit and keep one unit for the terminator, while the
 * duplicating helpers allocate with malloc and give up when the size would overflow. No state is
 * kept between calls: a tokenizer's position lives in the caller's save pointer. Except where a
 * function tests for null, its pointers must be valid.
 */
#include "base/tu_string.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace {

template <typename C> size_t Length(const C* s)
{
    size_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

// Length of a text that may lack its terminator within max units.
template <typename C> size_t BoundedLength(const C* s, size_t max)
{
    size_t n = 0;
    // The limit is tested before the unit is read, so s[max] is never touched.
    while (n < max && s[n] != 0)
        ++n;
    return n;
}

int ClampToInt(size_t value)
{
    return value > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

int ClampToInt(long long value)
{
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// Values outside 'A'..'Z', negative ones included, come back unchanged, so the same code serves
// signed and unsigned units.
template <typename V> V FoldAscii(V c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<V>(c - 'A' + 'a') : c;
}

// Copies as much of src as fits. With size 4, "hello" becomes "hel" plus the terminator; with size
// 0 dst is not touched at all.
template <typename C> C* Copy(C* dst, size_t size, const C* src)
{
    if (size == 0)
        return dst;
    size_t i = 0;
    // The i + 1 keeps one unit free, so the terminator written after the loop stays inside size.
    for (; i + 1 < size && src[i] != 0; ++i)
        dst[i] = src[i];
    dst[i] = 0;
    return dst;
}

template <typename C> C* Append(C* dst, size_t size, const C* src)
{
    // A dst with no terminator within size yields len == size. That case and an exactly full
    // buffer both leave dst as it was.
    size_t len = BoundedLength(dst, size);
    if (len + 1 >= size)
        return dst;
    Copy(dst + len, size - len, src);
    return dst;
}

// Copies at most k units, the source's terminator included when it comes
// first, then terminates at dst[k].
template <typename C> void CopyUpTo(C* dst, const C* src, size_t k)
{
    // dst needs room for k + 1 units even when src is shorter, since dst[k] is written in both
    // cases. With k 5 and "ab", units 0 to 2 and unit 5 are written while 3 and 4 keep their old
    // content.
    for (size_t i = 0; i < k; ++i) {
        dst[i] = src[i];
        if (src[i] == 0)
            break;
    }
    dst[k] = 0;
}

template <typename C> C* CopyN(C* dst, size_t size, const C* src, size_t n)
{
    if (size == 0)
        return dst;
    // Limits k to size - 1 so that dst[k] is the last unit at most: with size 4, an n of 3 and an
    // n of 4 both give k 3.
    CopyUpTo(dst, src, n < size ? n : size - 1);
    return dst;
}

template <typename C> C* AppendN(C* dst, size_t size, const C* src, size_t n)
{
    size_t len = BoundedLength(dst, size);
    if (len + 1 >= size || n == 0)
        return dst;
    // Keeps the terminator inside the space that is left. With size 8 and len 5 there are 3 units:
    // n 2 copies 2 units, and n 3 is also cut to 2.
    CopyUpTo(dst + len, src, size - len > n ? n : size - len - 1);
    return dst;
}

// Writes through dst only if it lies on a unit boundary of the buffer, and bounds the copy by what
// remains behind it. dst is returned either way, so the caller gets no sign of a refusal.
template <typename C> C* CopyAt(C* bufStart, size_t bufSize, C* dst, const C* src)
{
    // The addresses are compared as integers because ordering pointers into unrelated objects is
    // not defined in C++. A dst exactly at the buffer's end passes the test, but the remaining
    // size is then 0 and Copy writes nothing.
    auto start = reinterpret_cast<uintptr_t>(bufStart);
    auto at = reinterpret_cast<uintptr_t>(dst);
    if (at < start || (at - start) % sizeof(C) != 0 || (at - start) / sizeof(C) > bufSize)
        return dst;
    return Copy(dst, bufSize - (at - start) / sizeof(C), src);
}

template <typename C> C* DupLength(const C* s, size_t len)
{
    // Ensures that (len + 1) * sizeof(C) cannot wrap around to a small allocation that the memcpy
    // would then overrun.
    if (len >= SIZE_MAX / sizeof(C))
        return nullptr;
    auto* out = static_cast<C*>(std::malloc((len + 1) * sizeof(C)));
    if (out == nullptr)
        return nullptr;
    std::memcpy(out, s, len * sizeof(C));
    out[len] = 0;
    return out;
}

template <typename C> C* ConcatAlloc(const C* a, const C* b)
{
    size_t la = Length(a);
    size_t lb = Length(b);
    // The limit is tested by subtraction because la + lb + 1 could itself overflow.
    if (lb >= SIZE_MAX / sizeof(C) - la)
        return nullptr;
    auto* out = static_cast<C*>(std::malloc((la + lb + 1) * sizeof(C)));
    if (out == nullptr)
        return nullptr;
    std::memcpy(out, a, la * sizeof(C));
    std::memcpy(out + la, b, lb * sizeof(C));
    out[la + lb] = 0;
    return out;
}

// Folded comparison of at most n units; value maps a unit to the number the
// difference is taken on.
template <typename C, typename V> int CaseCompare(const C* a, const C* b, size_t n, V value)
{
    // An n of SIZE_MAX serves as "no limit", as the loop then ends at a difference or at a common
    // terminator. An n of 0 compares as equal.
    for (size_t i = 0; i < n; ++i) {
        // Widening to long long before folding lets the subtraction below hold any difference of
        // 32-bit values; the result is clamped to int only on return.
        long long fa = FoldAscii(static_cast<long long>(value(a[i])));
        long long fb = FoldAscii(static_cast<long long>(value(b[i])));
        // Testing fa alone for the end is enough: if only one text has ended, the values already
        // differ. "abc" against "ABD" stops at the third unit and returns 'c' - 'd' = -1.
        if (fa != fb || fa == 0)
            return ClampToInt(fa - fb);
    }
    return 0;
}

// These mappings decide how units above the ASCII range sort. Byte 0xE9 against 'z' (122) gives
// -23 - 122 = -145 with AsSigned, but 233 - 122 = 111 with AsUnsigned.
auto AsSigned = [](char c) { return static_cast<signed char>(c); };
auto AsUnsigned = [](char c) { return static_cast<unsigned char>(c); };
auto AsWide = [](wchar_t c) { return static_cast<long long>(c); };
auto AsWideUnsigned = [](wchar_t c) { return static_cast<uint32_t>(c); };
auto AsU16 = [](uint16_t c) { return static_cast<unsigned>(c); };

// True when needle (not empty) matches at text with ASCII letters folded from
// its offset `from` on.
template <typename C> bool FoldedMatchAt(const C* text, const C* needle, size_t from, size_t len)
{
    // No terminator is looked for, so the caller must make sure that len units can be read from
    // both pointers.
    for (size_t j = from; j < len; ++j) {
        if (FoldAscii(text[j]) != FoldAscii(needle[j]))
            return false;
    }
    return true;
}

template <typename C> const C* CaseStr(const C* text, const C* needle)
{
    if (needle[0] == 0)
        return text;
    for (const C* p = text; *p != 0; ++p) {
        size_t j = 0;
        // needle[j] is not 0 here, so the terminator of the text counts as a mismatch and the scan
        // cannot run past it.
        while (needle[j] != 0 && FoldAscii(p[j]) == FoldAscii(needle[j]))
            ++j;
        if (needle[j] == 0)
            return p;
    }
    return nullptr;
}

// Searches backwards for the last match. A null argument or an empty needle gives nullptr, whereas
// CaseStr and NStr find an empty needle at the start of the text.
template <typename C> const C* RStr(const C* text, const C* needle)
{
    if (text == nullptr || needle == nullptr || needle[0] == 0)
        return nullptr;
    size_t tl = Length(text);
    size_t nl = Length(needle);
    if (nl > tl)
        return nullptr;
    // The decrement inside the condition lets an unsigned index reach 0 and stop there: with tl 5
    // and nl 2 it takes the values 3, 2, 1, 0.
    for (size_t i = tl - nl + 1; i-- > 0;) {
        if (std::memcmp(text + i, needle, nl * sizeof(C)) == 0)
            return text + i;
    }
    return nullptr;
}

template <typename C> const C* NRChr(const C* text, size_t n, C c)
{
    const C* found = nullptr;
    for (size_t i = 0; i < n; ++i) {
        // Compared before the terminator check, so searching for 0 finds the terminator if it lies
        // within the first n units.
        if (text[i] == c)
            found = text + i;
        if (text[i] == 0)
            break;
    }
    return found;
}

template <typename C> const C* NStr(const C* text, const C* needle, size_t n)
{
    if (needle[0] == 0)
        return text;
    size_t nl = Length(needle);
    // A match must lie wholly within the first n units: with n 5 and nl 2 the last start tried is
    // 3. As nl is at least 1, the loop stops before n - i could wrap.
    for (size_t i = 0; nl <= n - i && text[i] != 0; ++i) {
        size_t j = 0;
        while (j < nl && text[i + j] == needle[j])
            ++j;
        if (j == nl)
            return text + i;
    }
    return nullptr;
}

template <typename C> const C* Find(const C* text, const C* needle, size_t needleLen)
{
    for (const C* p = text; *p != 0; ++p) {
        size_t j = 0;
        while (j < needleLen && p[j] == needle[j])
            ++j;
        if (j == needleLen)
            return p;
    }
    return nullptr;
}

// Replaces from left to right, shifting the rest of the text for each match. Replacing "-" by "::"
// in "a-b-c" needs 1 + 2 + 4 = 7 units for the first match and 4 + 2 + 2 = 8 for the second, so a
// capacity of 8 is just enough for "a::b::c".
template <typename C> int ReplaceAll(C* text, size_t capacity, const C* find, const C* repl)
{
    size_t findLen = Length(find);
    if (findLen == 0)
        return 0;
    size_t replLen = Length(repl);
    size_t count = 0;
    C* from = text;
    while (const C* found = Find(from, find, findLen)) {
        C* match = text + (found - text);
        size_t offset = static_cast<size_t>(match - text);
        size_t tail = Length(match) + 1 - findLen; // behind the match, with the NUL
        // Checks that offset + replLen + tail fits in capacity, by subtraction so that no sum can
        // overflow. It runs before anything is moved, so a refused replacement leaves the text
        // intact and terminated.
        if (offset >= capacity || replLen > capacity - offset || tail > capacity - offset - replLen)
            return 0;
        // The tail moves first, or a longer repl would overwrite it. The two ranges can overlap,
        // hence memmove.
        std::memmove(match + replLen, match + findLen, tail * sizeof(C));
        std::memcpy(match, repl, replLen * sizeof(C));
        // The search goes on behind the inserted text, so a repl that contains find is not
        // replaced again and the loop ends.
        from = match + replLen;
        ++count;
    }
    return ClampToInt(count);
}

template <typename C> bool IsIn(C c, const C* set)
{
    for (; *set != 0; ++set) {
        if (*set == c)
            return true;
    }
    return false;
}

// Pass the text on the first call and null afterwards to go on from *save. Tokens are cut out of
// the text in place, and runs of delimiters count as one: "a,,b" split at "," gives "a", "b" and
// then nullptr.
template <typename C> C* Tok(C* text, const C* delimiters, C** save)
{
    if (delimiters == nullptr || save == nullptr)
        return nullptr;
    if (text == nullptr) {
        text = *save;
        if (text == nullptr)
            return nullptr;
    }
    while (*text != 0 && IsIn(*text, delimiters))
        ++text;
    // Leaves *save on the terminator, so further calls with a null text keep returning nullptr.
    if (*text == 0) {
        *save = text;
        return nullptr;
    }
    C* end = text;
    while (*end != 0 && !IsIn(*end, delimiters))
        ++end;
    // Steps over the delimiter only if there was one; at the end of the text *save must stay on
    // the terminator rather than go beyond it.
    if (*end != 0) {
        *end = 0;
        *save = end + 1;
    } else {
        *save = end;
    }
    return text;
}

} // namespace

char* TuStrCopy(char* dst, size_t size, const char* src)
{
    return Copy(dst, size, src);
}

// Same result as TuStrCopy, with the size as the last argument. TuStrCat and the wide variants are
// paired in the same way.
char* TuStrCpy(char* dst, const char* src, size_t size)
{
    return Copy(dst, size, src);
}

wchar_t* TuWcsCopy(wchar_t* dst, size_t size, const wchar_t* src)
{
    return Copy(dst, size, src);
}

wchar_t* TuWcsCpy(wchar_t* dst, const wchar_t* src, size_t size)
{
    return Copy(dst, size, src);
}

char* TuStrAppend(char* dst, size_t size, const char* src)
{
    return Append(dst, size, src);
}

char* TuStrCat(char* dst, const char* src, size_t size)
{
    return Append(dst, size, src);
}

wchar_t* TuWcsAppend(wchar_t* dst, size_t size, const wchar_t* src)
{
    return Append(dst, size, src);
}

wchar_t* TuWcsCat(wchar_t* dst, const wchar_t* src, size_t size)
{
    return Append(dst, size, src);
}

char* TuStrCopyN(char* dst, size_t size, const char* src, size_t n)
{
    return CopyN(dst, size, src, n);
}

wchar_t* TuWcsCopyN(wchar_t* dst, size_t size, const wchar_t* src, size_t n)
{
    return CopyN(dst, size, src, n);
}

char* TuStrAppendN(char* dst, size_t size, const char* src, size_t n)
{
    return AppendN(dst, size, src, n);
}

wchar_t* TuWcsAppendN(wchar_t* dst, size_t size, const wchar_t* src, size_t n)
{
    return AppendN(dst, size, src, n);
}

char* TuStrCopyAt(char* bufStart, size_t bufSize, char* dst, const char* src)
{
    return CopyAt(bufStart, bufSize, dst, src);
}

wchar_t* TuWcsCopyAt(wchar_t* bufStart, size_t bufSize, wchar_t* dst, const wchar_t* src)
{
    return CopyAt(bufStart, bufSize, dst, src);
}

uint16_t* TuU16Copy(uint16_t* dst, size_t size, const uint16_t* src)
{
    return Copy(dst, size, src);
}

uint16_t* TuU16Append(uint16_t* dst, size_t size, const uint16_t* src)
{
    return Append(dst, size, src);
}

char* TuStrDup(const char* s)
{
    return s == nullptr ? nullptr : DupLength(s, Length(s));
}

wchar_t* TuWcsDup(const wchar_t* s)
{
    return s == nullptr ? nullptr : DupLength(s, Length(s));
}

// Unlike TuStrDup and TuWcsDup, s is read without a null test and must point to a terminated text.
uint16_t* TuU16Dup(const uint16_t* s)
{
    return DupLength(s, Length(s));
}

// bytes needs no terminator if n bytes can be read; the copy ends at the first zero byte or after
// n, and is terminated.
char* TuStrNDup(const void* bytes, size_t n)
{
    const auto* s = static_cast<const char*>(bytes);
    return DupLength(s, BoundedLength(s, n));
}

char* TuStrConcatAlloc(const char* a, const char* b)
{
    return ConcatAlloc(a, b);
}

wchar_t* TuWcsConcatAlloc(const wchar_t* a, const wchar_t* b)
{
    return ConcatAlloc(a, b);
}

int TuStrPrintf(char* dst, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = TuStrVPrintf(dst, size, format, args);
    va_end(args);
    return n;
}

int TuStrVPrintf(char* dst, size_t size, const char* format, va_list args)
{
    if (size == 0)
        return 0;
    int n = std::vsnprintf(dst, size, format, args);
    // vsnprintf returns the length the whole text would have needed, so n >= size means it was
    // cut. A 10-character text with size 8 leaves 7 characters and returns 7.
    if (n >= 0 && static_cast<size_t>(n) < size)
        return n;
    dst[size - 1] = 0;
    return ClampToInt(size - 1);
}

int TuWcsPrintf(wchar_t* dst, size_t size, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = TuWcsVPrintf(dst, size, format, args);
    va_end(args);
    return n;
}

int TuWcsVPrintf(wchar_t* dst, size_t size, const wchar_t* format, va_list args)
{
    if (size == 0)
        return 0;
    int n = std::vswprintf(dst, size, format, args);
    // Unlike vsnprintf, vswprintf returns a negative value when the text does not fit, so a cut
    // text and a format error take the same path below.
    if (n >= 0 && static_cast<size_t>(n) < size)
        return n;
    dst[size - 1] = 0;
    return ClampToInt(size - 1);
}

// Returns 0 when the whole text was a number, and 1 when it is empty or something follows the
// number. *out is written in both cases: "12x" stores 12 and returns 1.
int TuStrToInt(const char* text, int* out, int base)
{
    char* end = nullptr;
    // Parsed in 64 bits and then reduced to the low 32, so "4294967295" in base 10 is accepted and
    // stored as -1.
    long long value = std::strtoll(text, &end, base);
    *out = static_cast<int>(static_cast<uint32_t>(value));
    return (text[0] != 0 && *end == 0) ? 0 : 1;
}

// Base 16 prints lower-case hex without a prefix, and other bases print decimal. The result is 1
// only for a size of 0 or 1; a number cut to fit a larger buffer still returns 0.
int TuULongToStr(unsigned long value, char* buf, size_t size, int base)
{
    return TuStrPrintf(buf, size, base == 16 ? "%lx" : "%lu", value) > 0 ? 0 : 1;
}

int TuULongToWcs(unsigned long value, wchar_t* buf, size_t size, int base)
{
    return TuWcsPrintf(buf, size, base == 16 ? L"%lx" : L"%lu", value) > 0 ? 0 : 1;
}

int TuAsciiToLower(int c)
{
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

int TuAsciiToUpper(int c)
{
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

// The result is negative for bytes from 0x80 up, whether or not plain char is signed on the
// platform.
int TuCharToLower(char c)
{
    return static_cast<signed char>(TuAsciiToLower(static_cast<signed char>(c)));
}

int TuCharToUpper(char c)
{
    return static_cast<signed char>(TuAsciiToUpper(static_cast<signed char>(c)));
}

char* TuStrLower(char* s)
{
    // Bytes from 0x80 up are left alone, so multi-byte UTF-8 sequences survive.
    for (char* p = s; *p != 0; ++p)
        *p = static_cast<char>(TuAsciiToLower(*p));
    return s;
}

char* TuStrUpper(char* s)
{
    for (char* p = s; *p != 0; ++p)
        *p = static_cast<char>(TuAsciiToUpper(*p));
    return s;
}

wchar_t* TuWcsLower(wchar_t* s)
{
    for (wchar_t* p = s; *p != 0; ++p)
        *p = FoldAscii(*p);
    return s;
}

wchar_t* TuWcsUpper(wchar_t* s)
{
    // towupper follows the current C locale, so the result can depend on setlocale; TuWcsLower
    // folds ASCII letters only and does not undo this for other letters.
    for (wchar_t* p = s; *p != 0; ++p)
        *p = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(*p)));
    return s;
}

int TuStrCaseCmp(const char* a, const char* b)
{
    return CaseCompare(a, b, SIZE_MAX, AsSigned);
}

int TuStrNCaseCmp(const char* a, const char* b, size_t n)
{
    return CaseCompare(a, b, n, AsSigned);
}

int TuStrCaseCmpUnsigned(const char* a, const char* b)
{
    return CaseCompare(a, b, SIZE_MAX, AsUnsigned);
}

int TuStrNCaseCmpUnsigned(const char* a, const char* b, size_t n)
{
    return CaseCompare(a, b, n, AsUnsigned);
}

int TuWcsCaseCmp(const wchar_t* a, const wchar_t* b)
{
    return CaseCompare(a, b, SIZE_MAX, AsWide);
}

int TuWcsCaseCmpUnsigned(const wchar_t* a, const wchar_t* b)
{
    return CaseCompare(a, b, SIZE_MAX, AsWideUnsigned);
}

int TuWcsNCaseCmp(const wchar_t* a, const wchar_t* b, size_t n)
{
    return CaseCompare(a, b, n, AsWide);
}

int TuU16NCaseCmp(const uint16_t* a, const uint16_t* b, size_t n)
{
    return CaseCompare(a, b, n, AsU16);
}

// Orders by code unit, not by code point: surrogates (0xD800 to 0xDFFF) sort before units from
// 0xE000 up.
int TuU16Compare(const uint16_t* a, const uint16_t* b)
{
    size_t i = 0;
    while (a[i] == b[i] && a[i] != 0)
        ++i;
    if (a[i] == b[i])
        return 0;
    return a[i] < b[i] ? -1 : 1;
}

size_t TuU16Length(const uint16_t* s)
{
    return Length(s);
}

size_t TuStrSize(const char* s)
{
    return s == nullptr ? 0 : std::strlen(s) + 1;
}

size_t TuStrBytes(const char* s)
{
    return std::strlen(s) + 1;
}

const char* TuStrCaseStr(const char* text, const char* needle)
{
    return CaseStr(text, needle);
}

const wchar_t* TuWcsCaseStr(const wchar_t* text, const wchar_t* needle)
{
    return CaseStr(text, needle);
}

// A length of 0 means "measure up to the terminator", so it cannot stand for an empty range. With
// an explicit textLen the scan does not stop at a terminator, and that many units must be
// readable.
const wchar_t* TuWcsNCaseStr(const wchar_t* text, const wchar_t* needle, size_t textLen, size_t needleLen)
{
    if (textLen == 0)
        textLen = Length(text);
    if (needleLen == 0)
        needleLen = Length(needle);
    // An empty needle is not found here, unlike in TuWcsCaseStr. The second test keeps textLen -
    // needleLen below from wrapping.
    if (needleLen == 0 || needleLen > textLen)
        return nullptr;
    // Only the first unit is matched in both cases of the current locale; FoldedMatchAt compares
    // the rest with ASCII folding, starting at offset 1.
    auto lower = std::towlower(static_cast<wint_t>(needle[0]));
    auto upper = std::towupper(static_cast<wint_t>(needle[0]));
    for (size_t i = 0; i <= textLen - needleLen; ++i) {
        auto c = static_cast<wint_t>(text[i]);
        if ((c == lower || c == upper) && FoldedMatchAt(text + i, needle, 1, needleLen))
            return text + i;
    }
    return nullptr;
}

const char* TuStrRStr(const char* text, const char* needle)
{
    return RStr(text, needle);
}

const wchar_t* TuWcsRStr(const wchar_t* text, const wchar_t* needle)
{
    return RStr(text, needle);
}

const char* TuStrNRChr(const char* text, size_t n, char c)
{
    return NRChr(text, n, c);
}

const wchar_t* TuWcsNRChr(const wchar_t* text, size_t n, wchar_t c)
{
    return NRChr(text, n, c);
}

const char* TuStrNStr(const char* text, const char* needle, size_t n)
{
    return NStr(text, needle, n);
}

const wchar_t* TuWcsNStr(const wchar_t* text, const wchar_t* needle, size_t n)
{
    return NStr(text, needle, n);
}

const uint8_t* TuMemFind(const uint8_t* buf, size_t bufLen, const uint8_t* pattern, size_t patLen)
{
    // Must come before the loop, whose bound bufLen - patLen would otherwise wrap.
    if (patLen > bufLen)
        return nullptr;
    if (patLen == 0)
        return buf;
    for (size_t i = 0; i <= bufLen - patLen; ++i) {
        // The first-byte test spares a memcmp call at most positions that cannot match.
        if (buf[i] == pattern[0] && std::memcmp(buf + i, pattern, patLen) == 0)
            return buf + i;
    }
    return nullptr;
}

const uint8_t* TuMemFindStr(const uint8_t* buf, size_t bufLen, const char* pattern)
{
    return TuMemFind(buf, bufLen, reinterpret_cast<const uint8_t*>(pattern), std::strlen(pattern));
}

// Zero bytes in buf do not end the search; only bufLen does. As in TuWcsNCaseStr, the first byte
// is matched by the locale's case rules and the rest by ASCII folding.
const uint8_t* TuMemCaseFindStr(const uint8_t* buf, size_t bufLen, const char* pattern)
{
    const auto* pat = reinterpret_cast<const uint8_t*>(pattern);
    size_t patLen = std::strlen(pattern);
    if (patLen > bufLen)
        return nullptr;
    if (patLen == 0)
        return buf;
    int upper = std::toupper(pat[0]);
    int lower = std::tolower(pat[0]);
    for (size_t i = 0; i <= bufLen - patLen; ++i) {
        if ((buf[i] == upper || buf[i] == lower) && FoldedMatchAt(buf + i, pat, 1, patLen))
            return buf + i;
    }
    return nullptr;
}

const uint8_t* TuMemRChr(const uint8_t* buf, int c, size_t len)
{
    auto byte = static_cast<uint8_t>(c);
    // i stays one above the index it reads, so the unsigned counter can end at 0 after byte 0 has
    // been tested.
    for (size_t i = len; i > 0; --i) {
        if (buf[i - 1] == byte)
            return buf + i - 1;
    }
    return nullptr;
}

// If to is 0, the text ends at the first match, but the scan runs on to the old terminator and
// cuts at each later match too.
void TuStrReplaceChar(char* s, char from, char to)
{
    for (; *s != 0; ++s) {
        if (*s == from)
            *s = to;
    }
}

void TuWcsReplaceChar(wchar_t* s, wchar_t from, wchar_t to)
{
    for (; *s != 0; ++s) {
        if (*s == from)
            *s = to;
    }
}

int TuStrReplaceAll(char* text, size_t capacity, const char* find, const char* repl)
{
    return ReplaceAll(text, capacity, find, repl);
}

int TuWcsReplaceAll(wchar_t* text, size_t capacity, const wchar_t* find, const wchar_t* repl)
{
    return ReplaceAll(text, capacity, find, repl);
}

char* TuStrTok(char* text, const char* delimiters, char** save)
{
    return Tok(text, delimiters, save);
}

wchar_t* TuWcsTok(wchar_t* text, const wchar_t* delimiters, wchar_t** save)
{
    return Tok(text, delimiters, save);
}

// The caller must pass at least max arguments of type char**, since the compiler cannot check
// them.
int TuStrSplit(char* text, const char* delimiters, int max, ...)
{
    va_list args;
    va_start(args, max);
    int n = TuStrSplitV(text, delimiters, max, args);
    va_end(args);
    return n;
}

// Stores pointers into text, so the fields live only as long as it does. Delimiters are not
// merged: "a;;b" gives "a", "" and "b", and "a;" gives "a" and "". An empty text gives one empty
// field if max is above 0. Arguments beyond the returned count are not written, so the caller
// should set them beforehand.
int TuStrSplitV(char* text, const char* delimiters, int max, va_list args)
{
    if (delimiters == nullptr)
        delimiters = ";, ";
    char* p = text;
    int stored = 0;
    while (stored < max) {
        // Only spaces in front of a field are dropped. With ";" as the delimiter, "a ;b" yields "a
        // " with its trailing space.
        while (*p == ' ')
            ++p;
        char* start;
        bool ended;
        if (*p == '"') {
            start = p + 1;
            char* close = std::strchr(start, '"');
            // Without a closing quote, the field takes the rest of the text, delimiters included.
            if (close == nullptr) {
                p = start + std::strlen(start);
                ended = true;
            } else {
                *close = 0;
                p = close + 1;
                // The character behind the closing quote is taken as the delimiter.
                ended = *p == 0;
                if (!ended)
                    ++p;
            }
        } else {
            start = p;
            // strcspn stops at a delimiter or at the terminator. The check for the end must come
            // before the delimiter is overwritten with 0, or the two cases would look the same.
            p += std::strcspn(p, delimiters);
            ended = *p == 0;
            if (!ended)
                *p++ = 0;
        }
        *va_arg(args, char**) = start;
        ++stored;
        // Stops after the field that reached the terminator; another pass would store an extra
        // empty field.
        if (ended)
            break;
    }
    return stored;
}
