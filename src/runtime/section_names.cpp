/*
 * Classifies configuration section names by comparing them with constant tables, and maps proxy
 * sections between name, id and group. Lookups by member name and by id share FindMember, which
 * walks the groups with a caller-supplied predicate. Names returned from the proxy tables are
 * static strings, while a scan profile's display name may point into the caller's own argument.
 */
#include "runtime/section_names.h"

#include "runtime/localization.h"

#include <cstring>
#include <string_view>

namespace {

struct ProxyMember
{
    const char* name;
    uint32_t id;
};

// count has to equal the length of members, since FindMember trusts it, and a group needs at least
// one member because ProxyGroupFirstId reads members[0].
struct ProxyGroup
{
    const char* name;
    uint32_t count;
    const ProxyMember* members;
};

constexpr ProxyMember kWebMembers[] = {{"proxy_http", 0x02030101}, {"proxy_ftp", 0x02030102}};
constexpr ProxyMember kEmailMembers[] = {{"proxy_pop3", 0x0202010A}, {"proxy_imap", 0x0202010B}};
constexpr ProxyGroup kProxyGroups[] = {
    {"proxy_web", 2, kWebMembers},
    {"proxy_email", 2, kEmailMembers},
};

struct ProfileName
{
    const char* section;
    const char* text;
};

constexpr ProfileName kProfileNames[] = {
    {"scan_deep", "IDUS_SETUP_PROTECT_ONDMD_PROFILE_NAME_DEEP|In-depth scan"},
    {"scan_smart", "IDUS_SETUP_PROTECT_ONDMD_PROFILE_NAME_SMART|Smart scan"},
    {"scan_menu", "IDUS_SETUP_PROTECT_ONDMD_PROFILE_NAME_CMENU|Context menu scan"},
    {"start", "IDLS_SCHED_TASKNAMES2|Startup file check"},
};

constexpr std::string_view kUserProfilePrefix = "scan_user_";

bool Is(const char* name, const char* wanted)
{
    return name != nullptr && std::strcmp(name, wanted) == 0;
}

// The group and member of a member's name or id, in table order.
template <typename Match> const ProxyMember* FindMember(Match match, const ProxyGroup** group)
{
    // The first match wins, and *group is written only on a match. For id 0x0202010A the two web
    // members are passed over, then proxy_pop3 matches and *group becomes the proxy_email entry.
    for (const ProxyGroup& g : kProxyGroups)
        for (uint32_t i = 0; i < g.count; ++i)
            if (match(g.members[i])) {
                if (group != nullptr)
                    *group = &g;
                return &g.members[i];
            }
    return nullptr;
}

const ProxyMember* MemberNamed(const char* name)
{
    if (name == nullptr)
        return nullptr;
    return FindMember([&](const ProxyMember& m) { return std::strcmp(m.name, name) == 0; }, nullptr);
}

} // namespace

bool IsScanSection(const char* name)
{
    // The null test has to come first: building a string_view from a null pointer is undefined.
    return name != nullptr && (std::string_view(name).starts_with("scan_") || Is(name, "start"));
}

const char* ScanProfileDisplayName(const char* name)
{
    if (name == nullptr)
        return nullptr;
    std::string_view view(name);
    // The size test is strict, so a bare "scan_user_" does not give an empty name but falls
    // through and is returned unchanged. "scan_user_Daily" gives "Daily", a pointer into name that
    // lives only as long as name does.
    if (view.size() > kUserProfilePrefix.size() && view.starts_with(kUserProfilePrefix))
        return name + kUserProfilePrefix.size();
    for (const ProfileName& profile : kProfileNames)
        if (Is(name, profile.section))
            return LocalizedCString(profile.text);
    return name;
}

bool IsProxySection(const char* name)
{
    return Is(name, "proxy");
}

bool IsProxyGroupSection(const char* name)
{
    for (const ProxyGroup& g : kProxyGroups)
        if (Is(name, g.name))
            return true;
    return false;
}

const char* ProxyGroupOfSectionId(uint32_t id)
{
    const ProxyGroup* group = nullptr;
    // group is read only after a match has set it.
    return FindMember([&](const ProxyMember& m) { return m.id == id; }, &group) != nullptr ? group->name
                                                                                           : nullptr;
}

uint32_t ProxyGroupFirstId(const char* group)
{
    for (const ProxyGroup& g : kProxyGroups)
        if (Is(group, g.name))
            return g.members[0].id;
    // 0 can mean "no group" because no member in the table has that id.
    return 0;
}

bool IsProxyMemberSection(const char* name)
{
    return MemberNamed(name) != nullptr;
}

uint32_t ProxySectionId(const char* name)
{
    const ProxyMember* member = MemberNamed(name);
    return member != nullptr ? member->id : 0;
}

const char* ProxySectionName(uint32_t id)
{
    const ProxyMember* member = FindMember([&](const ProxyMember& m) { return m.id == id; }, nullptr);
    return member != nullptr ? member->name : nullptr;
}
