// Module backups: snapshots of the installed engine module files in the
// store "backup" of the updater's data directory, the snapshot database
// "db.xml" there, the backup settings "config.xml", and the rollback to the
// oldest snapshot with the suspension of updates that follows it.
//
// A copy in the store is named "qm%03d_%s-%lld.dat.bak" (module number, "32"
// or "64", build) and may belong to several snapshots; it goes when the last
// snapshot naming it goes. A FILE in the database of any other form is never
// copied, restored or removed: the database is outside input.
#pragma once

#include "updater/component_info.h"
#include "updater/plugin_settings.h"
#include "xml/xml_document.h"

#include <cstdint>
#include <vector>

struct UpdaterContext;

struct UPDATER_BACKUP_MODULE_INFO
{
    uint32_t id; // the module number + 1
    uint32_t is64;
    uint64_t build;
    char copyName[1024];
};
static_assert(sizeof(UPDATER_BACKUP_MODULE_INFO) == 1040);

using BackupModuleList = std::vector<UPDATER_BACKUP_MODULE_INFO>;

class CBackupState
{
public:
    CBackupState() = default;
    explicit CBackupState(uint32_t timestamp) : timestamp_(timestamp) {}

    uint32_t Timestamp() const { return timestamp_; }
    BackupModuleList& Modules() { return modules_; }
    const BackupModuleList& Modules() const { return modules_; }

private:
    uint32_t timestamp_ = 0;
    BackupModuleList modules_;
};

using BackupStateList = std::vector<CBackupState>;

struct BackupManager
{
    XmlDocument* database;
    _XML_NODE* databaseRoot;
    char databasePath[1024];
    char backupDirectory[1024];
    char moduleDirectory[1024]; // ends in "/"
    char settingsPath[1024];
};

// Whether name is a plain file name of the copy form.
bool BackupIsCopyName(const char* name);

// Paths that do not fit leave the manager without a store (every operation
// then fails or finds nothing). A first start writes the default settings;
// a database without a VERSION, or with 0, is dropped with its copies.
void BackupManagerInit(BackupManager* mgr, const char* databasePath, const char* backupDirectory,
                       const char* moduleDirectory);

// Every plainModule record of the list goes into a new snapshot (those whose
// file cannot be copied are left out); then the oldest are trimmed to the
// settings' SnapshotCount and LastBackupTime is stamped. 0.
uint32_t BackupTakeSnapshot(BackupManager* mgr, const _COMPONENT_INFO* records, int32_t count);
uint32_t BackupIsSnapshotDue(BackupManager* mgr);
uint32_t BackupIsEnabled(BackupManager* mgr);
uint32_t BackupIsSuspendedNow(BackupManager* mgr);
uint32_t BackupGetSuspension(BackupManager* mgr, uint32_t* until);
// 0, kUpdStateUnreadable or kUpdStateUnsaved.
uint32_t BackupSetReenableTime(BackupManager* mgr, uint32_t time);
uint32_t BackupClearReenableTime(BackupManager* mgr);
bool BackupStampLastTime(BackupManager* mgr);
uint32_t BackupListSnapshots(BackupManager* mgr, BackupStateList* list);
uint32_t BackupTrimSnapshots(BackupManager* mgr, uint32_t keep);
// 0, or kUpdNotFound.
uint32_t BackupRemoveSnapshot(BackupManager* mgr, uint32_t timestamp);
uint32_t BackupRemoveAll(BackupManager* mgr);
uint32_t BackupRemoveState(BackupManager* mgr, const CBackupState& snapshot);
// Every file of the snapshot is first staged beside its module file; only
// when all are staged are they renamed into place, so a failure (4122)
// leaves the module files as they were. reenableTime not 0 then suspends
// updates until that time.
uint32_t BackupRestoreState(BackupManager* mgr, const CBackupState& snapshot, uint32_t reenableTime);
uint32_t BackupRestoreModule(BackupManager* mgr, const UPDATER_BACKUP_MODULE_INFO& module);
// Into the store under module.copyName; an existing file is never replaced.
uint32_t BackupCopyToStore(BackupManager* mgr, const UPDATER_BACKUP_MODULE_INFO& module, const char* source);
bool BackupReadSettings(BackupManager* mgr, UpdaterPluginSettings* settings);
bool BackupPutSettings(BackupManager* mgr, const UpdaterPluginSettings* settings);

// The database document, as loaded; only BackupDbOpen reads the file and
// only BackupDbSave writes it. A MODULE counts only with ID, IS64BIT, BUILD
// and a FILE of the copy form all readable; a SNAPSHOT whose TIMESTAMP
// cannot be read lists with the time 0 and is never found by time.
//
// Clears both pointers and stores the path; false (no path kept) when it
// does not fit.
bool BackupDbInit(BackupManager* mgr, const char* databasePath);
// Frees the document; the manager stays usable.
void BackupDbClose(BackupManager* mgr);
// Replaces the loaded document; false only when memory runs out.
bool BackupDbOpen(BackupManager* mgr, bool fresh);
bool BackupDbSave(BackupManager* mgr);
bool BackupDbVersionOk(BackupManager* mgr);
// A SNAPSHOT with TIMESTAMP and one MODULE per module, after the others.
bool BackupDbAddSnapshot(BackupManager* mgr, const CBackupState& snapshot);
// The first SNAPSHOT of that time, or NULL.
_XML_NODE* BackupDbFindSnapshot(BackupManager* mgr, uint32_t timestamp);
// Deletes the first SNAPSHOT of that time: 0, or kUpdNotFound.
uint32_t BackupDbRemoveSnapshot(BackupManager* mgr, uint32_t timestamp);
// The modules of the first SNAPSHOT of that time: 0, kUpdNotFound, or
// kUpdInvalidArgument for a NULL list.
uint32_t BackupDbGetSnapshot(BackupManager* mgr, uint32_t timestamp, BackupModuleList* modules);
// Every SNAPSHOT in document order: 0, or kUpdInvalidArgument.
uint32_t BackupDbReadAll(BackupManager* mgr, BackupStateList* list);
// The first MODULE of any snapshot with that id, the low 32 bits of its BUILD
// equal to build and IS64BIT as a flag equal to is64; a build with high bits
// set is never found. NULL when there is none.
_XML_NODE* BackupDbFindModule(BackupManager* mgr, uint32_t id, uint64_t build, uint32_t is64);
// The first MODULE whose FILE is name, ASCII case ignored, or NULL.
_XML_NODE* BackupDbFindFile(BackupManager* mgr, const char* name);
bool BackupDbHasModule(BackupManager* mgr, uint32_t id, uint64_t build, uint32_t is64);
bool BackupDbHasFile(BackupManager* mgr, const char* name);
// 0; 1 when name is NULL or too small (size receives what is needed);
// kUpdNotFound; kUpdInvalidArgument for a NULL size.
uint32_t BackupDbGetModuleFile(BackupManager* mgr, uint32_t id, uint64_t build, uint32_t is64, char* name,
                               uint32_t* size);

// The public operations on an updater context; all but UpdaterIsSuspended
// hold the context's lock. A snapshot takes the module files the loader
// module of the module directory lists.
uint32_t UpdaterBackupSnapshot(UpdaterContext* ctx);
uint32_t UpdaterRollback(UpdaterContext* ctx, uint32_t reenableTime);
uint32_t UpdaterIsSuspended(UpdaterContext* ctx, uint32_t* until);
uint32_t UpdaterResume(UpdaterContext* ctx);
int32_t UpdaterSnapshotCount(UpdaterContext* ctx);
