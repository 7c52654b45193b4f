/*
 * Reads weighted server lists out of a catalogue, keeps a default list in the settings store,
 * draws servers by weight and switches the installation between server groups. Catalogue text
 * passes through ParseServerItems, which gives every item its own weight, while LoadDefaultServers
 * turns stored weights into the running sums that ServerChooseWeighted needs. A group switch saves
 * the new group name, drops the stored defaults and then runs the catalogue check. These steps
 * each open and save the settings store themselves, so one step's changes must be saved before the
 * next begins. A failed check leaves a mark in the store that makes a later request for the same
 * group run the check again.
 */
#include "updater/update_servers.h"

#include "base/tu_string.h"
#include "platform/profile.h"
#include "updater/package_scan.h"
#include "updater/update_ver_fetch.h"
#include "updater/updater_context.h"
#include "updater/updater_hooks.h"
#include "updater/updater_result.h"
#include "updater/updater_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// The profile API's buffer for a section or a value of a catalogue.
constexpr uint32_t kListBufferSize = 20480;
// Room for a group name with its terminating zero, so a name has at most 63 characters.
constexpr uint32_t kGroupSize = 64;
// Serves both as the mask for a draw and as the divisor that scales it, so the two must stay the
// same value.
constexpr int64_t kRandMax = 0x7FFFFFFF;

// Fixed keys of the settings store. The numbered keys, DefaultServer0 and DefaultServerWeight0
// onwards, are built where they are used.
const char kKeyCount[] = "DefaultServerCount";
const char kKeyFailSafe[] = "FailSafeServer";
const char kKeyGroup[] = "UpdateServerGroup";
const char kKeyGroupOld[] = "UpdateServerGroupOld";
const char kKeyFinished[] = "SwitchUpdateGroupFinished";

// Answers null when memory runs out instead of throwing, so callers test the buffer before use.
std::unique_ptr<char[]> ListBuffer()
{
    return std::unique_ptr<char[]>(new (std::nothrow) char[kListBufferSize]);
}

// The value of section/key, empty when missing.
bool ReadValue(const char* catalogue, const char* section, const char* key, char* buffer)
{
    // The buffer must hold kListBufferSize bytes, since that size is what the profile call is
    // told.
    buffer[0] = 0;
    ProfileGetString(section, key, "", buffer, kListBufferSize, catalogue);
    return buffer[0] != 0;
}

// Calls visit(name, value) for every key of the section in file order;
// false when the section is missing, empty or memory runs out.
template <class F> bool ForEachKey(const char* catalogue, const char* section, F visit)
{
    auto buffer = ListBuffer();
    if (buffer == nullptr || ProfileGetSection(section, buffer.get(), kListBufferSize, catalogue) == 0)
        return false;
    // The section arrives as "name=value" texts, each ended by a zero, with an empty text after
    // the last one.
    for (char* entry = buffer.get(); *entry != 0; entry += strlen(entry) + 1) {
        char* equals = strchr(entry, '=');
        const char* value = "";
        // An entry without "=" is still visited, with its whole text as the name and an empty
        // value.
        if (equals != nullptr) {
            *equals = 0;
            value = equals + 1;
        }
        visit(entry, value);
        // The "=" must be back before the loop steps on: strlen would otherwise stop at the end of
        // the name, and the value would be visited as an entry of its own.
        if (equals != nullptr)
            *equals = '=';
    }
    return true;
}

// The terminating zero counts as an end too, so a scan for the end of an item cannot run past the
// text.
bool IsItemEnd(char c)
{
    return c == 0 || c == '\t' || c == ' ' || c == ',' || c == ';';
}

// Appends the server with path behind its text (cut to the record's text).
bool AppendWithPath(const _DEF_SERVER& server, const char* path, CDefServersArray& out)
{
    // Server and path together keep at most 255 characters. The weight is carried over unchanged,
    // so a server of weight 3 with two paths gives two entries of weight 3.
    char text[sizeof server.text];
    snprintf(text, sizeof text, "%s%s", server.text, path);
    return out.Append(text, server.weight);
}

void DirectoryForm(const char* text, char* out, uint32_t size)
{
    TuStrCopy(out, size, text);
    for (char* c = out; *c != 0; ++c)
        if (*c == '\\')
            *c = '/';
    size_t length = strlen(out);
    if (length == 0 || out[length - 1] != '/')
        TuStrCat(out, "/", size);
}

} // namespace

