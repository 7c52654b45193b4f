/*
 * Converts text between UTF-16LE and narrow character sets, folds and compares ASCII letters, and
 * turns second counts into fields or printed text. Both conversions run alike: a NULL text gives
 * 0, an output size of 0 asks for a size, then CharsetOf names the set, InputUnits decides how
 * much is taken and the converter's end pointer gives the count written. Fold and PrintTime do the
 * work for the case and print handlers. No state is kept between calls.
 */
#include "engine/runtime_text.h"

#include "base/abort.h"
#include "base/tu_charset.h"
#include "base/tu_string.h"
#include "qal/qal_time.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// RuntimeTimeSplit writes a whole QalTm into the module's memory, so an added field would overrun
// the module's structure.
static_assert(sizeof(QalTm) == 9 * sizeof(int32_t), "modules pass nine 32-bit fields");

namespace {

constexpr const char* kRuntimeSource = "Shared/Library/Modules/DefaultHandlers/SorinthRuntime";

// A code page outside the four breaks the caller's contract.
const char* CharsetOf(uint32_t codePage)
{
    switch (codePage) {
    case 0:
        return "";
    case 1:
    case 437:
        return "CP437";
    case 65001:
        return "UTF-8";
    default:
        // Control must not come back from here, as no value is returned after the switch.
        AbortCheck(kRuntimeSource, 50);
    }
}

// The units to convert: -1 takes the text through its terminator; any other
// negative length, a NULL output or a length past the output converts nothing.
size_t InputUnits(int32_t length, size_t terminated, const void* out, uint32_t outSize)
{
    // All or nothing: for "abc" and length -1, terminated is 4, so an outSize of 4 takes
    // everything while 3 gives 0 and not a cut text.
    size_t units = length == -1 ? terminated : length < 0 ? 0 : static_cast<size_t>(length);
    return out != nullptr && units <= outSize ? units : 0;
}

void Store(uint32_t* out, size_t value)
{
    if (out != nullptr)
        *out = static_cast<uint32_t>(value);
}

uint32_t Fold(int32_t character, uint32_t* out, char first, char last, bool lower)
{
    if (out == nullptr)
        return kRuntimeNoOutput;
    uint32_t value = static_cast<uint32_t>(character);
    // The two cases differ only in bit 0x20: 'A' (0x41) becomes 0x61 and 'z' (0x7A) becomes 0x5A.
    // Anything outside the range is stored as it came, -1 as 0xFFFFFFFF.
    if (character >= first && character <= last)
        value = lower ? value | 0x20u : value & ~0x20u;
    *out = value;
    return ENGINE_OK;
}

uint32_t PrintTime(uint64_t seconds, uint32_t utc, uint16_t* out, uint32_t outSize, bool date)
{
    QalTm tm{};
    if ((utc != 0 ? QalGmTime(seconds, &tm) : QalLocalTime(seconds, &tm)) != 0)
        return ENGINE_FAILURE;
    // Tested after the conversion, so a time that cannot be split fails even when no text is
    // wanted.
    if (outSize == 0)
        return ENGINE_OK;
    if (out == nullptr)
        return ENGINE_BAD_ARGUMENT;
    // Months count from 0 and years from 1900, and %2d pads with a blank, so 5 March 2024 prints
    // as " 5. 3.2024".
    char text[256];
    if (date)
        snprintf(text, sizeof text, "%2d.%2d.%4d", tm.mday, tm.mon + 1, tm.year + 1900);
    else
        snprintf(text, sizeof text, "%02d:%02d:%02d", tm.hour, tm.min, tm.sec);
    TuLocaleToU16(text, out, outSize);
    return ENGINE_OK;
}

} // namespace

uint32_t RuntimeTextToU16(const char* text, int32_t length, uint16_t* out, uint32_t outSize, uint32_t codePage,
                          uint32_t* written)
{
    if (text == nullptr) {
        Store(written, 0);
        return ENGINE_OK;
    }
    if (outSize == 0) {
        Store(written, strlen(text) + 1);
        return ENGINE_OK;
    }
    const char* charset = CharsetOf(codePage);
    // strlen runs for -1 only: with an explicit length the text need not be terminated and must
    // not be scanned.
    size_t bytes = InputUnits(length, length == -1 ? strlen(text) + 1 : 0, out, outSize);
    if (bytes == 0) {
        Store(written, 0);
        return ENGINE_OK;
    }
    // The limit is in bytes; widening to size_t before doubling keeps an outSize above 0x7FFFFFFF
    // from wrapping in 32 bits.
    auto* end = static_cast<char*>(
        TuCharsetConvert(charset, "UTF-16LE", text, bytes, out, size_t{outSize} * 2, 1));
    Store(written, static_cast<size_t>(end - reinterpret_cast<char*>(out)) / 2);
    return ENGINE_OK;
}

