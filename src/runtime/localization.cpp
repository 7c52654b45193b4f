/*
 * Turns "KEY|default" literals into cached entries that hold the text both as a CFString and as
 * bytes in the locale's encoding. A lookup searches the tree under the read lock; on a miss it
 * builds the entry with no lock held, from the bundle's translation or the default, and then
 * inserts it under the write lock. A translation is taken only if its printf conversions fit the
 * default's, so that it can be formatted with the same arguments. Setting a new bundle drops the
 * cache, and later lookups build afresh.
 */
#include "runtime/localization.h"

#include "base/abort.h"
#include "base/btree.h"
#include "mac/bundle.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <pthread.h>
#include <string>
#include <vector>

namespace {

constexpr const char* kGetstring = "Shared/Library/CodeUtils/getstring";

// Holds one reference of its own, which SetLocalizationBundle gives up when it swaps in another
// bundle.
std::atomic<CFBundleRef> g_bundle{nullptr};
CFStringEncoding g_encoding = kCFStringEncodingUTF8;
const char* g_longName = "PRODUCT";
const char* g_shortName = "PRODUCT";
// NULL until the first lookup after start or after a change of bundle. The pointer is read without
// the lock; g_cacheLock guards the tree's creation and its contents.
std::atomic<Btree*> g_cache{nullptr};
pthread_rwlock_t g_cacheLock = PTHREAD_RWLOCK_INITIALIZER;

// Caches replaced by a new bundle stay alive, so that texts handed out from
// them remain valid until the process ends.
struct RetiredCache
{
    Btree* tree;
    RetiredCache* next;
};
RetiredCache* g_retired = nullptr;

void Lock(bool write, int line)
{
    int rc = write ? pthread_rwlock_wrlock(&g_cacheLock) : pthread_rwlock_rdlock(&g_cacheLock);
    if (rc != 0)
        AbortCheck(kGetstring, line);
}

void Unlock(int line)
{
    if (pthread_rwlock_unlock(&g_cacheLock) != 0)
        AbortCheck(kGetstring, line);
}

// Compares the whole literal, so the same KEY with two different defaults makes two entries.
int CompareEntries(const void* a, const void* b)
{
    return CFStringCompare(static_cast<const LocalizationEntry*>(a)->keyText,
                           static_cast<const LocalizationEntry*>(b)->keyText, 0);
}

// Serves both as the tree's release function and for an entry that LocalizedEntry could not
// insert.
void FreeEntry(void* data)
{
    auto* entry = static_cast<LocalizationEntry*>(data);
    CFRelease(entry->keyText);
    CFRelease(entry->text);
    free(entry->charText);
    free(entry);
}

// The printf conversions of a text, one token each ("%%" is none); a '*' width
// or precision is a conversion of its own.
std::vector<std::u16string> Conversions(const std::u16string& s)
{
    // For "%1$-5.*ld" the position gives "1$", the flag and the width 5 are dropped, the star is
    // pushed as "*", and the token ends as "1$ld"; the result is "*", "1$ld".
    std::vector<std::u16string> out;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i++] != u'%')
            continue;
        if (i < s.size() && s[i] == u'%') {
            ++i;
            continue;
        }
        std::u16string token;
        size_t p = i;
        while (p < s.size() && s[p] >= u'0' && s[p] <= u'9')
            ++p;
        // Digits count as an argument position only when a '$' follows. In "%05d" none does, so i
        // stays put and the digits are read again below as a flag and a width.
        if (p < s.size() && s[p] == u'$' && p > i) {
            token.assign(s, i, p + 1 - i);
            i = p + 1;
        }
        while (i < s.size() && std::u16string_view(u"-+ #0'").find(s[i]) != std::u16string_view::npos)
            ++i;
        auto number = [&]() {
            if (i < s.size() && s[i] == u'*') {
                // A star takes an argument of its own ahead of the converted value, so it goes out
                // before the token.
                out.push_back(u"*");
                ++i;
            }
            while (i < s.size() && s[i] >= u'0' && s[i] <= u'9')
                ++i;
        };
        number();
        if (i < s.size() && s[i] == u'.') {
            ++i;
            number();
        }
        while (i < s.size() && std::u16string_view(u"hlLqjzt").find(s[i]) != std::u16string_view::npos)
            token.push_back(s[i++]);
        if (i < s.size()) {
            char16_t c = s[i++];
            // "%i" and "%d" take the same argument, so a translation may use either.
            token.push_back(c == u'i' ? u'd' : c);
        } else {
            // A text that breaks off inside a conversion gets a token too, so it does not match a
            // default without one.
            token.push_back(u'?');
        }
        out.push_back(token);
    }
    return out;
}

// Splits at each bar and keeps empty pieces: "a|b|" gives "a", "b" and "", and a text without a
// bar gives itself.
std::vector<std::u16string> Segments(const std::u16string& s)
{
    std::vector<std::u16string> out;
    size_t start = 0;
    for (;;) {
        size_t bar = s.find(u'|', start);
        out.push_back(s.substr(start, bar == std::u16string::npos ? std::u16string::npos : bar - start));
        if (bar == std::u16string::npos)
            return out;
        start = bar + 1;
    }
}

