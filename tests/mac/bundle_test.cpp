/*
 * Checks how a bundle is found, opened and searched for translated text. A LanguageEnv object sets
 * the language variables for its scope, a bundle is opened, and lookups go through the preferred
 * languages in order until a localization matches. Strings, URLs and bundles follow the Core
 * Foundation ownership rule: what a Create or Copy call returns is released by the test, and what
 * a Get call returns is not. Most lookups pass a fallback value, so a table that was not found or
 * not read shows up as that value.
 */
#include "mac/bundle.h"
#include "mac/language_env.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kTestApp = PELKS_SOURCE_DIR "/tests/fixtures/bundles/Test.app";

// The caller owns the returned string and has to release it.
CFStringRef Make(const char* text)
{
    return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
}

std::string Utf8(CFStringRef s)
{
    char buf[512];
    return CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8) ? std::string(buf)
                                                                         : std::string("<none>");
}

// Opens a folder as a bundle. The result is null when the path is refused; otherwise the caller
// owns it. The URL is needed just for the call and is released here.
CFBundleRef Open(const std::string& path)
{
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault,
                                                           reinterpret_cast<const UInt8*>(path.c_str()),
                                                           static_cast<CFIndex>(path.size()), true);
    CFBundleRef bundle = CFBundleCreate(kCFAllocatorDefault, url);
    CFRelease(url);
    return bundle;
}

// Looks a key up in the default table. A null value is passed on as null and not as an empty
// string, so both forms of "no value" can be tested.
std::string Lookup(CFBundleRef bundle, const char* key, const char* value)
{
    CFStringRef k = Make(key);
    CFStringRef v = value == nullptr ? nullptr : Make(value);
    CFStringRef got = CFBundleCopyLocalizedString(bundle, k, v, nullptr);
    std::string text = got == nullptr ? std::string("<null>") : Utf8(got);
    // The result and the value may be null here; this CFRelease accepts null.
    CFRelease(got);
    CFRelease(v);
    CFRelease(k);
    return text;
}

TEST(BundleStandIn, MainBundlePathForExecutable)
{
    struct Case
    {
        const char* exe;
        const char* want;
    } cases[] = {
        {"/Applications/Uninstaller.app/Contents/MacOS/Uninstaller", "/Applications/Uninstaller.app"},
        {"/Applications/Uninstaller.app/Contents/Helpers/unstep1",
         "/Applications/Uninstaller.app/Contents/Helpers"},
        {"/opt/tool/Contents/MacOS/tool", "/opt/tool/Contents/MacOS"},
        {"/usr/bin/tool", "/usr/bin"},
        {"/tool", "/"},
    };
    // The path is cut back to the application folder only for an executable in Contents/MacOS of a
    // folder ending in .app. Otherwise the bundle is the folder that holds the executable, and for
    // "/tool" that is "/" rather than an empty path.
    for (const Case& c : cases)
        EXPECT_EQ(MainBundlePathForExecutable(c.exe), c.want) << c.exe;
}

TEST(BundleStandIn, MainBundleIsMadeOnceFromTheExecutable)
{
    CFBundleRef main = CFBundleGetMainBundle();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(CFBundleGetMainBundle(), main);
    char exe[4096];
    // readlink adds no terminator, so one byte of the buffer is kept back for the one written
    // below.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    *strrchr(exe, '/') = 0;
    // What is left after cutting at the last slash is the folder of the test program, which is the
    // expected bundle path outside an application folder.
    EXPECT_EQ(main->path, exe);
}

TEST(BundleStandIn, PreferredLanguagesInOrder)
{
    LanguageEnv env(LanguageVars{{"LANGUAGE", "fr_CA:de::C"},
                                 {"LC_ALL", "ru_RU.UTF-8"},
                                 {"LC_MESSAGES", "POSIX"},
                                 {"LANG", "sr_RS@latin"}});
    // LANGUAGE is split at the colons and comes first, then LC_ALL, LC_MESSAGES and LANG. Empty
    // entries, C and POSIX name no language and drop out. Charset and modifier are cut off, so
    // ru_RU.UTF-8 becomes ru_RU and sr_RS@latin becomes sr_RS.
    std::vector<std::string> want = {"fr_CA", "de", "ru_RU", "sr_RS"};
    EXPECT_EQ(PreferredLanguages(), want);
}

TEST(BundleStandIn, TranslatesFromTheFirstPreferredLocalization)
{
    struct Case
    {
        LanguageVars env;
        const char* lang;
    } cases[] = {
        {{{"LANG", "fr_FR.UTF-8"}}, "fr"},
        {{{"LANGUAGE", "xx:ru"}, {"LANG", "fr_FR.UTF-8"}}, "ru"},
        {{{"LC_ALL", "pl_PL"}, {"LANG", "fr_FR"}}, "pl"},
        {{{"LC_MESSAGES", "cs_CZ.UTF-8"}, {"LANG", "fr_FR"}}, "cs"},
        {{{"LANG", "de_DE.UTF-8"}}, "en"},
        {{}, "en"},
    };
    for (const Case& c : cases) {
        LanguageEnv env(c.env);
        CFBundleRef bundle = Open(kTestApp);
        ASSERT_NE(bundle, nullptr);
        // The region is dropped where there is no folder for it, so fr_FR finds fr, and xx is
        // passed over for ru. For German and for no setting at all the answer is "en", which is
        // also the value handed in.
        EXPECT_EQ(Lookup(bundle, "IDUS_LANG", "en"), c.lang);
        CFRelease(bundle);
    }
}

