// Classes of the product configuration's section names, and the proxy
// sections' ids and groups. Names compare exactly; a NULL name belongs to
// no class.
#pragma once

#include <cstdint>

// "start", or a name that begins with "scan_".
bool IsScanSection(const char* name);
// The profile's name for users: the part after "scan_user_", the localised
// name of a built-in profile, else the name itself.
const char* ScanProfileDisplayName(const char* name);
bool IsProxySection(const char* name);
// "proxy_web" or "proxy_email".
bool IsProxyGroupSection(const char* name);
// The group of a member's id; NULL for any other id.
const char* ProxyGroupOfSectionId(uint32_t id);
// The id of the group's first member; 0 for a name that is no group.
uint32_t ProxyGroupFirstId(const char* group);
bool IsProxyMemberSection(const char* name);
// 0 for a name that is no member.
uint32_t ProxySectionId(const char* name);
// NULL for an id that is no member's.
const char* ProxySectionName(uint32_t id);
