/*
 * Checks how section names are sorted into scan, proxy, proxy group and proxy member classes, how
 * proxy members map to numeric ids and back to their group, and how scan profiles are shown to the
 * user. Tables of cases drive the tests, with null, empty and unknown names among the inputs. The
 * id and name lookups answer 0 or null when nothing matches.
 */
#include "runtime/localization.h"
#include "runtime/section_names.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(SectionNamesTest, ClassesOfNames)
{
    struct Case
    {
        const char* name;
        bool scan, proxy, group, member;
    };
    // Each name here falls into one class at most. Case matters, and scan_ counts as a prefix even
    // with nothing after it, while start must be the whole word.
    const Case cases[] = {
        {"scan_smart", true, false, false, false},  {"scan_", true, false, false, false},
        {"scan_user_", true, false, false, false},  {"start", true, false, false, false},
        {"Scan_smart", false, false, false, false}, {"scan", false, false, false, false},
        {"starting", false, false, false, false},   {"proxy", false, true, false, false},
        {"proxy_web", false, false, true, false},   {"proxy_email", false, false, true, false},
        {"proxy_http", false, false, false, true},  {"proxy_imap", false, false, false, true},
        {"Proxy", false, false, false, false},      {"", false, false, false, false},
        {nullptr, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "NULL");
        EXPECT_EQ(IsScanSection(c.name), c.scan);
        EXPECT_EQ(IsProxySection(c.name), c.proxy);
        EXPECT_EQ(IsProxyGroupSection(c.name), c.group);
        EXPECT_EQ(IsProxyMemberSection(c.name), c.member);
    }
}

TEST(SectionNamesTest, ProxyIdsAndGroups)
{
    struct Member
    {
        const char* name;
        uint32_t id;
        const char* group;
    };
    // The ids of a group follow each other and its first id is the lowest: proxy_web starts at
    // 0x02030101, and 0x02030103, the one after proxy_ftp, is already unknown.
    const Member members[] = {
        {"proxy_http", 0x02030101, "proxy_web"},
        {"proxy_ftp", 0x02030102, "proxy_web"},
        {"proxy_pop3", 0x0202010A, "proxy_email"},
        {"proxy_imap", 0x0202010B, "proxy_email"},
    };
    for (const Member& m : members) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(ProxySectionId(m.name), m.id);
        EXPECT_STREQ(ProxySectionName(m.id), m.name);
        EXPECT_STREQ(ProxyGroupOfSectionId(m.id), m.group);
    }
    EXPECT_EQ(ProxyGroupFirstId("proxy_web"), 0x02030101u);
    EXPECT_EQ(ProxyGroupFirstId("proxy_email"), 0x0202010Au);
    EXPECT_EQ(ProxyGroupFirstId("proxy_http"), 0u);
    EXPECT_EQ(ProxyGroupFirstId(nullptr), 0u);
    EXPECT_EQ(ProxySectionId("proxy_web"), 0u);
    EXPECT_EQ(ProxySectionId("proxy"), 0u);
    EXPECT_EQ(ProxySectionId(nullptr), 0u);
    EXPECT_EQ(ProxySectionName(0x02030103), nullptr);
    EXPECT_EQ(ProxySectionName(0), nullptr);
    EXPECT_EQ(ProxyGroupOfSectionId(0x02030103), nullptr);
}

TEST(SectionNamesTest, ScanProfileDisplayNames)
{
    // The path leads to no bundle, so the names below are the built-in English ones and not an
    // installed translation.
    SetLocalizationBundle("/nonexistent/None.app", nullptr, nullptr);
    struct Case
    {
        const char* name;
        const char* shown;
    };
    const Case cases[] = {
        {"scan_user_My files", "My files"}, {"scan_user_x", "x"},         {"scan_user_", "scan_user_"},
        {"scan_deep", "In-depth scan"},     {"scan_smart", "Smart scan"}, {"scan_menu", "Context menu scan"},
        {"start", "Startup file check"},    {"scan_other", "scan_other"}, {"global", "global"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(ScanProfileDisplayName(c.name), c.shown) << c.name;

    // The prefix scan_user_ has ten characters, so the result is "abc" and is valid only as long
    // as the name itself. With nothing after the prefix the whole name is returned instead.
    const char* user = "scan_user_abc";
    EXPECT_EQ(ScanProfileDisplayName(user), user + 10); // points into the name, not a copy
    EXPECT_EQ(ScanProfileDisplayName(nullptr), nullptr);
}

} // namespace
