// The update profile (who and how: server, credentials, proxy, data
// directory, host callback) and the mirror settings, filled by the engine
// host for one update operation. In-memory records in the build's native
// widths; `size` of a profile is its sizeof.
#pragma once

#include "updater/updater_events.h"

#include <cstdint>

// Bits of UpdateProfile::options.
enum : uint32_t
{
    kUpdOptionNoComponentsReported = 0x4, // handed back by an empty component report
    kUpdOptionNoComponents = 0x8,
    kUpdOptionAutomatic = 0x20,
    kUpdOptionNoEngineModules = 0x40,
    kUpdOptionNoEngineModulesToo = 0x80,
};

// The text width the engine host writes into textSize.
constexpr uint32_t kUpdProfileTextSize = 1024;

// Bits of MirrorSettings::flags.
enum : uint32_t
{
    kUpdMirrorComponentsDeferred = 0x1,
    kUpdMirrorAllComponents = 0x200000,
};

using MirrorCallback = uint32_t (*)(uint32_t kind, void* record, void* argument);

struct MirrorSettings
{
    uint32_t enabled;
    MirrorCallback callback;
    void* callbackArgument;
    char directory[1024];
    uint32_t flags;
    char userName[64];
    char password[64];
    uint8_t reserved[3232];
    char components[8192];
};

struct UpdateProfile
{
    uint32_t size;
    uint32_t options;
    uint32_t textSize;
    char productFamily[64];
    char server[256];
    char failSafeServer[256];
    char userName[64];
    char password[64];
    uint32_t proxyEnabled;
    char proxyHost[256];
    uint32_t proxyPort;
    char proxyUser[64];
    char proxyPassword[64];
    uint32_t proxyFlags;
    uint8_t reserved1[1636];
    uint32_t sizeLimitEnabled;
    uint32_t sizeLimitKiB;
    MirrorSettings* mirrorSettings;
    UpdaterHostCallback callback;
    void* callbackArgument;
    char dataDirectory[1024];
    char reserved2[1024];
    uint32_t language;
    uint32_t channelSwitched;
    uint32_t componentOverride;
    uint32_t progressWord1;
    uint32_t progressWord2;
};

static_assert(sizeof(MirrorSettings) == 12608);
static_assert(sizeof(UpdateProfile) == 4856);
