// The update procedure on an UpdaterContext and the context's small entry
// points: cancelling, the stored times, the catalogue hash and versions.
// Results are updater codes (updater_result.h). UpdaterCancel takes no lock
// and may be called from any thread while a run holds the context's lock.
#pragma once

#include "updater/package_manager.h"
#include "updater/updater_context.h"

#include <cstdint>

// One update on the context: catalogue, lists, downloads, compatibility
// list, installation and the stored times. 12289 without a context, 13060
// without a profile, 4097 while another run holds the context (nothing of
// it is touched), 28672 while updates are suspended, else the result of the
// stage that ended the run. flags (may be NULL) receives the result flags.
uint32_t UpdaterRun(UpdaterContext* context, UpdateProfile* profile, uint32_t* flags);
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
// Installs the packages of a local folder into the module directory without
// a server (the loader's package first); on success data.txt of the data
// directory records the time and, when given, the group. 12289 when no
// context can be made, else the installation's result.
uint32_t UpdaterInstallPackages(const char* moduleDirectory, const char* packagesDirectory,
                                const char* dataDirectory, const char* group, int32_t is64);
// For 64-bit module files.
uint32_t UpdaterInstallPackagesDefault(const char* moduleDirectory, const char* packagesDirectory,
                                       const char* dataDirectory, const char* group);
// The first installation from "<base>data/updfiles": 0 at once when the
// loader module is there; 4354 when nothing is installable.
uint32_t UpdaterFirstInstall(const char* baseDirectory, int32_t is64);
uint32_t UpdaterFirstInstallDefault(const char* baseDirectory);
// The version text and build of the module directory's first "engine"
// module file: the text's length, or -1 for a NULL or 0 argument, no such
// file or a text that does not fit.
int32_t UpdaterGetModuleVersion(const char* moduleDirectory, uint32_t* build, char* text, uint32_t size);
// The newest engine among the folder pairs of installation media (build -1
// when none qualified); 4865 without a report.
uint32_t UpdaterFindNewestEngine(const NupFolderPair* pairs, uint32_t count, NewestEngineReport* report);
// "9.0.65535 DEV"; 4865 for a NULL buffer, 2 when size < 14.
uint32_t UpdaterVersionText(char* buffer, uint32_t size);

// Steps the update run and the mirror run share.
// Takes the context for one run (stage 1); false while another holds it.
bool UpdaterClaimRun(UpdaterContext* context);
bool UpdaterCancelled(const UpdaterContext* context);
// A download result after which a run goes no further.
bool UpdaterDownloadEndsRun(uint32_t download);
// The catalogue's "COMPATLIST" into compatListPath (an empty path takes
// nothing). *listed: the catalogue names one. The download's result; the
// path is emptied when there is none or it failed.
uint32_t UpdaterFetchCompatList(UpdaterContext* context, bool* listed);
// The package manager's bits of what it updates into the result flags.
void UpdaterTakeManagerBits(UpdaterContext* context);
// "LastUpdateAttempt" and, when modules were installed, "LastUpdate"
// become now, in the context and in data.txt of the profile.
void UpdaterStoreTimes(UpdaterContext* context, const UpdateProfile* profile);
// The run's lists, fetcher and mirror list emptied, the loader unloaded.
void UpdaterResetRun(UpdaterContext* context);
