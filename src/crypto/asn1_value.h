// Plain values of ASN1 nodes: dotted object-identifier texts to DER and one
// arc to base-128, and the format-driven time parser behind ASN1::GetTime.
// The node-side readers (GetInteger, GetOidText, GetTime, ...) are members of
// ASN1 (crypto/asn1_node.h). All results are bool; outputs are written only
// on success.
#pragma once

#include <cstdint>

#include "base/byte_array.h"
#include "base/carray.h"
#include "crypto/asn1_node.h"

// The DER OBJECT IDENTIFIER (06, length, contents) of a dotted text. The
// first arc is 0, 1 or 2, the second below 40 under 0 and 1; every arc is a
// decimal number up to 2^31 - 1 (the first two together under 2); the whole
// encoding stays below 128 bytes.
bool ASN1OidFromText(const char* text, ByteArray& out);
// Base-128 digits of one arc, most significant first; false outside
// 0 .. 2^31 - 1.
bool ASN1OidEncodeArc(int64_t value, Asn1Bytes& out);

template <class C> struct ASN1TimeTrait
{
    static constexpr int kYearMin = 1970, kYearMax = 9999;
    static constexpr int kMonthMin = 1, kMonthMax = 12;
    static constexpr int kDayMin = 1, kDayMax = 31;
    static constexpr int kHourMin = 0, kHourMax = 23;
    static constexpr int kMinuteMin = 0, kMinuteMax = 59;
    static constexpr int kSecondMin = 0, kSecondMax = 59;
    static constexpr int kFractionMin = 0, kFractionMax = 999;
    // Latest year a parse accepts.
    static constexpr int kLastYear = 3000;
    static bool IsDigit(C c) { return c >= C('0') && c <= C('9'); }
};

// Parses one time text against a format whose letter runs y, M, d, H, m, s
// are fields of that width and Z the zone (the letter Z or +hh[mm] / -hh[mm]).
// A format without a year or a month part fails.
template <class C, class Trait> class CParseTime
{
public:
    struct _Part
    {
        bool present;
        int start;
        int length; // -1 when the run ends the format; 0 for the fraction
        int min;
        int max;
    };
    struct _ZonePart
    {
        bool present;
        int start;
        int length;
    };
    struct _TimeZoneOffset
    {
        int sign; // -1 for a plus offset, +1 for a minus one
        int hours;
        int minutes;
    };
    enum PartIndex
    {
        kYear,
        kMonth,
        kDay,
        kHour,
        kMinute,
        kSecond,
        kFraction,
        kPartCount
    };

    CParseTime();
    bool Parse(const C* text, unsigned long textLength, const C* format, unsigned long formatLength);
    bool ParseFmt();
    bool ParseData();
    bool ParseTimeZone(const _ZonePart& zone, _TimeZoneOffset& offset) const;
    int ParseNumber(const C* text, int textLength, int start, int minDigits, int maxDigits,
                    int& digits) const;
    int64_t GetResult() const { return result; }

    static const int m_leapDays[12];
    static const int m_commonDays[12];

private:
    void Reset();

    int formatLength = 0;
    const C* format = nullptr;
    int textLength = 0;
    const C* text = nullptr;
    _Part parts[kPartCount];
    _ZonePart zone;
    int64_t result = -1;
    int fields[kSecond + 1];
    _TimeZoneOffset offset;
};

using ASN1TimeParser = CParseTime<char, ASN1TimeTrait<char>>;
extern template class CParseTime<char, ASN1TimeTrait<char>>;