bool IsAutoSelect(const char* server)
{
    return server != nullptr && (TuStrCaseCmp(server, "AUTOSELECT") == 0 || TuStrCaseCmp(server, "auto") == 0);
}

bool CDefServersArray::Append(const char* text, uint32_t weight)
{
    if (GetSize() >= kUpdMaxServers)
        return false;
    // Zeroed first, so no byte of the record behind the text is left undefined.
    _DEF_SERVER entry{};
    TuStrCopy(entry.text, sizeof entry.text, text);
    entry.weight = weight;
    return Add(entry) >= 0;
}

// Own weights 2, 3, 5 become 2, 5, 10. It must run once only on a list, because a second run would
// sum the sums.
void CDefServersArray::MakeCumulative()
{
    uint32_t sum = 0;
    for (long i = 0; i < GetSize(); ++i) {
        uint32_t weight = (*this)[i].weight;
        sum += weight < kUpdMaxServerWeight ? weight : kUpdMaxServerWeight;
        (*this)[i].weight = sum;
    }
}

// Meaningful only for a cumulative list; on a list of own weights it is just the weight of the
// last entry.
uint32_t CDefServersArray::Total() const
{
    return GetSize() == 0 ? 0 : (*this)[GetSize() - 1].weight;
}

// With own weights 2 and 3 the list holds 2, 5 and the point lies in 0..4: points 0 and 1 pick the
// first entry, 2 to 4 the second. After the first is picked the list holds 0, 3, so the next draw
// can only pick the second, and after that the total is 0.
long ServerChooseWeighted(CDefServersArray& servers)
{
    uint32_t total = servers.Total();
    if (total == 0)
        return -1;
    // A hooked draw may carry more bits than rand(): the point must stay
    // below the total.
    int64_t draw = static_cast<int64_t>(UpdaterRandom()) & kRandMax;
    // Scales the draw to 0..total-1. The largest draw gives total-1 thanks to the -1, and draw 0
    // gives -1 / kRandMax, which truncates to 0. With the limits on list size and weight the
    // product stays below 2^63.
    int64_t point = (draw * static_cast<int64_t>(total) - 1) / kRandMax;
    // The last entry needs no test: its sum is the total, which is always above the point, so it
    // is the answer when no earlier entry fits.
    long last = servers.GetSize() - 1;
    long index = last;
    for (long i = 0; i < last; ++i) {
        // The comparison is strict, so an entry of weight 0, whose sum equals the one before it,
        // cannot be the first to exceed the point.
        if (static_cast<int64_t>(servers[i].weight) > point) {
            index = i;
            break;
        }
    }
    // An entry's own weight is its sum less the sum before it. Taking it from this entry and all
    // later ones keeps the list cumulative without moving any index.
    uint32_t below = index == 0 ? 0 : servers[index - 1].weight;
    uint32_t own = servers[index].weight - below;
    for (long i = index; i <= last; ++i)
        servers[i].weight -= own;
    return index;
}

CServerRoulette::CServerRoulette()
{
    UpdaterRandomSeed(static_cast<uint32_t>(UpdaterNow()));
}

// Entries must already carry cumulative weights. Once a draw finds a total of 0, current becomes
// -1 and every later call answers NULL without drawing again.
const _DEF_SERVER* CServerRoulette::Next()
{
    if (current == -1)
        return nullptr;
    long index = ServerChooseWeighted(*this);
    current = static_cast<int32_t>(index);
    return index < 0 ? nullptr : &(*this)[index];
}

bool CServerRoulette::IsExhausted() const
{
    return current == -1 || GetSize() == 0;
}

// The pointer leads into the array itself, so it should not be kept across a change to the list.
const _DEF_SERVER* CServerRoulette::Current() const
{
    return current < 0 || current >= GetSize() ? nullptr : &(*this)[current];
}

