// The machine's users and groups as the identity stand-in and the user and
// group look-ups see them: the system's password and group databases, or a
// database that a test installs in UserDatabaseHook. Results are copies; a
// lookup answers 0, ENOENT when the name or id is unknown, or the errno of a
// failed database read.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct UserRecord
{
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0; // primary group
};

struct GroupRecord
{
    std::string name;
    gid_t gid = 0;
    std::vector<std::string> members; // user names listed in the group
};

class UserDatabase
{
public:
    virtual ~UserDatabase() = default;

    virtual int UserByName(const char* name, UserRecord* out) = 0;
    virtual int UserById(uid_t uid, UserRecord* out) = 0;
    virtual int GroupByName(const char* name, GroupRecord* out) = 0;
    // In database order.
    virtual int Users(std::vector<UserRecord>* out) = 0;
    virtual int Groups(std::vector<GroupRecord>* out) = 0;
    // The primary group first, then every group that lists the user.
    virtual int GroupIdsOfUser(const UserRecord& user, std::vector<gid_t>* out) = 0;
};

// The system's databases through the reentrant libc calls; buffers grow
// until a record fits.
UserDatabase& SystemUserDatabase();

// NULL: the system's databases.
extern UserDatabase* UserDatabaseHook;
UserDatabase& CurrentUserDatabase();
