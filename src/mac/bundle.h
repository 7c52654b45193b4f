// Bundles of the CoreFoundation stand-in: a folder with Contents/Info.plist
// and per-language string tables in
// Contents/Resources/<language>.lproj/<table>.strings.
#pragma once

#include "mac/cf_string.h"
#include "mac/cf_url.h"
#include "mac/strings_file.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A bundle's Info dictionary; the stand-in offers only its size.
struct CFDictionaryImpl : CFObject
{
    CFIndex count = 0;
};
typedef const CFDictionaryImpl* CFDictionaryRef;

struct CFBundleImpl : CFObject
{
    std::string path;
    std::string developmentRegion;
    std::mutex lock;
    bool localizationChosen = false;
    std::string localization; // the chosen .lproj name without suffix, empty for none
    std::map<std::string, std::unique_ptr<StringsTable>> tables;
    // A program without Info.plist has the one entry the system makes itself.
    CFDictionaryImpl info;
};
typedef CFBundleImpl* CFBundleRef;

// NULL when the URL does not name a directory, or its Info.plist exists but
// is not a readable property-list dictionary.
CFBundleRef CFBundleCreate(CFAllocatorRef alloc, CFURLRef bundleURL);
// The bundle of the running program, made once; not retained for the caller.
// NULL when it cannot be made.
CFBundleRef CFBundleGetMainBundle(void);
// The value of the key in the table (NULL: "Localizable") of the bundle's
// localisation; else value, or key when value is NULL or empty. Retained for
// the caller.
CFStringRef CFBundleCopyLocalizedString(CFBundleRef bundle, CFStringRef key, CFStringRef value,
                                        CFStringRef tableName);

// Not retained for the caller.
CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle);
CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary);

// The main bundle's folder for an executable path: the .app above
// Contents/MacOS, else the executable's folder.
std::string MainBundlePathForExecutable(const std::string& exePath);
// Locale names from LANGUAGE (a colon-separated list), LC_ALL, LC_MESSAGES and
// LANG in that order, without codeset or modifier; "C" and "POSIX" left out.
std::vector<std::string> PreferredLanguages(void);
