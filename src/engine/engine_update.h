// The engine host's update API: runs of the updater on an engine context,
// cancelling them, mirrors, module backups and the updater's plug-in
// settings, and the host side of the updater's events.
//
// Context-level functions answer 0 or -1 with the reason in the thread's
// last error: 2001 no created context, 2 out of memory, 36865 an updater is
// already active on the context, 53251 the update interval has not passed;
// an updater result r is reported as r | 0x8000. One temporary updater runs
// per context at a time; UpdateCancel may be called from any thread while
// it runs.
#pragma once

#include "updater/plugin_settings.h"

#include <cstdint>

struct EngineContext;
struct EngineInitSettings;
struct UpdaterContext;

// Last-error codes of the update API (OS-layer class).
enum : uint32_t
{
    kEngineUpdaterActive = 36865,
    kEngineUpdateTooSoon = 53251,
    kEngineUpdaterResultBit = 0x8000,
};

// The engine host's version text and product family as the updater sees them.
inline constexpr const char* kEngineUpdateVersion = "6.5.432";
inline constexpr const char* kEngineUpdateFamily = "uqs";

// The fail-safe server text; an update without it is a fatal error.
using EngineFailSafeServerHookFn = const char* (*)();
extern EngineFailSafeServerHookFn EngineFailSafeServerHook;

// Replaces the context's product entries; at most 12 are taken (the rest
// are ignored). 0, or -1 with last error 2001 without a created context.
struct EngineProductEntry;
int SetEngineProductEntries(EngineContext* context, const EngineProductEntry* entries, uint32_t count);

int UpdateModules(EngineContext* context, bool cleanPackages, uint32_t* resultFlags);
int UpdateCancel(EngineContext* context);
int UpdateMirror(const EngineInitSettings* settings);
int UpdateBackupSnapshot(EngineContext* context);
int UpdateRollback(EngineContext* context, uint32_t reenableTime, uint32_t spare);
int UpdateResume(EngineContext* context);
// until[0] receives the re-enable time, both words 0 when not suspended.
int UpdateIsSuspended(EngineContext* context, uint32_t until[2]);
// The updater's first installation into the module directory.
int EngineFirstInstall(EngineContext* context);

using TemporaryUpdaterFn = uint32_t (*)(UpdaterContext* updater, uintptr_t a, uintptr_t b, uintptr_t c);
// function(updater, a, b, c) on an updater made for the call.
int RunWithTemporaryUpdater(EngineContext* context, uintptr_t a, uintptr_t b, uintptr_t c,
                            TemporaryUpdaterFn function);

// "config.xml" in "<modules>data/backup/".
int UpdaterPluginSettingsSave(EngineContext* context, const UpdaterPluginSettings* settings);
// out is left as it was on failure.
int UpdaterPluginSettingsLoad(EngineContext* context, UpdaterPluginSettings* out);

// The profile's host callback; argument is the engine context or NULL.
uint32_t UpdateInfoCallback(uint32_t event, void* record, void* argument);
// Writes the component groups of the context's product entries; 1.
uint32_t DefaultComponentList(EngineContext* context, char* list, uint32_t size);
// The mirror settings' callback: kind 2 the number of product types, kind 3
// fills the entries of the record (ProductTypeRecord); others 0.
uint32_t ProductTypeList(uint32_t kind, void* record, void* argument);

// Kind 3's record: a u32 count to fill, then that many 68-byte entries.
struct ProductTypeEntry
{
    uint32_t productType;
    uint16_t field;
    uint8_t rest[62];
};
static_assert(sizeof(ProductTypeEntry) == 68);
constexpr uint32_t kProductTypeCount = 11;

// Event 17's record: the component groups of the product entries.
constexpr uint32_t kUpdEventProductComponents = 17;
// Event 11's record: the second word points to a text the host clears.
constexpr uint32_t kUpdEventClearText = 11;
struct UpdClearTextRecord
{
    uintptr_t first;
    char* text;
};
