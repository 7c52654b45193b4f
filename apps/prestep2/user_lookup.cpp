/*
 * Tells who the standard users are and whether a user belongs to given groups. Names and ids come
 * from the user database, memberships from Identity Services. In GetUserNames a user of the staff
 * group passes through IsAdmin, which builds a list for the one group "admin" and hands it to
 * IsAdminMember and so to IsUidInGroups. There the ids of the user's groups are collected in a
 * tree, and the listed ids are looked up in it. Lists and tree alike hold group ids inside pointer
 * values.
 */
#include "prestep2/user_lookup.h"

#include "base/abort.h"
#include "base/btree.h"
#include "mac/user_database.h"
#include "platform/event_log_args.h"
#include "runtime/event_log.h"
#include "runtime/mem.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

const char* const kSource = "Src/lib/misc/get_user_names";
constexpr gid_t kDefaultStaffGid = 20;
constexpr int kIdentityTries = 2;
// In microseconds. A query that fails twice costs 2 times 200000, or 0.4 seconds, as the last try
// is followed by a wait too.
constexpr useconds_t kIdentityDelay = 200000;

void Sleep(useconds_t microseconds)
{
    usleep(microseconds);
}

void ReportNotFound(qal_resid_t id, const char* argument, const char* name)
{
    EventLogArgNull none;
    EventLogResource(kSinksEvent, kLogWarning, id, EventLogArg(argument, name), none, none, none, none, none,
                     none);
}

// The number itself is stored as the pointer and must never be dereferenced or freed. Id 0 becomes
// a null pointer and is still an id.
void* IdPointer(uint32_t id)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(id));
}

