/*
 * Converts text between the locale's encoding, UTF-8, UTF-16 and wide characters, and folds
 * accents and case. The fixed-direction converters go through iconv and TuCharsetConvert, which
 * skips invalid input; the wide/multibyte pair uses the C library's locale functions, and the
 * UTF-8 helpers do their own bit work. Buffer sizes count output elements including the
 * terminator, but results differ: some functions count the terminator and some do not, and failure
 * is 0 in some and -1 in others.
 */
#include "base/tu_charset.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <iconv.h>
#include <langinfo.h>

#include "base/abort.h"
#include "base/tu_string.h"

namespace {

constexpr const char* kUnit = "Shared/Library/String/TUtils";
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

const char* LocaleName(const char* name)
{
    // An empty name selects the codeset of the current locale, so the result depends on what
    // setlocale has set.
    return name[0] == '\0' ? nl_langinfo(CODESET) : name;
}

iconv_t OpenConverter(const char* from, const char* to)
{
    // iconv_open takes the target first, the reverse of this function's parameters. The names are
    // tried as given, and only then with empty ones replaced by the codeset's name.
    iconv_t cd = iconv_open(to, from);
    if (cd == kNoConverter)
        cd = iconv_open(LocaleName(to), LocaleName(from));
    if (cd == kNoConverter)
        AbortCheck(kUnit, 951);
    return cd;
}

// Index = byte - 0x80: the nearest ASCII letter of the code page 437 character.
constexpr char kAscii[129] = "CueaaaaceeeiiiAA"
                             "EaAooouuyOUc?Y?f"
                             "aiounNao????"
                             "?!<>"
                             "????????????????"
                             "????????????????"
                             "????????????????"
                             "????????????????"
                             "??????????.??2? ";

// Works byte by byte in place, so the length never changes: 0x82 is entry 2 and becomes 'e'. A
// multibyte character yields one letter per byte.
void Transliterate(char* s)
{
    for (; *s != '\0'; ++s) {
        auto b = static_cast<unsigned char>(*s);
        if (b >= 0x80)
            *s = kAscii[b - 0x80];
    }
}

// One base letter with its accented forms, as two parallel strings. The position within them pairs
// lower with upper case, so an addition must go into both at the same place.
struct AccentGroup
{
    const wchar_t* lower; // base letter first, then its variants
    const wchar_t* upper; // the same length; entry k matches lower entry k
};

constexpr AccentGroup kAccents[] = {
    {L"aàáâãäåæāăąǟǡǣȁȃ", L"AÀÁÂÃÄÅÆĀĂĄǞǠǢȀȂ"},
    {L"cćĉċčƈ", L"CĆĈĊČƈ"},
    {L"dďđ", L"DĎÐ"},
    {L"eèéêëēĕėęěȅȇ", L"EÈÉÊËĒĔĖĘĚȄȆ"},
    {L"gĝğġģǵ", L"GĜĞĠĢǴ"},
    {L"hĥħ", L"HĤĦ"},
    {L"iìíïȉĩīîĭįıȋǐ", L"IÌÍÏȈĨĪÎĬĮİȊǏ"},
    {L"jĵ", L"JĴ"},
    {L"kķ", L"KĶ"},
    {L"lĺļľŀł", L"LĹĻĽĿŁ"},
    {L"nńņňṅṇṉṋ", L"NŃŅŇṄṆṈṊ"},
    {L"oòóôõöøōŏőœȍȏ", L"OÒÓÔÕÖØŌŎŐŒȌȎ"},
    {L"rŕŗřȑȓ", L"RŔŖŘȐȒ"},
    {L"sśŝşš", L"SŚŜŞŠ"},
    {L"tţťŧ", L"TŢŤŦ"},
    {L"uùúûüũūŭůűųǔǖǘǚǜ", L"UÙÚÛÜŨŪŬŮŰŲǓǕǗǙǛ"},
    {L"yýŷ", L"YÝŶ"},
    {L"zźżž", L"ZŹŻŽ"},
};

// Each folding maps to letters that no later table entry matches again, so
// applying the first matching entry per unit equals the table-order passes.
wchar_t StripAccent(wchar_t c)
{
    // Starts at entry 1 because the base letter needs no change. Case is kept: é is entry 2 of its
    // group and gives e, É gives E.
    for (const AccentGroup& g : kAccents)
        for (size_t k = 1; g.lower[k] != 0 && g.upper[k] != 0; ++k) {
            if (c == g.lower[k])
                return g.lower[0];
            if (c == g.upper[k])
                return g.upper[0];
        }
    return c;
}

wchar_t MapAccented(wchar_t c, bool toLower)
{
    // Starts at entry 0, so the plain base letters change case as well. Characters without a table
    // entry come back unchanged.
    for (const AccentGroup& g : kAccents)
        for (size_t k = 0; g.upper[k] != 0; ++k) {
            if (toLower && c == g.upper[k])
                return g.lower[k];
            if (!toLower && c == g.lower[k])
                return g.upper[k];
        }
    return c;
}

// Generalised UTF-8 of a 31-bit value, `len` bytes (TuUtf8SeqLength).
void EncodeUtf8(uint32_t c, uint32_t len, char* out)
{
    static constexpr uint8_t kLead[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    if (len == 1) {
        out[0] = static_cast<char>(c);
        return;
    }
    // Fills from the last byte back, six bits at a time. U+20AC with len 3 stores 0xAC, then 0x82,
    // and the remaining 2 joins the lead 0xE0 to make 0xE2. No terminator is written.
    for (uint32_t i = len - 1; i > 0; --i) {
        out[i] = static_cast<char>(0x80 | (c & 0x3F));
        c >>= 6;
    }
    out[0] = static_cast<char>(kLead[len] | c);
}

// A fixed-direction conversion into size units of out, always terminated
// (size 0 writes nothing).
template <class Out>
void ConvertTerminated(const char* from, const char* to, const void* in, size_t inBytes, Out* out,
                       size_t size, size_t unit)
{
    // One element is held back from the converter. It returns the end of its output, which is
    // where the terminator goes.
    if (size == 0)
        return;
    *static_cast<Out*>(TuCharsetConvert(from, to, in, inBytes, out, sizeof(Out) * (size - 1), unit)) = 0;
}

} // namespace

// Returns the position behind the last byte written and adds no terminator. The unit is the
// input's element size in bytes and sets how far an invalid sequence is skipped.
void* TuCharsetConvert(const char* from, const char* to, const void* in, size_t inBytes, void* out,
                       size_t outBytes, size_t unit)
{
    iconv_t cd = OpenConverter(from, to);
    char* inPos = const_cast<char*>(static_cast<const char*>(in));
    char* outPos = static_cast<char*>(out);
    size_t inLeft = inBytes;
    size_t outLeft = outBytes;
    while (iconv(cd, &inPos, &inLeft, &outPos, &outLeft) == static_cast<size_t>(-1)) {
        // A full output buffer or an incomplete character at the end of the input ends the
        // conversion normally; what was converted so far is kept.
        if (errno == E2BIG || errno == EINVAL)
            break;
        if (errno != EILSEQ)
            AbortCheck(kUnit, 966);
        // iconv stops with inPos at the offending sequence. Dropping one unit lets the rest
        // convert, so a lone invalid byte between a and b leaves "ab"; if it was the last unit,
        // nothing remains to be done.
        if (inLeft <= unit)
            break;
        inPos += unit;
        inLeft -= unit;
    }
    if (iconv_close(cd) != 0)
        AbortCheck(kUnit, 975);
    return outPos;
}

void TuU16ToLocale(const uint16_t* src, char* out, size_t size)
{
    // The input length is in bytes, two per unit, while size counts bytes of out. Text that does
    // not fit is cut without notice.
    ConvertTerminated("UTF-16LE", "", src, 2 * TuU16Length(src), out, size, 2);
}

void TuLocaleToU16(const char* src, uint16_t* out, size_t size)
{
    // Here size counts 16-bit units, not bytes, and input is skipped one byte at a time.
    ConvertTerminated("", "UTF-16LE", src, std::strlen(src), out, size, 1);
}

void TuU16ToWcs(const uint16_t* src, wchar_t* out, size_t size)
{
    ConvertTerminated("UTF-16LE", "WCHAR_T", src, 2 * TuU16Length(src), out, size, 2);
}

void TuWcsToU16(const wchar_t* src, uint16_t* out, size_t size)
{
    ConvertTerminated("WCHAR_T", "UTF-16LE", src, sizeof(wchar_t) * std::wcslen(src), out, size, 4);
}

// Returns the number of elements including the terminator, or 0 on failure. Without a buffer it
// returns the count needed: "aé" gives 3 either way.
size_t TuUtf8ToWcs(const char* utf8, wchar_t* out, size_t size)
{
    if (utf8 == nullptr)
        return 0;
    if (out == nullptr || size == 0)
        return TuUtf8CharCount(utf8);
    // This name is known to GNU libiconv; WCHAR_T is the fallback where iconv_open refuses it.
    iconv_t cd = iconv_open("UCS-4-INTERNAL", "UTF8");
    if (cd == kNoConverter)
        cd = iconv_open("WCHAR_T", "UTF8");
    if (cd == kNoConverter)
        AbortCheck(kUnit, 1036);
    char* inPos = const_cast<char*>(utf8);
    size_t inLeft = std::strlen(utf8);
    char* outPos = reinterpret_cast<char*>(out);
    size_t outLeft = sizeof(wchar_t) * size - sizeof(wchar_t);
    // Unlike TuCharsetConvert this makes a single pass: invalid input or a short buffer is a
    // failure, though out still holds the terminated part before it.
    bool ok = iconv(cd, &inPos, &inLeft, &outPos, &outLeft) != static_cast<size_t>(-1);
    auto* end = reinterpret_cast<wchar_t*>(outPos);
    *end = 0;
    if (iconv_close(cd) != 0)
        AbortCheck(kUnit, ok ? 1053 : 1047);
    return ok ? static_cast<size_t>(end - out) + 1 : 0;
}

// Returns the byte count without the terminator, -1 if a character cannot be converted, or size
// when the text was cut. A complete result is at most size - 1, so the cases stay distinct.
int TuWcsToMbs(const wchar_t* src, char* out, size_t size)
{
    std::mbstate_t state{};
    const wchar_t* p = src;
    if (out == nullptr || size == 0) {
        size_t n = std::wcsrtombs(nullptr, &p, 0, &state);
        return n == static_cast<size_t>(-1) ? -1 : static_cast<int>(std::min<size_t>(n, INT_MAX));
    }
    size_t n = std::wcsrtombs(out, &p, size, &state);
    if (n == static_cast<size_t>(-1)) {
        out[0] = '\0';
        return -1;
    }
    // wcsrtombs sets p to NULL only after it has converted the terminator, so this means that
    // everything fitted.
    if (p == nullptr)
        return static_cast<int>(std::min<size_t>(n, INT_MAX));
    // Cut: keep the whole characters that fit before the terminator.
    state = std::mbstate_t{};
    // The first pass may have used the terminator's byte, and it moved p, so the conversion
    // restarts with one byte less. A character that no longer fits is then left out whole.
    p = src;
    n = std::wcsrtombs(out, &p, size - 1, &state);
    out[n == static_cast<size_t>(-1) ? 0 : n] = '\0';
    return static_cast<int>(std::min<size_t>(size, INT_MAX));
}

int TuMbsToWcs(const char* src, wchar_t* out, size_t size)
{
    std::mbstate_t state{};
    const char* p = src;
    if (out == nullptr || size == 0) {
        size_t n = std::mbsrtowcs(nullptr, &p, 0, &state);
        return n == static_cast<size_t>(-1) ? -1 : static_cast<int>(std::min<size_t>(n, INT_MAX));
    }
    size_t n = std::mbsrtowcs(out, &p, size, &state);
    if (n == static_cast<size_t>(-1)) {
        out[0] = 0;
        return -1;
    }
    // The count equals size when no terminator was stored. Each result is one whole element, so
    // overwriting the last is enough and no second pass is needed; size is returned to signal the
    // cut.
    if (n >= size) {
        out[size - 1] = 0;
        return static_cast<int>(std::min<size_t>(size, INT_MAX));
    }
    return static_cast<int>(n);
}

int TuWcsMbsSize(const wchar_t* src)
{
    std::mbstate_t state{};
    const wchar_t* p = src;
    size_t n = std::wcsrtombs(nullptr, &p, 0, &state);
    // Bytes without the terminator. Text that cannot be converted gives 0, the same as empty text.
    return n == static_cast<size_t>(-1) ? 0 : static_cast<int>(std::min<size_t>(n, INT_MAX));
}

// Leaves the terminator out of the count, unlike TuUtf8CharCount, and gives 0 for an invalid
// sequence.
size_t TuMbsCharCount(const char* s)
{
    std::mbstate_t state{};
    const char* p = s;
    size_t n = std::mbsrtowcs(nullptr, &p, 0, &state);
    return n == static_cast<size_t>(-1) ? 0 : n;
}

size_t TuUtf8CharCount(const char* s)
{
    if (s == nullptr)
        return 0;
    // Starts at 1 for the terminator. Each byte that is not a continuation byte begins a
    // character; the text is not validated.
    size_t count = 1;
    for (; *s != '\0'; ++s)
        if ((static_cast<unsigned char>(*s) & 0xC0) != 0x80)
            ++count;
    return count;
}

// The limits follow the payload of each form: 7, 11, 16, 21, 26 and 31 bits. The top bit is
// dropped first, as in TuWcsToUtf8, so that the length and the encoding agree.
uint32_t TuUtf8SeqLength(uint32_t c)
{
    c &= 0x7FFFFFFF;
    if (c < 0x80)
        return 1;
    if (c < 0x800)
        return 2;
    if (c < 0x10000)
        return 3;
    if (c < 0x200000)
        return 4;
    if (c < 0x4000000)
        return 5;
    return 6;
}

// Checks form only: a permitted lead byte followed by the right number of continuation bytes, with
// five- and six-byte forms accepted. The decoded value is not examined, and NULL or empty text
// gives 0.
int TuUtf8IsValid(const char* s)
{
    if (s == nullptr || *s == '\0')
        return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p != 0) {
        unsigned char b = *p++;
        int follow;
        if (b < 0x80)
            follow = 0;
        else if (b < 0xC0)
            return 0;
        else if (b < 0xE0)
            follow = 1;
        else if (b < 0xF0)
            follow = 2;
        else if (b < 0xF8)
            follow = 3;
        else if (b < 0xFC)
            follow = 4;
        else if (b < 0xFE)
            follow = 5;
        else
            return 0;
        // A NUL fails this test, so a sequence cut short by the end of the text returns before
        // anything behind it is read.
        for (; follow > 0; --follow)
            if ((*p++ & 0xC0) != 0x80)
                return 0;
    }
    return 1;
}

