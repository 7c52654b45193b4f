/*
 * Encodes and decodes text for XML, percent escapes and form data, takes attributes and plain text
 * out of markup, and substitutes names from "name=value|name=value" lists. The work sits in
 * templates of the unnamed namespace, written once for char and wchar_t; many of the Tu functions
 * below only pick the text kind and the mode. ReadEscape and ReadNumericRef read a single escape
 * and report where it ends, while the loops calling them own the output position and the room for
 * the terminator. Output goes to the caller's buffer and nothing is kept between calls. The
 * encoders write an escape whole or stop before it, so cut output does not end inside one.
 */
#include "base/tu_codings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "base/tu_charset.h"
#include "base/tu_string.h"

namespace {

// Longest name or value, in units, taken over into a local array. Those arrays hold kPairFieldMax
// + 1 units, so cutting to this limit is what leaves room for the terminator.
constexpr size_t kPairFieldMax = 255;
constexpr char kLowerHex[] = "0123456789abcdef";
constexpr uint32_t kMaxCodePoint = 0x10FFFF;
constexpr uint32_t kReplacement = 0xFFFD;

// Text-kind helpers so that each coding is written once for char and wchar_t.
size_t Len(const char* s)
{
    return std::strlen(s);
}
size_t Len(const wchar_t* s)
{
    return std::wcslen(s);
}
const char* Find(const char* text, const char* needle)
{
    return std::strstr(text, needle);
}
const wchar_t* Find(const wchar_t* text, const wchar_t* needle)
{
    return std::wcsstr(text, needle);
}
// Unlike strchr this does not match the terminator: a search for 0 gives nullptr.
template <class C> const C* FindChar(const C* s, C c)
{
    for (; *s != 0; ++s)
        if (*s == c)
            return s;
    return nullptr;
}
// A text shorter than the prefix fails at its own terminator, so nothing behind it is read.
template <class C> bool StartsWith(const C* s, const char* prefix)
{
    for (; *prefix != '\0'; ++s, ++prefix)
        if (*s != static_cast<C>(*prefix))
            return false;
    return true;
}
wchar_t* CopyText(wchar_t* dst, size_t size, const wchar_t* src)
{
    return TuWcsCopy(dst, size, src);
}
char* CopyText(char* dst, size_t size, const char* src)
{
    return TuStrCopy(dst, size, src);
}
template <class C> int HexValue(C c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    return -1;
}

// Reads `digits` hex digits at s; -1 when one is not a hex digit.
template <class C> long ReadHex(const C* s, int digits)
{
    long v = 0;
    for (int i = 0; i < digits; ++i) {
        // Stopping at the first bad digit, the terminator included, keeps a short text from being
        // read past its end. "1F" gives 1, then 1 * 16 + 15 = 31.
        int d = HexValue(s[i]);
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

bool IsHighSurrogate(long v)
{
    return v >= 0xD800 && v <= 0xDBFF;
}
bool IsLowSurrogate(long v)
{
    return v >= 0xDC00 && v <= 0xDFFF;
}

// One percent escape at text[i] (text[i] == '%'), with `left` input units from
// it on. Sets *value and *used (units consumed) and adds to *escapes; false
// when the '%' is a plain character. In unicode mode a %u surrogate pair reads
// as one character.
template <class C>
bool ReadEscape(const C* text, size_t left, bool unicode, long* value, size_t* used, size_t* escapes)
{
    // '%' and two digits take three units, so a trailing "%4" stays plain text.
    if (left < 3)
        return false;
    // Outside unicode mode "%u0041" goes on to the two-digit form below, fails there on the 'u'
    // and is left as plain text.
    if (unicode && (text[1] == 'u' || text[1] == 'U')) {
        if (left < 6)
            return false;
        long v = ReadHex(text + 2, 4);
        if (v < 0)
            return false;
        *value = v;
        *used = 6;
        *escapes += 1;
        // Both halves take 12 units. "%ud83d%ude00" gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600
        // and counts as two escapes. Without a valid low half (ReadHex's -1 is outside the range
        // too) the high half stands alone with 6 units used, and what follows is read on its own.
        if (IsHighSurrogate(v) && left >= 12 && text[6] == '%' && (text[7] == 'u' || text[7] == 'U')) {
            long low = ReadHex(text + 8, 4);
            if (IsLowSurrogate(low)) {
                *value = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
                *used = 12;
                *escapes += 1;
            }
        }
        return true;
    }
    long v = ReadHex(text + 1, 2);
    if (v < 0)
        return false;
    *value = v;
    *used = 3;
    *escapes += 1;
    return true;
}

// The pieces of one percent-encoded character: returns the units written to
// piece (at most 12).
template <class C> size_t EncodePercent(uint32_t u, C* piece)
{
    auto hex4 = [&](size_t at, uint32_t v) {
        piece[at] = '%';
        piece[at + 1] = 'u';
        for (int i = 0; i < 4; ++i)
            piece[at + 2 + i] = static_cast<C>(kLowerHex[(v >> (12 - 4 * i)) & 0xF]);
    };
    // '%' is the one printable character that must be escaped, as "%25"; left alone, it would read
    // as an escape together with the two characters after it.
    if (u >= 32 && u <= 127 && u != '%') {
        piece[0] = static_cast<C>(u);
        return 1;
    }
    if (u < 256) {
        piece[0] = '%';
        piece[1] = static_cast<C>(kLowerHex[u >> 4]);
        piece[2] = static_cast<C>(kLowerHex[u & 0xF]);
        return 3;
    }
    if (u <= 0xFFFF) {
        hex4(0, u);
        return 6;
    }
    // Also catches negative values of a signed wchar_t, which arrive here as huge unsigned
    // numbers. They become the replacement character, "%ufffd".
    if (u > kMaxCodePoint) {
        hex4(0, kReplacement);
        return 6;
    }
    // Splits into a surrogate pair, the reverse of ReadEscape: 0x1F600 leaves 0xF600, whose upper
    // bits 0x3D give d83d and whose lower ten bits 0x200 give de00.
    u -= 0x10000;
    hex4(0, 0xD800 + (u >> 10));
    hex4(6, 0xDC00 + (u & 0x3FF));
    return 12;
}

// Returns the units written without the terminator. The result does not tell whether the text was
// cut; size 0 writes nothing and returns 0.
template <class C> int PercentEncode(const wchar_t* text, C* out, size_t size)
{
    if (size == 0)
        return 0;
    size_t pos = 0;
    for (; *text != 0; ++text) {
        C piece[12];
        size_t n = EncodePercent(static_cast<uint32_t>(*text), piece);
        // ">=" keeps one unit for the terminator: a three-unit escape needs a size of at least 4.
        // The first piece that does not fit ends the output, even if a shorter one follows.
        if (pos + n >= size)
            break;
        std::copy(piece, piece + n, out + pos);
        pos += n;
    }
    out[pos] = 0;
    return static_cast<int>(pos);
}

// Decoding into wchar_t units: an escape gives one unit with its value;
// another char byte gives its signed-char value, a wchar_t unit itself.
wchar_t PlainUnit(char c)
{
    return static_cast<wchar_t>(static_cast<signed char>(c));
}
wchar_t PlainUnit(wchar_t c)
{
    return c;
}

// Each pass writes exactly one unit, so checking pos + 1 < size once per pass is enough to keep
// room for the terminator.
template <class C> int PercentDecodeToWcs(const C* text, size_t length, wchar_t* out, size_t size)
{
    if (size == 0)
        return 0;
    size_t pos = 0;
    size_t i = 0;
    while (i < length && pos + 1 < size) {
        long value = 0;
        size_t used = 0;
        size_t escapes = 0;
        if (text[i] == '%' && ReadEscape(text + i, length - i, true, &value, &used, &escapes)) {
            out[pos++] = static_cast<wchar_t>(value);
            i += used;
        } else {
            out[pos++] = PlainUnit(text[i]);
            ++i;
        }
    }
    out[pos] = 0;
    return static_cast<int>(pos);
}

// A numeric reference "&#x<hex>;" or "&#<decimal>;" at s (s starts with
// "&#"): its value and the position behind its ';'. False when it does not
// read as a number or no ';' follows it.
template <class C> bool ReadNumericRef(const C* s, unsigned long* value, const C** next)
{
    const C* semicolon = FindChar(s, static_cast<C>(';'));
    if (semicolon == nullptr)
        return false;
    // The number is parsed from a narrow copy so that both text kinds use the
    // same conversion rules (leading space, sign and 0x prefix as scanf takes them).
    char digits[64];
    size_t n = 0;
    for (const C* p = s + 2; p < semicolon && n + 1 < sizeof digits; ++p) {
        // A negative char turns into a huge unsigned long and so becomes '?', which ends the
        // number for strtoul and strtol.
        auto u = static_cast<unsigned long>(*p);
        digits[n++] = u < 128 ? static_cast<char>(u) : '?';
    }
    digits[n] = '\0';
    char* end = nullptr;
    // "&#x41;" leaves "x41" here, and base 16 from behind the 'x' gives 65. With no hex digits
    // after the 'x', the decimal attempt below fails on the 'x' as well and the reference stays
    // plain text.
    if (digits[0] == 'x') {
        unsigned long v = std::strtoul(digits + 1, &end, 16);
        if (end != digits + 1) {
            *value = static_cast<unsigned int>(v);
            *next = semicolon + 1;
            return true;
        }
    }
    long v = std::strtol(digits, &end, 10);
    if (end == digits)
        return false;
    *value = static_cast<unsigned int>(v);
    *next = semicolon + 1;
    return true;
}

// Decodes in a single pass that does not look at its own output again: "&amp;lt;" becomes "&lt;",
// not "<". out must not be the same buffer as text, because out[0] is cleared before text is read.
// A null text gives an empty output.
template <class Out> void XmlUnescape(const char* text, Out* out, size_t size)
{
    if (out == nullptr || size == 0)
        return;
    out[0] = 0;
    if (text == nullptr)
        return;
    static constexpr struct
    {
        const char* name;
        char c;
    } kEntities[] = {{"&quot;", '"'}, {"&amp;", '&'}, {"&gt;", '>'}, {"&lt;", '<'}, {"&apos;", '\''}};
    size_t pos = 0;
    const char* p = text;
    // An entity, a reference and a plain byte each produce one unit, so room for one unit and the
    // terminator is enough for any of them.
    while (*p != '\0' && size - pos > 1) {
        bool done = false;
        for (const auto& e : kEntities)
            if (StartsWith(p, e.name)) {
                out[pos++] = static_cast<Out>(e.c);
                p += std::strlen(e.name);
                done = true;
                break;
            }
        if (done)
            continue;
        unsigned long value = 0;
        const char* next = nullptr;
        if (StartsWith(p, "&#") && ReadNumericRef(p, &value, &next)) {
            out[pos++] = static_cast<Out>(value);
            p = next;
            continue;
        }
        // Going through unsigned char keeps a byte such as 0xE9 at 0xE9 in a wchar_t output
        // instead of sign-extending it.
        out[pos++] = static_cast<Out>(static_cast<unsigned char>(*p));
        ++p;
    }
    out[pos] = 0;
}

// Copies what lies outside '<' and '>': "a<b>c</b>" gives "ac". A '<' that is not closed drops the
// rest of the text. out must not be text itself, as out[0] is cleared first.
template <class C> void StripTags(const C* text, C* out, size_t size)
{
    if (out == nullptr || size == 0)
        return;
    out[0] = 0;
    if (text == nullptr)
        return;
    size_t pos = 0;
    bool inTag = false;
    for (; *text != 0 && pos + 1 < size; ++text) {
        if (inTag) {
            inTag = *text != '>';
            continue;
        }
        // A stray '>' outside a tag is dropped too, so the output holds neither bracket.
        if (*text == '<')
            inTag = true;
        else if (*text != '>')
            out[pos++] = *text;
    }
    out[pos] = 0;
}

// Finds name="value" anywhere in the text, without parsing tags, and copies the value as it
// stands, entities not decoded. False means not found, no closing quote, or a value cut to fit;
// only in the last case does out hold a partial value.
template <class C> bool XmlAttr(const C* text, const C* name, C* out, size_t size)
{
    if (out == nullptr)
        return false;
    if (size > 0)
        out[0] = 0;
    if (text == nullptr || name == nullptr)
        return false;
    size_t nameLen = Len(name);
    const C* p = text;
    while ((p = Find(p, name)) != nullptr) {
        // Rejects a hit inside a longer name: looking for id in uid="1" id="2" skips the one
        // preceded by 'u' and finds 2. p[-1] is read only when p is not the start of the text.
        bool boundary = p == text || p[-1] == '\t' || p[-1] == ' ' || p[-1] == '"';
        // The order of the tests matters: the unit behind '=' is looked at only once '=' is known
        // to be there, so the terminator is not passed.
        if (boundary && p[nameLen] == '=' && p[nameLen + 1] == '"') {
            const C* value = p + nameLen + 2;
            const C* close = FindChar(value, static_cast<C>('"'));
            if (close == nullptr)
                return false;
            auto valueLen = static_cast<size_t>(close - value);
            // The copy length includes the terminator, so the copy ends in front of the closing
            // quote.
            CopyText(out, std::min(valueLen + 1, size), value);
            return valueLen + 1 <= size;
        }
        if (*p == 0)
            break;
        // An empty name is found at every position: step on by one.
        p += std::max<size_t>(nameLen, 1);
    }
    return false;
}

// The pair list's next "name=value" pair from *cursor; false at its end.
template <class C>
bool NextPair(const C** cursor, const C** name, size_t* nameLen, const C** value, size_t* valueLen)
{
    const C* p = *cursor;
    if (*p == 0)
        return false;
    const C* end = FindChar(p, static_cast<C>('|'));
    if (end == nullptr)
        end = p + Len(p);
    // The first '=' splits the pair, so a value may contain '=' but a name cannot: "a=b=c" is a
    // with value "b=c".
    const C* eq = p;
    while (eq < end && *eq != '=')
        ++eq;
    // An item without '=' ends the list, an empty one included: in "a=1||b=2" the second pair is
    // not reached.
    if (eq == end)
        return false;
    *name = p;
    *nameLen = std::min(static_cast<size_t>(eq - p), kPairFieldMax);
    *value = eq + 1;
    *valueLen = std::min(static_cast<size_t>(end - eq - 1), kPairFieldMax);
    *cursor = *end == '|' ? end + 1 : end;
    return true;
}

// Applies the pairs in list order, each over the whole buffer, so a later pair also sees text
// inserted by an earlier one: "A=B|B=C" turns "A" into "C". buffer must hold a terminated text
// within size units. Returns 1, or 0 when pairs is null or a value had to be cut.
template <class C> int ReplacePairs(C* buffer, size_t size, const C* pairs)
{
    if (pairs == nullptr)
        return 0;
    int result = 1;
    const C* cursor = pairs;
    const C* namePos;
    const C* valuePos;
    size_t nameLen;
    size_t valueLen;
    while (NextPair(&cursor, &namePos, &nameLen, &valuePos, &valueLen)) {
        if (nameLen == 0)
            continue; // an empty name would match everywhere
        // The name lies inside the list without a terminator of its own, and Find needs one.
        C name[kPairFieldMax + 1];
        std::copy(namePos, namePos + nameLen, name);
        name[nameLen] = 0;
        C* from = buffer;
        C* hit;
        while ((hit = const_cast<C*>(Find(from, name))) != nullptr) {
            // The text behind the name is kept whole and the value is cut instead. With size 8,
            // "a$b" and an eight-unit value for "$": room is 7, restLen 1, fits 7 - 1 - 1 = 5,
            // which gives five value units between 'a' and 'b' and fills the buffer exactly.
            auto room = static_cast<size_t>(buffer + size - hit);
            size_t tail = Len(hit);
            size_t restLen = tail - nameLen;
            size_t fits = room > restLen + 1 ? room - 1 - restLen : 0;
            size_t k = std::min(valueLen, fits);
            // The rest moves first, terminator included; copying a longer value before that would
            // overwrite it. The ranges overlap, hence memmove.
            std::memmove(hit + k, hit + nameLen, (restLen + 1) * sizeof(C));
            std::copy(valuePos, valuePos + k, hit);
            if (k < valueLen)
                result = 0;
            // Go on behind the inserted text: a value may hold its own name.
            from = hit + k;
        }
    }
    return result;
}

// The opening mark as a literal of the right text kind. ExpandVars steps over it with open + 2, so
// its length must stay two units.
template <class C> const C* RefOpen();
template <> const char* RefOpen<char>()
{
    return "${";
}
template <> const wchar_t* RefOpen<wchar_t>()
{
    return L"${";
}

// Replaces "${name}" references from a list whose names carry the mark themselves, as in
// "${U}=Bob|${V}=Ann". An unknown reference vanishes, and inserted values are not expanded again.
// On success returns 1. When the output does not fit, returns 0, sets *size to the units needed
// with terminator, and leaves out unterminated; calling with *size 0 therefore just measures. Null
// text, pairs or size also gives 0, with *size untouched.
template <class C> int ExpandVars(C* out, const C* text, const C* pairs, size_t* size)
{
    if (pairs == nullptr || size == nullptr || text == nullptr)
        return 0;
    size_t pos = 0;
    // pos advances even when a piece is not copied, so it ends as the full length. "Hi ${U}!" with
    // U as Bob and *size 5 copies "Hi ", skips the rest, reaches 7 and reports 8.
    auto put = [&](const C* piece, size_t n) {
        if (n > 0 && pos + n <= *size)
            std::copy(piece, piece + n, out + pos);
        pos += n;
    };
    const C* cur = text;
    for (;;) {
        const C* open = Find(cur, RefOpen<C>());
        const C* close = open != nullptr ? FindChar(open + 2, static_cast<C>('}')) : nullptr;
        if (close == nullptr)
            break;
        put(cur, static_cast<size_t>(open - cur));
        C ref[kPairFieldMax + 1];
        size_t refLen = std::min(static_cast<size_t>(close - open + 1), kPairFieldMax);
        std::copy(open, open + refLen, ref);
        ref[refLen] = 0;
        // Only the first occurrence of the reference in the list is looked at, and it counts only
        // with '=' right behind it.
        const C* found = Find(pairs, ref);
        if (found != nullptr && found[refLen] == '=') {
            const C* value = found + refLen + 1;
            const C* valueEnd = FindChar(value, static_cast<C>('|'));
            put(value, valueEnd != nullptr ? static_cast<size_t>(valueEnd - value) : Len(value));
        }
        cur = close + 1;
    }
    put(cur, Len(cur));
    // A text of exactly *size units was copied but has no room for its terminator, so it counts as
    // not fitting.
    if (pos < *size) {
        out[pos] = 0;
        return 1;
    }
    *size = pos + 1;
    return 0;
}

// Changes the text between two '%' in place. The case function is passed in because char and
// wchar_t need different ones.
template <class C, class Upper> void UpperVarNames(C* text, Upper upper)
{
    C* p = text;
    while ((p = const_cast<C*>(FindChar(p, static_cast<C>('%')))) != nullptr) {
        C* name = p + 1;
        C* stop = name;
        // A blank, tab, ';' or ',' ends the attempt, so the '%' in "50% of %path%" is passed over
        // and only "path" becomes upper case.
        while (*stop != 0 && *stop != '%' && *stop != ' ' && *stop != '\t' && *stop != ';' && *stop != ',')
            ++stop;
        if (*stop == '%') {
            for (C* q = name; q < stop; ++q)
                *q = upper(*q);
            p = stop + 1;
        } else {
            // Resumes right behind the opening '%' only, because a later '%' may open a real name.
            // After a complete name both marks are skipped, so the closing one does not open
            // another.
            p = name;
        }
    }
}

// True when the format's only conversions are one integer conversion (flags,
// width and precision digits, an h or hh length) and "%%".
bool IsIntegerFormat(const char* format)
{
    // Decides whether a text that comes from data may serve as a printf format with a single int
    // argument. "%d of 100%%" passes; "%d %d", "%s" and a text without a conversion do not.
    int conversions = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%')
            continue;
        ++p;
        if (*p == '%')
            continue;
        // strchr also finds the terminator, so the test for '\0' is what stops this loop at the
        // end of the format.
        while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr)
            ++p;
        while (*p >= '0' && *p <= '9')
            ++p;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9')
                ++p;
        }
        if (*p == 'h')
            p += p[1] == 'h' ? 2 : 1;
        // '*' and the l length are turned down here as well: the first would take a further
        // argument, the second expects a long.
        if (*p == '\0' || std::strchr("diouxX", *p) == nullptr)
            return false;
        ++conversions;
    }
    return conversions == 1;
}

} // namespace

