/*
 * Looks up users and groups in the system's databases and returns records that own their data.
 * Single look-ups and walks over a whole database share CallWithBuffer, which enlarges the buffer
 * until the raw record fits; the raw record points into that buffer and is converted before the
 * buffer is used again. CurrentUserDatabase chooses between the hook and the system's databases on
 * each call.
 */
#include "mac/user_database.h"

#include <cerrno>
#include <grp.h>
#include <pwd.h>

UserDatabase* UserDatabaseHook = nullptr;

namespace {

// Large groups need more than the usual kilobyte; past this a record is
// taken as unreadable.
constexpr size_t kFirstBuffer = 1024;
// Fourteen doublings lead from 1024 to exactly this size; if the record still does not fit, the
// caller gets ERANGE.
constexpr size_t kLastBuffer = size_t{1} << 24;

UserRecord FromPasswd(const passwd& pw)
{
    return UserRecord{pw.pw_name, pw.pw_uid, pw.pw_gid};
}

GroupRecord FromGroup(const group& gr)
{
    GroupRecord record{gr.gr_name, gr.gr_gid, {}};
    for (char** member = gr.gr_mem; member != nullptr && *member != nullptr; ++member)
        record.members.emplace_back(*member);
    return record;
}

// One reentrant call (0 or an errno; *result NULL when there is no record)
// with a buffer that doubles while the record does not fit. The record's
// strings live in the buffer.
template <typename Raw, typename Call> int CallWithBuffer(std::vector<char>& buffer, Raw* raw, Call call)
{
    for (;;) {
        Raw* result = nullptr;
        int err = call(raw, buffer.data(), buffer.size(), &result);
        if (err == ERANGE && buffer.size() < kLastBuffer) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // The libc look-ups report an unknown name or id as 0 with a null result, which becomes
        // ENOENT here.
        return err != 0 ? err : result == nullptr ? ENOENT : 0;
    }
}

template <typename Raw, typename Out, typename Call, typename Convert>
int LookupOne(Out* out, Call call, Convert convert)
{
    std::vector<char> buffer(kFirstBuffer);
    Raw raw;
    int err = CallWithBuffer(buffer, &raw, call);
    // The conversion copies the strings while buffer is still alive; on an error *out stays as it
    // was.
    if (err == 0)
        *out = convert(raw);
    return err;
}

// The whole database in order; the end of it is not an error.
template <typename Raw, typename Out, typename Call, typename Convert>
int ReadAllEntries(std::vector<Out>* out, Call call, Convert convert)
{
    out->clear();
    std::vector<char> buffer(kFirstBuffer);
    for (;;) {
        Raw raw;
        int err = CallWithBuffer(buffer, &raw, call);
        // ENOENT marks the end of the walk. After another error the entries read so far remain in
        // out.
        if (err != 0)
            return err == ENOENT ? 0 : err;
        out->push_back(convert(raw));
    }
}

class SystemDatabase : public UserDatabase
{
public:
    int UserByName(const char* name, UserRecord* out) override
    {
        return LookupOne<passwd>(
            out, [&](passwd* pw, char* b, size_t n, passwd** r) { return getpwnam_r(name, pw, b, n, r); },
            FromPasswd);
    }

    int UserById(uid_t uid, UserRecord* out) override
    {
        return LookupOne<passwd>(
            out, [&](passwd* pw, char* b, size_t n, passwd** r) { return getpwuid_r(uid, pw, b, n, r); },
            FromPasswd);
    }

    int GroupByName(const char* name, GroupRecord* out) override
    {
        return LookupOne<group>(
            out, [&](group* gr, char* b, size_t n, group** r) { return getgrnam_r(name, gr, b, n, r); },
            FromGroup);
    }

    int Users(std::vector<UserRecord>* out) override
    {
        // Rewinds to the first entry. The read position is shared by the whole process, so two
        // walks must not overlap.
        setpwent();
        int err = ReadAllEntries<passwd>(out, getpwent_r, FromPasswd);
        endpwent();
        return err;
    }

    int Groups(std::vector<GroupRecord>* out) override
    {
        setgrent();
        int err = ReadAllEntries<group>(out, getgrent_r, FromGroup);
        endgrent();
        return err;
    }

    int GroupIdsOfUser(const UserRecord& user, std::vector<gid_t>* out) override
    {
        int count = 32;
        for (;;) {
            out->assign(static_cast<size_t>(count), 0);
            int wanted = count;
            // When the array is too small the call fails and puts the needed count in wanted: with
            // 40 groups the first round asks for 32, and the second succeeds with 40.
            if (getgrouplist(user.name.c_str(), user.gid, out->data(), &wanted) >= 0) {
                out->resize(static_cast<size_t>(wanted));
                return 0;
            }
            // A failure that asks for no more room would repeat forever, so it ends as EIO.
            if (wanted <= count) {
                out->clear();
                return EIO;
            }
            count = wanted;
        }
    }
};

} // namespace

UserDatabase& SystemUserDatabase()
{
    static SystemDatabase database;
    return database;
}

UserDatabase& CurrentUserDatabase()
{
    // The hook is read anew each time, so a change takes effect at the next call; the hooked
    // object is not owned here.
    return UserDatabaseHook != nullptr ? *UserDatabaseHook : SystemUserDatabase();
}
