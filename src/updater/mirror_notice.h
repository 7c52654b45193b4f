// The mirror settings' own callback: notices and the other mirror events,
// and the check every package passes before it enters a mirror.
#pragma once

#include <cstdint>

struct MirrorSettings;
struct UpdaterContext;

// Mirror events.
enum : uint32_t
{
    kMirrorEventNotice = 0,
    kMirrorEventComponentDeferred = 1,
    kMirrorEventUpHash = 4,
    kMirrorEventAwaitingAgreement = 5,
};

// The deferred-component record: the display name in its first 128 bytes.
constexpr uint32_t kMirrorDeferredRecordSize = 1156;
constexpr uint32_t kMirrorHashSize = 20;

// The run's mirror settings; NULL without context or profile.
const MirrorSettings* MirrorSettingsOf(const UpdaterContext* context);
bool HasMirrorCallback(const MirrorSettings* settings);
// Program components wait in their folder until the host agrees.
bool MirrorComponentsDeferred(const MirrorSettings* settings);
// The callback's answer; kUpdNoMirrorSettings without a callback.
uint32_t MirrorRaise(const MirrorSettings* settings, uint32_t event, void* record);
// Event 0 with the code.
void MirrorNotice(const MirrorSettings* settings, uint32_t code);
// Event 1 with a zeroed record holding the display name.
void MirrorNoticeDeferred(const MirrorSettings* settings, const char* displayName);
// Only packages that pass the full check (size, CRC and signature) enter a
// mirror: one that fails is removed and reported with notice 4353.
bool MirrorPackageAccepted(const char* packagePath, const MirrorSettings* noticeTo);