// Makes text ASCII but leaves markup alone: '&' and '<' pass unchanged, while units from 127 up
// become references, such as U+00E9 as "&#x00E9;". A null text leaves out untouched.
void TuWcsToXmlAscii(const wchar_t* text, char* out, size_t size)
{
    if (text == nullptr || out == nullptr || size == 0)
        return;
    size_t pos = 0;
    for (; *text != 0; ++text) {
        auto u = static_cast<uint32_t>(*text);
        if (u < 127) {
            if (pos + 1 >= size)
                break;
            out[pos++] = static_cast<char>(u);
            continue;
        }
        char piece[16];
        int n = std::snprintf(piece, sizeof piece, "&#x%04X;", u);
        if (pos + static_cast<size_t>(n) >= size)
            break;
        std::memcpy(out + pos, piece, static_cast<size_t>(n));
        pos += static_cast<size_t>(n);
    }
    out[pos] = '\0';
}

// Gives the buffer size, terminator included, with which TuWcsToXmlAscii cuts nothing. Its limit
// of 127 and its four-digit minimum must match that function. A null text gives 0, an empty one 1.
size_t TuWcsXmlAsciiSize(const wchar_t* text)
{
    if (text == nullptr)
        return 0;
    size_t size = 1;
    for (; *text != 0; ++text) {
        auto u = static_cast<uint32_t>(*text);
        if (u < 127) {
            size += 1;
            continue;
        }
        size_t digits = 4;
        // Counts the hex digits "%04X" will print: 0x1F600 needs 5, so with "&#x" and ";" it adds
        // 9. The bound of 8 also avoids a shift by the full 32 bits, which is undefined.
        while (digits < 8 && (u >> (4 * digits)) != 0)
            ++digits;
        size += 4 + digits;
    }
    return size;
}

