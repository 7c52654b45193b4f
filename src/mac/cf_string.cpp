/*
 * Stores text as UTF-16 units and converts it to and from byte encodings. UTF-8, ASCII and ISO
 * Latin 1 are handled directly, while the other encodings go through iconv by way of the
 * kEncodings table, which also serves the lookup of character-set names. Conversions are all or
 * nothing: the helpers may leave partial output when they fail, and the public functions then
 * discard it. Create functions return a new object with one reference, which the caller must
 * release.
 */
#include "mac/cf_string.h"
#include "mac/utf8_decode.h"

#include <cstring>
#include <iconv.h>
#include <strings.h>
#include <vector>

namespace {

// Links an encoding id to the name iconv knows it by and to the names accepted from callers.
// Unused name slots are null, and a search must skip them.
struct EncodingRow
{
    CFStringEncoding id;
    const char* iconvName;
    const char* names[4];
};

// The codesets that the C library's locales report, under their IANA names
// and common aliases.
const EncodingRow kEncodings[] = {
    {kCFStringEncodingUTF8, "UTF-8", {"UTF-8", "UTF8"}},
    {kCFStringEncodingASCII, "ASCII", {"US-ASCII", "ANSI_X3.4-1968", "ASCII"}},
    {kCFStringEncodingISOLatin1, "ISO-8859-1", {"ISO-8859-1", "ISO_8859-1", "LATIN1"}},
    {0x0202, "ISO-8859-2", {"ISO-8859-2", "ISO_8859-2", "LATIN2"}},
    {0x0203, "ISO-8859-3", {"ISO-8859-3", "ISO_8859-3"}},
    {0x0204, "ISO-8859-4", {"ISO-8859-4", "ISO_8859-4"}},
    {0x0205, "ISO-8859-5", {"ISO-8859-5", "ISO_8859-5"}},
    {0x0206, "ISO-8859-6", {"ISO-8859-6", "ISO_8859-6"}},
    {0x0207, "ISO-8859-7", {"ISO-8859-7", "ISO_8859-7"}},
    {0x0208, "ISO-8859-8", {"ISO-8859-8", "ISO_8859-8"}},
    {0x0209, "ISO-8859-9", {"ISO-8859-9", "ISO_8859-9", "LATIN5"}},
    {0x020D, "ISO-8859-13", {"ISO-8859-13", "ISO_8859-13"}},
    {0x020F, "ISO-8859-15", {"ISO-8859-15", "ISO_8859-15", "LATIN-9"}},
    {0x0501, "CP1250", {"WINDOWS-1250", "CP1250"}},
    {0x0502, "CP1251", {"WINDOWS-1251", "CP1251"}},
    {kCFStringEncodingWindowsLatin1, "CP1252", {"WINDOWS-1252", "CP1252"}},
    {0x0A02, "KOI8-R", {"KOI8-R"}},
    {0x0A08, "KOI8-U", {"KOI8-U"}},
    {0x0A01, "SHIFT_JIS", {"SHIFT_JIS", "SJIS"}},
    {0x0920, "EUC-JP", {"EUC-JP"}},
    {0x0940, "EUC-KR", {"EUC-KR"}},
    {0x0930, "GB2312", {"GB2312", "EUC-CN"}},
    {0x0631, "GBK", {"GBK", "CP936"}},
    {0x0632, "GB18030", {"GB18030"}},
    {0x0A03, "BIG5", {"BIG5"}},
};

const EncodingRow* FindEncoding(CFStringEncoding id)
{
    for (const auto& row : kEncodings)
        if (row.id == id)
            return &row;
    return nullptr;
}

// Joins surrogate pairs before encoding and fails on an unpaired half. On failure, out may already
// hold the text before it.
bool EncodeUtf8(const std::u16string& units, std::string* out)
{
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                return false;
            // The increment consumes the low half as well. D83D DE00 gives 0x10000 + 0xF400 +
            // 0x200 = 0x1F600, written below as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (c < 0x80) {
            out->push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            // Each following byte carries six bits: 0xE9 becomes C3 A9, and in the next branch
            // 0x20AC becomes E2 82 AC.
            out->push_back(static_cast<char>(0xC0 | (c >> 6)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | (c >> 12)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | (c >> 18)));
            out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

// One full conversion; false on any character the target cannot take.
bool Iconv(const char* to, const char* from, const char* in, size_t inBytes, std::string* out)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    // Room for four output bytes per input byte plus a little for the final flush; if it were ever
    // too small, iconv would report an error and the conversion would fail, not overrun.
    std::vector<char> buf(inBytes * 4 + 16);
    char* inp = const_cast<char*>(in);
    char* outp = buf.data();
    size_t outLeft = buf.size();
    size_t rc = iconv(cd, &inp, &inBytes, &outp, &outLeft);
    // All input must be consumed. The second iconv call, without input, writes any closing
    // sequence that a stateful encoding needs.
    bool ok = rc != static_cast<size_t>(-1) && inBytes == 0 &&
              iconv(cd, nullptr, nullptr, &outp, &outLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (ok)
        out->assign(buf.data(), static_cast<size_t>(outp - buf.data()));
    return ok;
}

// Writes the low byte first whatever the host's byte order, to match the "UTF-16LE" given to
// iconv: 0x20AC becomes AC 20.
std::string ToUtf16LeBytes(const std::u16string& units)
{
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t u : units) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return bytes;
}

bool Decode(const char* text, CFStringEncoding encoding, std::u16string* out)
{
    // The text ends at its first zero byte, so encodings whose characters contain zero bytes
    // cannot pass through here.
    size_t n = strlen(text);
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    switch (encoding) {
    case kCFStringEncodingUTF8:
        return DecodeUtf8(s, n, out);
    case kCFStringEncodingASCII:
        for (size_t i = 0; i < n; ++i) {
            if (s[i] >= 0x80)
                return false;
            out->push_back(s[i]);
        }
        return true;
    case kCFStringEncodingISOLatin1:
        // Latin 1 byte values equal their Unicode code points, so no byte can fail.
        for (size_t i = 0; i < n; ++i)
            out->push_back(s[i]);
        return true;
    default:
        break;
    }
    const EncodingRow* row = FindEncoding(encoding);
    std::string bytes;
    if (row == nullptr || !Iconv("UTF-16LE", row->iconvName, text, n, &bytes))
        return false;
    // Rebuilds units from low and high bytes, AC 20 giving 0x20AC. The casts to unsigned char stop
    // a byte of 0x80 or more from being sign-extended over the other half.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        out->push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             static_cast<unsigned char>(bytes[i + 1]) << 8));
    return true;
}

bool Encode(const std::u16string& units, CFStringEncoding encoding, std::string* out)
{
    switch (encoding) {
    case kCFStringEncodingUTF8:
        return EncodeUtf8(units, out);
    case kCFStringEncodingASCII:
    case kCFStringEncodingISOLatin1: {
        // Units below the limit equal their byte value; surrogates lie far above it, so characters
        // outside the basic plane fail here.
        char16_t limit = encoding == kCFStringEncodingASCII ? 0x80 : 0x100;
        for (char16_t u : units) {
            if (u >= limit)
                return false;
            out->push_back(static_cast<char>(u));
        }
        return true;
    }
    default:
        break;
    }
    const EncodingRow* row = FindEncoding(encoding);
    if (row == nullptr)
        return false;
    std::string le = ToUtf16LeBytes(units);
    return Iconv(row->iconvName, "UTF-16LE", le.data(), le.size(), out);
}

} // namespace

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding)
{
    if (text == nullptr)
        return nullptr;
    auto* str = new CFStringImpl;
    if (!Decode(text, encoding, &str->units)) {
        delete str;
        return nullptr;
    }
    return str;
}

