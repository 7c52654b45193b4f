/*
 * Checks user and group lookups, the lists of standard users built from them, and the membership
 * tests. Most tests construct a FixtureUserDatabase, which supplies the users and groups and can
 * be told to fail a given number of requests. Waits between retries go through a hook that records
 * them in g_sleeps, so a test can count failed tries without real delay. Reported failures are
 * read back from captured stderr. The last test runs against the machine's own accounts instead.
 */
#include "prestep2/user_lookup.h"

#include "runtime/event_log.h"
#include "support/fixture_user_db.h"

#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// staff is 20 as on the original platform; bob is an admin through the
// group's list, eve an admin outside staff, frank an admin by primary group.
std::vector<UserRecord> Users()
{
    return {{"root", 0, 20},  {"alice", 501, 20},  {"bob", 502, 20},   {"carol", 503, 20},
            {"daemon", 1, 1}, {"dave", 504, 1000}, {"eve", 505, 1000}, {"frank", 506, 80}};
}

// Staff has no listed members, so users belong to it only through the primary group id in their
// record. Passing withStaff as false leaves the group out, which makes the staff lookup fall back
// to a fixed id.
std::vector<GroupRecord> Groups(gid_t staff = 20, bool withStaff = true)
{
    std::vector<GroupRecord> groups = {{"wheel", 0, {"root"}}, {"admin", 80, {"root", "bob", "eve"}}};
    if (withStaff)
        groups.push_back({"staff", staff, {}});
    return groups;
}

// Takes over the list: the names are copied into strings before ListDestroy, so a call can wrap
// GetUserNames directly. List order is kept, and the expected vectors rely on it.
std::vector<std::string> Names(struct_list* list)
{
    std::vector<std::string> names;
    for (list_item* item = ListFirst(list); item != nullptr; item = ListNext(item))
        names.emplace_back(static_cast<const char*>(ListItemData(item)));
    ListDestroy(list);
    return names;
}

// The ids travel in the pointer values themselves, so no memory stands behind an item. The caller
// destroys the list.
struct_list* GroupList(std::vector<uint32_t> ids)
{
    struct_list* list = ListCreate(nullptr, nullptr);
    for (uint32_t id : ids)
        ListPushBack(list, reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
    return list;
}

std::vector<uint32_t> Ids(const struct_list* list)
{
    std::vector<uint32_t> ids;
    // The loop must test the item and not its data, because group id 0 is stored as a null data
    // pointer.
    for (list_item* item = ListFirst(list); item != nullptr; item = ListNext(item))
        ids.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ListItemData(item))));
    return ids;
}

int CountOf(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::vector<useconds_t> g_sleeps;

class UserLookupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_sleeps.clear();
        UserLookupSleepHook = [](useconds_t us) { g_sleeps.push_back(us); };
    }
    void TearDown() override { UserLookupSleepHook = saved_; }

private:
    // Read while the fixture object is constructed, before SetUp replaces the hook, so it holds
    // the hook to restore.
    UserLookupSleepFn saved_ = UserLookupSleepHook;
};

TEST_F(UserLookupTest, LookupsGiveTheIdOrReportTheName)
{
    FixtureUserDatabase database(Users(), Groups());
    // Starting from -1 shows that a successful lookup writes 0 and does not just leave the flag
    // alone.
    int failed = -1;
    EXPECT_EQ(LookupGroupId("admin", &failed), 80u);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(LookupUserId("carol", &failed), 503u);
    EXPECT_EQ(failed, 0);

    testing::internal::CaptureStderr();
    EXPECT_EQ(LookupGroupId("nosuchgroup", &failed), kLookupFailedId);
    EXPECT_EQ(failed, 1);
    failed = 0;
    EXPECT_EQ(LookupUserId("nosuchuser", &failed), kLookupFailedId);
    EXPECT_EQ(failed, 1);
    // One injected EIO makes an existing group fail just like an unknown name, with the same
    // event.
    database.FailLookups(EIO, 1);
    failed = 0;
    EXPECT_EQ(LookupGroupId("admin", &failed), kLookupFailedId);
    EXPECT_EQ(failed, 1);
    std::string err = testing::internal::GetCapturedStderr();
    // No translator here: each event shows as its id and arguments.
    EXPECT_EQ(CountOf(err, "(0x15100116:${Group}=nosuchgroup)"), 1) << err;
    EXPECT_EQ(CountOf(err, "(0x15100116:${Group}=admin)"), 1) << err;
    EXPECT_EQ(CountOf(err, "(0x15100105:${User}=nosuchuser)"), 1) << err;
    EXPECT_EQ(CountOf(err, "\n"), 3) << err;
}

