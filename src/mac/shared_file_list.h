// Shared file lists of login items, kept as XDG autostart entries: the global
// list in /etc/xdg/autostart, the session list in the real user's
// ~/.config/autostart (home folder from the passwd entry). Each item is one
// .desktop file that names the item's path and its place in the list; files
// are written through a temporary file and a rename, and are never followed
// through links below the list's own folder. Entries that name no path, or
// whose path is gone, cannot be resolved; nothing removes them but an explicit
// LSSharedFileListItemRemove.
#pragma once

#include "mac/cf_array.h"
#include "mac/cf_base.h"
#include "mac/cf_url.h"

#include <string>
#include <vector>

typedef int32_t OSStatus;
typedef uint32_t UInt32;
constexpr OSStatus noErr = 0;
// The item's target cannot be found, or the list cannot be changed.
constexpr OSStatus kLSSharedFileListItemNotFound = -35;
constexpr OSStatus kLSSharedFileListWriteFailed = -61;

// A list type: its name is what the list reports itself as.
struct LSSharedFileListTypeImpl
{
    const char* name;
};
typedef const LSSharedFileListTypeImpl* LSSharedFileListType;

extern const LSSharedFileListType kLSSharedFileListSessionLoginItems;
extern const LSSharedFileListType kLSSharedFileListGlobalLoginItems;

struct LSSharedFileListItemImpl : CFObject
{
    std::string fileName; // of the entry inside the list's folder
    std::string path;     // the item's path as the entry names it
    long long order = 0;
};
typedef LSSharedFileListItemImpl* LSSharedFileListItemRef;

// Insertion places; never released.
extern const LSSharedFileListItemRef kLSSharedFileListItemBeforeFirst;
extern const LSSharedFileListItemRef kLSSharedFileListItemLast;

struct LSSharedFileListImpl : CFObject
{
    std::string folder;
    // The part of folder that is trusted as it stands; what follows is
    // entered without following links, and made when missing.
    size_t trustedLength = 0;
};
typedef LSSharedFileListImpl* LSSharedFileListRef;

// NULL for an unknown list type, or a session list whose user has no passwd
// entry.
LSSharedFileListRef LSSharedFileListCreate(CFAllocatorRef alloc, LSSharedFileListType listType,
                                           CFTypeRef options);
// A list kept in the given folder, trusted as it stands.
LSSharedFileListRef LSSharedFileListCreateInFolder(const char* folder);

// Adds an entry for url at the place given; the new item (which the caller
// releases), or NULL when the entry cannot be written. Display name, icon and
// properties are not kept.
LSSharedFileListItemRef LSSharedFileListInsertItemURL(LSSharedFileListRef list,
                                                      LSSharedFileListItemRef insertAfter,
                                                      CFTypeRef displayName, CFTypeRef icon, CFURLRef url,
                                                      CFTypeRef properties, CFTypeRef propertiesToClear);
// The items in list order (LSSharedFileListItemRef values), or NULL when the
// folder cannot be read; a missing folder is an empty list.
CFArrayRef LSSharedFileListCopySnapshot(LSSharedFileListRef list, UInt32* seed);
// The item's canonical absolute path as a new URL; kLSSharedFileListItemNotFound
// when the entry names no path or its target is gone.
OSStatus LSSharedFileListItemResolve(LSSharedFileListItemRef item, UInt32 flags, CFURLRef* outURL,
                                     void* outRef);
OSStatus LSSharedFileListItemRemove(LSSharedFileListRef list, LSSharedFileListItemRef item);

// Whether two file URLs name the same file: their canonical absolute paths
// (a path that does not exist is made absolute as written).
bool CFURLFileEqual(CFURLRef a, CFURLRef b);
