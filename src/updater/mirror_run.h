// The full mirror run: an update run reduced to the catalogue, the mirror's
// lists, its downloads and the completed mirror, on a context of its own
// whose data directory is the mirror's "download" folder, gone when the run
// returns. The user agent it announces names the mirror and the engine.
// Results are updater codes (updater_result.h).
#pragma once

#include "updater/updater_context.h"
#include "updater/updater_events.h"

#include <cstdint>

// The host's callback and argument, behind MirrorCallbackWrapper.
struct MirrorCallbackRecord
{
    void* hostArgument;
    UpdaterHostCallback hostCallback;
};

// A mirror of the profile's update server into its mirror settings'
// directory: 13060 without a profile, 13059 without mirror settings (no
// context is made), 12289 when no context can be made, else the run's
// result. When the mirror settings have no callback to hear the notices, a
// run that answers 0 with a package left out answers that notice's code.
// The profile is not changed.
uint32_t UpdaterMirrorDownload(const UpdateProfile* profile);

// One mirror run on the context: 12289 without a context, 13060 without a
// profile, 4097 while another run holds it (nothing of it is touched), else
// the result of the step that ended the run. The packages directory is
// removed at the end. flags (may be NULL) receives the result flags.
uint32_t UpdaterMirrorRun(UpdaterContext* context, UpdateProfile* profile, uint32_t* flags);

// "Update Full Mirror (platform; A; 32bit; BPC version text)" into text,
// cut to *size - 1 characters; *size receives the whole text's length + 1
// (a NULL text asks only for that). 0, 2 when the text was cut, 4865
// without size. host is the wrapper's record: the engine's texts come
// through UpdaterEngineOps, so it is not read.
uint32_t MirrorUserAgent(char* text, uint32_t* size, const MirrorCallbackRecord* host);

// The compatibility list of an update run that also fills the mirror goes
// into the mirror as the "mod_compat.mod" its catalogue names, replaced
// whole. False when the run has none or it could not be copied.
bool MirrorTakeCompatList(UpdaterContext* context);

// The mirror run's host callback: the user agent (event 15) is answered
// here, every other event goes to the host's callback with its argument
// (0 without one). wrapper: a MirrorCallbackRecord.
uint32_t MirrorCallbackWrapper(uint32_t event, void* record, void* wrapper);