size_t TuWcsUtf8Size(const wchar_t* s)
{
    size_t size = 1;
    for (; *s != 0; ++s)
        size += TuUtf8SeqLength(static_cast<uint32_t>(*s));
    return size;
}

// Returns the bytes written including the terminator, or the size needed when size is 0. If the
// text does not fit the result is 0, and out holds the whole characters that did, terminated.
size_t TuWcsToUtf8(const wchar_t* src, char* out, size_t size)
{
    if (size == 0)
        return TuWcsUtf8Size(src);
    size_t pos = 0;
    for (; *src != 0; ++src) {
        uint32_t c = static_cast<uint32_t>(*src) & 0x7FFFFFFF;
        uint32_t len = TuUtf8SeqLength(c);
        // Equality is refused too, which keeps a byte for the terminator: "a€" takes 1 + 3 bytes,
        // so size 4 fails and 5 succeeds.
        if (pos + len >= size) {
            out[pos] = '\0';
            return 0;
        }
        EncodeUtf8(c, len, out + pos);
        pos += len;
    }
    out[pos] = '\0';
    return pos + 1;
}

// consumed is 0 only at the terminator, so a decoding loop has to stop there. After a malformed
// sequence it is 1, and decoding resumes at the very next byte.
uint32_t TuUtf8DecodeChar(const uint8_t* s, uint32_t* consumed)
{
    uint8_t b = s[0];
    if (b == 0) {
        *consumed = 0;
        return 0;
    }
    // Besides ASCII this takes in stray continuation bytes, which are returned as their own value.
    if (b < 0xC0) {
        *consumed = 1;
        return b;
    }
    uint32_t len;
    if (b < 0xE0)
        len = 2;
    else if (b < 0xF0)
        len = 3;
    else if (b < 0xF8)
        len = 4;
    else if (b < 0xFC)
        len = 5;
    else if (b < 0xFE)
        len = 6;
    else {
        *consumed = 1;
        return 0xFFFD;
    }
    // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, down to 0x01 for
    // six. For E2 82 AC, c goes from 2 to 0x82 to 0x20AC.
    uint32_t c = b & (0x1Fu >> (len - 2));
    for (uint32_t i = 1; i < len; ++i) {
        // A NUL is not a continuation byte, so the scan never passes the text's end.
        if ((s[i] & 0xC0) != 0x80) {
            *consumed = 1;
            return 0xFFFD;
        }
        c = (c << 6) | (s[i] & 0x3F);
    }
    *consumed = len;
    return c;
}

