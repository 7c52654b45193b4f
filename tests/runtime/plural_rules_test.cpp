/*
 * Checks how a count chooses a plural form, both through PluralFormIndex and through PluralFormat,
 * which cuts the chosen form out of a "key|form|form" text. PluralFormat takes no rule argument:
 * it uses the one last given to SetPluralRule, which outlives a test. Tests therefore set the rule
 * they need and finish by setting rule 1.
 */
#include "runtime/plural_rules.h"

#include "runtime/localization.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct RuleCase
{
    int rule;
    uint32_t n;
    uint32_t form;
};

// Forms named by their index, so the output tells which one was chosen.
const char* const kSixForms = "IDUS_FORMS|0|1|2|3|4|5";

TEST(PluralRules, EveryRuleChoosesItsForm)
{
    // With a bundle path that does not exist, the forms come from the text itself.
    SetLocalizationBundle("/nonexistent/None.app", nullptr, nullptr);
    // The counts sit on the edges of the rules: under rule 5, 119 still takes form 1 while 120
    // takes form 2.
    const RuleCase cases[] = {
        {0, 0, 0},    {0, 1, 0},    {0, 7, 0},    {1, 1, 0},    {1, 0, 1},    {1, 5, 1},    {2, 0, 0},
        {2, 1, 0},    {2, 2, 1},    {3, 1, 0},    {3, 21, 0},   {3, 11, 1},   {3, 2, 1},    {3, 0, 2},
        {4, 1, 0},    {4, 2, 1},    {4, 3, 2},    {4, 0, 2},    {5, 1, 0},    {5, 0, 1},    {5, 119, 1},
        {5, 101, 1},  {5, 20, 2},   {5, 120, 2},  {6, 21, 0},   {6, 11, 2},   {6, 22, 1},   {6, 12, 2},
        {6, 20, 2},   {6, 105, 1},  {7, 21, 0},   {7, 22, 1},   {7, 12, 2},   {7, 111, 2},  {7, 25, 2},
        {7, 104, 1},  {8, 1, 0},    {8, 2, 1},    {8, 4, 1},    {8, 5, 2},    {8, 22, 2},   {9, 1, 0},
        {9, 22, 1},   {9, 12, 2},   {9, 21, 2},   {9, 0, 2},    {10, 1, 0},   {10, 101, 0}, {10, 2, 1},
        {10, 3, 2},   {10, 104, 2}, {10, 5, 3},   {10, 11, 3},  {11, 0, 0},   {11, 1, 1},   {11, 2, 2},
        {11, 103, 3}, {11, 110, 3}, {11, 111, 4}, {11, 199, 4}, {11, 102, 5}, {11, 100, 5},
    };
    for (const RuleCase& c : cases) {
        EXPECT_EQ(PluralFormIndex(c.rule, c.n), c.form) << "rule " << c.rule << " n " << c.n;
        SetPluralRule(c.rule);
        char out[8];
        EXPECT_EQ(std::string(PluralFormat(kSixForms, c.n, out, sizeof out)), std::to_string(c.form))
            << "rule " << c.rule << " n " << c.n;
    }
    SetPluralRule(1);
}

TEST(PluralRules, RulesOutOfRangeAreIgnored)
{
    SetLocalizationBundle("/nonexistent/None.app", nullptr, nullptr);
    char out[8];
    SetPluralRule(7);
    for (int bad : {12, -1, 1000}) {
        SetPluralRule(bad);
        // Rule 7 gives form 2 for 12 where rule 1 would give 1, so "2" proves the bad number
        // changed nothing.
        EXPECT_STREQ(PluralFormat(kSixForms, 12, out, sizeof out), "2") << bad;
    }
    SetPluralRule(1);
}

TEST(PluralRules, MissingFormsAndLongForms)
{
    SetLocalizationBundle("/nonexistent/None.app", nullptr, nullptr);
    char out[512];
    SetPluralRule(7);
    // The text has just forms 0 and 1; a higher index falls back to the last one.
    EXPECT_STREQ(PluralFormat("IDUS_TWO|%u file|%u files", 5, out, sizeof out), "5 files");

    SetPluralRule(1);
    std::string longForm(300, 'x');
    std::string text = "IDUS_LONG|" + longForm + "|" + longForm;
    // A form followed by another is cut at 255 characters although the buffer holds 512; the last
    // form keeps its 300.
    EXPECT_EQ(std::string(PluralFormat(text.c_str(), 1, out, sizeof out)), std::string(255, 'x'));
    EXPECT_EQ(std::string(PluralFormat(text.c_str(), 2, out, sizeof out)), longForm);

    EXPECT_STREQ(PluralFormat("IDUS_CUT|%u file|%u files", 12345, out, 4), "123");
}

} // namespace
