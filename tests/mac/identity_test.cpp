/*
 * Checks identity queries, group membership and the user database beneath them. A
 * FixtureUserDatabase supplies known users and groups while it is in scope, and the closing tests
 * read the system's own database instead. A query is created, executed and then asked for a copy
 * of its results; before execution or after a failed one it holds none. Identities inside a result
 * array belong to the array, so code that keeps one longer retains it first.
 */
#include "mac/identity.h"
#include "mac/user_database.h"
#include "support/fixture_user_db.h"

#include <algorithm>
#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Users are given as name, user id and primary group id, groups as name, id and listed members.
// Staff lists nobody, so alice and bob belong to it through their primary group 20 alone, while
// alice is in admin only because she is listed there.
FixtureUserDatabase MakeDatabase()
{
    return FixtureUserDatabase(
        {{"root", 0, 0}, {"alice", 501, 20}, {"bob", 502, 20}, {"daemon", 1, 1}},
        {{"wheel", 0, {"root"}}, {"staff", 20, {}}, {"admin", 80, {"root", "alice"}}, {"daemon", 1, {}}});
}

// The POSIX ids of what the query found, in order.
std::vector<id_t> FoundIds(CSIdentityQueryRef query)
{
    // Executes the query itself, so callers pass one that was just created, or run it again.
    EXPECT_TRUE(CSIdentityQueryExecute(query, kCSIdentityQueryIncludeHiddenIdentities, nullptr));
    CFArrayRef results = CSIdentityQueryCopyResults(query);
    std::vector<id_t> ids;
    for (CFIndex i = 0; i < CFArrayGetCount(results); ++i)
        ids.push_back(CSIdentityGetPosixID(static_cast<CSIdentityRef>(CFArrayGetValueAtIndex(results, i))));
    // The ids are plain numbers already copied out, so the array that owns the identities can go.
    CFRelease(results);
    return ids;
}

// A new reference to the only identity a query for the id finds.
CSIdentityRef One(id_t id, CSIdentityClass identityClass)
{
    // Meant for ids that exist: the first result is used even if the count check fails.
    CSIdentityQueryRef query = CSIdentityQueryCreateForPosixID(kCFAllocatorDefault, id, identityClass,
                                                               CSGetDefaultIdentityAuthority());
    EXPECT_TRUE(CSIdentityQueryExecute(query, 0, nullptr));
    CFArrayRef results = CSIdentityQueryCopyResults(query);
    EXPECT_EQ(CFArrayGetCount(results), 1);
    // The identity is retained before the array is released, because the array's reference goes
    // with it. The caller releases what it gets.
    auto identity = static_cast<CSIdentityRef>(CFRetain(CFArrayGetValueAtIndex(results, 0)));
    CFRelease(results);
    CFRelease(query);
    return identity;
}

TEST(IdentityTest, QueriesFindByIdAndByClass)
{
    FixtureUserDatabase database = MakeDatabase();
    CSIdentityAuthorityRef authority = CSGetDefaultIdentityAuthority();

    CSIdentityQueryRef user =
        CSIdentityQueryCreateForPosixID(kCFAllocatorDefault, 502, kCSIdentityClassUser, authority);
    EXPECT_EQ(FoundIds(user), std::vector<id_t>{502});
    CFRelease(user);

    CSIdentityQueryRef unknown =
        CSIdentityQueryCreateForPosixID(kCFAllocatorDefault, 999, kCSIdentityClassUser, authority);
    // An id nobody has is no error: the query succeeds and finds nothing.
    EXPECT_EQ(FoundIds(unknown), std::vector<id_t>{});
    CFRelease(unknown);

    CSIdentityQueryRef groups = CSIdentityQueryCreate(kCFAllocatorDefault, kCSIdentityClassGroup, authority);
    // The results keep the order of the database and are not sorted by id, so 1 comes last.
    EXPECT_EQ(FoundIds(groups), (std::vector<id_t>{0, 20, 80, 1}));
    CFRelease(groups);

    CSIdentityQueryRef users = CSIdentityQueryCreate(kCFAllocatorDefault, kCSIdentityClassUser, authority);
    EXPECT_EQ(FoundIds(users), (std::vector<id_t>{0, 501, 502, 1}));
    CFRelease(users);

    // A class that is neither user nor group is refused when the query is created, not when it
    // runs.
    EXPECT_EQ(CSIdentityQueryCreate(kCFAllocatorDefault, 3, authority), nullptr);
}

TEST(IdentityTest, ResultsAreEmptyUntilExecuted)
{
    FixtureUserDatabase database = MakeDatabase();
    CSIdentityQueryRef query =
        CSIdentityQueryCreate(kCFAllocatorDefault, kCSIdentityClassGroup, CSGetDefaultIdentityAuthority());
    CFArrayRef results = CSIdentityQueryCopyResults(query);
    EXPECT_EQ(CFArrayGetCount(results), 0);
    // An index past the end gives null instead of reading outside the array.
    EXPECT_EQ(CFArrayGetValueAtIndex(results, 0), nullptr);
    CFRelease(results);
    CFRelease(query);
}

