/*
 * Looks up texts by keys of the form "id|default" and checks what comes back with no bundle, with
 * a French or other translation from a fixture bundle, and with product names put in place of
 * placeholders. Bundle, product names and plural rule are process-wide state, so a test sets what
 * it depends on before its first lookup. Plural texts take a second path: the locale found gives a
 * rule number, the test hands that to SetPluralRule, and PluralFormat then picks the form.
 */
#include "runtime/localization.h"

#include "base/locale_param.h"
#include "mac/language_env.h"
#include "runtime/error_texts.h"
#include "runtime/plural_rules.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kTestApp = PELKS_SOURCE_DIR "/tests/fixtures/bundles/Test.app";
// A path with no bundle behind it makes lookups fall back to the default inside the key, so
// expected texts need no translation file.
const char* const kNoBundle = "/nonexistent/None.app";

TEST(Localization, WithoutABundleTheDefaultIsUsed)
{
    SetLocalizationBundle(kNoBundle, "Long Name", "LN");
    EXPECT_STREQ(LocalizedCString("IDUS_UNINSTALL_BUTTON1|Continue"), "Continue");
    EXPECT_STREQ(LocalizedCString("IDUS_EMPTY|"), "");
    // Just the first bar separates id from default; later bars belong to the text, so
    // "IDUS_BARS|a|b" yields "a|b".
    EXPECT_STREQ(LocalizedCString("IDUS_BARS|a|b"), "a|b");
}

TEST(Localization, ProductNamesAreSubstituted)
{
    SetLocalizationBundle(kNoBundle, "Long Name", "LN");
    EXPECT_STREQ(LocalizedCString("IDUS_X|${ProductName} and ${ProductName} by ${ProductNameShort}."),
                 "Long Name and Long Name by LN.");
    // NULL keeps the names set before.
    SetLocalizationBundle(kNoBundle, nullptr, "S");
    EXPECT_STREQ(LocalizedCString("IDUS_X|${ProductNameShort}/${ProductName}"), "S/Long Name");
}

TEST(Localization, NamesHoldingPlaceholdersAreNotExpandedAgain)
{
    SetLocalizationBundle(kNoBundle, "A ${ProductName}", "B ${ProductNameShort}");
    // Substitution is a single pass over the text. If inserted names were scanned again, "A
    // ${ProductName}" would expand into itself without end.
    EXPECT_STREQ(LocalizedCString("IDUS_X|${ProductName}+${ProductNameShort}"),
                 "A ${ProductName}+B ${ProductNameShort}");
}

