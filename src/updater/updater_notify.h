// The thin wrappers that tell the update profile's host callback about
// progress and ask it questions, and the run's stage marker. Each builds its
// record on the stack; without a callback a wrapper answers as noted.
#pragma once

#include "updater/component_info.h"
#include "updater/update_profile.h"

#include <cstdint>

struct UpdaterContext;

// AskYesNo's answer for yes.
constexpr uint32_t kUpdAnswerYes = 8192;
// ReportComponents' answers.
enum : uint32_t
{
    kUpdComponentsTaken = 4,
    kUpdComponentsNotTaken = 8,
};

bool HasNotifyCallback(const UpdateProfile* profile);
// The answer, or c without a callback.
uint32_t AskUser(const UpdateProfile* profile, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                 uint32_t f);
bool AskYesNo(const UpdateProfile* profile);
// True unless the size limit is on and below bytes; then the host's answer
// (false without a callback).
bool ConfirmDownloadSize(const UpdateProfile* profile, uint64_t bytes);
// Lists the `selected` program components for the host; options & 0x24
// when none is listed.
uint32_t ReportComponents(const UpdateProfile* profile, const _COMPONENT_INFO* records, int32_t count);
void NotifyStep(uint32_t value, const UpdateProfile* profile, uint32_t a, uint32_t b);
void NotifyTotal(uint32_t value, const UpdateProfile* profile, uint32_t a, uint32_t b);
void NotifyValue(const UpdateProfile* profile, uint32_t value);
// Option 0x8 refuses and 0x4 accepts without asking; else the host decides
// (false without a callback).
bool AskComponentUpgrade(const UpdateProfile* profile, uint32_t kind, const char* versionText);
// The answer; 0 without a callback.
uint32_t NotifyComponentPolicy(const UpdateProfile* profile, uint32_t a, uint32_t b);
// Stores the stage and tells the context's profile (event 6); the previous
// stage.
uint32_t SetUpdateStage(UpdaterContext* context, uint32_t stage);