// Escapes markup as well as non-ASCII units, so the result can stand in element text or in a
// quoted attribute. out must not overlap text; it is terminated after every piece and stays valid
// wherever the loop stops.
void TuWcsXmlEscape(const wchar_t* text, char* out, size_t size)
{
    if (out == nullptr || size == 0)
        return;
    out[0] = '\0';
    if (text == nullptr || *text == 0 || size < 2)
        return;
    size_t pos = 0;
    for (; *text != 0; ++text) {
        auto u = static_cast<uint32_t>(*text);
        char piece[16];
        const char* s = piece;
        switch (u) {
        case '"':
            s = "&quot;";
            break;
        case '&':
            s = "&amp;";
            break;
        case '<':
            s = "&lt;";
            break;
        case '>':
            s = "&gt;";
            break;
        // Written as references because XML parsers turn literal line breaks in attribute values
        // into spaces and a bare apostrophe would end a single-quoted value. '\n' gives "&#xA;".
        case '\n':
        case '\r':
        case '\'':
            std::snprintf(piece, sizeof piece, "&#x%X;", u);
            break;
        default:
            if (u < 128) {
                piece[0] = static_cast<char>(u);
                piece[1] = '\0';
            } else {
                std::snprintf(piece, sizeof piece, "&#x%X;", u);
            }
        }
        size_t n = std::strlen(s);
        if (n >= size - pos)
            break;
        std::memcpy(out + pos, s, n);
        pos += n;
        out[pos] = '\0';
    }
}