// "5@alpha, beta;0@gamma" gives alpha with 5, beta with 1 and gamma with 0, which a weighted draw
// never picks. Items appended before the list filled up stay in it.
bool ParseServerItems(const char* value, CDefServersArray& out)
{
    const char* at = value;
    while (*at == '\t' || *at == ' ' || *at == ',')
        ++at;
    while (*at != 0) {
        const char* end = at;
        while (!IsItemEnd(*end))
            ++end;
        // A copy, so the item can be cut at its "@" without changing the caller's text.
        std::string item(at, end);
        const char* server = item.c_str();
        long weight = 1;
        // The first "@" divides the item, so any later one belongs to the server text. A weight
        // that is not a number, or is missing before the "@", reads as 0.
        size_t atSign = item.find('@');
        if (atSign != std::string::npos) {
            item[atSign] = 0;
            weight = strtol(item.c_str(), nullptr, 10);
            server = item.c_str() + atSign + 1;
        }
        // A negative weight would wrap round and a huge one overflow the
        // total: both are held to the weights the roulette can sum.
        if (weight < 0)
            weight = 0;
        // strtol answers the limits of long for numbers out of range, so those are caught by these
        // two bounds as well.
        if (weight > static_cast<long>(kUpdMaxServerWeight))
            weight = kUpdMaxServerWeight;
        if (*server != 0 && !out.Append(server, static_cast<uint32_t>(weight)))
            return false;
        at = end;
        // Skips a whole run of separators, so ", ;" between two items makes no empty items. The
        // zero is tested separately because IsItemEnd accepts it and the scan would leave the
        // text.
        while (*at != 0 && IsItemEnd(*at))
            ++at;
    }
    return true;
}

bool CHostsServerFormat::ReadAll(const char* catalogue, CDefServersArray& out)
{
    // ForEachKey cannot be stopped early, so once the list is full the remaining keys are passed
    // over without parsing.
    bool full = false;
    bool found = ForEachKey(catalogue, "HOSTS", [&](const char*, const char* value) {
        if (!full)
            full = !ParseServerItems(value, out);
    });
    return found && out.GetSize() > 0;
}

// The answer looks at the whole of out, so entries already there count as found; pass an empty
// array to learn whether this key gave any.
bool CHostsServerFormat::ReadKey(const char* catalogue, const char* key, CDefServersArray& out)
{
    auto buffer = ListBuffer();
    if (buffer == nullptr || !ReadValue(catalogue, "HOSTS", key, buffer.get()))
        return false;
    ParseServerItems(buffer.get(), out);
    return out.GetSize() > 0;
}

bool CLinksServerFormat::ReadAll(const char* catalogue, CDefServersArray& out)
{
    auto buffer = ListBuffer();
    if (buffer == nullptr || !ReadValue(catalogue, "SERVERS", "list", buffer.get()))
        return false;
    CDefServersArray servers;
    ParseServerItems(buffer.get(), servers);
    // Paths in file order, gathered once so each server walks them.
    std::vector<std::string> paths;
    if (!ForEachKey(catalogue, "LINKS", [&](const char*, const char* value) { paths.emplace_back(value); }))
        return false;
    // Servers A and B with paths /1 and /2 give A/1, A/2, B/1, B/2. When out fills up, the entries
    // made so far are kept and the answer is still true.
    for (long i = 0; i < servers.GetSize(); ++i)
        for (const std::string& path : paths)
            if (!AppendWithPath(servers[i], path.c_str(), out))
                return true;
    return true;
}

bool CLinksServerFormat::ReadKey(const char* catalogue, const char* key, CDefServersArray& out)
{
    auto path = ListBuffer();
    auto list = ListBuffer();
    if (path == nullptr || list == nullptr || !ReadValue(catalogue, "LINKS", key, path.get()) ||
        !ReadValue(catalogue, "SERVERS", "list", list.get()))
        return false;
    CDefServersArray servers;
    ParseServerItems(list.get(), servers);
    for (long i = 0; i < servers.GetSize(); ++i)
        if (!AppendWithPath(servers[i], path.get(), out))
            break;
    return true;
}

bool ReadServerList(CDefServersArray& out, const char* catalogue)
{
    // "HOSTS" is read only when the "LINKS" reader answers false, so entries of the two forms are
    // not mixed.
    if (!CLinksServerFormat().ReadAll(catalogue, out))
        CHostsServerFormat().ReadAll(catalogue, out);
    return out.GetSize() > 0;
}

bool ReadServersForKey(const char* catalogue, const char* key, CDefServersArray& out)
{
    return CLinksServerFormat().ReadKey(catalogue, key, out) ||
           CHostsServerFormat().ReadKey(catalogue, key, out);
}

