// Plural forms: a text "KEY|form 0|form 1|..." and a number give the form
// that the current plural rule picks, formatted with the number.
#pragma once

#include <cstdint>

// Rules 0 to 11; any other number keeps the current rule (1 at start).
void SetPluralRule(int rule);
// The form index that a rule gives for n; 0 for an unknown rule.
uint32_t PluralFormIndex(int rule, uint32_t n);
// Returns out.
char* PluralFormat(const char* pluralText, uint32_t n, char* out, uint32_t size);