// Goes through wchar_t so that a multibyte character of the locale becomes one reference rather
// than one per byte. If memory runs out or the text cannot be converted, out is left empty.
void TuStrXmlEscape(const char* text, char* out, size_t size)
{
    if (out == nullptr || size == 0)
        return;
    out[0] = '\0';
    if (text == nullptr || *text == '\0')
        return;
    // A character takes at least one byte, so the byte count is enough wchar_t units.
    size_t units = std::strlen(text) + 1;
    auto* wide = static_cast<wchar_t*>(std::malloc(units * sizeof(wchar_t)));
    if (wide == nullptr)
        return;
    TuMbsToWcs(text, wide, units);
    TuWcsXmlEscape(wide, out, size);
    std::free(wide);
}

void TuXmlUnescapeToWcs(const char* text, wchar_t* out, size_t size)
{
    XmlUnescape(text, out, size);
}

void TuXmlUnescape(const char* text, char* out, size_t size)
{
    XmlUnescape(text, out, size);
}

void TuWcsStripTags(const wchar_t* text, wchar_t* out, size_t size)
{
    StripTags(text, out, size);
}

void TuStrStripTags(const char* text, char* out, size_t size)
{
    StripTags(text, out, size);
}

bool TuWcsXmlAttr(const wchar_t* text, const wchar_t* name, wchar_t* out, size_t size)
{
    return XmlAttr(text, name, out, size);
}