TEST_F(UserLookupTest, StandardUsersAreStaffButNotAdminsNorRoot)
{
    FixtureUserDatabase database(Users(), Groups());
    // Four users have primary group 20. root is dropped, and so is bob, who is listed in admin,
    // which leaves alice and carol.
    EXPECT_EQ(Names(GetUserNames(true)), (std::vector<std::string>{"alice", "carol"}));
    // Admins outside staff are not looked for.
    EXPECT_EQ(Names(GetUserNames(false)),
              (std::vector<std::string>{"alice", "carol", "daemon", "dave", "eve", "frank"}));
    EXPECT_TRUE(g_sleeps.empty());
}

TEST_F(UserLookupTest, StaffGroupIdComesFromTheDatabase)
{
    // As on Debian: staff is 50, so the users of group 20 are not staff.
    FixtureUserDatabase debian({{"alice", 501, 20}, {"gina", 507, 50}, {"hank", 508, 50}},
                               {{"staff", 50, {}}, {"admin", 80, {"hank"}}});
    // alice has group 20 and not 50, and hank is listed in admin, so only gina remains.
    EXPECT_EQ(Names(GetUserNames(true)), std::vector<std::string>{"gina"});
}

TEST_F(UserLookupTest, WithoutStaffGroupTwentyIsStaff)
{
    FixtureUserDatabase database(Users(), Groups(20, false));
    testing::internal::CaptureStderr();
    EXPECT_EQ(Names(GetUserNames(true)), (std::vector<std::string>{"alice", "carol"}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Said only at debug level.
    uint32_t mask = EventLogConfig.classMask;
    EventLogConfig.classMask |= kLogDebug;
    testing::internal::CaptureStderr();
    ListDestroy(GetUserNames(false));
    std::string err = testing::internal::GetCapturedStderr();
    // The mask is global, so it is put back before the check and later tests see the old value.
    EventLogConfig.classMask = mask;
    EXPECT_EQ(err, "DEBUG: staff group not found => use 20 as grpid\n");
}

TEST_F(UserLookupTest, WithoutAdminGroupNoStaffUserIsAnAdmin)
{
    // A place in the staff list does not make bob an admin. With admin unknown nobody can be left
    // out as one, so both names come back.
    FixtureUserDatabase database({{"alice", 501, 20}, {"bob", 502, 20}}, {{"staff", 20, {"bob"}}});
    testing::internal::CaptureStderr();
    EXPECT_EQ(Names(GetUserNames(true)), (std::vector<std::string>{"alice", "bob"}));
    std::string err = testing::internal::GetCapturedStderr();
    // One failed look-up of admin for each staff user.
    EXPECT_EQ(CountOf(err, "(0x15100116:${Group}=admin)"), 2) << err;
}

TEST_F(UserLookupTest, MembershipOfTheListedGroups)
{
    FixtureUserDatabase database(Users(), Groups());
    struct_list* admin = GroupList({80});
    // 999 belongs to no group here. root is still found through the other ids, so an unknown id
    // does not end the search.
    struct_list* several = GroupList({999, 0, 80});
    struct_list* none = GroupList({});
    EXPECT_EQ(IsUidInGroups(502, admin), 1); // listed in admin
    EXPECT_EQ(IsUidInGroups(506, admin), 1); // admin is the primary group
    EXPECT_EQ(IsUidInGroups(501, admin), 0);
    EXPECT_EQ(IsUidInGroups(501, several), 0);
    EXPECT_EQ(IsUidInGroups(0, several), 1);
    EXPECT_EQ(IsUidInGroups(502, none), 0);
    // A missing list is an error, -1, while the empty list above is a plain no.
    EXPECT_EQ(IsUidInGroups(502, nullptr), -1);
    EXPECT_EQ(IsUidInGroups(4242, admin), 0); // no such user

    EXPECT_EQ(IsAdminMember("bob", admin), 1);
    EXPECT_EQ(IsAdminMember("alice", admin), 0);
    EXPECT_EQ(IsAdminMember(nullptr, admin), -1);
    testing::internal::CaptureStderr();
    // An unknown name gives -1 and an event, whereas an unknown uid above just counts as not a
    // member.
    EXPECT_EQ(IsAdminMember("nosuchuser", admin), -1);
    EXPECT_EQ(CountOf(testing::internal::GetCapturedStderr(), "(0x15100105:${User}=nosuchuser)"), 1);
    for (struct_list* list : {admin, several, none})
        ListDestroy(list);
    EXPECT_TRUE(g_sleeps.empty());
}

TEST_F(UserLookupTest, GroupsAreAddedByIdOrByName)
{
    FixtureUserDatabase database(Users(), Groups());
    struct_list* list = GroupList({});
    testing::internal::CaptureStderr();
    for (const char* group : {"80", "admin", "0", "staff", "nosuchgroup", "4294967295", "4294967296", "12x"})
        AddGroupToList(list, group);
    std::string err = testing::internal::GetCapturedStderr();
    // Numbers are taken as ids without a check that the group exists; other text is looked up by
    // name. "80" and "admin" both yield 80, so duplicates stay. 4294967295 is the largest 32-bit
    // id and is kept, while 4294967296 does not fit and adds nothing.
    EXPECT_EQ(Ids(list), (std::vector<uint32_t>{80, 80, 0, 20, 4294967295u}));
    EXPECT_EQ(CountOf(err, "(0x15100116:${Group}=nosuchgroup)"), 1) << err;
    EXPECT_EQ(CountOf(err, "(0x15100116:${Group}=12x)"), 1) << err;
    ListDestroy(list);
}

TEST_F(UserLookupTest, IdentityQueriesAreTriedTwiceWithAWaitAfterEachFailure)
{
    FixtureUserDatabase database(Users(), Groups());
    CSIdentityAuthorityRef authority = CSGetDefaultIdentityAuthority();

    database.FailEnumerations(EIO, 1);
    CSIdentityQueryRef query = IdentityQueryWithRetry(true, 0, kCSIdentityClassGroup, authority, 2, 200000);
    ASSERT_NE(query, nullptr);
    CFArrayRef results = CSIdentityQueryCopyResults(query);
    EXPECT_EQ(CFArrayGetCount(results), 3);
    CFRelease(results);
    CFRelease(query);
    EXPECT_EQ(g_sleeps, std::vector<useconds_t>{200000});

    g_sleeps.clear();
    database.FailEnumerations(EIO, 2);
    EXPECT_EQ(IdentityQueryWithRetry(true, 0, kCSIdentityClassGroup, authority, 2, 200000), nullptr);
    // The wait also follows the last failed try, although no other try comes after it, so two
    // failures give two waits.
    EXPECT_EQ(g_sleeps, (std::vector<useconds_t>{200000, 200000}));

    g_sleeps.clear();
    EXPECT_EQ(IdentityQueryWithRetry(false, 0, 7, authority, 3, 10), nullptr); // no query can be made
    EXPECT_EQ(g_sleeps, (std::vector<useconds_t>{10, 10, 10}));
}

TEST_F(UserLookupTest, UnansweredIdentityQueriesMeanNotAMember)
{
    FixtureUserDatabase database(Users(), Groups());
    struct_list* admin = GroupList({80});

    // Two failures use up both tries of the user query, so bob gets 0 here despite being in admin.
    database.FailLookups(EIO, 2); // the user query
    EXPECT_EQ(IsUidInGroups(502, admin), 0);
    EXPECT_EQ(g_sleeps.size(), 2u);

    g_sleeps.clear();
    database.FailEnumerations(EIO, 2); // the group query
    EXPECT_EQ(IsUidInGroups(502, admin), 0);
    EXPECT_EQ(g_sleeps.size(), 2u);

    g_sleeps.clear();
    // One failure in each query: both recover on their second try, so the right answer comes back
    // after one wait each.
    database.FailLookups(EIO, 1);
    database.FailEnumerations(EIO, 1);
    EXPECT_EQ(IsUidInGroups(502, admin), 1);
    EXPECT_EQ(g_sleeps.size(), 2u);
    ListDestroy(admin);
}

TEST(UserLookupCompareTest, GroupIdsCompareUnsigned)
{
    auto p = [](uint32_t id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); };
    EXPECT_EQ(CompareGroupIds(p(5), p(5)), 0);
    EXPECT_EQ(CompareGroupIds(p(6), p(5)), 1);
    EXPECT_EQ(CompareGroupIds(p(5), p(6)), -1);
    // Taken as signed, 0xFFFFFFFF would be -1 and sort below 1.
    EXPECT_EQ(CompareGroupIds(p(0xFFFFFFFFu), p(1)), 1);
}

// On the machine's own database, as far as it can be known here.
TEST(UserLookupSystemTest, StandardUsersOfThisMachine)
{
    ASSERT_EQ(UserDatabaseHook, nullptr);
    testing::internal::CaptureStderr();
    std::vector<std::string> names = Names(GetUserNames(true));
    testing::internal::GetCapturedStderr();
    GroupRecord staff;
    // Mirrors the fallback of GetUserNames: with no staff group, id 20 counts as staff.
    gid_t staffGid = SystemUserDatabase().GroupByName("staff", &staff) == 0 ? staff.gid : 20;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_NE(name, "root");
        UserRecord user;
        ASSERT_EQ(SystemUserDatabase().UserByName(name.c_str(), &user), 0);
        EXPECT_EQ(user.gid, staffGid);
    }
    int failed = 1;
    EXPECT_EQ(LookupUserId("root", &failed), 0u);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(LookupGroupId("root", &failed), 0u);
}

} // namespace
