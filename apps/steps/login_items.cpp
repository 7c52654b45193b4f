/*
 * Adds a program to a shared file list of login items, removes it, or looks it up, matching by
 * file URL and not by path text. Each public call opens its own list through OpenList and hands
 * the list and the URL to Held objects, which release them on return. Adding inserts directly,
 * while removal and lookup both go through FindItem and differ only in the callback they pass.
 * Nothing is kept between calls except the two folder names.
 */
#include "steps/login_items.h"

#include "mac/ns_log.h"
#include "mac/shared_file_list.h"
#include "runtime/error_texts.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>

namespace {

// Releases a counted object of the stand-in when it goes out of scope.
class Held
{
public:
    // Takes over a reference the caller already owns, without retaining it; the destructor gives
    // back exactly that one.
    explicit Held(CFTypeRef object) : object_(object) {}
    // A copy would release the same reference a second time.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { CFRelease(object_); }

private:
    CFTypeRef object_;
};

// path must not be null, since strlen reads it; both callers test it first. The URL belongs to the
// caller, who must release it.
CFURLRef FileURL(const char* path)
{
    return CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path),
                                                   static_cast<CFIndex>(strlen(path)), false);
}

// Calls `found` with the first item that resolves to url; false when none does.
template <typename Found> bool FindItem(LSSharedFileListRef list, CFURLRef url, Found found)
{
    // The walk runs over a snapshot, so a callback that removes the item from the list does not
    // disturb the loop. The items belong to the snapshot and are used only while it is held.
    CFArrayRef snapshot = LSSharedFileListCopySnapshot(list, nullptr);
    Held holdSnapshot(snapshot);
    for (CFIndex i = 0; i < CFArrayGetCount(snapshot); ++i) {
        auto item =
            static_cast<LSSharedFileListItemRef>(const_cast<void*>(CFArrayGetValueAtIndex(snapshot, i)));
        CFURLRef resolved = nullptr;
        // An item whose target cannot be resolved is passed over, so one stale entry does not hide
        // a match behind it.
        if (LSSharedFileListItemResolve(item, 0, &resolved, nullptr) != noErr)
            continue;
        const bool same = CFURLFileEqual(resolved, url);
        // The resolved URL is owned here and is released before the branch, so that both outcomes
        // free it.
        CFRelease(resolved);
        if (same) {
            // The search ends at the first match: of two items for the same file, a removal takes
            // out only the earlier one.
            found(item);
            return true;
        }
    }
    return false;
}

} // namespace

LoginItems::LoginItems(std::string globalFolder, std::string sessionFolder)
    : globalFolder_(std::move(globalFolder)), sessionFolder_(std::move(sessionFolder))
{
}

LSSharedFileListImpl* LoginItems::OpenList(bool globalList) const
{
    // The choice is made for each list by itself: an empty folder name selects the system's list
    // even when the other name is set.
    const std::string& folder = globalList ? globalFolder_ : sessionFolder_;
    if (!folder.empty())
        return LSSharedFileListCreateInFolder(folder.c_str());
    return LSSharedFileListCreate(
        kCFAllocatorDefault,
        globalList ? kLSSharedFileListGlobalLoginItems : kLSSharedFileListSessionLoginItems, nullptr);
}

int LoginItems::makeStartupAtLoginEnabled(const char* path, bool enabled, bool globalList,
                                          bool makeItFirstItem)
{
    const LSSharedFileListItemRef position =
        makeItFirstItem ? kLSSharedFileListItemBeforeFirst : kLSSharedFileListItemLast;
    const LSSharedFileListType listType =
        globalList ? kLSSharedFileListGlobalLoginItems : kLSSharedFileListSessionLoginItems;
    LSSharedFileListRef list = OpenList(globalList);
    if (list == nullptr) {
        NSLog("ERROR: Create %s failed!", listType->name);
        return 1;
    }
    Held holdList(list);
    if (path == nullptr) {
        NSLog("ERROR: null path!");
        return 1;
    }
    CFURLRef url = FileURL(path);
    if (url == nullptr) {
        NSLog("ERROR: fileURLWithPath for '%s' failed!", path);
        return 1;
    }
    Held holdUrl(url);

    if (enabled) {
        struct stat st;
        // Only adding needs the file to exist; an item can still be removed after its program was
        // deleted.
        if (stat(path, &st) != 0) {
            NSLog("ERROR: stat on file '%s' failed. err=%s", path, ErrnoText(errno));
            return 1;
        }
        NSLog("Adding '%s' to %s at position %llu\n", path, listType->name,
              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(position)));
        LSSharedFileListItemRef item =
            LSSharedFileListInsertItemURL(list, position, nullptr, nullptr, url, nullptr, nullptr);
        if (item == nullptr) {
            NSLog("ERROR: adding '%s' to '%s' failed!\n", path, listType->name);
            return 1;
        }
        // The insert returns a reference owned by this call; releasing it does not take the item
        // out of the list.
        CFRelease(item);
        return 0;
    }

    NSLog("Removing '%s' from %s\n", path, listType->name);
    FindItem(list, url, [list](LSSharedFileListItemRef item) { LSSharedFileListItemRemove(list, item); });
    return 0;
}

bool LoginItems::isStartupAtLoginEnabled(const char* path)
{
    LSSharedFileListRef list = OpenList(false);
    if (list == nullptr) {
        NSLog("Create kLSSharedFileListSessionLoginItems failed!");
        return false;
    }
    Held holdList(list);
    CFURLRef url = path != nullptr ? FileURL(path) : nullptr;
    if (url == nullptr)
        return false;
    Held holdUrl(url);
    return FindItem(list, url, [](LSSharedFileListItemRef) {});
}