bool TuStrXmlAttr(const char* text, const char* name, char* out, size_t size)
{
    return XmlAttr(text, name, out, size);
}

// %i accepts decimal, 0x hex and octal with a leading 0, so "010" reads as 8, and it ignores what
// follows the number. *value is -1 when nothing was read, but -1 can also be the attribute's
// value; only the return tells them apart. Values over 255 units fail.
bool TuWcsXmlAttrInt(const wchar_t* text, const wchar_t* name, int* value)
{
    if (value == nullptr)
        return false;
    *value = -1;
    wchar_t scratch[256];
    return TuWcsXmlAttr(text, name, scratch, 256) && std::swscanf(scratch, L"%i", value) == 1;
}

bool TuStrXmlAttrInt(const char* text, const char* name, int* value)
{
    if (value == nullptr)
        return false;
    *value = -1;
    char scratch[256];
    return TuStrXmlAttr(text, name, scratch, sizeof scratch) && std::sscanf(scratch, "%i", value) == 1;
}

int TuPercentEncodeW(const wchar_t* text, char* out, size_t size)
{
    return PercentEncode(text, out, size);
}

int TuPercentEncodeWW(const wchar_t* text, wchar_t* out, size_t size)
{
    return PercentEncode(text, out, size);
}

// Shared decoder behind the char-output variants. Without unicode an escape is one raw byte; with
// it the value is a character number written as UTF-8, so "%E9" means U+00E9 and not the byte
// 0xE9. form also turns '+' into a space. Returns the bytes written without the terminator; size 0
// returns before *count is set.
int TuPercentDecodeEx(const char* text, size_t length, char* out, size_t size, bool unicode, bool form,
                      size_t* count)
{
    if (size == 0)
        return 0;
    if (count != nullptr)
        *count = 0;
    if (length == static_cast<size_t>(-1))
        length = std::strlen(text);
    size_t pos = 0;
    size_t escapes = 0;
    size_t i = 0;
    while (i < length && pos + 1 < size) {
        char c = text[i];
        long value = 0;
        size_t used = 0;
        size_t decoded = 0;
        if (form && c == '+') {
            out[pos++] = ' ';
            ++i;
        } else if (c == '%' && ReadEscape(text + i, length - i, unicode, &value, &used, &decoded)) {
            if (unicode) {
                const wchar_t wide[2] = {static_cast<wchar_t>(value), 0};
                char bytes[8] = {};
                TuWcsToUtf8(wide, bytes, sizeof bytes);
                size_t n = TuUtf8SeqLength(static_cast<uint32_t>(value));
                // A character whose UTF-8 bytes do not all fit ends the decoding, so no partial
                // sequence is written.
                if (pos + n >= size)
                    break;
                std::memcpy(out + pos, bytes, n);
                pos += n;
            } else {
                out[pos++] = static_cast<char>(value);
            }
            // Counted only once written: an escape that ends the output is not consumed.
            escapes += decoded;
            i += used;
        } else {
            out[pos++] = c;
            ++i;
        }
    }
    out[pos] = '\0';
    if (count != nullptr)
        *count = escapes;
    return static_cast<int>(pos);
}

