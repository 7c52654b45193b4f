// Compares the error-code parsers with the C library's strtoll and strtoull
// wherever their rules agree (any base but 0 and 16, whose "0x" handling
// differs on purpose).
#include "base/number_parse.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The remainder is 0 to 34, so the base is 2 to 36, the range strtoll accepts. A first byte of
    // 14 would give 16 and becomes 10.
    int base = 2 + data[0] % 35;
    if (base == 16)
        base = 10;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text = text.c_str(); // up to the first NUL
    const char* s = text.c_str();

    {
        // strtoll sets errno on failure but doesn't clear it on success, so an ERANGE left from an
        // earlier call would be taken for this one's.
        errno = 0;
        char* cEnd = nullptr;
        long long expected = std::strtoll(s, &cEnd, base);
        int expectedResult = errno == ERANGE ? ERANGE : 0;
        const char* end = nullptr;
        int64_t value = 0;
        Check(TuStrToInt64(s, &end, base, 0, &value) == expectedResult);
        // Value and end are compared on ERANGE too: the parser must clamp to the same limit as
        // strtoll and stop at the same character.
        Check(value == expected && end == cEnd);
    }
    {
        errno = 0;
        char* cEnd = nullptr;
        unsigned long long expected = std::strtoull(s, &cEnd, base);
        int expectedResult = errno == ERANGE ? ERANGE : 0;
        const char* end = nullptr;
        int64_t value = 0;
        Check(TuStrToInt64(s, &end, base, kTuStrToIntUnsigned, &value) == expectedResult);
        // The unsigned result travels in an int64_t, so it is cast back before comparing: "-1"
        // gives ULLONG_MAX in strtoull, which is -1 in value.
        Check(static_cast<unsigned long long>(value) == expected && end == cEnd);
    }
    {
        errno = 0;
        char* cEnd = nullptr;
        long long wide = std::strtoll(s, &cEnd, base);
        // The 32-bit rule is derived from the 64-bit result: 2147483648 fits a long long, yet must
        // give ERANGE and INT32_MAX here.
        bool range = errno == ERANGE || wide > INT32_MAX || wide < INT32_MIN;
        int32_t expected =
            wide > INT32_MAX ? INT32_MAX : (wide < INT32_MIN ? INT32_MIN : static_cast<int32_t>(wide));
        const char* end = nullptr;
        int32_t value = 0;
        Check(TuStrToInt32(s, &end, base, 0, &value) == (range ? ERANGE : 0));
        Check(value == expected && end == cEnd);
    }
    return 0;
}