// For group "Prerelease" and language 7 the keys tried are "Prerelease-7", "Prerelease-Other", "7"
// and "Other". Pass out empty: the last two are tried only while it has no entries.
bool ReadServerGroupList(const char* catalogue, uint32_t language, const char* group,
                         const char* settingsDirectory, CDefServersArray& out)
{
    char name[kGroupSize] = "";
    if (group != nullptr && group[0] != 0) {
        TuStrCopy(name, sizeof name, group);
    } else if (settingsDirectory != nullptr) {
        UpdaterSettings* store = UpdaterSettingsOpen(settingsDirectory);
        if (!UpdaterSettingsGetString(store, kKeyGroup, name, sizeof name))
            name[0] = 0;
        UpdaterSettingsSave(store);
    }
    // Large enough for a 63-character group, the dash, and ten language digits or "Other".
    char key[kGroupSize + 16];
    char languageText[16];
    snprintf(languageText, sizeof languageText, "%u", language);
    if (name[0] != 0) {
        snprintf(key, sizeof key, "%s-%s", name, languageText);
        if (!ReadServersForKey(catalogue, key, out)) {
            snprintf(key, sizeof key, "%s-Other", name);
            ReadServersForKey(catalogue, key, out);
        }
    }
    if (out.GetSize() == 0)
        ReadServersForKey(catalogue, languageText, out);
    if (out.GetSize() == 0)
        ReadServersForKey(catalogue, "Other", out);
    return out.GetSize() > 0;
}

bool AppendServerGroupList(CDefServersArray& out, const char* catalogue, uint32_t language,
                           const char* settingsDirectory)
{
    // Read into a list of its own, because entries already in out would stop ReadServerGroupList
    // from falling back to the plain language keys.
    CDefServersArray read;
    bool found = ReadServerGroupList(catalogue, language, nullptr, settingsDirectory, read);
    for (long i = 0; i < read.GetSize(); ++i)
        if (!out.Append(read[i].text, read[i].weight))
            break;
    // Tells whether the catalogue had a list, even if out filled up before all of it was copied.
    return found;
}

bool IsServerInList(const CDefServersArray& servers, const char* text)
{
    for (long i = 0; i < servers.GetSize(); ++i)
        if (TuStrCaseCmp(servers[i].text, text) == 0)
            return true;
    return false;
}

bool IsServerBaseInList(const CDefServersArray& servers, const char* serverBase)
{
    char base[1040];
    DirectoryForm(serverBase, base, sizeof base);
    for (long i = 0; i < servers.GetSize(); ++i) {
        // Two bytes more than the record's text, so a slash always fits behind a full one.
        char listed[sizeof servers[i].text + 2];
        DirectoryForm(servers[i].text, listed, sizeof listed);
        if (TuStrCaseCmp(listed, base) == 0)
            return true;
    }
    return false;
}

// Replaces the contents of out, unlike the catalogue readers, which append.
bool LoadDefaultServers(CDefServersArray& out, const UpdateProfile* profile, char* failSafe, uint32_t size)
{
    out.SetSize(0);
    if (failSafe != nullptr && size > 0)
        failSafe[0] = 0;
    if (profile == nullptr)
        return false;
    UpdaterSettings* store = UpdaterSettingsOpen(profile->dataDirectory);
    if (store == nullptr)
        return false;
    if (failSafe != nullptr && size > 0 && !UpdaterSettingsGetString(store, kKeyFailSafe, failSafe, size))
        failSafe[0] = 0;
    uint32_t count = 0;
    uint32_t total = 0;
    if (UpdaterSettingsGetInt(store, kKeyCount, &count) && count != 0) {
        // A stored count past what a list holds is a damaged file: the
        // entries a list can hold are read, not billions of look-ups.
        if (count > kUpdMaxServers)
            count = kUpdMaxServers;
        for (uint32_t i = 0; i < count; ++i) {
            char key[40];
            char text[256];
            snprintf(key, sizeof key, "DefaultServer%u", i);
            // A missing entry leaves no gap in the list: stored weights 5 and 3 around a missing
            // server give the sums 5, 8.
            if (!UpdaterSettingsGetString(store, key, text, sizeof text))
                continue;
            uint32_t weight = 1;
            snprintf(key, sizeof key, "DefaultServerWeight%u", i);
            if (!UpdaterSettingsGetInt(store, key, &weight))
                weight = 1;
            total += weight < kUpdMaxServerWeight ? weight : kUpdMaxServerWeight;
            out.Append(text, total);
        }
    }
    UpdaterSettingsSave(store);
    // A list whose stored weights are all 0 answers false although out has entries, since no draw
    // could pick one.
    return total != 0;
}

