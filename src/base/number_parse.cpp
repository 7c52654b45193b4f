/*
 * Turns text into 32- or 64-bit integers with one template, Parse, behind thin wrappers. Parse
 * skips white space, reads a sign and an optional 0x, gathers digits into an unsigned magnitude,
 * and applies range limits and sign at the end. The TuParse functions turn its result code into a
 * bool and write the caller's output after success alone.
 */
#include "base/number_parse.h"

#include <cctype>
#include <cerrno>

namespace {

// Accumulates the magnitude in UInt and stores its two's-complement value as
// Int.
template <typename UInt, typename Int>
int Parse(const char* text, const char** end, int base, uint32_t flags, Int* out)
{
    // Set before the checks so that bad arguments and text without digits both leave *end at the
    // start.
    if (end != nullptr)
        *end = text;
    if (out == nullptr || text == nullptr || (base != 0 && (base < 2 || base > 36)))
        return EINVAL;
    auto store = [out](UInt v) { *out = static_cast<Int>(v); };

    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    bool hexPrefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    if (base == 0)
        base = hexPrefix ? 16 : (p[0] == '0' ? 8 : 10);
    if (base == 16 && hexPrefix)
        p += 2;

    // Testing before the multiply keeps magnitude from wrapping. For 32 bits in base 10, cutoff is
    // 429496729 and cutlim 5, so 4294967295 is taken and 4294967296 overflows.
    const UInt max = static_cast<UInt>(~UInt(0));
    const UInt cutoff = max / static_cast<UInt>(base);
    const UInt cutlim = max % static_cast<UInt>(base);
    UInt magnitude = 0;
    bool any = false;
    bool overflow = false;
    for (;; ++p) {
        auto c = static_cast<unsigned char>(*p);
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (std::isalpha(c))
            digit = std::toupper(c) - 'A' + 10;
        else
            break;
        if (digit < 0 || digit >= base)
            break;
        any = true;
        // Further digits are still walked over so that *end lands behind the whole number.
        if (overflow)
            continue;
        if (magnitude > cutoff || (magnitude == cutoff && static_cast<UInt>(digit) > cutlim)) {
            overflow = true;
            // Without an end pointer there is no one to tell where the number ends.
            if (end == nullptr)
                break;
            continue;
        }
        magnitude = magnitude * static_cast<UInt>(base) + static_cast<UInt>(digit);
    }

    if (!any) {
        store(UInt(0));
        return 0;
    }
    if (end != nullptr)
        *end = p;

    const UInt signBit = static_cast<UInt>(UInt(1) << (sizeof(UInt) * 8 - 1));
    const bool isUnsigned = (flags & kTuStrToIntUnsigned) != 0;
    int result = 0;
    if (overflow && isUnsigned) {
        // The all-ones clamp is the value itself, whatever the sign.
        store(max);
        return ERANGE;
    }
    if (overflow) {
        magnitude = negative ? signBit : static_cast<UInt>(signBit - 1);
        result = ERANGE;
    } else if (!isUnsigned && (negative ? magnitude > signBit : magnitude >= signBit)) {
        // The negative side reaches one further: in 32 bits -2147483648 fits, while 2147483648 is
        // clamped to 2147483647 with ERANGE.
        magnitude = negative ? signBit : static_cast<UInt>(signBit - 1);
        result = ERANGE;
    }
    // Negating in UInt is modular and so defined even for the lowest value; with the unsigned
    // flag, -1 gives all ones.
    store(negative ? static_cast<UInt>(UInt(0) - magnitude) : magnitude);
    return result;
}

} // namespace

int TuStrToInt64(const char* text, const char** end, int base, uint32_t flags, int64_t* out)
{
    return Parse<uint64_t>(text, end, base, flags, out);
}

int TuStrToInt32(const char* text, const char** end, int base, uint32_t flags, int32_t* out)
{
    return Parse<uint32_t>(text, end, base, flags, out);
}

int TuStrToInt64Dec(const char* text, int64_t* out)
{
    return TuStrToInt64(text, nullptr, 10, 0, out);
}

int TuStrToInt32Dec(const char* text, int32_t* out)
{
    return TuStrToInt32(text, nullptr, 10, 0, out);
}

bool TuParseInt64(const char* text, int64_t* out)
{
    if (text == nullptr)
        return false;
    int64_t value = 0;
    if (TuStrToInt64(text, nullptr, 10, 0, &value) != 0)
        return false;
    *out = value;
    return true;
}

bool TuParseByte(const char* text, uint8_t* out)
{
    if (text == nullptr)
        return false;
    // Parsing into 32 bits first lets 256 or -1 be seen and refused instead of being cut to a
    // byte.
    int32_t value = 0;
    if (TuStrToInt32(text, nullptr, 10, 0, &value) != 0 || value < 0 || value > 255)
        return false;
    *out = static_cast<uint8_t>(value);
    return true;
}
