// A user database for tests: users and groups from tables, installed in
// UserDatabaseHook for the fixture's lifetime. Membership follows the
// system's rule (the primary group, and every group listing the user), and
// reads can be made to fail with an errno.
#pragma once

#include "mac/user_database.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

// Answers user and group reads from two in-memory tables and puts itself in UserDatabaseHook while
// it lives. The constructor saves the previous hook and the destructor puts it back, so nested
// fixtures must be destroyed in reverse order. Name and id lookups draw on one failure budget and
// whole-table reads on another, each checked before the tables are touched. Group membership is
// computed from the tables and draws on neither.
class FixtureUserDatabase : public UserDatabase
{
public:
    FixtureUserDatabase(std::vector<UserRecord> users, std::vector<GroupRecord> groups)
        : users_(std::move(users)), groups_(std::move(groups)), saved_(UserDatabaseHook)
    {
        UserDatabaseHook = this;
    }
    ~FixtureUserDatabase() override { UserDatabaseHook = saved_; }
    FixtureUserDatabase(const FixtureUserDatabase&) = delete;
    FixtureUserDatabase& operator=(const FixtureUserDatabase&) = delete;

    // The next `times` reads of each kind fail with err.
    void FailLookups(int err, int times) { lookupFailure_ = {err, times}; }
    void FailEnumerations(int err, int times) { enumerationFailure_ = {err, times}; }

    int groupListReads = 0;

    int UserByName(const char* name, UserRecord* out) override
    {
        // The three lookups share this countdown: after FailLookups(EIO, 2), a UserByName and then
        // a GroupByName both fail, and the third lookup reads its table. A failed read leaves out
        // untouched.
        if (int err = lookupFailure_.Take())
            return err;
        return FindInto(
            users_, [&](const UserRecord& u) { return u.name == name; }, out);
    }
    int UserById(uid_t uid, UserRecord* out) override
    {
        if (int err = lookupFailure_.Take())
            return err;
        return FindInto(
            users_, [&](const UserRecord& u) { return u.uid == uid; }, out);
    }
    int GroupByName(const char* name, GroupRecord* out) override
    {
        if (int err = lookupFailure_.Take())
            return err;
        return FindInto(
            groups_, [&](const GroupRecord& g) { return g.name == name; }, out);
    }
    int Users(std::vector<UserRecord>* out) override
    {
        if (int err = enumerationFailure_.Take())
            return err;
        *out = users_;
        return 0;
    }
    int Groups(std::vector<GroupRecord>* out) override
    {
        if (int err = enumerationFailure_.Take())
            return err;
        *out = groups_;
        return 0;
    }
    int GroupIdsOfUser(const UserRecord& user, std::vector<gid_t>* out) override
    {
        ++groupListReads;
        // The primary gid comes first, even if no group record has it. The loop skips that gid so
        // it isn't repeated: a user with gid 20 listed in groups 20 and 80 gets {20, 80}.
        out->assign(1, user.gid);
        for (const GroupRecord& g : groups_)
            if (std::find(g.members.begin(), g.members.end(), user.name) != g.members.end() &&
                g.gid != user.gid)
                out->push_back(g.gid);
        return 0;
    }

private:
    struct Failure
    {
        int err = 0;
        int times = 0;
        int Take()
        {
            // Once the count is spent, reads succeed again without a reset.
            if (times <= 0)
                return 0;
            --times;
            return err;
        }
    };

    template <typename Record, typename Match>
    static int FindInto(const std::vector<Record>& table, Match match, Record* out)
    {
        auto it = std::find_if(table.begin(), table.end(), match);
        // A missing record is reported as ENOENT, with out unchanged; among duplicates the first
        // in table order wins.
        if (it == table.end())
            return ENOENT;
        *out = *it;
        return 0;
    }

    std::vector<UserRecord> users_;
    std::vector<GroupRecord> groups_;
    Failure lookupFailure_;
    Failure enumerationFailure_;
    UserDatabase* saved_;
};
