// Localised texts: a literal "KEY|default" becomes the bundle's translation of
// KEY, or the default, with "${ProductName}" and "${ProductNameShort}"
// replaced by the product's names. Results are cached for the process.
#pragma once

#include "mac/cf_string.h"
#include "qal/qal_lang_table.h"

struct LocalizationEntry
{
    CFStringRef keyText; // the whole literal
    CFStringRef text;    // NULL when none could be built
    char* charText;      // text in the locale's encoding, NULL when it cannot be expressed
};

// directory NULL: the program's main bundle. A NULL name keeps the current
// one; the names are kept by pointer. Texts handed out earlier stay valid.
void SetLocalizationBundle(const char* directory, const char* longName, const char* shortName);
// NULL when memory runs out.
LocalizationEntry* LocalizedEntry(CFStringRef keyText);
// Not retained for the caller; keyText itself when there is no text.
CFStringRef LocalizedCFString(CFStringRef keyText);
// The default after the first bar when no text can be had.
const char* LocalizedCString(const char* keyText);
// The table row of the language that "IDUS_LANG" names; English when the
// table lacks it.
const QalLocale* LocalizationLocale(void);