uint32_t RuntimeU16ToText(const uint16_t* text, int32_t length, char* out, uint32_t outSize, uint32_t codePage,
                          uint32_t* written)
{
    if (text == nullptr) {
        Store(written, 0);
        return ENGINE_OK;
    }
    // An estimate with room to spare, made without converting: ten units with an MB_CUR_MAX of 6
    // give 92 bytes.
    if (outSize == 0) {
        Store(written, TuU16Length(text) * MB_CUR_MAX + 32);
        return ENGINE_OK;
    }
    const char* charset = CharsetOf(codePage);
    size_t units = InputUnits(length, length == -1 ? TuU16Length(text) + 1 : 0, out, outSize);
    if (units == 0) {
        Store(written, 0);
        return ENGINE_OK;
    }
    auto* end = static_cast<char*>(TuCharsetConvert("UTF-16LE", charset, text, units * 2, out, outSize, 2));
    Store(written, static_cast<size_t>(end - out));
    return ENGINE_OK;
}

uint32_t RuntimeCharToLower(int32_t character, uint32_t* out)
{
    return Fold(character, out, 'A', 'Z', true);
}

uint32_t RuntimeCharToUpper(int32_t character, uint32_t* out)
{
    return Fold(character, out, 'a', 'z', false);
}

uint32_t RuntimeCharToLowerPadded(int32_t character, uint32_t* out, HostWord)
{
    return RuntimeCharToLower(character, out);
}

uint32_t RuntimeCharToUpperPadded(int32_t character, uint32_t* out, HostWord)
{
    return RuntimeCharToUpper(character, out);
}

uint32_t RuntimeTextNCaseCompare(const char* a, const char* b, uint32_t n, HostWord, int32_t* result)
{
    // When a pointer is missing, *result keeps its earlier value although the answer is still
    // ENGINE_OK.
    if (a != nullptr && b != nullptr && result != nullptr)
        *result = TuStrNCaseCmp(a, b, n);
    return ENGINE_OK;
}

uint32_t RuntimeU16NCaseCompare(const uint16_t* a, const uint16_t* b, uint32_t n, int32_t* result)
{
    if (a != nullptr && b != nullptr && result != nullptr)
        *result = TuU16NCaseCmp(a, b, n);
    return ENGINE_OK;
}

uint32_t RuntimeTimeNow(uint64_t* out)
{
    if (out == nullptr)
        return ENGINE_BAD_ARGUMENT;
    *out = static_cast<uint64_t>(QalTime());
    return ENGINE_OK;
}

uint32_t RuntimeTimeSplit(uint64_t seconds, uint32_t local, QalTm* out)
{
    if (out == nullptr)
        return ENGINE_BAD_ARGUMENT;
    QalTm tm{};
    // The flag has the opposite sense to utc in PrintTime. The local copy leaves *out untouched on
    // failure.
    if ((local != 0 ? QalLocalTime(seconds, &tm) : QalGmTime(seconds, &tm)) != 0)
        return ENGINE_FAILURE;
    *out = tm;
    return ENGINE_OK;
}

uint32_t RuntimeTimeJoin(const QalTm* in, uint32_t local, int64_t* out)
{
    if (in == nullptr || out == nullptr)
        return ENGINE_BAD_ARGUMENT;
    int64_t seconds = 0;
    if ((local != 0 ? QalMkTime(in, &seconds) : QalTimeGm(in, &seconds)) != 0)
        return ENGINE_FAILURE;
    *out = seconds;
    return ENGINE_OK;
}

uint32_t RuntimeDateText(uint64_t seconds, uint32_t utc, uint16_t* out, uint32_t outSize)
{
    return PrintTime(seconds, utc, out, outSize, true);
}

uint32_t RuntimeTimeText(uint64_t seconds, uint32_t utc, uint16_t* out, uint32_t outSize)
{
    return PrintTime(seconds, utc, out, outSize, false);
}