int TuPercentDecode(const char* text, size_t length, char* out, size_t size)
{
    return TuPercentDecodeEx(text, length, out, size, false, false, nullptr);
}

int TuFormDecode(const char* text, size_t length, char* out, size_t size)
{
    return TuPercentDecodeEx(text, length, out, size, false, true, nullptr);
}

int TuPercentDecodeUtf8(const char* text, size_t length, char* out, size_t size, size_t* count)
{
    return TuPercentDecodeEx(text, length, out, size, true, false, count);
}

int TuPercentDecodeW(const char* text, int length, wchar_t* out, size_t size)
{
    // -1 means up to the terminator; any other negative length counts as empty.
    size_t n = length == -1 ? std::strlen(text) : length < 0 ? 0 : static_cast<size_t>(length);
    return PercentDecodeToWcs(text, n, out, size);
}

int TuPercentDecodeWW(const wchar_t* text, int length, wchar_t* out, size_t size)
{
    size_t n = length == -1 ? std::wcslen(text) : length < 0 ? 0 : static_cast<size_t>(length);
    return PercentDecodeToWcs(text, n, out, size);
}

int TuStrReplacePairs(char* buffer, size_t size, const char* pairs)
{
    return ReplacePairs(buffer, size, pairs);
}

int TuWcsReplacePairs(wchar_t* buffer, size_t size, const wchar_t* pairs)
{
    return ReplacePairs(buffer, size, pairs);
}