bool StoreDefaultServers(const UpdateProfile* profile, const char* catalogue, const char* failSafe)
{
    if (profile == nullptr)
        return false;
    // Read without a group name, so the group saved in the settings decides which list this is. A
    // group switch must therefore be saved before this runs.
    CDefServersArray fresh;
    if (!ReadServerGroupList(catalogue, profile->language, nullptr, profile->dataDirectory, fresh))
        return false;
    CDefServersArray stored;
    LoadDefaultServers(stored, profile, nullptr, 0);
    if (stored.GetSize() == fresh.GetSize()) {
        bool same = true;
        uint32_t sum = 0;
        for (long i = 0; i < fresh.GetSize() && same; ++i) {
            // The stored list comes back cumulative and the fresh one holds own weights, so the
            // running sum is compared: fresh 2, 3 matches stored 2, 5.
            sum += fresh[i].weight;
            same = stored[i].weight == sum && TuStrCaseCmp(stored[i].text, fresh[i].text) == 0;
        }
        if (same)
            return false;
    }
    UpdaterSettings* store = UpdaterSettingsOpen(profile->dataDirectory);
    if (store == nullptr)
        return false;
    // Stored as texts byte for byte, so a server reads back as the catalogue
    // wrote it whatever it looks like.
    for (long i = 0; i < fresh.GetSize(); ++i) {
        char key[40];
        snprintf(key, sizeof key, "DefaultServer%ld", i);
        UpdaterSettingsSetText(store, key, fresh[i].text);
        snprintf(key, sizeof key, "DefaultServerWeight%ld", i);
        UpdaterSettingsSetInt(store, key, static_cast<int32_t>(fresh[i].weight));
    }
    // The count is what bounds reading, so numbered entries left over from a longer earlier list
    // are not seen.
    UpdaterSettingsSetInt(store, kKeyCount, static_cast<int32_t>(fresh.GetSize()));
    if (failSafe != nullptr)
        UpdaterSettingsSetText(store, kKeyFailSafe, failSafe);
    UpdaterSettingsSave(store);
    return true;
}

void ClearDefaultServers(const UpdateProfile* profile)
{
    if (profile == nullptr)
        return;
    UpdaterSettings* store = UpdaterSettingsOpen(profile->dataDirectory);
    uint32_t count = 0;
    if (UpdaterSettingsGetInt(store, kKeyCount, &count)) {
        // The same bound as in loading keeps a damaged count from causing billions of removals.
        if (count > kUpdMaxServers)
            count = kUpdMaxServers;
        for (uint32_t i = 0; i < count; ++i) {
            char key[40];
            snprintf(key, sizeof key, "DefaultServer%u", i);
            UpdaterSettingsRemove(store, key);
        }
        // Without the count LoadDefaultServers finds no servers, so the next StoreDefaultServers
        // sees a difference and writes its list. It writes a weight beside each server, replacing
        // those left here.
        UpdaterSettingsRemove(store, kKeyCount);
    }
    UpdaterSettingsSave(store);
}

bool UpdaterIsCustomServer(const UpdateProfile* profile)
{
    // "auto" selects the default servers as "AUTOSELECT" does, so it is
    // never a custom server either.
    if (profile == nullptr || IsAutoSelect(profile->server))
        return false;
    CDefServersArray servers;
    LoadDefaultServers(servers, profile, nullptr, 0);
    // The list is loaded with cumulative weights, but only the texts matter here.
    if (IsServerInList(servers, profile->server))
        return false;
    // An empty list by itself proves nothing about the server; it counts as custom only after a
    // catalogue fetch has been counted.
    return servers.GetSize() != 0 || catalogueFetches != 0;
}

bool UpdaterIsListedServer(const UpdaterContext* context, const char* server)
{
    if (context == nullptr || server == nullptr)
        return false;
    CDefServersArray servers;
    return ReadServerList(servers, context->lastCatalogue) && IsServerInList(servers, server);
}

uint32_t UpdaterSetChannel(UpdaterContext* context, UpdateProfile* profile, uint32_t channel)
{
    switch (channel) {
    case kUpdChannelRegular:
        // The regular channel has no group name of its own: it goes back to the group remembered
        // before the first special switch.
        return UpdaterSwitchServerGroup(context, profile, nullptr, false);
    case kUpdChannelPrerelease:
        return UpdaterSwitchServerGroup(context, profile, "Prerelease", true);
    case kUpdChannelDeferred:
        return UpdaterSwitchServerGroup(context, profile, "Deferred", true);
    default:
        return kUpdInvalidArgument;
    }
}

uint32_t UpdaterSetPrerelease(UpdaterContext* context, UpdateProfile* profile, bool special)
{
    // With special false the group name is not used, and the call returns to the remembered group.
    return UpdaterSwitchServerGroup(context, profile, "Prerelease", special);
}

