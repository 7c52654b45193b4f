// Update servers: the server lists of a catalogue ("HOSTS", or "LINKS" with
// "SERVERS"), the group key fallback, the default list kept in data.txt, the
// weighted choice without repeats, and server-group and channel switches.
//
// A list read from a catalogue holds each item's own weight; a list loaded
// from data.txt and a roulette hold cumulative weights (the last entry holds
// the total). Readers append to the caller's array and answer bool; the
// group and channel operations answer an updater result code. A list holds
// at most kUpdMaxServers entries and a weight is at most kUpdMaxServerWeight,
// so a total always fits 32 bits.
#pragma once

#include "base/carray.h"
#include "updater/update_profile.h"

#include <cstdint>

struct UpdaterContext;

constexpr long kUpdMaxServers = 4096;
constexpr uint32_t kUpdMaxServerWeight = 1000000;

struct _DEF_SERVER
{
    char text[256];
    uint32_t weight;
};
static_assert(sizeof(_DEF_SERVER) == 260);

class CDefServersArray : public CArrayNoThrow<_DEF_SERVER, _DEF_SERVER>
{
public:
    // False when the list is full or cannot grow; text is cut to 255.
    bool Append(const char* text, uint32_t weight);
    // Own weights to running sums (each capped at kUpdMaxServerWeight).
    void MakeCumulative();
    // The last entry's weight; 0 for an empty list.
    uint32_t Total() const;
};

class CServerRoulette : public CDefServersArray
{
public:
    // Seeds the random generator with the current time.
    CServerRoulette();
    // The chosen entry, never one of weight 0; NULL once exhausted.
    const _DEF_SERVER* Next();
    bool IsExhausted() const;
    // The entry chosen last; NULL when exhausted.
    const _DEF_SERVER* Current() const;

    int32_t current = 0;
};

// One weighted draw from a cumulative list: the chosen index (its weight is
// then taken out of it and of every later entry), or -1 when the total is 0.
long ServerChooseWeighted(CDefServersArray& servers);

class IServerFormat
{
public:
    virtual ~IServerFormat() = default;
    virtual bool ReadAll(const char* catalogue, CDefServersArray& out) = 0;
    virtual bool ReadKey(const char* catalogue, const char* key, CDefServersArray& out) = 0;
};

// Section "HOSTS": every key a server list named by its group key.
class CHostsServerFormat : public IServerFormat
{
public:
    bool ReadAll(const char* catalogue, CDefServersArray& out) override;
    bool ReadKey(const char* catalogue, const char* key, CDefServersArray& out) override;
};

// Sections "LINKS" (a path per key) and "SERVERS"/"list" (the servers each
// path is appended to).
class CLinksServerFormat : public IServerFormat
{
public:
    bool ReadAll(const char* catalogue, CDefServersArray& out) override;
    bool ReadKey(const char* catalogue, const char* key, CDefServersArray& out) override;
};

// The item syntax: "[weight@]server" items separated by tabs, spaces,
// commas and semicolons; an item without "@" weighs 1. Empty servers are
// left out. False when the list filled up.
bool ParseServerItems(const char* value, CDefServersArray& out);

// Every server the catalogue lists ("LINKS", else "HOSTS"); true when out
// is non-empty.
bool ReadServerList(CDefServersArray& out, const char* catalogue);
// "LINKS", then "HOSTS", for one key.
bool ReadServersForKey(const char* catalogue, const char* key, CDefServersArray& out);
// The servers of "<group>-<language>", "<group>-Other", "<language>",
// "Other", the first that gives any. Without a group, the settings
// directory's "UpdateServerGroup" names it.
bool ReadServerGroupList(const char* catalogue, uint32_t language, const char* group,
                         const char* settingsDirectory, CDefServersArray& out);
bool AppendServerGroupList(CDefServersArray& out, const char* catalogue, uint32_t language,
                           const char* settingsDirectory);
// "AUTOSELECT" or "auto", ASCII case ignored: the default servers.
bool IsAutoSelect(const char* server);
// ASCII case ignored.
bool IsServerInList(const CDefServersArray& servers, const char* text);
// Both sides as directory URLs ("\" as "/", a trailing "/"), ASCII case
// ignored: how a fetched server base is matched against a catalogue's list.
bool IsServerBaseInList(const CDefServersArray& servers, const char* serverBase);

// The stored default list with cumulative weights, and "FailSafeServer"
// into failSafe when given; true when the total weight is not 0.
bool LoadDefaultServers(CDefServersArray& out, const UpdateProfile* profile, char* failSafe, uint32_t size);
// Stores this installation's list of the catalogue when it differs from the
// stored one; true when it wrote.
bool StoreDefaultServers(const UpdateProfile* profile, const char* catalogue, const char* failSafe);
// Drops the stored servers and their count; weights and fail-safe stay.
void ClearDefaultServers(const UpdateProfile* profile);

// Whether the profile names a server that is not a stored default server
// (with nothing stored yet and no catalogue fetched in this process: no).
bool UpdaterIsCustomServer(const UpdateProfile* profile);
// Whether the context's last good catalogue lists the server.
bool UpdaterIsListedServer(const UpdaterContext* context, const char* server);

// UpdaterSetChannel's channels.
enum : uint32_t
{
    kUpdChannelRegular = 0,
    kUpdChannelPrerelease = 1,
    kUpdChannelDeferred = 2,
};

uint32_t UpdaterSetChannel(UpdaterContext* context, UpdateProfile* profile, uint32_t channel);
uint32_t UpdaterSetPrerelease(UpdaterContext* context, UpdateProfile* profile, bool special);
// special: switch to the named group; clear: back to the regular group.
uint32_t UpdaterSwitchServerGroup(UpdaterContext* context, UpdateProfile* profile, const char* group,
                                  bool special);
uint32_t UpdaterApplyServerGroup(UpdaterContext* context, UpdateProfile* profile, bool restore,
                                 const char* group);
// The catalogue check of the new group, then "SwitchUpdateGroupFinished"
// recorded in the store as the check left it; the check's result.
uint32_t UpdaterFinishGroupSwitch(UpdaterContext* context, UpdateProfile* profile);