int TuStrExpandVars(char* out, const char* text, const char* pairs, size_t* size)
{
    return ExpandVars(out, text, pairs, size);
}

int TuWcsExpandVars(wchar_t* out, const wchar_t* text, const wchar_t* pairs, size_t* size)
{
    return ExpandVars(out, text, pairs, size);
}

// Picks from "one|few|many": n of 1 takes the first form, 2 to 4 the second, anything else the
// third. With fewer forms the last one present steps in: "%d file|%d files" gives "1 file", "3
// files" and "0 files". dst must not be the forms buffer, as it is written first.
void TuPluralFormat(const char* forms, int n, char* dst, size_t size)
{
    if (dst == nullptr || size == 0)
        return;
    // The bare number is the fallback that remains when forms is null or the chosen form is empty.
    TuStrPrintf(dst, size, "%d", n);
    if (forms == nullptr)
        return;
    const char* bar1 = std::strchr(forms, '|');
    const char* bar2 = bar1 != nullptr ? std::strchr(bar1 + 1, '|') : nullptr;
    const char* end = forms + std::strlen(forms);
    const char* from = forms;
    const char* to = end;
    if (n == 1) {
        to = bar1 != nullptr ? bar1 : end;
    } else if (n >= 2 && n <= 4) {
        if (bar1 != nullptr) {
            from = bar1 + 1;
            to = bar2 != nullptr ? bar2 : end;
        }
    } else if (bar2 != nullptr) {
        from = bar2 + 1;
    } else if (bar1 != nullptr) {
        from = bar1 + 1;
    }
    if (from == to)
        return;
    char form[256];
    TuStrCopyN(form, sizeof form, from, static_cast<size_t>(to - from));
    // Only a form that takes exactly one int is used as a format; any other, such as "no files",
    // is copied as it stands, where a "%%" stays doubled.
    if (IsIntegerFormat(form))
        TuStrPrintf(dst, size, form, n);
    else
        TuStrCopy(dst, size, form);
}

void TuStrUpperVarNames(char* text)
{
    // toupper is undefined for negative values other than EOF, hence the step through unsigned
    // char.
    UpperVarNames(text,
                  [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
}

void TuWcsUpperVarNames(wchar_t* text)
{
    UpperVarNames(text,
                  [](wchar_t c) { return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c))); });
}
