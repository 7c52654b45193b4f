/*
 * Answers queries for users and groups from the current user database. Creating a query just
 * records what is asked; executing it reads the database and stores new identity objects in the
 * query, and copying the results gives out a fresh array with references of its own. An identity
 * carries a copy of its database record, so its class and id need no further read. A user's group
 * list is the exception: it is fetched on the first membership test and kept in the identity.
 */
#include "mac/identity.h"

#include "mac/user_database.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

struct CSIdentityAuthorityImpl
{
};

// The class decides which of the two records is filled in; the other keeps its default values, so
// check the class before reading either.
struct CSIdentityImpl : CFObject
{
    CSIdentityClass identityClass = kCSIdentityClassUser;
    UserRecord user;   // for a user
    GroupRecord group; // for a group

    // A user's groups, read once on the first membership test: a test
    // against every group of the machine would otherwise read them per group.
    mutable std::once_flag groupsRead;
    // Result of that single read, 0 for success. A failure is kept as well, so later tests on the
    // same identity answer false without another attempt.
    mutable int groupsError = 0;
    mutable std::vector<gid_t> groups;
};

struct CSIdentityQueryImpl : CFObject
{
    CSIdentityClass identityClass = kCSIdentityClassUser;
    bool byId = false;
    id_t posixID = 0;
    // Holds one reference per identity, given back by ReleaseResults.
    std::vector<CFTypeRef> results;

    ~CSIdentityQueryImpl() override { ReleaseResults(); }

    void ReleaseResults()
    {
        for (CFTypeRef identity : results)
            CFRelease(identity);
        // Emptied after the releases, so that a later execution or the destructor does not release
        // the same identities twice.
        results.clear();
    }
};

namespace {

bool KnownClass(CSIdentityClass identityClass)
{
    return identityClass == kCSIdentityClassUser || identityClass == kCSIdentityClassGroup;
}

CFTypeRef NewUser(const UserRecord& user)
{
    auto* identity = new CSIdentityImpl;
    identity->user = user;
    return identity;
}

CFTypeRef NewGroup(const GroupRecord& group)
{
    auto* identity = new CSIdentityImpl;
    identity->identityClass = kCSIdentityClassGroup;
    identity->group = group;
    return identity;
}

// The identities the query asks for, or the errno of the failed read.
int Find(const CSIdentityQueryImpl& query, std::vector<CFTypeRef>* found)
{
    UserDatabase& database = CurrentUserDatabase();
    if (query.identityClass == kCSIdentityClassUser) {
        if (query.byId) {
            UserRecord user;
            int err = database.UserById(static_cast<uid_t>(query.posixID), &user);
            if (err == 0)
                found->push_back(NewUser(user));
            // An unknown id counts as a successful search with nothing found, so the query
            // succeeds with empty results.
            return err == ENOENT ? 0 : err;
        }
        std::vector<UserRecord> users;
        int err = database.Users(&users);
        if (err == 0)
            for (const UserRecord& user : users)
                found->push_back(NewUser(user));
        return err;
    }
    // Groups are read as a whole even for a query by id, and the loop then keeps those whose gid
    // matches.
    std::vector<GroupRecord> groups;
    int err = database.Groups(&groups);
    if (err == 0)
        for (const GroupRecord& group : groups)
            if (!query.byId || group.gid == static_cast<gid_t>(query.posixID))
                found->push_back(NewGroup(group));
    return err;
}

CSIdentityQueryRef NewQuery(CSIdentityClass identityClass, bool byId, id_t posixID)
{
    if (!KnownClass(identityClass))
        return nullptr;
    auto* query = new CSIdentityQueryImpl;
    query->identityClass = identityClass;
    query->byId = byId;
    query->posixID = posixID;
    return query;
}

} // namespace

CSIdentityAuthorityRef CSGetDefaultIdentityAuthority(void)
{
    static const CSIdentityAuthorityImpl authority;
    return &authority;
}

CSIdentityQueryRef CSIdentityQueryCreate(CFAllocatorRef, CSIdentityClass identityClass,
                                         CSIdentityAuthorityRef)
{
    return NewQuery(identityClass, false, 0);
}

CSIdentityQueryRef CSIdentityQueryCreateForPosixID(CFAllocatorRef, id_t posixID,
                                                   CSIdentityClass identityClass, CSIdentityAuthorityRef)
{
    return NewQuery(identityClass, true, posixID);
}

Boolean CSIdentityQueryExecute(CSIdentityQueryRef query, CSIdentityQueryFlags, CFErrorRef* error)
{
    if (query == nullptr)
        return false;
    // Earlier results go first, so a failed execution leaves the query empty instead of showing
    // stale identities.
    query->ReleaseResults();
    std::vector<CFTypeRef> found;
    int err = Find(*query, &found);
    if (err != 0) {
        for (CFTypeRef identity : found)
            CFRelease(identity);
        if (error != nullptr)
            *error = new CFErrorImpl(err);
        return false;
    }
    query->results = std::move(found);
    return true;
}

CFArrayRef CSIdentityQueryCopyResults(CSIdentityQueryRef query)
{
    std::vector<CFTypeRef> values;
    // Takes an extra reference per identity, because the query drops its own on the next execution
    // or when it is destroyed.
    if (query != nullptr)
        for (CFTypeRef identity : query->results)
            values.push_back(CFRetain(identity));
    return new CFArrayImpl(std::move(values));
}

CSIdentityClass CSIdentityGetClass(CSIdentityRef identity)
{
    // The identity must not be null here, nor in CSIdentityGetPosixID; the membership test does
    // accept null.
    return identity->identityClass;
}

id_t CSIdentityGetPosixID(CSIdentityRef identity)
{
    return identity->identityClass == kCSIdentityClassUser ? identity->user.uid : identity->group.gid;
}

Boolean CSIdentityIsMemberOfGroup(CSIdentityRef identity, CSIdentityRef group)
{
    if (identity == nullptr || group == nullptr || identity->identityClass != kCSIdentityClassUser ||
        group->identityClass != kCSIdentityClassGroup)
        return false;
    // Threads testing the same identity for the first time wait for one read, after which the list
    // is not changed again.
    std::call_once(identity->groupsRead, [identity] {
        identity->groupsError = CurrentUserDatabase().GroupIdsOfUser(identity->user, &identity->groups);
    });
    return identity->groupsError == 0 && std::find(identity->groups.begin(), identity->groups.end(),
                                                   group->group.gid) != identity->groups.end();
}