// A translation may be used when it asks for the same arguments as its
// default. Texts of several forms are checked form by form, each translated
// form like one of the default's forms, as a plural form is formatted alone.
bool SameConversions(CFStringRef translation, CFStringRef fallback)
{
    if (translation == fallback)
        return true;
    std::vector<std::u16string> forms = Segments(fallback->units);
    // A default of one form is compared as a whole, in order. For "%d file|%d files" each
    // translated form must ask for exactly one "d"; the number of forms may differ, as languages
    // have different plurals.
    if (forms.size() < 2)
        return Conversions(translation->units) == Conversions(fallback->units);
    std::vector<std::vector<std::u16string>> allowed;
    for (const auto& form : forms)
        allowed.push_back(Conversions(form));
    for (const auto& form : Segments(translation->units)) {
        bool found = false;
        for (const auto& a : allowed)
            found = found || Conversions(form) == a;
        if (!found)
            return false;
    }
    return true;
}

// Replaces the placeholders in one pass, so a name that itself holds a
// placeholder is not expanded again. NULL when a name cannot be decoded.
CFStringRef Substitute(CFStringRef text)
{
    static const std::u16string kLong = u"${ProductName}";
    static const std::u16string kShort = u"${ProductNameShort}";
    const std::u16string& s = text->units;
    // Both ways out hand the caller a reference to release: here the text itself retained, below a
    // new string.
    if (s.find(kLong) == std::u16string::npos && s.find(kShort) == std::u16string::npos)
        return static_cast<CFStringRef>(CFRetain(text));
    CFStringRef longName = CFStringCreateWithCString(kCFAllocatorDefault, g_longName, kCFStringEncodingUTF8);
    CFStringRef shortName =
        CFStringCreateWithCString(kCFAllocatorDefault, g_shortName, kCFStringEncodingUTF8);
    CFMutableStringRef out = nullptr;
    if (longName != nullptr && shortName != nullptr) {
        out = CFStringCreateMutable(kCFAllocatorDefault, 0);
        size_t i = 0;
        while (i < s.size()) {
            // The two placeholders differ right after "ProductName" ('}' against 'S'), so neither
            // can match in place of the other and the order of the tests does not matter.
            if (s.compare(i, kLong.size(), kLong) == 0) {
                CFStringAppend(out, longName);
                i += kLong.size();
            } else if (s.compare(i, kShort.size(), kShort) == 0) {
                CFStringAppend(out, shortName);
                i += kShort.size();
            } else {
                out->units.push_back(s[i++]);
            }
        }
    }
    CFRelease(longName);
    CFRelease(shortName);
    return out;
}

LocalizationEntry* BuildEntry(CFStringRef keyText)
{
    auto* entry = static_cast<LocalizationEntry*>(calloc(1, sizeof(LocalizationEntry)));
    if (entry == nullptr)
        return nullptr;
    entry->keyText = static_cast<CFStringRef>(CFRetain(keyText));
    static CFStringRef kBar = CFStringCreateWithCString(kCFAllocatorDefault, "|", kCFStringEncodingUTF8);
    // The first bar ends the key; later ones belong to the default and separate its forms. In
    // "IDUS_LANG|en" the bar is at 9 and the length 12, so the default is the 12 - 9 - 1 = 2 units
    // from 10 on.
    CFRange bar = CFStringFind(keyText, kBar, 0);
    if (bar.location == kCFNotFound)
        AbortCheck(kGetstring, 79);
    CFIndex length = CFStringGetLength(keyText);
    CFStringRef key = CFStringCreateWithSubstring(kCFAllocatorDefault, keyText, CFRangeMake(0, bar.location));
    CFStringRef fallback = CFStringCreateWithSubstring(
        kCFAllocatorDefault, keyText, CFRangeMake(bar.location + 1, length - bar.location - 1));
    // text takes over the reference held by fallback. When a translation wins, the default is
    // released and text takes over the translation's reference, so one release further down covers
    // both cases.
    CFStringRef text = fallback;
    CFBundleRef bundle = g_bundle.load(std::memory_order_acquire);
    if (key != nullptr && bundle != nullptr && fallback != nullptr) {
        CFStringRef translated = CFBundleCopyLocalizedString(bundle, key, fallback, nullptr);
        if (translated != nullptr && SameConversions(translated, fallback)) {
            CFRelease(fallback);
            text = translated;
        } else {
            CFRelease(translated);
        }
    }
    CFRelease(key);
    if (text != nullptr) {
        entry->text = Substitute(text);
        CFRelease(text);
    }
    if (entry->text != nullptr) {
        // Room for six bytes per UTF-16 unit and the NUL: 10 units get 61 bytes. If the encoding
        // cannot express the text, charText stays NULL and LocalizedCString returns the default
        // from the literal instead.
        size_t size = static_cast<size_t>(CFStringGetLength(entry->text)) * 6 + 1;
        entry->charText = static_cast<char*>(malloc(size));
        if (entry->charText != nullptr &&
            !CFStringGetCString(entry->text, entry->charText, static_cast<CFIndex>(size), g_encoding)) {
            free(entry->charText);
            entry->charText = nullptr;
        }
    }
    return entry;
}

} // namespace

