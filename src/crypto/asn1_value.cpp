/*
 * Converts the contents of a node into integers, dotted OID text and times, and builds an encoded
 * OID from text. The OID getters share OidText, which formats the arcs that WalkOid decodes and
 * either measures or writes; the allocating getters run it once for each purpose. The time getters
 * pick a format string and hand it with the text to CParseTime. There ParseFmt turns the format
 * into fixed positions, ParseData reads the fields at those positions, and Parse checks the date
 * and converts it to seconds, so that order has to stay.
 */
#include "crypto/asn1_value.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>

#include "base/tu_string.h"
#include "qal/qal_time.h"

namespace {

constexpr uint8_t kTagInteger = 0x02;
constexpr uint8_t kTagOid = 0x06;
constexpr int64_t kMaxArc = 0x7FFFFFFF;

// Walks the subidentifiers of OID contents and hands each arc to emit (the
// first subidentifier split into two arcs). Trailing bytes that do not end an
// arc produce nothing; an arc above 32 bits fails.
template <class Emit> bool WalkOid(const ByteArray& value, Emit emit)
{
    if (value.IsEmpty())
        return false;
    const uint8_t* p = value.GetData();
    const long n = value.GetSize();
    uint64_t arc = 0;
    bool first = true;
    for (long i = 0; i < n; ++i) {
        // Seven bits per byte, high group first, with the top bit meaning that more follow. The
        // bytes 86 48 give 6 * 128 + 72 = 840.
        arc = (arc << 7) | (p[i] & 0x7Fu);
        // arc is below 2^32 before each shift, so 64 bits hold the result and this test sees the
        // true value.
        if (arc > UINT32_MAX)
            return false;
        if (p[i] & 0x80)
            continue;
        if (first) {
            // The first subidentifier is 40 * top + second arc. 2A is 42 and gives 1.2; 88 37 is
            // 1079, which is 80 or more, and gives 2.999.
            uint32_t top = arc < 40 ? 0 : arc < 80 ? 1 : 2;
            if (!emit(true, top, static_cast<uint32_t>(arc - 40u * top)))
                return false;
            first = false;
        } else if (!emit(false, static_cast<uint32_t>(arc), 0)) {
            return false;
        }
        arc = 0;
    }
    // False when not even the first subidentifier was completed.
    return !first;
}

// The first call prints both arcs, as in "1.2"; later calls print a full stop and a, and ignore b.
template <class C> int FormatArc(C* out, size_t size, bool first, uint32_t a, uint32_t b);

template <> int FormatArc<char>(char* out, size_t size, bool first, uint32_t a, uint32_t b)
{
    return first ? TuStrPrintf(out, size, "%u.%u", a, b) : TuStrPrintf(out, size, ".%u", a);
}

template <> int FormatArc<wchar_t>(wchar_t* out, size_t size, bool first, uint32_t a, uint32_t b)
{
    return first ? TuWcsPrintf(out, size, L"%u.%u", a, b) : TuWcsPrintf(out, size, L".%u", a);
}

template <class C> size_t TextLength(const C* s)
{
    size_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

// Runs in two modes. With a null buffer it adds up the text length and stores it in *size, without
// the NUL; with a buffer it writes the text and leaves *size as passed.
template <class C> bool OidText(ASN1& node, C* buffer, uint32_t* size)
{
    if (size == nullptr)
        return false;
    const uint32_t capacity = *size;
    uint32_t used = 0;
    bool ok = WalkOid(node.GetValue(), [&](bool first, uint32_t a, uint32_t b) {
        // The longest piece is 12 characters, as in "2.4294967215", so 100 leaves ample room.
        C piece[100];
        FormatArc<C>(piece, 100, first, a, b);
        const size_t n = TextLength(piece);
        if (buffer != nullptr) {
            // The comparison is >= to keep a place for the NUL: "1.2.840" has 7 characters and
            // needs a capacity of 8.
            if (used + n >= capacity)
                return false;
            std::memcpy(buffer + used, piece, n * sizeof(C));
            buffer[used + n] = 0;
        }
        used += static_cast<uint32_t>(n);
        return true;
    });
    if (!ok)
        return false;
    if (buffer == nullptr)
        *size = used;
    return true;
}

// A decimal arc of digits only, up to kMaxArc.
bool ParseArc(const char* token, int64_t* out)
{
    if (*token == 0)
        return false;
    int64_t v = 0;
    for (const char* p = token; *p != 0; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + (*p - '0');
        // Tested after each digit, so v stays far below the 64-bit limit however long the token
        // is.
        if (v > kMaxArc)
            return false;
    }
    *out = v;
    return true;
}

// Encodes one arc and appends it to work. *used moves only on success and counts from the start of
// work, header included.
bool AppendArc(int64_t value, uint8_t* work, size_t capacity, size_t* used)
{
    Asn1Bytes digits;
    if (!ASN1OidEncodeArc(value, digits) || *used + static_cast<size_t>(digits.GetSize()) > capacity)
        return false;
    std::memcpy(work + *used, digits.GetData(), static_cast<size_t>(digits.GetSize()));
    *used += static_cast<size_t>(digits.GetSize());
    return true;
}

bool ParseTimeValue(ASN1& node, const char* format, int64_t* out)
{
    ByteArray& value = node.GetValue();
    const uint32_t length = static_cast<uint32_t>(value.GetSize());
    std::unique_ptr<char[]> text(new (std::nothrow) char[length + 1]);
    if (!text || out == nullptr)
        return false;
    if (length == 0)
        text[0] = 0;
    else if (value.CopyToString(text.get(), length + 1) != length)
        return false;
    ASN1TimeParser parser;
    // The text is passed with its NUL, which is neither a digit nor a zone character and so stops
    // both kinds of read. The format goes without its NUL, because ParseFmt refuses characters it
    // does not know.
    if (!parser.Parse(text.get(), length + 1, format, std::strlen(format)))
        return false;
    *out = parser.GetResult();
    return true;
}

} // namespace

bool ASN1::GetInteger(uint32_t* out)
{
    if (tag != kTagInteger || out == nullptr)
        return false;
    ByteArray& v = GetValue();
    uint32_t n = 0;
    // Higher bytes are shifted out, so 01 00 00 00 05 gives 5. A single FF gives 255, and an empty
    // value gives 0.
    for (long i = 0; i < v.GetSize(); ++i)
        n = (n << 8) | v.GetAt(i);
    *out = n;
    return true;
}

bool ASN1::GetOidText(char* buffer, uint32_t* size)
{
    return OidText(*this, buffer, size);
}

bool ASN1::GetOidTextW(wchar_t* buffer, uint32_t* size)
{
    return OidText(*this, buffer, size);
}

bool ASN1::GetOidTextAlloc(wchar_t** text)
{
    // The first pass measures, the second writes into a block with one extra character for the
    // NUL.
    uint32_t length = 0;
    if (text == nullptr || !GetOidTextW(nullptr, &length))
        return false;
    auto* fresh = static_cast<wchar_t*>(std::malloc((length + 1u) * sizeof(wchar_t)));
    if (fresh == nullptr)
        return false;
    uint32_t capacity = length + 1;
    if (!GetOidTextW(fresh, &capacity)) {
        std::free(fresh);
        return false;
    }
    // The caller's old pointer must be null or come from malloc, since it is freed here.
    std::free(*text);
    *text = fresh;
    return true;
}

bool ASN1::GetOidString(CharBuffer& out)
{
    uint32_t length = 0;
    if (!GetOidText(nullptr, &length) || !out.Reserve(length + 1))
        return false;
    uint32_t capacity = out.GetSize();
    return GetOidText(out.GetBuffer(), &capacity);
}

bool ASN1::GetTime(int64_t* out)
{
    const char* format;
    // The length alone selects the format. 17 characters are the 13-character form with a numeric
    // offset such as +0100 in place of Z, so both use one format and ParseTimeZone tells them
    // apart.
    switch (GetValue().GetSize()) {
    case 11:
        format = "yyMMddHHmmZ";
        break;
    case 13:
    case 17:
        format = "yyMMddHHmmssZ";
        break;
    case 15:
        format = "yyyyMMddHHmmssZ";
        break;
    default:
        return false;
    }
    return ParseTimeValue(*this, format, out);
}

bool ASN1::GetGeneralizedTime(int64_t* out)
{
    return ParseTimeValue(*this, "yyyyMMddHHmmssZ", out);
}

bool ASN1OidEncodeArc(int64_t value, Asn1Bytes& out)
{
    if (value < 0 || value > kMaxArc)
        return false;
    // Starts at 1 so that the value 0 still yields one byte.
    int count = 1;
    for (int64_t v = value >> 7; v != 0; v >>= 7)
        ++count;
    if (!out.SetSize(count))
        return false;
    for (int i = 0; i < count; ++i) {
        // Takes the groups from the highest down and sets the top bit on all but the last. 840 has
        // two groups, 6 and 72, and becomes 86 48.
        uint8_t digit = static_cast<uint8_t>((value >> (7 * (count - 1 - i))) & 0x7F);
        out[i] = i + 1 < count ? static_cast<uint8_t>(digit | 0x80) : digit;
    }
    return true;
}

bool ASN1OidFromText(const char* text, ByteArray& out)
{
    if (text == nullptr)
        return false;
    const size_t length = std::strlen(text);
    // The shortest text with two arcs has three characters, as in "1.2".
    if (length < 3)
        return false;
    std::unique_ptr<char[]> copy(new (std::nothrow) char[length + 1]);
    // Room for the header and at most 127 content bytes.
    constexpr size_t kMaxEncoding = 127;
    uint8_t work[kMaxEncoding];
    if (!copy)
        return false;
    std::memcpy(copy.get(), text, length + 1);
    // Empty arcs ("1..2", a trailing full stop) are refused, not skipped.
    if (text[0] == '.' || text[length - 1] == '.' || std::strstr(text, "..") != nullptr)
        return false;

    // The first two bytes of work are kept free for the tag and the length, which are known only
    // after the loop.
    size_t used = 2;
    int index = 0;
    int64_t first = 0;
    char* save = nullptr;
    // The tokeniser works on the private copy, since text is const.
    for (char* token = TuStrTok(copy.get(), ".", &save); token != nullptr;
         token = TuStrTok(nullptr, ".", &save)) {
        int64_t arc = 0;
        if (!ParseArc(token, &arc))
            return false;
        if (index == 0) {
            if (arc > 2)
                return false;
            first = arc;
        } else if (index == 1) {
            // Under a first arc of 0 or 1 the second must stay below 40, or decoding would split
            // the sum differently. The bound kMaxArc - 80 keeps first * 40 + arc within what
            // ASN1OidEncodeArc accepts. "2.999" becomes 1079, stored as 88 37.
            if ((first < 2 && arc >= 40) || arc > kMaxArc - 80 ||
                !AppendArc(first * 40 + arc, work, kMaxEncoding, &used))
                return false;
        } else if (!AppendArc(arc, work, kMaxEncoding, &used)) {
            return false;
        }
        ++index;
    }
    // Text without a full stop, such as "123", arrives here with a single arc.
    if (index < 2)
        return false;
    auto* array = new (std::nothrow) ByteStorage;
    if (array == nullptr || !array->SetSize(static_cast<long>(used))) {
        delete array;
        return false;
    }
    work[0] = kTagOid;
    // used is at most 127, so the content length is at most 125 and fits the single short-form
    // octet.
    work[1] = static_cast<uint8_t>(used - 2);
    std::memcpy(array->GetData(), work, used);
    // Attach takes over array only when it succeeds, so the failure path still has to delete it.
    if (!out.Attach(array)) {
        delete array;
        return false;
    }
    return true;
}

template <class C, class Trait>
const int CParseTime<C, Trait>::m_leapDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
template <class C, class Trait>
const int CParseTime<C, Trait>::m_commonDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

template <class C, class Trait> CParseTime<C, Trait>::CParseTime()
{
    Reset();
}

template <class C, class Trait> void CParseTime<C, Trait>::Reset()
{
    static constexpr int limits[kPartCount][2] = {
        {Trait::kYearMin, Trait::kYearMax},         {Trait::kMonthMin, Trait::kMonthMax},
        {Trait::kDayMin, Trait::kDayMax},           {Trait::kHourMin, Trait::kHourMax},
        {Trait::kMinuteMin, Trait::kMinuteMax},     {Trait::kSecondMin, Trait::kSecondMax},
        {Trait::kFractionMin, Trait::kFractionMax},
    };
    // Marks the parts as absent and loads their permitted ranges from Trait; ParseFmt fills in the
    // positions later.
    for (int i = 0; i < kPartCount; ++i)
        parts[i] = {false, -2, -2, limits[i][0], limits[i][1]};
    zone = {false, -2, -2};
    // -1 is also a real time, one second before 1970, so the return value of Parse is what tells
    // success.
    result = -1;
    // Fields missing from the format keep these defaults: "yyMMddHHmmZ" leaves the seconds at 0.
    fields[kYear] = 1970;
    fields[kMonth] = 1;
    fields[kDay] = 1;
    fields[kHour] = fields[kMinute] = fields[kSecond] = 0;
    offset = {0, 0, 0};
}

template <class C, class Trait>
bool CParseTime<C, Trait>::Parse(const C* t, unsigned long tLength, const C* f, unsigned long fLength)
{
    if (t == nullptr || f == nullptr || tLength > INT32_MAX || fLength > INT32_MAX)
        return false;
    // Clears what an earlier Parse left behind, so one parser can be used again.
    Reset();
    text = t;
    textLength = static_cast<int>(tLength);
    format = f;
    formatLength = static_cast<int>(fLength);
    if (!ParseFmt() || !ParseData())
        return false;
    const int year = fields[kYear];
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int* days = leap ? m_leapDays : m_commonDays;
    // The per-part limits do not know the month length, so 30 February is caught here. The index
    // relies on ParseData having held the month to the range given by Trait.
    if (fields[kDay] > days[fields[kMonth] - 1] || year > Trait::kLastYear)
        return false;
    QalTm tm{};
    tm.sec = fields[kSecond];
    tm.min = fields[kMinute];
    tm.hour = fields[kHour];
    tm.mday = fields[kDay];
    tm.mon = fields[kMonth] - 1;
    tm.year = year - 1900;
    int64_t seconds = 0;
    if (QalTimeGm(&tm, &seconds) != 0)
        return false;
    // Adding the signed offset turns local time into UTC: 12:00 with +0100 has sign -1 and becomes
    // 11:00.
    result = seconds + offset.sign * (offset.hours * 3600 + offset.minutes * 60);
    return true;
}

// Splits the format into runs of equal letters. The position of a run in the format is also its
// position in the text, so fields have fixed places: in "yyyyMMddHHmmssZ" the month starts at 4
// and the zone at 14.
template <class C, class Trait> bool CParseTime<C, Trait>::ParseFmt()
{
    int i = 0;
    while (i < formatLength) {
        const C c = format[i];
        int run = 1;
        while (i + run < formatLength && format[i + run] == c)
            ++run;
        // A run that reaches the end of the format gets length -1. ParseData refuses that for a
        // date or time field, so such a field has to be followed by something, such as the Z.
        const int length = i + run == formatLength ? -1 : run;
        int index;
        switch (c) {
        case C('y'):
            index = kYear;
            break;
        case C('M'):
            index = kMonth;
            break;
        case C('d'):
            index = kDay;
            break;
        case C('H'):
            index = kHour;
            break;
        case C('m'):
            index = kMinute;
            break;
        case C('s'):
            index = kSecond;
            break;
        case C('Z'):
            if (zone.present)
                return false;
            zone = {true, i, length};
            i += run;
            continue;
        default:
            return false;
        }
        // A letter that returns in a second run is refused, since one part has room for one
        // position.
        if (parts[index].present)
            return false;
        parts[index].present = true;
        parts[index].start = i;
        parts[index].length = length;
        i += run;
        // A fraction has no letter of its own; its place is noted directly after the seconds. If
        // the format has a character other than Z there, it is stepped over as the separator.
        if (index == kSecond) {
            parts[kFraction].present = true;
            parts[kFraction].start = i;
            parts[kFraction].length = 0;
            if (i < formatLength && format[i] != C('Z'))
                ++i;
        }
    }
    // Times without a year or a month are not this parser's.
    return parts[kYear].present && parts[kMonth].present;
}

template <class C, class Trait> bool CParseTime<C, Trait>::ParseData()
{
    for (int i = kYear; i <= kSecond; ++i) {
        const _Part& part = parts[i];
        if (!part.present)
            continue;
        int digits = 0;
        int v = ParseNumber(text, textLength, part.start, part.length, part.length, digits);
        // The field must have exactly the digits the format gives it; ParseNumber reports -1 when
        // there are too few.
        if (part.length <= 0 || digits != part.length)
            return false;
        if (i == kYear && part.length == 2)
            v += v < 51 ? 2000 : 1900;
        if (v < part.min || v > part.max)
            return false;
        fields[i] = v;
    }
    // A copy, because a fraction in the text moves the zone for this parse while zone keeps the
    // place given by the format.
    _ZonePart z = zone;
    const _Part& fraction = parts[kFraction];
    if (fraction.present && fraction.start >= 0 && fraction.start < textLength &&
        (text[fraction.start] == C('.') || text[fraction.start] == C(','))) {
        int digits = 0;
        int count = 0;
        const int first = fraction.start + 1;
        // At most 10 digits are taken, which v holds without overflow. With more digits the zone
        // would be looked for on a digit, and ParseTimeZone refuses that.
        while (count < 10 && first + count < textLength && Trait::IsDigit(text[first + count]))
            ++count;
        if (count > 0) {
            int64_t v = 0;
            for (int k = 0; k < count; ++k)
                v = v * 10 + (text[first + k] - C('0'));
            if (v < fraction.min || v > fraction.max)
                return false;
        }
        digits = count;
        // Skips the separator and the digits. In "20240102030405.123Z" the fraction starts at 14
        // and has 3 digits, so the zone is read at 18. The fraction is range-checked but not added
        // to the result, which is in whole seconds.
        z.start += 1 + digits;
    }
    return ParseTimeZone(z, offset);
}

template <class C, class Trait>
bool CParseTime<C, Trait>::ParseTimeZone(const _ZonePart& z, _TimeZoneOffset& out) const
{
    // Without a Z in the format the offset stays at the zero set by Reset.
    if (!z.present)
        return true;
    if (z.start < 0 || z.start >= textLength)
        return false;
    const C c = text[z.start];
    if (c == C('Z')) {
        out = {0, 0, 0};
        return true;
    }
    if (c != C('+') && c != C('-'))
        return false;
    int digits = 0;
    const int hours = ParseNumber(text, textLength, z.start + 1, 2, 2, digits);
    if (digits != 2 || hours > 24)
        return false;
    int minuteDigits = 0;
    int minutes = ParseNumber(text, textLength, z.start + 3, 2, 2, minuteDigits);
    // The minutes may be left out: "+01" is read as one hour and no minutes.
    if (minuteDigits != 2)
        minutes = 0;
    else if (minutes > 59)
        return false;
    // The sign is reversed because Parse adds the offset to get back to UTC.
    out = {c == C('+') ? -1 : 1, hours, minutes};
    return true;
}

// Reads up to maxDigits digits and stops at the first other character or the end of the text. A
// minDigits of 0 accepts whatever count was found. Failure returns 0, which is also a valid
// number, so callers must look at digits, which is then -1.
template <class C, class Trait>
int CParseTime<C, Trait>::ParseNumber(const C* t, int tLength, int start, int minDigits, int maxDigits,
                                      int& digits) const
{
    int count = 0;
    int value = 0;
    while (start >= 0 && count < maxDigits && start + count < tLength && Trait::IsDigit(t[start + count])) {
        value = value * 10 + (t[start + count] - C('0'));
        ++count;
    }
    if (minDigits == 0 || count >= minDigits) {
        digits = count;
        return value;
    }
    digits = -1;
    return 0;
}

// The member definitions are in this source file, so other sources can link only against the
// instantiation made here.
template class CParseTime<char, ASN1TimeTrait<char>>;