size_t TuStrToAscii(const char* src, char* dst, size_t size)
{
    TuStrCopy(dst, size, src);
    // Bounds the walk in Transliterate whatever the copy left there. The size must be at least 1.
    dst[size - 1] = '\0';
    Transliterate(dst);
    return std::strlen(dst);
}

size_t TuWcsToAscii(const wchar_t* src, char* dst, int size)
{
    if (dst == nullptr || size <= 0)
        return 0;
    std::mbstate_t state{};
    const wchar_t* p = src;
    // The text passes through the locale's encoding first, so the bytes that Transliterate sees,
    // and thus the result, depend on the locale.
    size_t n = std::wcsrtombs(dst, &p, static_cast<size_t>(size), &state);
    if (n == static_cast<size_t>(-1))
        dst[0] = '\0';
    else
        dst[std::min(n, static_cast<size_t>(size) - 1)] = '\0';
    dst[size - 1] = '\0';
    Transliterate(dst);
    return std::strlen(dst);
}

// Edits in place, one character for one, so the length stays the same and s must be writable.
wchar_t* TuWcsStripAccents(wchar_t* s)
{
    for (wchar_t* p = s; *p != 0; ++p)
        *p = StripAccent(*p);
    return s;
}

wchar_t* TuWcsLowerAll(wchar_t* s)
{
    for (wchar_t* p = s; *p != 0; ++p) {
        *p = MapAccented(*p, true);
        // Catches the letters without an accent group, such as B or X. Other letters outside the
        // table, Greek ones for example, stay as they are.
        if (*p >= L'A' && *p <= L'Z')
            *p = *p - L'A' + L'a';
    }
    return s;
}

wchar_t* TuWcsUpperAll(wchar_t* s)
{
    // The table is applied first, so its accented letters are raised even in a locale whose
    // towupper does not know them. What it leaves unchanged depends on the locale.
    for (wchar_t* p = s; *p != 0; ++p)
        *p = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(MapAccented(*p, false))));
    return s;
}