void SetLocalizationBundle(const char* directory, const char* longName, const char* shortName)
{
    CFStringRef codeset =
        CFStringCreateWithCString(kCFAllocatorDefault, nl_langinfo(CODESET), kCFStringEncodingASCII);
    if (codeset != nullptr) {
        CFStringEncoding encoding = CFStringConvertIANACharSetNameToEncoding(codeset);
        // Plain ASCII, as the "C" locale reports, and unknown code sets leave the encoding as it
        // was, which is UTF-8 at first.
        if (encoding != kCFStringEncodingASCII && encoding != kCFStringEncodingInvalidId)
            g_encoding = encoding;
        CFRelease(codeset);
    }

    CFBundleRef bundle = nullptr;
    if (directory != nullptr) {
        CFURLRef url = CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault,
                                                               reinterpret_cast<const UInt8*>(directory),
                                                               static_cast<CFIndex>(strlen(directory)), true);
        if (url != nullptr) {
            bundle = CFBundleCreate(kCFAllocatorDefault, url);
            CFRelease(url);
        }
    } else {
        bundle = CFBundleGetMainBundle();
        // The main bundle comes without a reference for the caller, while CFBundleCreate gives
        // one. Retaining it lets g_bundle own its bundle in both cases.
        CFRetain(bundle);
    }
    CFRelease(g_bundle.exchange(bundle, std::memory_order_acq_rel));

    if (longName != nullptr)
        g_longName = longName;
    if (shortName != nullptr)
        g_shortName = shortName;

    // Comes after the bundle and the names are set, so that a cache created from here on is filled
    // from the new ones. The old tree is not freed even when the list node cannot be allocated.
    Btree* old = g_cache.exchange(nullptr, std::memory_order_acq_rel);
    if (old != nullptr) {
        auto* retired = static_cast<RetiredCache*>(malloc(sizeof(RetiredCache)));
        if (retired != nullptr) {
            *retired = RetiredCache{old, g_retired};
            g_retired = retired;
        }
    }
}

LocalizationEntry* LocalizedEntry(CFStringRef keyText)
{
    Btree* cache = g_cache.load(std::memory_order_acquire);
    if (cache == nullptr) {
        Lock(true, 282);
        // Another thread may have created the tree while this one waited for the lock, so the
        // pointer is read again before creating one.
        cache = g_cache.load(std::memory_order_acquire);
        if (cache == nullptr) {
            cache = BtreeCreate("localization", CompareEntries, FreeEntry);
            g_cache.store(cache, std::memory_order_release);
        }
        Unlock(287);
        if (cache == nullptr)
            return nullptr;
    }

    // CompareEntries reads just keyText, so a probe on the stack without texts is enough.
    LocalizationEntry probe{keyText, nullptr, nullptr};
    Lock(false, 291);
    auto* found = static_cast<LocalizationEntry*>(BtreeFind(cache, &probe, nullptr));
    Unlock(294);
    if (found != nullptr)
        return found;

    // Built without the lock, so that reading the bundle does not hold up other lookups. Two
    // threads may therefore build the same entry; the second search under the write lock finds the
    // first one's, and the later copy is freed.
    LocalizationEntry* entry = BuildEntry(keyText);
    if (entry == nullptr)
        return nullptr;
    Lock(true, 299);
    found = static_cast<LocalizationEntry*>(BtreeFind(cache, &probe, nullptr));
    if (found == nullptr && BtreeInsert(cache, entry, false) == 0)
        found = entry;
    else
        FreeEntry(entry);
    Unlock(310);
    return found;
}

CFStringRef LocalizedCFString(CFStringRef keyText)
{
    LocalizationEntry* entry = LocalizedEntry(keyText);
    return entry != nullptr && entry->text != nullptr ? entry->text : keyText;
}

const char* LocalizedCString(const char* keyText)
{
    CFStringRef text = CFStringCreateWithCString(kCFAllocatorDefault, keyText, kCFStringEncodingUTF8);
    if (text != nullptr) {
        LocalizationEntry* entry = LocalizedEntry(text);
        // The entry retained the key text when it was built, so the local reference can go.
        CFRelease(text);
        if (entry != nullptr && entry->charText != nullptr)
            return entry->charText;
    }
    const char* bar = strchr(keyText, '|');
    if (bar == nullptr)
        AbortCheck(kGetstring, 55);
    // Points into the caller's literal and is the raw default: placeholders are not replaced here.
    return bar + 1;
}

const QalLocale* LocalizationLocale(void)
{
    // The bundle itself names its language through this text, so the locale follows the
    // translation in use; without one the default "en" is looked up.
    const QalLocale* row = QalLocaleByPosixName(LocalizedCString("IDUS_LANG|en"));
    if (row == nullptr)
        row = QalLocaleByPosixName("en");
    if (row == nullptr)
        AbortCheck("Src/lib/QalOsApi/qallocale", 10);
    return row;
}
