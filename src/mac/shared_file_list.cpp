/*
 * Keeps login items as desktop-entry files, one per item, in an autostart folder. A list object
 * holds no items, just the folder's path and the length of the leading part that is opened as it
 * stands. Each operation opens the folder anew and works relative to that descriptor: inserting
 * reads the present entries to choose an order number and then writes a new file, a snapshot reads
 * and sorts the entries, and removal unlinks by file name.
 */
#include "mac/shared_file_list.h"

#include "base/small_io.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const LSSharedFileListTypeImpl kSessionType{"kLSSharedFileListSessionLoginItems"};
const LSSharedFileListTypeImpl kGlobalType{"kLSSharedFileListGlobalLoginItems"};
// The two markers for an insertion place are told apart by address, not by content.
LSSharedFileListItemImpl g_beforeFirst;
LSSharedFileListItemImpl g_last;

constexpr const char* kGlobalFolder = "/etc/xdg/autostart";
// Starts with a slash because it is appended directly to the home directory.
constexpr const char* kSessionBelowHome = "/.config/autostart";
constexpr const char* kGroup = "[Desktop Entry]";
constexpr const char* kPathKey = "X-LoginItem-Path";
constexpr const char* kOrderKey = "X-LoginItem-Order";
constexpr const char* kSuffix = ".desktop";
constexpr off_t kMaxEntrySize = 64 * 1024;

// Closes its descriptor when it goes out of scope. Copying is disabled because two owners would
// close the same number twice.
class Fd
{
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    int Get() const { return fd_; }
    void Reset(int fd)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Opens the list's folder: the trusted part as it stands, the rest one
// component at a time without following links. With `create`, missing
// folders are made, owned like the trusted folder.
int OpenListFolder(const LSSharedFileListImpl* list, bool create)
{
    // For "/home/me/.config/autostart" with the length of "/home/me", that part is opened in one
    // go, then ".config" and "autostart" one after the other.
    const std::string trusted = list->folder.substr(0, list->trustedLength);
    int fd = open(trusted.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
        // Makes each leading folder in turn: "/etc/xdg/autostart" tries "/etc", "/etc/xdg" and the
        // whole. Results are ignored, since most may exist already and the open below decides.
        for (size_t at = 1; at <= trusted.size(); ++at) {
            if (at == trusted.size() || trusted[at] == '/')
                mkdir(trusted.substr(0, at).c_str(), 0755);
        }
        fd = open(trusted.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0)
        return -1;
    // The owner is needed further down, where a process running as root hands newly made folders
    // to the user whose tree this is.
    struct stat owner;
    if (fstat(fd, &owner) != 0) {
        close(fd);
        return -1;
    }
    size_t at = list->trustedLength;
    const std::string& rest = list->folder;
    while (at < rest.size()) {
        while (at < rest.size() && rest[at] == '/')
            ++at;
        size_t end = rest.find('/', at);
        if (end == std::string::npos)
            end = rest.size();
        // Nothing but slashes was left, so the folder reached so far is the result.
        if (end == at)
            break;
        const std::string name = rest.substr(at, end - at);
        // Opening relative to the parent's descriptor ties each step to the folder just opened,
        // even if a path above it is renamed meanwhile. O_NOFOLLOW makes a link in this place
        // fail.
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create && mkdirat(fd, name.c_str(), 0700) == 0) {
            next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next >= 0 && geteuid() == 0)
                (void)fchown(next, owner.st_uid, owner.st_gid);
        }
        close(fd);
        // Callers look at errno after -1 to tell a missing folder from other failures.
        if (next < 0)
            return -1;
        fd = next;
        at = end;
    }
    return fd;
}

// Desktop-entry string values escape backslashes and control characters.
std::string EscapeValue(const std::string& text)
{
    // Keeps a value on one line, which ParseEntry relies on as it splits the text at newlines.
    // UnescapeValue reverses it.
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string UnescapeValue(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the end has nothing to escape and is kept.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[++i]) {
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case 's':
            out += ' ';
            break;
        // Covers the doubled backslash, and drops the backslash before a character with no special
        // meaning.
        default:
            out += text[i];
        }
    }
    return out;
}