TEST(Localization, NamesStartAsPRODUCT)
{
    // The threadsafe style starts the test program afresh for the child, so names set by earlier
    // tests are not there and the initial ones can be seen.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const char* text = LocalizedCString("IDUS_X|${ProductName} ${ProductNameShort} ${ProductName}");
            fprintf(stderr, "%s\n", text);
            exit(strcmp(text, "PRODUCT PRODUCT PRODUCT") == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Localization, TextsAreCachedAndOutliveANewBundle)
{
    SetLocalizationBundle(kNoBundle, "One", "1");
    const char* first = LocalizedCString("IDUS_NAME|${ProductName}");
    // Both sides are const char*, so this compares addresses: the second lookup must return the
    // very same buffer, not an equal copy.
    EXPECT_EQ(LocalizedCString("IDUS_NAME|${ProductName}"), first);
    SetLocalizationBundle(kNoBundle, "Two", "2");
    const char* second = LocalizedCString("IDUS_NAME|${ProductName}");
    // The first buffer is still allocated, so a newly built text cannot land on its address. A
    // cache that ignored the change of bundle would return the old pointer here.
    EXPECT_NE(second, first);
    EXPECT_STREQ(second, "Two");
    EXPECT_STREQ(first, "One"); // the earlier text is still valid memory
}

TEST(Localization, CFStringLookups)
{
    SetLocalizationBundle(kNoBundle, "Long", "Short");
    CFStringRef key =
        CFStringCreateWithCString(kCFAllocatorDefault, "IDUS_K|${ProductNameShort}!", kCFStringEncodingUTF8);
    LocalizationEntry* entry = LocalizedEntry(key);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(LocalizedEntry(key), entry);
    // Compares CFString references, not contents: the plain lookup hands out the string stored in
    // the entry.
    EXPECT_EQ(LocalizedCFString(key), entry->text);
    char buf[64];
    ASSERT_TRUE(CFStringGetCString(LocalizedCFString(key), buf, sizeof buf, kCFStringEncodingUTF8));
    EXPECT_STREQ(buf, "Short!");
    EXPECT_STREQ(entry->charText, "Short!");
    CFRelease(key);
}

TEST(Localization, FixtureTranslatesIntoFrench)
{
    // LANG is in place before the bundle is set, so French is found whichever later step reads the
    // environment.
    LanguageEnv env(LanguageVars{{"LANG", "fr_FR.UTF-8"}});
    SetLocalizationBundle(kTestApp, "Produit Complet", "Produit");
    // The title shows that a translation can bring in the short name although its default mentions
    // the long one alone. The untranslated id still has its placeholders filled in.
    struct Case
    {
        const char* keyText;
        const char* want;
    } cases[] = {
        {"IDUS_UNINSTALL_BUTTON1|Continue", "Continuer"},
        {"IDUS_TITLE|Uninstall ${ProductName}", "D\xC3\xA9sinstaller Produit Complet (Produit)"},
        {"IDUS_NOT_TRANSLATED|Stays ${ProductNameShort}", "Stays Produit"},
        {"IDUS_UNINSTALL_TITLE|Uninstalling %s", "D\xC3\xA9sinstallation de %s"},
        // Translations that ask for other arguments than the default are not used.
        {"IDUS_BAD_FORMAT|File %s", "File %s"},
        {"IDUS_WRONG_TYPE|File %s", "File %s"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(LocalizedCString(c.keyText), c.want) << c.keyText;
    // Both ask for two numbers in all, but the first form alone asks for two.
    SetPluralRule(2);
    char out[64];
    // One number is passed, so a form with two conversions would read an argument that was never
    // given. The default's "%u file" is formatted instead.
    EXPECT_STREQ(PluralFormat("IDUS_FILES_SHIFTED|%u file|%u files", 1, out, sizeof out), "1 file");
    // The plural rule outlives the test, so it is put back to the English one.
    SetPluralRule(1);
    EXPECT_STREQ(ErrnoText(ENOENT), "Aucun fichier ou dossier de ce type");
    // The region and codeset of "fr_FR.UTF-8" are dropped in the locale's name.
    EXPECT_STREQ(QalLocalePosixName(LocalizationLocale()), "fr");
}

// Every plural rule that the language table uses, through the fixture's
// translations and the rule of the language each names.
TEST(Localization, FixturePluralsFollowTheLanguageRule)
{
    struct Form
    {
        uint32_t n;
        const char* want;
    };
    struct Case
    {
        // The language asked for; posix is the locale found for it. They differ for "eo", where
        // the rule comes from English while the words still come from the "eo" translation.
        const char* lang;
        const char* posix;
        uint32_t rule;
        // Counts sit where a rule turns. Under rule 7, 21 takes the form for one but 111 takes the
        // third, so the last two digits matter and not just the last.
        std::vector<Form> forms;
    } cases[] = {
        {"ja", "ja", 0, {{1, "1 \xE5\x80\x8B\xE3\x81\xAE\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB"}}},
        {"en", "en", 1, {{1, "1 file"}, {0, "0 files"}, {5, "5 files"}}},
        {"fr", "fr", 2, {{0, "0 fichier"}, {1, "1 fichier"}, {2, "2 fichiers"}}},
        {"ro",
         "ro",
         5,
         {{1, "1 fi\xC8\x99ier"},
          {0, "0 fi\xC8\x99iere"},
          {101, "101 fi\xC8\x99iere"},
          {20, "20 de fi\xC8\x99iere"}}},
        {"ru",
         "ru",
         7,
         {{21, "21 \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB"},
          {22, "22 \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB\xD0\xB0"},
          {12, "12 \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB\xD0\xBE\xD0\xB2"},
          {111, "111 \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB\xD0\xBE\xD0\xB2"}}},
        {"cs", "cs", 8, {{1, "1 soubor"}, {4, "4 soubory"}, {22, "22 soubor\xC5\xAF"}}},
        {"pl",
         "pl",
         9,
         {{1, "1 plik"}, {22, "22 pliki"}, {12, "12 plik\xC3\xB3w"}, {21, "21 plik\xC3\xB3w"}}},
        {"sl", "sl", 10, {{101, "101 datoteka"}, {2, "2 datoteki"}, {204, "204 datoteke"}, {5, "5 datotek"}}},
        {"ar",
         "ar",
         11,
         {{0, "\xD9\x84\xD8\xA7 \xD9\x85\xD9\x84\xD9\x81\xD8\xA7\xD8\xAA 0"},
          {1, "\xD9\x85\xD9\x84\xD9\x81 1"},
          {2, "\xD9\x85\xD9\x84\xD9\x81\xD8\xA7\xD9\x86 2"},
          {103, "103 \xD9\x85\xD9\x84\xD9\x81\xD8\xA7\xD8\xAA"},
          {111, "111 \xD9\x85\xD9\x84\xD9\x81\xD9\x8B\xD8\xA7"},
          {102, "102 \xD9\x85\xD9\x84\xD9\x81"}}},
        // A language the table lacks is taken as English.
        {"eo", "en", 1, {{1, "1 dosiero"}, {2, "2 dosieroj"}}},
    };
    for (const Case& c : cases) {
        LanguageEnv env(LanguageVars{{"LANGUAGE", c.lang}});
        // Null names keep those of earlier tests, which does no harm as the plural texts expected
        // here contain no product name.
        SetLocalizationBundle(kTestApp, nullptr, nullptr);
        const QalLocale* locale = LocalizationLocale();
        ASSERT_NE(locale, nullptr);
        EXPECT_STREQ(QalLocalePosixName(locale), c.posix) << c.lang;
        EXPECT_EQ(QalLocalePluralRule(locale), c.rule) << c.lang;
        // The rule is passed on by hand, so the form chosen below depends on the number just
        // checked against the table.
        SetPluralRule(static_cast<int>(QalLocalePluralRule(locale)));
        for (const Form& f : c.forms) {
            char out[128];
            EXPECT_STREQ(PluralFormat("IDUS_FILES|%u file|%u files", f.n, out, sizeof out), f.want)
                << c.lang << " n=" << f.n;
        }
    }
    SetPluralRule(1);
}

TEST(Localization, ConcurrentLookupsShareOneEntry)
{
    SetLocalizationBundle(kNoBundle, "Long", "Short");
    // Sized before the threads start: each writes its own element, and the vector never
    // reallocates under them.
    std::vector<const char*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = LocalizedCString("IDUS_SHARED|${ProductName} shared"); });
    for (auto& t : threads)
        t.join();
    // Pointer equality shows that racing first lookups agree on one entry instead of each keeping
    // its own text.
    for (const char* p : seen)
        EXPECT_EQ(p, seen[0]);
    EXPECT_STREQ(seen[0], "Long shared");
}

TEST(LocalizationDeath, KeyTextWithoutABarAborts)
{
    SetLocalizationBundle(kNoBundle, nullptr, nullptr);
    // The two inputs stop at different checks: a readable key without a bar at 79, and one holding
    // the byte FF, which UTF-8 never contains, at 55. With a bar, even the FF key still yields its
    // default.
    EXPECT_DEATH(LocalizedCString("IDUS_NO_BAR"), "\\[ABORT: Shared/Library/CodeUtils/getstring : 79\\]");
    EXPECT_DEATH(LocalizedCString("\xFF no bar"), "\\[ABORT: Shared/Library/CodeUtils/getstring : 55\\]");
    EXPECT_STREQ(LocalizedCString("\xFF|def"), "def");
}

class LocalizationLocaleTest : public LocaleParamTest
{
};

// The C locale's codeset is ASCII, which keeps texts in UTF-8.
TEST_P(LocalizationLocaleTest, TextsAreHandedOutInUtf8)
{
    SetLocalizationBundle(kNoBundle, "Caf\xC3\xA9", "C");
    // One non-ASCII character comes from the product name and one from the default, so both
    // sources must pass through unconverted in each locale.
    EXPECT_STREQ(LocalizedCString("IDUS_CAFE|${ProductName} \xE2\x82\xAC"), "Caf\xC3\xA9 \xE2\x82\xAC");
}

INSTANTIATE_LOCALES(LocalizationLocaleTest);

} // namespace
