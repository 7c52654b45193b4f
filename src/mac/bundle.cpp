/*
 * Opens folders as bundles and looks up localised strings in them. CFBundleCreate checks the
 * folder and reads its Info.plist; the language is chosen at the first lookup that needs it, by
 * matching the locale environment against the .lproj folders on disk, and then stays fixed for
 * that bundle. String tables are read on first use and kept in the bundle, with both steps done
 * under its lock. A lookup that finds nothing hands back a retained fallback, so the caller
 * releases the result the same way either way.
 */
#include "mac/bundle.h"
#include "base/small_io.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <plist/plist.h>
#include <strings.h>
#include <sys/stat.h>

namespace {

bool IsDirectory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Far above any real Info.plist; bundles found on disk are read before they
// are trusted, so a device put in its place must not be read without end.
constexpr size_t kMaxInfoPlistBytes = 1 << 20;

// The development region and the entry count of Info.plist; false when the
// file is there but unusable.
bool ReadInfoPlist(const std::string& bundlePath, std::string* region, CFIndex* entries)
{
    std::string path = bundlePath + "/Contents/Info.plist";
    *entries = 1;
    std::string data;
    // A missing file is acceptable and leaves the entry count at 1 and the region empty; any other
    // read error makes the bundle unusable.
    if (!ReadRegularFile(path.c_str(), kMaxInfoPlistBytes, &data))
        return errno == ENOENT || errno == ENOTDIR;
    plist_t root = nullptr;
    // The size limit keeps the length within 32 bits. A failed parse shows as root still being
    // null.
    plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
    if (root == nullptr)
        return false;
    bool ok = plist_get_node_type(root) == PLIST_DICT;
    if (ok) {
        *entries = static_cast<CFIndex>(plist_dict_get_size(root));
        plist_t item = plist_dict_get_item(root, "CFBundleDevelopmentRegion");
        if (item != nullptr && plist_get_node_type(item) == PLIST_STRING) {
            // This pointer belongs to the plist tree, so the text is copied into region before
            // plist_free.
            const char* value = plist_get_string_ptr(item, nullptr);
            if (value != nullptr)
                *region = value;
        }
    }
    plist_free(root);
    return ok;
}

std::string Utf8(CFStringRef text)
{
    std::string out;
    if (text == nullptr)
        return out;
    // One UTF-16 unit needs at most three UTF-8 bytes (a surrogate pair needs four for two units),
    // plus one for the terminator. Text that cannot be encoded gives an empty string.
    std::vector<char> buf(static_cast<size_t>(CFStringGetLength(text)) * 3 + 1);
    if (CFStringGetCString(text, buf.data(), static_cast<CFIndex>(buf.size()), kCFStringEncodingUTF8))
        out = buf.data();
    return out;
}

// Compares without regard to ASCII case and treats "-" and "_" as equal, so "pt-BR" matches
// "PT_br".
bool SameLanguage(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] == '-' ? '_' : a[i];
        char y = b[i] == '-' ? '_' : b[i];
        if (tolower(static_cast<unsigned char>(x)) != tolower(static_cast<unsigned char>(y)))
            return false;
    }
    return true;
}

std::vector<std::string> Localizations(const std::string& resources)
{
    std::vector<std::string> names;
    DIR* dir = opendir(resources.c_str());
    if (dir == nullptr)
        return names;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        const std::string suffix = ".lproj";
        // The length test drops a folder named just ".lproj", which would yield an empty name, the
        // mark for no localisation.
        if (name.size() > suffix.size() && name.ends_with(suffix) && IsDirectory(resources + "/" + name))
            names.push_back(name.substr(0, name.size() - suffix.size()));
    }
    closedir(dir);
    return names;
}

// A bundle without a Contents folder is flat: its resources lie at its top,
// as in a bundle's own Resources folder opened as a bundle.
std::string ResourcesOf(const CFBundleImpl* bundle)
{
    return IsDirectory(bundle->path + "/Contents") ? bundle->path + "/Contents/Resources" : bundle->path;
}

// Builds the wanted names in order of preference and returns the first one present. With
// LANG=de_AT.UTF-8 the list is "de_AT", "de", "en", "English", then the development region, so a
// bundle with de and en gets "de".
std::string ChooseLocalization(const CFBundleImpl* bundle)
{
    std::vector<std::string> have = Localizations(ResourcesOf(bundle));
    std::vector<std::string> wanted;
    for (const std::string& name : PreferredLanguages()) {
        wanted.push_back(name);
        size_t cut = name.find_first_of("_-");
        if (cut != std::string::npos)
            wanted.push_back(name.substr(0, cut));
    }
    wanted.push_back("en");
    wanted.push_back("English");
    if (!bundle->developmentRegion.empty())
        wanted.push_back(bundle->developmentRegion);
    for (const std::string& w : wanted)
        for (const std::string& h : have)
            if (SameLanguage(w, h))
                return h;
    return std::string();
}