TEST(IdentityTest, FailedReadGivesTheErrnoAndNoResults)
{
    FixtureUserDatabase database = MakeDatabase();
    CSIdentityQueryRef query =
        CSIdentityQueryCreate(kCFAllocatorDefault, kCSIdentityClassGroup, CSGetDefaultIdentityAuthority());
    // The first run has to succeed, so that there are results the failed run below must throw
    // away.
    ASSERT_FALSE(FoundIds(query).empty());

    database.FailEnumerations(EIO, 1);
    CFErrorRef error = nullptr;
    EXPECT_FALSE(CSIdentityQueryExecute(query, 0, &error));
    ASSERT_NE(error, nullptr);
    // The error carries the database's errno unchanged, and the caller owns the error object.
    EXPECT_EQ(CFErrorGetCode(error), EIO);
    CFRelease(error);
    CFArrayRef results = CSIdentityQueryCopyResults(query);
    EXPECT_EQ(CFArrayGetCount(results), 0);
    CFRelease(results);

    // A query for one id goes through a lookup and not through the full listing, so its failure is
    // set separately. The null error pointer shows that the caller may leave the error out.
    database.FailLookups(EACCES, 1);
    CSIdentityQueryRef user = CSIdentityQueryCreateForPosixID(kCFAllocatorDefault, 0, kCSIdentityClassUser,
                                                              CSGetDefaultIdentityAuthority());
    EXPECT_FALSE(CSIdentityQueryExecute(user, 0, nullptr));
    CFRelease(user);
    CFRelease(query);
}

// Covers both ways into a group and the pairs that never match: a group inside a group, and a user
// in the place of the group. Alice is tested against two groups with one read of her list and bob
// against one group with another, which gives the two reads counted at the end.
TEST(IdentityTest, MembershipIsThePrimaryGroupOrAListing)
{
    FixtureUserDatabase database = MakeDatabase();
    CSIdentityRef alice = One(501, kCSIdentityClassUser);
    CSIdentityRef bob = One(502, kCSIdentityClassUser);
    CSIdentityRef staff = One(20, kCSIdentityClassGroup);
    CSIdentityRef admin = One(80, kCSIdentityClassGroup);

    EXPECT_TRUE(CSIdentityIsMemberOfGroup(alice, staff)); // primary
    EXPECT_TRUE(CSIdentityIsMemberOfGroup(alice, admin)); // listed
    EXPECT_FALSE(CSIdentityIsMemberOfGroup(bob, admin));
    EXPECT_FALSE(CSIdentityIsMemberOfGroup(staff, admin)); // groups do not nest
    EXPECT_FALSE(CSIdentityIsMemberOfGroup(alice, bob));
    EXPECT_EQ(CSIdentityGetClass(admin), kCSIdentityClassGroup);
    // A user's groups are read once, however many groups it is tested against.
    EXPECT_EQ(database.groupListReads, 2);

    for (CSIdentityRef identity : {alice, bob, staff, admin})
        CFRelease(identity);
}

TEST(UserDatabaseTest, SystemDatabaseKnowsRoot)
{
    UserDatabase& system = SystemUserDatabase();
    UserRecord root;
    // These calls return 0 or an errno value and fill the record through the pointer. A name that
    // does not exist is ENOENT, so callers can tell it from a failed read.
    ASSERT_EQ(system.UserByName("root", &root), 0);
    EXPECT_EQ(root.uid, 0u);
    UserRecord byId;
    ASSERT_EQ(system.UserById(0, &byId), 0);
    EXPECT_EQ(byId.name, "root");
    EXPECT_EQ(system.UserByName("no-such-user-here", &byId), ENOENT);

    GroupRecord group;
    ASSERT_EQ(system.GroupByName("root", &group), 0);
    EXPECT_EQ(group.gid, 0u);
    EXPECT_EQ(system.GroupByName("no-such-group-here", &group), ENOENT);

    std::vector<UserRecord> users;
    ASSERT_EQ(system.Users(&users), 0);
    // Looks for root anywhere in the list, since the order and the other entries depend on the
    // machine.
    EXPECT_TRUE(
        std::any_of(users.begin(), users.end(), [](const UserRecord& u) { return u.name == "root"; }));
    std::vector<GroupRecord> groups;
    ASSERT_EQ(system.Groups(&groups), 0);
    EXPECT_TRUE(std::any_of(groups.begin(), groups.end(), [](const GroupRecord& g) { return g.gid == 0; }));

    std::vector<gid_t> ids;
    ASSERT_EQ(system.GroupIdsOfUser(root, &ids), 0);
    ASSERT_FALSE(ids.empty());
    // The primary group comes first in the list, ahead of the groups that name the user as a
    // member.
    EXPECT_EQ(ids[0], root.gid);
}

TEST(UserDatabaseTest, IdentitiesComeFromTheSystemWithoutAHook)
{
    // A fixture left in place by an earlier test would answer instead of the system, so the hook
    // has to be clear before the queries.
    ASSERT_EQ(UserDatabaseHook, nullptr);
    CSIdentityRef root = One(0, kCSIdentityClassUser);
    CSIdentityRef rootGroup = One(0, kCSIdentityClassGroup);
    EXPECT_TRUE(CSIdentityIsMemberOfGroup(root, rootGroup));
    CFRelease(root);
    CFRelease(rootGroup);
}

} // namespace