uint32_t PointerId(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// A list that cannot be made ends the program, as out of memory does.
struct_list* NewListOrAbort(ListFreeFn free, int line)
{
    struct_list* list = ListCreate(nullptr, free);
    if (list == nullptr) {
        EventLogReportOutOfMemory();
        AbortCheck(kSource, line);
    }
    return list;
}

// The POSIX ids of the groups that some found user belongs to.
void AddMemberships(CSIdentityQueryRef userQuery, CSIdentityQueryRef groupQuery, Btree* memberships)
{
    // The copied arrays are owned here and released below; the identities taken from them are
    // borrowed and must not be used after that.
    CFArrayRef users = CSIdentityQueryCopyResults(userQuery);
    CFArrayRef groups = CSIdentityQueryCopyResults(groupQuery);
    for (CFIndex u = 0; u < CFArrayGetCount(users); ++u) {
        auto user = static_cast<CSIdentityRef>(CFArrayGetValueAtIndex(users, u));
        for (CFIndex g = 0; g < CFArrayGetCount(groups); ++g) {
            auto group = static_cast<CSIdentityRef>(CFArrayGetValueAtIndex(groups, g));
            if (CSIdentityIsMemberOfGroup(user, group))
                BtreeInsert(memberships, IdPointer(static_cast<uint32_t>(CSIdentityGetPosixID(group))),
                            false);
        }
    }
    CFRelease(users);
    CFRelease(groups);
}

// An empty text, a sign or a blank is refused, though strtoull would let them through;
// AddGroupToList then treats the text as a name.
bool IsDigits(const char* text)
{
    if (*text == '\0')
        return false;
    for (const char* p = text; *p != '\0'; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

bool IsAdmin(const char* userName)
{
    // No free function is given: the elements are ids and own no memory.
    struct_list* groups = NewListOrAbort(nullptr, 43);
    AddGroupToList(groups, "admin");
    bool admin = IsAdminMember(userName, groups) == 1;
    ListDestroy(groups);
    return admin;
}

} // namespace

UserLookupSleepFn UserLookupSleepHook = Sleep;

gid_t LookupGroupId(const char* name, int* failed)
{
    GroupRecord group;
    if (name != nullptr && CurrentUserDatabase().GroupByName(name, &group) == 0) {
        *failed = 0;
        return group.gid;
    }
    *failed = 1;
    ReportNotFound(kEventGroupNotFound, "Group", name);
    return kLookupFailedId;
}

uid_t LookupUserId(const char* name, int* failed)
{
    UserRecord user;
    if (name != nullptr && CurrentUserDatabase().UserByName(name, &user) == 0) {
        *failed = 0;
        return user.uid;
    }
    *failed = 1;
    ReportNotFound(kEventUserNotFound, "User", name);
    return kLookupFailedId;
}

struct_list* GetUserNames(bool standardOnly)
{
    struct_list* names = NewListOrAbort(std::free, 8);
    UserDatabase& database = CurrentUserDatabase();

    gid_t staff = kDefaultStaffGid;
    GroupRecord group;
    if (database.GroupByName("staff", &group) == 0)
        staff = group.gid;
    else if ((EventLogConfig.classMask & kLogDebug) != 0)
        fputs("DEBUG: staff group not found => use 20 as grpid\n", stderr);

    // A failed read ends the walk where it failed, as the password
    // database's own walk does.
    std::vector<UserRecord> users;
    database.Users(&users);
    for (const UserRecord& user : users) {
        bool inStaff = user.gid == staff;
        // The membership test runs only for staff users, as each one costs identity queries. With
        // staff at 20, a non-admin of group 20 is added in either mode, a user of group 1 only
        // when standardOnly is false.
        bool admin = inStaff && IsAdmin(user.name.c_str());
        if (!admin && user.name != "root" && (inStaff || !standardOnly))
            ListPushBack(names, xstrndup(user.name.c_str(), user.name.size()));
    }
    return names;
}

int IsAdminMember(const char* userName, const struct_list* groups)
{
    if (userName == nullptr)
        return -1;
    int failed = 0;
    uid_t uid = LookupUserId(userName, &failed);
    return failed ? -1 : IsUidInGroups(uid, groups);
}

int IsUidInGroups(uid_t uid, const struct_list* groups)
{
    if (groups == nullptr)
        return -1;
    Btree* memberships = BtreeCreate(nullptr, CompareGroupIds, nullptr);
    if (memberships == nullptr)
        return 0;
    CSIdentityAuthorityRef authority = CSGetDefaultIdentityAuthority();
    CSIdentityQueryRef userQuery =
        IdentityQueryWithRetry(false, uid, kCSIdentityClassUser, authority, kIdentityTries, kIdentityDelay);
    if (userQuery != nullptr) {
        CSIdentityQueryRef groupQuery =
            IdentityQueryWithRetry(true, 0, kCSIdentityClassGroup, authority, kIdentityTries, kIdentityDelay);
        if (groupQuery != nullptr) {
            AddMemberships(userQuery, groupQuery, memberships);
            CFRelease(groupQuery);
        }
        CFRelease(userQuery);
    }

    // If either query failed the tree is still empty, so no listed id is found and the answer is
    // 0.
    int member = 0;
    for (list_item* item = ListFirst(groups); item != nullptr && member == 0; item = ListNext(item))
        if (BtreeFindNode(memberships, ListItemData(item), nullptr) != nullptr)
            member = 1;
    BtreeDestroy(memberships);
    return member;
}

void AddGroupToList(struct_list* groups, const char* group)
{
    if (groups == nullptr || group == nullptr)
        return;
    if (IsDigits(group)) {
        // strtoull sets errno only on failure, so it is cleared first. The range test keeps a
        // larger number from being cut to 32 bits: 4294967296 would become id 0, and is ignored
        // instead.
        errno = 0;
        unsigned long long id = std::strtoull(group, nullptr, 10);
        if (errno == 0 && id <= 0xFFFFFFFFull)
            ListPushBack(groups, IdPointer(static_cast<uint32_t>(id)));
        return;
    }
    int failed = 0;
    gid_t id = LookupGroupId(group, &failed);
    if (!failed)
        ListPushBack(groups, IdPointer(id));
}

CSIdentityQueryRef IdentityQueryWithRetry(bool allOfClass, id_t id, CSIdentityClass identityClass,
                                          CSIdentityAuthorityRef authority, int tries, useconds_t delay)
{
    // Each try makes a new query, and a failed one is released together with its error before the
    // wait. A successful one is returned unreleased, so the caller must call CFRelease on it. The
    // id is not used when allOfClass is set.
    for (int attempt = 0; attempt < tries; ++attempt) {
        CSIdentityQueryRef query =
            allOfClass ? CSIdentityQueryCreate(kCFAllocatorDefault, identityClass, authority)
                       : CSIdentityQueryCreateForPosixID(kCFAllocatorDefault, id, identityClass, authority);
        CFErrorRef error = nullptr;
        if (query != nullptr &&
            CSIdentityQueryExecute(query, kCSIdentityQueryIncludeHiddenIdentities, &error))
            return query;
        if (error != nullptr)
            CFRelease(error);
        if (query != nullptr)
            CFRelease(query);
        UserLookupSleepHook(delay);
    }
    return nullptr;
}

int CompareGroupIds(const void* a, const void* b)
{
    uint32_t x = PointerId(a);
    uint32_t y = PointerId(b);
    // Compared, not subtracted: 0xFFFFFFFE minus 20, read as an int, is -22, which would put the
    // larger id first.
    return x == y ? 0 : x > y ? 1 : -1;
}