// The table name becomes a file name inside the .lproj folder: a slash could lead out of it. Empty
// is refused too, which also covers a name Utf8 could not convert.
bool SafeTableName(const std::string& name)
{
    return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos;
}

CFBundleRef MakeMainBundle()
{
    char exe[4096];
    // readlink writes no terminator, hence the byte held back for it.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return nullptr;
    exe[n] = 0;
    std::string path = MainBundlePathForExecutable(exe);
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault,
                                                           reinterpret_cast<const UInt8*>(path.c_str()),
                                                           static_cast<CFIndex>(path.size()), true);
    CFBundleRef bundle = CFBundleCreate(kCFAllocatorDefault, url);
    // The bundle has its own copy of the path, so the URL can go.
    CFRelease(url);
    return bundle;
}

} // namespace

std::string MainBundlePathForExecutable(const std::string& exePath)
{
    size_t slash = exePath.rfind('/');
    if (slash == std::string::npos)
        return ".";
    std::string folder = slash == 0 ? "/" : exePath.substr(0, slash);
    const std::string tail = "/Contents/MacOS";
    // "/opt/Foo.app/Contents/MacOS/foo" gives "/opt/Foo.app", while "/usr/bin/foo" gives
    // "/usr/bin".
    if (folder.size() > tail.size() && folder.ends_with(tail)) {
        std::string app = folder.substr(0, folder.size() - tail.size());
        if (app.size() > 4 && app.ends_with(".app"))
            return app;
    }
    return folder;
}

std::vector<std::string> PreferredLanguages(void)
{
    std::vector<std::string> out;
    // Cuts at the first "." or "@", so "de_DE.UTF-8@euro" becomes "de_DE". Empty pieces, as from
    // "de::en", are dropped here; duplicates stay, since only the first match counts.
    auto add = [&out](std::string name) {
        size_t cut = name.find_first_of(".@");
        if (cut != std::string::npos)
            name.resize(cut);
        if (!name.empty() && name != "C" && name != "POSIX")
            out.push_back(name);
    };
    if (const char* list = getenv("LANGUAGE")) {
        std::string all = list;
        size_t start = 0;
        for (;;) {
            size_t colon = all.find(':', start);
            add(all.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
            if (colon == std::string::npos)
                break;
            start = colon + 1;
        }
    }
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = getenv(var))
            add(value);
    return out;
}

CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL)
{
    if (bundleURL == nullptr || !IsDirectory(bundleURL->path))
        return nullptr;
    auto* bundle = new CFBundleImpl;
    bundle->path = bundleURL->path;
    // Trailing slashes go, but the root folder "/" keeps its own.
    while (bundle->path.size() > 1 && bundle->path.back() == '/')
        bundle->path.pop_back();
    if (!ReadInfoPlist(bundle->path, &bundle->developmentRegion, &bundle->info.count)) {
        delete bundle;
        return nullptr;
    }
    return bundle;
}

CFBundleRef CFBundleGetMainBundle(void)
{
    // Initialised once even when threads race here; a failure is kept as well, so later calls
    // return NULL without trying again.
    static CFBundleRef main = MakeMainBundle();
    return main;
}

CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle)
{
    return bundle != nullptr ? &bundle->info : nullptr;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary)
{
    return dictionary != nullptr ? dictionary->count : 0;
}

CFStringRef CFBundleCopyLocalizedString(CFBundleRef bundle, CFStringRef key, CFStringRef value,
                                        CFStringRef tableName)
{
    CFStringRef fallback = value != nullptr && CFStringGetLength(value) > 0 ? value : key;
    if (bundle == nullptr || key == nullptr)
        return static_cast<CFStringRef>(CFRetain(fallback));
    std::string table = tableName == nullptr ? "Localizable" : Utf8(tableName);
    if (!SafeTableName(table))
        return static_cast<CFStringRef>(CFRetain(fallback));

    // Guards the chosen localisation and the table map, which are filled in during lookups from
    // any thread.
    std::lock_guard<std::mutex> hold(bundle->lock);
    if (!bundle->localizationChosen) {
        bundle->localization = ChooseLocalization(bundle);
        bundle->localizationChosen = true;
    }
    if (bundle->localization.empty())
        return static_cast<CFStringRef>(CFRetain(fallback));
    auto& entry = bundle->tables[table];
    if (!entry) {
        // The entry is stored before reading and the result of the read is not checked, so a table
        // without a file stays empty and is not looked for again.
        entry = std::make_unique<StringsTable>();
        StringsFileRead(
            (ResourcesOf(bundle) + "/" + bundle->localization + ".lproj/" + table + ".strings").c_str(),
            entry.get());
    }
    auto found = entry->find(key->units);
    if (found == entry->end())
        return static_cast<CFStringRef>(CFRetain(fallback));
    // The characters are copied, so the result does not depend on the bundle staying alive.
    return CFStringCreateWithCharacters(kCFAllocatorDefault,
                                        reinterpret_cast<const UniChar*>(found->second.data()),
                                        static_cast<CFIndex>(found->second.size()));
}