// The Exec key's quoting: inside double quotes, the four reserved characters
// take a backslash.
std::string QuoteExec(const std::string& path)
{
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

bool ParseOrder(const std::string& text, long long& order)
{
    if (text.empty())
        return false;
    // strtoll reports an out-of-range number through errno alone and does not clear it on success.
    // Text after the digits is refused too, and order is changed just when the whole text is a
    // number.
    errno = 0;
    char* end = nullptr;
    long long value = strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    order = value;
    return true;
}

// Fills path and order from an entry's text; a text without the group or
// the path key leaves the path empty.
void ParseEntry(const std::string& text, LSSharedFileListItemImpl& item)
{
    // Keys count while the last header seen is the desktop-entry group; a repeated key overrides
    // the earlier one.
    bool inGroup = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            inGroup = line == kGroup;
            continue;
        }
        size_t eq = line.find('=');
        if (!inGroup || eq == std::string::npos)
            continue;
        // Spaces around the equals sign are dropped, so "Key = v" reads as "Key=v"; spaces at the
        // end of the value stay.
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        size_t valueAt = eq + 1;
        while (valueAt < line.size() && line[valueAt] == ' ')
            ++valueAt;
        const std::string value = line.substr(valueAt);
        if (key == kPathKey)
            item.path = UnescapeValue(value);
        else if (key == kOrderKey)
            ParseOrder(value, item.order);
    }
}

bool ReadEntry(int dirFd, const char* name, std::string& text)
{
    // O_NONBLOCK keeps the open from hanging on a named pipe. The type and size are then checked
    // on the open descriptor, so they belong to the very file that is read.
    Fd fd(openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0)
        return false;
    struct stat st;
    if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxEntrySize)
        return false;
    return ReadAll(fd.Get(), &text);
}

bool EndsWith(const std::string& text, const char* suffix)
{
    const size_t n = strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Gives one item per readable entry, sorted, each with a reference the caller must release or pass
// on. Entries that cannot be read are skipped; ok turns false when the folder itself cannot be
// scanned.
std::vector<LSSharedFileListItemRef> ReadItems(int dirFd, bool& ok)
{
    std::vector<LSSharedFileListItemRef> items;
    // closedir closes the descriptor it was given, so the scan gets a duplicate and dirFd stays
    // usable. Both share one read position, so a second scan of the same dirFd would start where
    // this one ended.
    int scanFd = dup(dirFd);
    DIR* dir = scanFd >= 0 ? fdopendir(scanFd) : nullptr;
    if (dir == nullptr) {
        if (scanFd >= 0)
            close(scanFd);
        ok = false;
        return items;
    }
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Skipping names with a leading dot also leaves out "." and "..".
        if (name[0] == '.' || !EndsWith(name, kSuffix))
            continue;
        std::string text;
        if (!ReadEntry(dirFd, name.c_str(), text))
            continue;
        auto* item = new LSSharedFileListItemImpl;
        item->fileName = name;
        // An entry without the path key still becomes an item: it takes part in the ordering and
        // can be removed, but does not resolve.
        ParseEntry(text, *item);
        items.push_back(item);
    }
    closedir(dir);
    // File names break ties, so the result does not depend on the order in which the directory
    // lists its entries.
    std::sort(items.begin(), items.end(),
              [](const LSSharedFileListItemImpl* a, const LSSharedFileListItemImpl* b) {
                  return a->order != b->order ? a->order < b->order : a->fileName < b->fileName;
              });
    ok = true;
    return items;
}

// A file name for the entry of `path`: its last component with unusual
// characters replaced.
std::string EntryStem(const std::string& path)
{
    std::string base = path;
    // Trailing slashes go first, or the last component would be empty: "/Apps/My App.app/" ends up
    // as "My_App.app".
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    size_t slash = base.rfind('/');
    if (slash != std::string::npos)
        base = base.substr(slash + 1);
    for (char& c : base) {
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'))
            c = '_';
    }
    // ReadItems skips names with a leading dot, so such an entry would not be found again. The
    // path "/" leaves an empty base and becomes "item".
    if (base.empty() || base[0] == '.')
        base = "item" + base;
    // Leaves room for a number and the suffix within the 255 bytes Linux file systems commonly
    // allow for a name.
    return base.substr(0, 200);
}

