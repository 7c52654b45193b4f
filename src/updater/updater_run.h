// The update procedure on an UpdaterContext and the context's small entry
// points: cancelling, the stored times, the catalogue hash and versions.
// Results are updater codes (updater_result.h). UpdaterCancel takes no lock
// and may be called from any thread while a run holds the context's lock.
#pragma once

#include "updater/updater_context.h"

#include <cstdint>

// Sets the context's and every member's cancel flag.
void UpdaterCancel(UpdaterContext* context);
// Stage 0 and the lock released, for a caller that holds it.
void UpdaterEndStage(UpdaterContext* context);
// "LastUpdateAttempt", "LastUpdate" and both context times become now.
void UpdaterMarkUpdated(UpdaterContext* context, const UpdateProfile* profile);
// Both times from data.txt; a missing entry gives all ones.
void UpdaterLoadTimes(UpdaterContext* context, const UpdateProfile* profile);
// All ones for a NULL context.
uint32_t UpdaterGetLastUpdate(const UpdaterContext* context);
uint32_t UpdaterGetLastUpdateAttempt(const UpdaterContext* context);
// The last catalogue's hash: NULL buffer asks for the size (4865, *size =
// length + 1); 2 when it does not fit; 8706 when there is none.
uint32_t UpdaterGetUpdateHash(const UpdaterContext* context, char* buffer, uint32_t* size);
// The newest engine of the last catalogue; 4113 without one.
uint32_t UpdaterGetEngineVersion(const UpdaterContext* context, uint32_t* versionid, char* text,
                                 uint32_t size);
// "9.0.65535 DEV"; 4865 for a NULL buffer, 2 when size < 14.
uint32_t UpdaterVersionText(char* buffer, uint32_t size);