// From "Main" to "Prerelease", "Main" is remembered as the old group; on to "Deferred", it stays
// remembered; back to regular, it is restored. When the wanted group is already set, only an
// unfinished switch leads to more work.
uint32_t UpdaterSwitchServerGroup(UpdaterContext* context, UpdateProfile* profile, const char* group,
                                  bool special)
{
    if (context == nullptr || profile == nullptr)
        return kUpdInvalidArgument;
    UpdaterSettings* store = UpdaterSettingsOpen(profile->dataDirectory);
    if (store == nullptr)
        return kUpdStateUnreadable;
    // A missing key means no switch is pending, because UpdaterFinishGroupSwitch removes it on
    // success and writes 0 on failure.
    uint32_t finished = 1;
    if (!UpdaterSettingsGetInt(store, kKeyFinished, &finished))
        finished = 1;
    char current[kGroupSize] = "";
    char old[kGroupSize] = "";
    if (!UpdaterSettingsGetString(store, kKeyGroup, current, sizeof current))
        current[0] = 0;
    if (!UpdaterSettingsGetString(store, kKeyGroupOld, old, sizeof old))
        old[0] = 0;
    // The two special groups are never remembered; otherwise going from one to the other would
    // lose the regular group to return to.
    if (current[0] != 0 && TuStrCaseCmp(current, "Prerelease") != 0 &&
        TuStrCaseCmp(current, "Deferred") != 0 && TuStrCaseCmp(current, old) != 0) {
        TuStrCopy(old, sizeof old, current);
        UpdaterSettingsSetText(store, kKeyGroupOld, old);
    }
    // Must be saved before UpdaterApplyServerGroup, which opens the store anew and reads the old
    // group from it when restoring.
    UpdaterSettingsSave(store);

    if (special) {
        if (group == nullptr || group[0] == 0)
            return kUpdInvalidArgument;
        if (TuStrCaseCmp(current, group) != 0)
            return UpdaterApplyServerGroup(context, profile, false, group);
    } else if (TuStrCaseCmp(current, old) != 0) {
        return UpdaterApplyServerGroup(context, profile, true, nullptr);
    }
    // The group is already the wanted one. If its last check failed, only the check is repeated,
    // and any failure is reported as the one code kUpdGroupSwitchFailed.
    if (finished != 0)
        return kUpdNothingToSwitch;
    return UpdaterFinishGroupSwitch(context, profile) == kUpdOk ? kUpdOk : kUpdGroupSwitchFailed;
}

// The new group stays set even when the check fails. The pending mark then lets a later
// UpdaterSwitchServerGroup for it retry the check without applying the group again.
uint32_t UpdaterApplyServerGroup(UpdaterContext* context, UpdateProfile* profile, bool restore,
                                 const char* group)
{
    if (context == nullptr || profile == nullptr)
        return kUpdInvalidArgument;
    ClearPackageFolders(context, nullptr);
    UpdaterSettings* store = UpdaterSettingsOpen(profile->dataDirectory);
    if (store == nullptr)
        return kUpdStateUnreadable;
    char name[kGroupSize] = "";
    // The old group is used for a restore and also when no group name is given. An empty name is
    // stored as it is and makes ReadServerGroupList use the plain language keys.
    if (!restore && group != nullptr && group[0] != 0)
        TuStrCopy(name, sizeof name, group);
    else if (!UpdaterSettingsGetString(store, kKeyGroupOld, name, sizeof name))
        name[0] = 0;
    UpdaterSettingsSetText(store, kKeyGroup, name);
    UpdaterSettingsSave(store);
    // Comes after the save above, since it opens the store itself, and before the check, so
    // servers of the former group are gone by the time the new list is stored.
    ClearDefaultServers(profile);
    return UpdaterFinishGroupSwitch(context, profile);
}

uint32_t UpdaterFinishGroupSwitch(UpdaterContext* context, UpdateProfile* profile)
{
    // Without both no check runs, so no switch may be marked pending.
    if (context == nullptr || profile == nullptr)
        return kUpdInvalidArgument;
    uint32_t result = UpdaterCheckUpdateVer(context, profile);
    // Opened after the check, so the default servers it stored stay.
    UpdaterSettings* store = UpdaterSettingsOpen(profile->dataDirectory);
    // Only 0 is ever written here; UpdaterSwitchServerGroup reads the absent key as finished.
    if (result != kUpdOk)
        UpdaterSettingsSetInt(store, kKeyFinished, 0);
    else
        UpdaterSettingsRemove(store, kKeyFinished);
    UpdaterSettingsSave(store);
    return result;
}