// Writes the entry to a temporary file, then renames it to a name that is
// not taken yet; the chosen name, or "" on failure.
std::string WriteEntry(int dirFd, const std::string& path, const std::string& text)
{
    static std::atomic<unsigned> counter{0};
    // The process id and counter keep simultaneous writers apart, and the leading dot hides a
    // half-written file from ReadItems.
    const std::string temp =
        ".entry-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
    Fd fd(openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.Get() < 0)
        return "";
    struct stat folder;
    // A root process working in a user's folder gives the file to that user, who could not edit it
    // otherwise.
    if (geteuid() == 0 && fstat(dirFd, &folder) == 0 && folder.st_uid != 0)
        (void)fchown(fd.Get(), folder.st_uid, folder.st_gid);
    const auto size = static_cast<uint32_t>(text.size());
    // The contents are flushed before the rename, so that a crash does not leave the final name on
    // an incomplete entry.
    if (write_all(fd.Get(), reinterpret_cast<const uint8_t*>(text.data()), size) !=
            static_cast<int32_t>(size) ||
        fsync(fd.Get()) != 0) {
        unlinkat(dirFd, temp.c_str(), 0);
        return "";
    }
    fd.Reset(-1);
    const std::string stem = EntryStem(path);
    // Tries "Name.desktop", then "Name-2.desktop" and so on up to "Name-999.desktop".
    for (int n = 1; n < 1000; ++n) {
        // Appended piece by piece: GCC 12 warns of an overlap (-Wrestrict) in
        // the temporaries of the one-expression form.
        std::string name = stem;
        if (n > 1) {
            name += '-';
            name += std::to_string(n);
        }
        name += kSuffix;
        // Checks for and takes the name in one step, so an entry made by another process in
        // between is not overwritten; it gives EEXIST and the next number is tried.
        if (renameat2(dirFd, temp.c_str(), dirFd, name.c_str(), RENAME_NOREPLACE) == 0)
            return name;
        // File systems without this rename flag answer EINVAL. A hard link refuses a taken name as
        // well, and its errno is then what the check below sees.
        if (errno == EINVAL && linkat(dirFd, temp.c_str(), dirFd, name.c_str(), 0) == 0) {
            unlinkat(dirFd, temp.c_str(), 0);
            return name;
        }
        if (errno != EEXIST)
            break;
    }
    unlinkat(dirFd, temp.c_str(), 0);
    return "";
}

// Resolves links and dots when the path exists. Otherwise an absolute path is returned unchanged
// and a relative one is put behind the working directory without further clean-up.
std::string Canonical(const std::string& path)
{
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr)
        return resolved;
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return path;
    return std::string(cwd) + "/" + path;
}

LSSharedFileListRef MakeList(std::string folder, size_t trustedLength)
{
    auto* list = new LSSharedFileListImpl;
    list->folder = std::move(folder);
    list->trustedLength = trustedLength;
    return list;
}

} // namespace

const LSSharedFileListType kLSSharedFileListSessionLoginItems = &kSessionType;
const LSSharedFileListType kLSSharedFileListGlobalLoginItems = &kGlobalType;
const LSSharedFileListItemRef kLSSharedFileListItemBeforeFirst = &g_beforeFirst;
const LSSharedFileListItemRef kLSSharedFileListItemLast = &g_last;