TEST(BundleStandIn, MissingKeysGiveTheValueOrTheKey)
{
    LanguageEnv env(LanguageVars{{"LANG", "fr_FR.UTF-8"}});
    CFBundleRef bundle = Open(kTestApp);
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(Lookup(bundle, "IDUS_UNINSTALL_BUTTON1", "Continue"), "Continuer");
    EXPECT_EQ(Lookup(bundle, "IDUS_NOT_THERE", "Default"), "Default");
    // An empty value counts as no value: in both cases the key itself comes back, so the user sees
    // some text.
    EXPECT_EQ(Lookup(bundle, "IDUS_NOT_THERE", ""), "IDUS_NOT_THERE");
    EXPECT_EQ(Lookup(bundle, "IDUS_NOT_THERE", nullptr), "IDUS_NOT_THERE");
    // The table's escapes for the quote, the backslash and the line break are resolved, and the
    // last character arrives as two UTF-8 bytes.
    EXPECT_EQ(Lookup(bundle, "IDUS_ESCAPES", nullptr), "a\"b\\c\nd\xC3\xA9");

    CFStringRef key = Make("IDUS_LANG");
    CFStringRef value = Make("en");
    // Names a table that does not exist, one that climbs into another folder and one that starts
    // with a dot. The language is French, so reading the French table through such a path would
    // give "fr" and not the value "en".
    for (const char* table : {"Other", "../fr.lproj/Localizable", ".hidden"}) {
        CFStringRef name = Make(table);
        CFStringRef got = CFBundleCopyLocalizedString(bundle, key, value, name);
        EXPECT_EQ(Utf8(got), "en") << table;
        CFRelease(got);
        CFRelease(name);
    }
    CFRelease(value);
    CFRelease(key);
    CFRelease(bundle);
}

TEST(BundleStandIn, Utf16TablesAreRead)
{
    for (const char* lang : {"ja", "ru"}) {
        LanguageEnv env(LanguageVars{{"LANGUAGE", lang}});
        CFBundleRef bundle = Open(kTestApp);
        // A table that could not be decoded would give the value "en", so getting the language
        // back proves that it was read.
        EXPECT_EQ(Lookup(bundle, "IDUS_LANG", "en"), lang);
        CFRelease(bundle);
    }
}

TEST(BundleStandIn, CreationRefusesWhatIsNotABundle)
{
    // The path must exist, and it must be a folder: the second call names a file that does exist.
    EXPECT_EQ(Open("/nonexistent/X.app"), nullptr);
    EXPECT_EQ(Open(std::string(kTestApp) + "/Contents/Info.plist"), nullptr);

    char dir[] = "/tmp/bundle_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string contents = std::string(dir) + "/Contents";
    ASSERT_EQ(mkdir(contents.c_str(), 0700), 0);
    // A folder without Info.plist is a bundle without localisations.
    CFBundleRef bare = Open(dir);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(Lookup(bare, "IDUS_LANG", "en"), "en");
    CFRelease(bare);
    std::string plist = contents + "/Info.plist";
    FILE* f = fopen(plist.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // A property list that is present but cannot be used makes the whole bundle fail, unlike one
    // that is absent.
    fputs("<plist><array>", f);
    fclose(f);
    EXPECT_EQ(Open(dir), nullptr);
    // rmdir removes empty folders only, so the order goes from the inside out.
    unlink(plist.c_str());
    rmdir(contents.c_str());
    rmdir(dir);
}

} // namespace

namespace {

TEST(BundleStandIn, InfoDictionaryCountsTheEntriesOfInfoPlist)
{
    CFBundleRef app = Open(kTestApp);
    ASSERT_NE(app, nullptr);
    // The dictionary is borrowed from the bundle, so it is not released, and it is counted before
    // the bundle goes.
    EXPECT_EQ(CFDictionaryGetCount(CFBundleGetInfoDictionary(app)), 2);
    CFRelease(app);

    char dir[] = "/tmp/bundle_info.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    CFBundleRef bare = Open(dir);
    ASSERT_NE(bare, nullptr);
    // A folder without Info.plist still has one entry, while a null bundle below counts as none.
    EXPECT_EQ(CFDictionaryGetCount(CFBundleGetInfoDictionary(bare)), 1);
    CFRelease(bare);
    rmdir(dir);
    EXPECT_EQ(CFDictionaryGetCount(CFBundleGetInfoDictionary(nullptr)), 0);
}

TEST(BundleFlat, AResourcesFolderOpenedAsABundleHoldsItsTables)
{
    LanguageEnv env(LanguageVars{{"LANG", "fr_FR.UTF-8"}});
    // Here the language folders lie directly in the opened folder, with no Contents level above
    // them.
    CFBundleRef bundle = Open(std::string(kTestApp) + "/Contents/Resources");
    ASSERT_NE(bundle, nullptr);
    CFBundleRef full = Open(kTestApp);
    ASSERT_NE(full, nullptr);
    CFStringRef key = Make("IDUS_UNINSTALL_BUTTON1");
    CFStringRef flat = CFBundleCopyLocalizedString(bundle, key, nullptr, nullptr);
    CFStringRef whole = CFBundleCopyLocalizedString(full, key, nullptr, nullptr);
    EXPECT_EQ(Utf8(flat), Utf8(whole));
    // Comparing the two results is not enough, since two failed lookups would both give the key.
    // The expected word rules that out.
    EXPECT_EQ(Utf8(flat), "Continuer");
    CFRelease(flat);
    CFRelease(whole);
    CFRelease(key);
    CFRelease(bundle);
    CFRelease(full);
}

} // namespace