// Copies the units without checking surrogate pairing; an unpaired half shows up only when the
// string is encoded. NULL chars are accepted with a count of zero and give an empty string.
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex count)
{
    if (count < 0 || (chars == nullptr && count > 0))
        return nullptr;
    auto* str = new CFStringImpl;
    str->units.assign(reinterpret_cast<const char16_t*>(chars), static_cast<size_t>(count));
    return str;
}

CFStringRef CFStringCreateWithSubstring(CFAllocatorRef, CFStringRef text, CFRange range)
{
    // The length is compared with what remains after location, as adding the two could overflow.
    // For five units, location 3 with length 3 fails since only 2 remain, while location 5 with
    // length 0 gives an empty string.
    if (text == nullptr || range.location < 0 || range.length < 0 ||
        static_cast<size_t>(range.location) > text->units.size() ||
        static_cast<size_t>(range.length) > text->units.size() - static_cast<size_t>(range.location))
        return nullptr;
    auto* str = new CFStringImpl;
    str->units = text->units.substr(static_cast<size_t>(range.location), static_cast<size_t>(range.length));
    return str;
}

// The maximum length is ignored; the string grows as needed.
CFMutableStringRef CFStringCreateMutable(CFAllocatorRef, CFIndex)
{
    return new CFStringImpl;
}

void CFStringAppend(CFMutableStringRef text, CFStringRef appended)
{
    if (text != nullptr && appended != nullptr)
        text->units += appended->units;
}

CFIndex CFStringGetLength(CFStringRef text)
{
    return text == nullptr ? 0 : static_cast<CFIndex>(text->units.size());
}

CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFStringCompareFlags)
{
    // compare may return any positive or negative number, so only its sign is used. A string that
    // is a prefix of the other orders first.
    int c = a->units.compare(b->units);
    return c < 0 ? kCFCompareLessThan : c > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo;
}

CFRange CFStringFind(CFStringRef text, CFStringRef find, CFStringCompareFlags)
{
    // An empty search string counts as not found, though u16string::find would report a match at
    // 0.
    if (text == nullptr || find == nullptr || find->units.empty())
        return CFRangeMake(kCFNotFound, 0);
    size_t at = text->units.find(find->units);
    if (at == std::u16string::npos)
        return CFRangeMake(kCFNotFound, 0);
    return CFRangeMake(static_cast<CFIndex>(at), static_cast<CFIndex>(find->units.size()));
}

Boolean CFStringGetCString(CFStringRef text, char* buffer, CFIndex size, CFStringEncoding encoding)
{
    if (text == nullptr || buffer == nullptr || size <= 0)
        return false;
    std::string bytes;
    // Equality fails too, because the terminator needs a byte: five bytes of text need a size of
    // 6. The buffer is written only after this check, so it is unchanged on failure.
    if (!Encode(text->units, encoding, &bytes) || bytes.size() >= static_cast<size_t>(size))
        return false;
    memcpy(buffer, bytes.data(), bytes.size());
    buffer[bytes.size()] = 0;
    return true;
}

CFStringEncoding CFStringConvertIANACharSetNameToEncoding(CFStringRef name)
{
    char text[64];
    // A NULL name, one with non-ASCII characters or one longer than 63 characters fails here and
    // counts as unknown.
    if (!CFStringGetCString(name, text, sizeof text, kCFStringEncodingASCII))
        return kCFStringEncodingInvalidId;
    // Aliases match in any ASCII case, so "latin1" finds ISO-8859-1.
    for (const auto& row : kEncodings)
        for (const char* alias : row.names)
            if (alias != nullptr && strcasecmp(alias, text) == 0)
                return row.id;
    return kCFStringEncodingInvalidId;
}