LSSharedFileListRef LSSharedFileListCreate(CFAllocatorRef, LSSharedFileListType listType, CFTypeRef)
{
    // The whole path counts as the leading part here, so links in it are followed.
    if (listType == kLSSharedFileListGlobalLoginItems)
        return MakeList(kGlobalFolder, strlen(kGlobalFolder));
    if (listType != kLSSharedFileListSessionLoginItems)
        return nullptr;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit, hence the fallback size. The strings in entry
    // point into this buffer, which must outlive their use.
    std::vector<char> storage(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry;
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, storage.data(), storage.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return nullptr;
    const std::string home = found->pw_dir;
    // Passing the home length means links are followed up to the home directory but not in the
    // folders below it.
    return MakeList(home + kSessionBelowHome, home.size());
}

LSSharedFileListRef LSSharedFileListCreateInFolder(const char* folder)
{
    if (folder == nullptr || *folder == '\0')
        return nullptr;
    return MakeList(folder, strlen(folder));
}

LSSharedFileListItemRef LSSharedFileListInsertItemURL(LSSharedFileListRef list,
                                                      LSSharedFileListItemRef insertAfter, CFTypeRef,
                                                      CFTypeRef, CFURLRef url, CFTypeRef, CFTypeRef)
{
    if (list == nullptr || url == nullptr || url->path.empty())
        return nullptr;
    Fd dirFd(OpenListFolder(list, true));
    if (dirFd.Get() < 0)
        return nullptr;
    bool ok = false;
    std::vector<LSSharedFileListItemRef> items = ReadItems(dirFd.Get(), ok);
    long long order = 0;
    if (!items.empty()) {
        // The items are sorted, so front and back hold the extremes: with orders 0, 1 and 2 the
        // new item gets -1 or 3.
        order = insertAfter == kLSSharedFileListItemBeforeFirst ? items.front()->order - 1
                                                                : items.back()->order + 1;
    }
    // Released ahead of the check on ok, so both outcomes give the references back.
    for (LSSharedFileListItemRef item : items)
        CFRelease(item);
    if (!ok)
        return nullptr;

    // Stored as an absolute path, because whoever reads the entry later may have another working
    // directory.
    const std::string path = Canonical(url->path);
    std::string stem = EntryStem(path);
    // Quoting comes before escaping, as a reader undoes them in reverse: /a$b is quoted as "/a\$b"
    // and stored as "/a\\$b".
    const std::string text = std::string(kGroup) + "\nType=Application\nName=" + EscapeValue(stem) +
                             "\nExec=" + EscapeValue(QuoteExec(path)) + "\n" + kPathKey + "=" +
                             EscapeValue(path) + "\n" + kOrderKey + "=" + std::to_string(order) + "\n";
    const std::string name = WriteEntry(dirFd.Get(), path, text);
    if (name.empty())
        return nullptr;
    auto* item = new LSSharedFileListItemImpl;
    item->fileName = name;
    item->path = path;
    item->order = order;
    return item;
}

CFArrayRef LSSharedFileListCopySnapshot(LSSharedFileListRef list, UInt32* seed)
{
    if (seed != nullptr)
        *seed = 0;
    if (list == nullptr)
        return nullptr;
    Fd dirFd(OpenListFolder(list, false));
    // A folder that does not exist means no login items; other failures give null, so the caller
    // can tell them apart.
    if (dirFd.Get() < 0)
        return errno == ENOENT ? new CFArrayImpl({}) : nullptr;
    bool ok = false;
    std::vector<LSSharedFileListItemRef> items = ReadItems(dirFd.Get(), ok);
    if (!ok)
        return nullptr;
    // The references from ReadItems go into the array without a further retain or release here.
    return new CFArrayImpl(std::vector<CFTypeRef>(items.begin(), items.end()));
}

OSStatus LSSharedFileListItemResolve(LSSharedFileListItemRef item, UInt32, CFURLRef* outURL, void*)
{
    // Cleared first, so that a failed call does not leave an old pointer in the caller's variable.
    if (outURL != nullptr)
        *outURL = nullptr;
    if (item == nullptr || item->path.empty())
        return kLSSharedFileListItemNotFound;
    char resolved[PATH_MAX];
    // realpath needs an existing target, so an item whose program was deleted or moved is reported
    // as not found.
    if (realpath(item->path.c_str(), resolved) == nullptr)
        return kLSSharedFileListItemNotFound;
    if (outURL != nullptr) {
        *outURL = CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault,
                                                          reinterpret_cast<const UInt8*>(resolved),
                                                          static_cast<CFIndex>(strlen(resolved)), false);
    }
    return noErr;
}

OSStatus LSSharedFileListItemRemove(LSSharedFileListRef list, LSSharedFileListItemRef item)
{
    if (list == nullptr || item == nullptr || item->fileName.empty())
        return kLSSharedFileListItemNotFound;
    Fd dirFd(OpenListFolder(list, false));
    // errno comes from whichever of the two calls failed; ENOENT means that the folder or the
    // entry is already gone.
    if (dirFd.Get() < 0 || unlinkat(dirFd.Get(), item->fileName.c_str(), 0) != 0)
        return errno == ENOENT ? kLSSharedFileListItemNotFound : kLSSharedFileListWriteFailed;
    return noErr;
}

bool CFURLFileEqual(CFURLRef a, CFURLRef b)
{
    if (a == nullptr || b == nullptr)
        return false;
    // Different spellings of an existing file, such as through a link, compare equal; paths that
    // cannot be resolved are compared as text.
    return Canonical(a->path) == Canonical(b->path);
}
