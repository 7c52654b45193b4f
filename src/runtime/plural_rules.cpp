/*
 * Picks the plural form of a text for a number and formats it. SetPluralRule stores one rule for
 * the whole process, PluralFormIndex turns a rule and a number into a form index, and PluralFormat
 * steps over that many bars in the localised text.
 */
#include "runtime/plural_rules.h"

#include "base/tu_string.h"
#include "runtime/localization.h"

#include <atomic>
#include <cstring>

namespace {

// Relaxed order is enough, since the rule is a lone number and no other data is published through
// it.
std::atomic<int> g_rule{1};

bool In(uint32_t v, uint32_t lo, uint32_t hi)
{
    return v >= lo && v <= hi;
}

} // namespace

void SetPluralRule(int rule)
{
    if (rule >= 0 && rule <= 11)
        g_rule.store(rule, std::memory_order_relaxed);
}

uint32_t PluralFormIndex(int rule, uint32_t n)
{
    uint32_t d10 = n % 10;
    uint32_t d100 = n % 100;
    switch (rule) {
    case 1:
        return n == 1 ? 0 : 1;
    case 2:
        return n <= 1 ? 0 : 1;
    case 3:
        return d10 == 1 && d100 != 11 ? 0 : n != 0 ? 1 : 2;
    case 4:
        return n == 1 ? 0 : n == 2 ? 1 : 2;
    case 5:
        return n == 1 ? 0 : (n == 0 || In(d100, 1, 19)) ? 1 : 2;
    case 6:
        return d10 == 1 && d100 != 11 ? 0 : d10 >= 2 && !In(d100, 10, 19) ? 1 : 2;
    // 21 gives 0, 22 gives 1, and 5 and 12 give 2: the d100 tests keep 11 to 14 out of the first
    // two forms.
    case 7:
        return d10 == 1 && d100 != 11 ? 0 : In(d10, 2, 4) && !In(d100, 10, 19) ? 1 : 2;
    case 8:
        return n == 1 ? 0 : In(n, 2, 4) ? 1 : 2;
    case 9:
        return n == 1 ? 0 : In(d10, 2, 4) && !In(d100, 10, 19) ? 1 : 2;
    case 10:
        return d100 == 1 ? 0 : d100 == 2 ? 1 : In(d100, 3, 4) ? 2 : 3;
    case 11:
        return n == 0 ? 0 : n == 1 ? 1 : n == 2 ? 2 : In(d100, 3, 10) ? 3 : In(d100, 11, 99) ? 4 : 5;
    default:
        return 0;
    }
}

char* PluralFormat(const char* pluralText, uint32_t n, char* out, uint32_t size)
{
    const char* form = LocalizedCString(pluralText);
    uint32_t skip = PluralFormIndex(g_rule.load(std::memory_order_relaxed), n);
    for (; skip > 0; --skip) {
        const char* bar = strchr(form, '|');
        // A text with fewer forms than the rule asks for gives its last one.
        if (bar == nullptr)
            break;
        form = bar + 1;
    }
    char scratch[256];
    const char* bar = strchr(form, '|');
    if (bar != nullptr)
        form = TuStrCopyN(scratch, sizeof scratch, form, static_cast<size_t>(bar - form));
    // The form is the format string and n its only argument, so a form may hold at most one
    // conversion, for an unsigned number.
    TuStrPrintf(out, size, form, n);
    return out;
}
