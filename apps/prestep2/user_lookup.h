// Users and groups by name, the machine's standard users, and group
// membership through Identity Services (which also sees nested groups where
// the system has them). Failed look-ups report a warning event.
#pragma once

#include "base/struct_list.h"
#include "mac/identity.h"
#include "qal/qal_error.h"

#include <cstdint>
#include <sys/types.h>

constexpr qal_resid_t kEventGroupNotFound = 0x15100116; // "Group"
constexpr qal_resid_t kEventUserNotFound = 0x15100105;  // "User"
constexpr uint32_t kLookupFailedId = 0xFFFFFFFFu;

// The id, or kLookupFailedId with *failed set and the warning event.
gid_t LookupGroupId(const char* name, int* failed);
uid_t LookupUserId(const char* name, int* failed);

// malloc'd names (the list frees them) in the order of the password
// database, never "root" and never an admin; with standardOnly only the users
// whose primary group is staff (gid 20 when the machine has no staff group).
struct_list* GetUserNames(bool standardOnly);

// Group-id lists hold the ids in their element pointers.
// 1 when the user is a member of a listed group, 0 when not (also when
// Identity Services cannot answer), -1 for a NULL name or list or a user
// that cannot be looked up.
int IsAdminMember(const char* userName, const struct_list* groups);
int IsUidInGroups(uid_t uid, const struct_list* groups);
// A text of digits is the id itself; a name is looked up, and nothing is
// added when that fails.
void AddGroupToList(struct_list* groups, const char* group);

// An executed query, or NULL after `tries` failed attempts, each followed by
// a wait of delay microseconds.
CSIdentityQueryRef IdentityQueryWithRetry(bool allOfClass, id_t id, CSIdentityClass identityClass,
                                          CSIdentityAuthorityRef authority, int tries, useconds_t delay);
// Orders group ids held in pointers as unsigned 32-bit numbers.
int CompareGroupIds(const void* a, const void* b);

// The waits between identity queries; tests count them instead of waiting.
using UserLookupSleepFn = void (*)(useconds_t microseconds);
extern UserLookupSleepFn UserLookupSleepHook;
