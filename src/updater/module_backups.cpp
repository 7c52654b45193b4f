/*
 * Keeps dated copies of module files in a store directory and can put a set of them back. An XML
 * document lists, for each snapshot, its time and the store copies it names, and several snapshots
 * may share one copy. The functions on an updater context pick the manager, and most take the
 * context's lock, then hand over to the manager functions. Those reload the document from disk,
 * change it in memory and write it back, so a node pointer is good only until the next reload.
 * Settings live in a second XML file, read afresh for each question and rewritten whole for each
 * change.
 */
#include "updater/module_backups.h"

#include "base/tu_string.h"
#include "qal/qal_fsops.h"
#include "qal/qal_sync.h"
#include "qal/qal_util.h"
#include "updater/module_verify.h"
#include "updater/string_fu.h"
#include "updater/updater_context.h"
#include "updater/updater_files.h"
#include "updater/updater_hooks.h"
#include "updater/updater_result.h"
#include "xml/xml_attr_codec.h"
#include "xml/xml_file.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

constexpr uint32_t kOneDay = 86400;
// Asked for on each copy staged into the store or back out of it, so a restored module gets this
// mode whatever the replaced file had.
constexpr uint32_t kModuleMode = 0644;

// Releases the lock on every way out of a function, early returns included. The constructor reads
// ctx->lock, so callers test the context for NULL first. Copying is deleted because a second
// destructor would unlock the mutex twice.
class ContextLock
{
public:
    explicit ContextLock(UpdaterContext* ctx) : lock_(ctx->lock) { QalMutexLock(lock_); }
    ~ContextLock() { QalMutexUnlock(lock_); }
    ContextLock(const ContextLock&) = delete;
    ContextLock& operator=(const ContextLock&) = delete;

private:
    QalMutex* lock_;
};

// Empty paths mark a manager whose setup was refused. BackupDbOpen still gives such a manager an
// empty document in memory, but BackupDbSave will not write it.
bool HasStore(const BackupManager* mgr)
{
    return mgr != nullptr && mgr->backupDirectory[0] != 0 && mgr->databasePath[0] != 0;
}

uint32_t Now()
{
    // Cut to 32 bits, the width of TIMESTAMP and of the times in the settings it is compared with.
    return static_cast<uint32_t>(UpdaterNow());
}

// Skips a run of decimal digits; how many there were.
size_t Digits(const char*& p)
{
    const char* start = p;
    // Without the cast a byte above 127 could reach isdigit as a negative number, which is
    // undefined behaviour.
    while (isdigit(static_cast<unsigned char>(*p)))
        ++p;
    return static_cast<size_t>(p - start);
}

// The name must already have passed BackupIsCopyName, as each caller here makes sure; nothing in
// this function stops a name with separators in it.
bool StorePath(const BackupManager* mgr, const char* name, char* out, uint32_t size)
{
    TuStrCopy(out, size, mgr->backupDirectory);
    return CStringFu::PathCombine(out, size, name);
}

// The module file a copy goes back to.
bool ModulePath(const BackupManager* mgr, const UPDATER_BACKUP_MODULE_INFO& module, char* out, uint32_t size)
{
    // Ids are the module number plus one, so 0 names no module and would wrap in the subtraction
    // below.
    if (mgr->moduleDirectory[0] == 0 || module.id == 0)
        return false;
    char name[64];
    // Id 5 with is64 set gives "qm004_64.dat".
    snprintf(name, sizeof name, "qm%03d_%s.dat", static_cast<int>(module.id - 1), module.is64 ? "64" : "32");
    TuStrCopy(out, size, mgr->moduleDirectory);
    return CStringFu::PathCombine(out, size, name);
}

// A MODULE with every attribute readable and a FILE of the copy form.
bool ReadModule(XmlDocument* doc, _XML_NODE* element, UPDATER_BACKUP_MODULE_INFO* out)
{
    uint32_t is64 = 0;
    uint32_t needed = 0;
    // FILE is first asked for with a NULL buffer, which yields only its size, so a name too long
    // for copyName is refused before the real read. On false, out may be partly filled and must be
    // dropped.
    if (XmlGetAttrU32(doc, element, L"ID", &out->id) != XML_OK ||
        XmlGetAttrU32(doc, element, L"IS64BIT", &is64) != XML_OK ||
        XmlGetAttrU64(doc, element, L"BUILD", &out->build) != XML_OK ||
        XmlGetAttrString(doc, element, L"FILE", nullptr, &needed) != XML_OK || needed > sizeof out->copyName)
        return false;
    uint32_t size = sizeof out->copyName;
    if (XmlGetAttrString(doc, element, L"FILE", out->copyName, &size) != XML_OK)
        return false;
    // Any nonzero flag becomes 1, because later comparisons test for equality with 0 or 1.
    out->is64 = is64 != 0 ? 1 : 0;
    // Each module taken from the database passes this check, so a FILE such as "../x" goes no
    // further than here.
    return BackupIsCopyName(out->copyName);
}

bool ReadTimestamp(XmlDocument* doc, _XML_NODE* snapshot, uint32_t* timestamp)
{
    return XmlGetAttrU32(doc, snapshot, L"TIMESTAMP", timestamp) == XML_OK;
}

// The body returns false to end the walk. The cursor lives on between calls, so the body must not
// delete nodes; BackupRemoveAll collects them first for that reason.
template <class F> void ForEachSnapshot(BackupManager* mgr, F body)
{
    // No document loaded counts as no snapshots.
    if (mgr->databaseRoot == nullptr)
        return;
    uintptr_t cursor = 0;
    while (_XML_NODE* snapshot = XmlFindChild(mgr->databaseRoot, L"SNAPSHOT", &cursor, 0)) {
        if (!body(snapshot))
            return;
    }
}

void ReadModules(XmlDocument* doc, _XML_NODE* snapshot, BackupModuleList* out)
{
    uintptr_t cursor = 0;
    while (_XML_NODE* element = XmlFindChild(snapshot, L"MODULE", &cursor, 0)) {
        UPDATER_BACKUP_MODULE_INFO module{};
        // An unusable MODULE is skipped and the rest of its snapshot still counts.
        if (ReadModule(doc, element, &module))
            out->push_back(module);
    }
}

// The first usable MODULE matching the test, in any snapshot.
template <class F> _XML_NODE* FindModuleWhere(BackupManager* mgr, F match)
{
    _XML_NODE* hit = nullptr;
    ForEachSnapshot(mgr, [&](_XML_NODE* snapshot) {
        uintptr_t cursor = 0;
        while (_XML_NODE* element = XmlFindChild(snapshot, L"MODULE", &cursor, 0)) {
            UPDATER_BACKUP_MODULE_INFO module{};
            if (ReadModule(mgr->database, element, &module) && match(module)) {
                hit = element;
                // Stops both loops: the return leaves this snapshot's modules, and the false ends
                // the walk over the snapshots.
                return false;
            }
        }
        return true;
    });
    return hit;
}

// Whether a snapshot still in the database needs the copy: the same module
// (the whole build compared) or the same FILE.
bool CopyStillNamed(BackupManager* mgr, const UPDATER_BACKUP_MODULE_INFO& module)
{
    // Asked only after the snapshot being removed has left the document, or that snapshot would
    // match itself and no copy would ever go. With two snapshots naming "qm004_64-1234.dat.bak",
    // removing the first keeps the file and removing the second deletes it.
    return FindModuleWhere(mgr, [&](const UPDATER_BACKUP_MODULE_INFO& m) {
        return (m.id == module.id && m.build == module.build && m.is64 == module.is64) ||
               TuStrCaseCmp(m.copyName, module.copyName) == 0;
    }) != nullptr;
}

void RemoveCopy(BackupManager* mgr, const UPDATER_BACKUP_MODULE_INFO& module)
{
    char path[kUpdPathSize];
    // The form is tested here too, so the rule holds for a record from any source. The result of
    // the removal is not looked at.
    if (BackupIsCopyName(module.copyName) && StorePath(mgr, module.copyName, path, sizeof path))
        QalFileRemove(path, nullptr);
}

// The snapshot's entry for one module record, when it can be had.
bool SnapshotModule(BackupManager* mgr, const _COMPONENT_INFO& record, UPDATER_BACKUP_MODULE_INFO* out)
{
    const char* slash = strrchr(record.file, '/');
    const char* name = slash != nullptr ? slash + 1 : record.file;
    bool is64 = false;
    uint32_t id = 0;
    // The parser gets the bare file name, and the id is preset to 0 so that an unrecognised name
    // can be told by it.
    ModuleFileNameParse(nullptr, name, &is64, &id);
    // A name that is not a module file's could never be restored to it.
    if (id == 0)
        return false;
    out->id = id;
    out->is64 = is64 ? 1 : 0;
    out->build = record.versionNumber;
    uint32_t size = sizeof out->copyName;
    // If a snapshot already names a copy of this module, the new one shares that name and nothing
    // is copied. This needs the database to be loaded beforehand.
    if (BackupDbGetModuleFile(mgr, id, out->build, out->is64, out->copyName, &size) == kUpdOk)
        return true;
    // Id 5, 64 bit and build 1234 give "qm004_64-1234.dat.bak". The name has to keep the form
    // BackupIsCopyName accepts, or the entry would be ignored when read back.
    snprintf(out->copyName, sizeof out->copyName, "qm%03d_%s-%lld.dat.bak", static_cast<int>(id - 1),
             is64 ? "64" : "32", static_cast<long long>(out->build));
    return BackupCopyToStore(mgr, *out, record.file) == kUpdOk;
}

} // namespace

bool BackupIsCopyName(const char* name)
{
    if (name == nullptr || strncmp(name, "qm", 2) != 0)
        return false;
    const char* p = name + 2;
    // Three digits are the minimum because %03d pads but does not cut: module number 1000 gives
    // "qm1000". Digits moves p, so the underscore test looks at the character after the run.
    if (Digits(p) < 3 || *p++ != '_')
        return false;
    if (strncmp(p, "32-", 3) != 0 && strncmp(p, "64-", 3) != 0)
        return false;
    p += 3;
    // A build with its top bit set is printed by %lld as a negative number, hence one optional
    // minus sign.
    if (*p == '-')
        ++p;
    // The rest must match to the last character. Since only digits and fixed text get through, an
    // accepted name holds no separator and stays inside the store directory.
    return Digits(p) > 0 && strcmp(p, ".dat.bak") == 0;
}

void BackupManagerInit(BackupManager* mgr, const char* databasePath, const char* backupDirectory,
                       const char* moduleDirectory)
{
    // The assignment that follows clears the manager without freeing a document it may hold, so
    // one already in use has to go through BackupDbClose first.
    if (mgr == nullptr)
        return;
    *mgr = BackupManager{};
    // The paths are checked before any is stored, so a refusal leaves them all empty. The module
    // directory needs one more byte for the separator added below: 1022 characters still fit the
    // 1024 bytes with "/" and the terminator, 1023 are refused.
    if (databasePath == nullptr || backupDirectory == nullptr || moduleDirectory == nullptr ||
        strlen(databasePath) >= sizeof mgr->databasePath ||
        strlen(backupDirectory) >= sizeof mgr->backupDirectory ||
        strlen(moduleDirectory) + 1 >= sizeof mgr->moduleDirectory)
        return;
    TuStrCopy(mgr->settingsPath, sizeof mgr->settingsPath, backupDirectory);
    if (!CStringFu::PathCombine(mgr->settingsPath, sizeof mgr->settingsPath, "config.xml")) {
        mgr->settingsPath[0] = 0;
        return;
    }
    BackupDbInit(mgr, databasePath);
    TuStrCopy(mgr->backupDirectory, sizeof mgr->backupDirectory, backupDirectory);
    TuStrCopy(mgr->moduleDirectory, sizeof mgr->moduleDirectory, moduleDirectory);
    if (mgr->moduleDirectory[0] != 0)
        QalPathAddSeparator(mgr->moduleDirectory, sizeof mgr->moduleDirectory);

    UpdaterPluginSettings settings;
    // A settings file that cannot be read is treated like a missing one: the defaults are written
    // over it.
    if (!BackupReadSettings(mgr, &settings)) {
        // The store's own folder (not its parents) is made so that a first
        // start can keep its settings.
        mkdir(mgr->backupDirectory, 0755);
        UpdaterPluginSettingsRead(&settings, nullptr);
        BackupPutSettings(mgr, &settings);
    }
    // A missing or unreadable database opens as a new one with VERSION 1, so the version test
    // below can fail only for a file that did load.
    if (!BackupDbOpen(mgr, false))
        return;
    if (!BackupDbVersionOk(mgr)) {
        // The copies must go while the old document still names them; only then does a fresh
        // document take its place on disk.
        BackupRemoveAll(mgr);
        if (BackupDbOpen(mgr, true))
            BackupDbSave(mgr);
    }
}

bool BackupDbInit(BackupManager* mgr, const char* databasePath)
{
    if (mgr == nullptr)
        return false;
    // The pointers are overwritten, not freed, which lets this run on a manager whose fields were
    // never set.
    mgr->database = nullptr;
    mgr->databaseRoot = nullptr;
    mgr->databasePath[0] = 0;
    if (databasePath == nullptr || strlen(databasePath) >= sizeof mgr->databasePath)
        return false;
    TuStrCopy(mgr->databasePath, sizeof mgr->databasePath, databasePath);
    return true;
}

void BackupDbClose(BackupManager* mgr)
{
    if (mgr == nullptr)
        return;
    if (mgr->database != nullptr)
        XmlFreeDocument(mgr->database);
    // The root belongs to the freed document, so both pointers are cleared together, and any node
    // found earlier is void as well.
    mgr->database = nullptr;
    mgr->databaseRoot = nullptr;
}

bool BackupDbOpen(BackupManager* mgr, bool fresh)
{
    // The old document goes first, whether or not the load works, and changes not yet saved go
    // with it.
    BackupDbClose(mgr);
    if (!fresh && HasStore(mgr)) {
        XmlDocument* doc = nullptr;
        int loaded = XmlLoadFile(&doc, mgr->databasePath);
        // A file that parses but has no root is handled like one that failed to load.
        if (loaded == XML_OK && XmlGetRoot(doc) != nullptr) {
            mgr->database = doc;
            mgr->databaseRoot = XmlGetRoot(doc);
            return true;
        }
        // A failed load may still have handed out a document, which is freed before the empty one
        // is built.
        if (doc != nullptr)
            XmlFreeDocument(doc);
    }
    XmlDocument* doc = XmlCreateDocument(0);
    if (doc == nullptr)
        return false;
    _XML_NODE* root = XmlCreateRoot(doc, L"BACKUP");
    // The version has to be there from the start, or the next start would find the saved file
    // without one and drop it. The new document exists only in memory until BackupDbSave.
    if (root == nullptr || XmlSetAttrU32(doc, root, L"VERSION", 1) != XML_OK) {
        XmlFreeDocument(doc);
        return false;
    }
    mgr->database = doc;
    mgr->databaseRoot = root;
    return true;
}

bool BackupDbSave(BackupManager* mgr)
{
    return HasStore(mgr) && mgr->database != nullptr &&
           XmlSaveFile(mgr->database, mgr->databaseRoot, mgr->databasePath) == XML_OK;
}

bool BackupDbVersionOk(BackupManager* mgr)
{
    // Preset to 0, which is refused; any other number is accepted.
    uint32_t version = 0;
    return mgr != nullptr && mgr->databaseRoot != nullptr &&
           XmlGetAttrU32(mgr->database, mgr->databaseRoot, L"VERSION", &version) == XML_OK && version != 0;
}

bool BackupDbAddSnapshot(BackupManager* mgr, const CBackupState& snapshot)
{
    if (mgr == nullptr || mgr->databaseRoot == nullptr)
        return false;
    XmlDocument* doc = mgr->database;
    _XML_NODE* added = XmlAddChild(doc, mgr->databaseRoot, L"SNAPSHOT");
    // A false from here on can leave an incomplete SNAPSHOT in the loaded document. The caller
    // must then not save; the next BackupDbOpen discards it.
    if (added == nullptr || XmlSetAttrU32(doc, added, L"TIMESTAMP", snapshot.Timestamp()) != XML_OK)
        return false;
    for (const UPDATER_BACKUP_MODULE_INFO& module : snapshot.Modules()) {
        _XML_NODE* element = XmlAddChild(doc, added, L"MODULE");
        if (element == nullptr || XmlSetAttrU32(doc, element, L"ID", module.id) != XML_OK ||
            XmlSetAttrU32(doc, element, L"IS64BIT", module.is64) != XML_OK ||
            XmlSetAttrU64(doc, element, L"BUILD", module.build) != XML_OK ||
            XmlSetAttrString(doc, element, L"FILE", module.copyName) != XML_OK)
            return false;
    }
    return true;
}

_XML_NODE* BackupDbFindSnapshot(BackupManager* mgr, uint32_t timestamp)
{
    if (mgr == nullptr)
        return nullptr;
    _XML_NODE* found = nullptr;
    ForEachSnapshot(mgr, [&](_XML_NODE* snapshot) {
        uint32_t t = 0;
        // The read has to succeed before the times are compared: t starts at 0, so a search for
        // time 0 would otherwise hit a snapshot without a readable time.
        if (ReadTimestamp(mgr->database, snapshot, &t) && t == timestamp) {
            found = snapshot;
            return false;
        }
        return true;
    });
    return found;
}

uint32_t BackupDbRemoveSnapshot(BackupManager* mgr, uint32_t timestamp)
{
    // A NULL manager comes back as no snapshot, so mgr is not touched afterwards. The deletion is
    // in memory only, and the caller has to save.
    _XML_NODE* snapshot = BackupDbFindSnapshot(mgr, timestamp);
    if (snapshot == nullptr || XmlDeleteNode(mgr->database, snapshot) != XML_OK)
        return kUpdNotFound;
    return kUpdOk;
}

uint32_t BackupDbGetSnapshot(BackupManager* mgr, uint32_t timestamp, BackupModuleList* modules)
{
    if (modules == nullptr)
        return kUpdInvalidArgument;
    // Cleared before the search, so the list is empty, not stale, when the snapshot is not found.
    modules->clear();
    _XML_NODE* snapshot = BackupDbFindSnapshot(mgr, timestamp);
    if (snapshot == nullptr)
        return kUpdNotFound;
    ReadModules(mgr->database, snapshot, modules);
    return kUpdOk;
}

uint32_t BackupDbReadAll(BackupManager* mgr, BackupStateList* list)
{
    if (mgr == nullptr || list == nullptr)
        return kUpdInvalidArgument;
    list->clear();
    ForEachSnapshot(mgr, [&](_XML_NODE* snapshot) {
        uint32_t timestamp = 0;
        // Set again in case the failed read left something in it.
        if (!ReadTimestamp(mgr->database, snapshot, &timestamp))
            timestamp = 0;
        CBackupState state(timestamp);
        ReadModules(mgr->database, snapshot, &state.Modules());
        list->push_back(std::move(state));
        return true;
    });
    return kUpdOk;
}

_XML_NODE* BackupDbFindModule(BackupManager* mgr, uint32_t id, uint64_t build, uint32_t is64)
{
    // Only the asked build is held to 32 bits, the stored one is cut to them: a stored BUILD of
    // 4294967301 is found by asking for 5, while asking for 4294967301 finds nothing.
    if (mgr == nullptr || (build >> 32) != 0)
        return nullptr;
    return FindModuleWhere(mgr, [&](const UPDATER_BACKUP_MODULE_INFO& m) {
        return m.id == id && static_cast<uint32_t>(m.build) == static_cast<uint32_t>(build) &&
               m.is64 == (is64 != 0 ? 1u : 0u);
    });
}

_XML_NODE* BackupDbFindFile(BackupManager* mgr, const char* name)
{
    if (mgr == nullptr || name == nullptr)
        return nullptr;
    return FindModuleWhere(mgr, [&](const UPDATER_BACKUP_MODULE_INFO& m) {
        return TuStrCaseCmp(m.copyName, name) == 0;
    });
}

bool BackupDbHasModule(BackupManager* mgr, uint32_t id, uint64_t build, uint32_t is64)
{
    return BackupDbFindModule(mgr, id, build, is64) != nullptr;
}

bool BackupDbHasFile(BackupManager* mgr, const char* name)
{
    return BackupDbFindFile(mgr, name) != nullptr;
}

uint32_t BackupDbGetModuleFile(BackupManager* mgr, uint32_t id, uint64_t build, uint32_t is64, char* name,
                               uint32_t* size)
{
    if (mgr == nullptr || size == nullptr)
        return kUpdInvalidArgument;
    _XML_NODE* element = BackupDbFindModule(mgr, id, build, is64);
    UPDATER_BACKUP_MODULE_INFO found{};
    // The search returns a node, so the record is read from it again. The document must not be
    // reopened between the two steps.
    if (element == nullptr || !ReadModule(mgr->database, element, &found))
        return kUpdNotFound;
    // Counts the terminator: "qm004_64-1234.dat.bak" has 21 characters and needs 22 bytes.
    uint32_t needed = static_cast<uint32_t>(strlen(found.copyName)) + 1;
    if (name == nullptr || needed > *size) {
        *size = needed;
        return 1;
    }
    memcpy(name, found.copyName, needed);
    *size = needed;
    return kUpdOk;
}

bool BackupReadSettings(BackupManager* mgr, UpdaterPluginSettings* settings)
{
    if (mgr == nullptr || settings == nullptr || mgr->settingsPath[0] == 0)
        return false;
    XmlDocument* doc = nullptr;
    int loaded = XmlLoadFile(&doc, mgr->settingsPath);
    // The settings are meaningful only when this is true; callers here use them only then or fill
    // in the defaults.
    bool ok = loaded == XML_OK && UpdaterPluginSettingsRead(settings, doc);
    if (doc != nullptr)
        XmlFreeDocument(doc);
    return ok;
}

bool BackupPutSettings(BackupManager* mgr, const UpdaterPluginSettings* settings)
{
    if (mgr == nullptr || settings == nullptr || mgr->settingsPath[0] == 0)
        return false;
    // The file is built from an empty document, so whatever the settings structure does not carry
    // is lost from it. To change one field, callers read all the settings, set it and put them all
    // back.
    XmlDocument* doc = XmlCreateDocument(0);
    if (doc == nullptr)
        return false;
    _XML_NODE* root = XmlCreateRoot(doc, L"PELK");
    bool ok = root != nullptr && UpdaterPluginSettingsWrite(settings, doc) &&
              XmlSaveFile(doc, root, mgr->settingsPath) == XML_OK;
    XmlFreeDocument(doc);
    return ok;
}

uint32_t BackupIsEnabled(BackupManager* mgr)
{
    UpdaterPluginSettings settings;
    // Settings that cannot be read count as backups switched off.
    return BackupReadSettings(mgr, &settings) && settings.BackupEnabled != 0 ? 1 : 0;
}

uint32_t BackupGetSuspension(BackupManager* mgr, uint32_t* until)
{
    UpdaterPluginSettings settings;
    bool readable = BackupReadSettings(mgr, &settings);
    // The stored time is handed out even when it has passed; only the return value says whether
    // the suspension still holds.
    if (until != nullptr)
        *until = readable ? settings.ReenableUpdateTime : 0;
    // The end is exclusive: with a stored time of 1000 updates are suspended at 999 and free again
    // at 1000. A stored 0 means no suspension.
    return readable && settings.ReenableUpdateTime != 0 && Now() < settings.ReenableUpdateTime ? 1 : 0;
}

uint32_t BackupIsSuspendedNow(BackupManager* mgr)
{
    return BackupGetSuspension(mgr, nullptr);
}

uint32_t BackupSetReenableTime(BackupManager* mgr, uint32_t time)
{
    UpdaterPluginSettings settings;
    // Stops here when the settings cannot be read, so that a single new time is not written back
    // among unknown values.
    if (!BackupReadSettings(mgr, &settings))
        return kUpdStateUnreadable;
    settings.ReenableUpdateTime = time;
    return BackupPutSettings(mgr, &settings) ? kUpdOk : kUpdStateUnsaved;
}

uint32_t BackupClearReenableTime(BackupManager* mgr)
{
    return BackupSetReenableTime(mgr, 0);
}

bool BackupStampLastTime(BackupManager* mgr)
{
    UpdaterPluginSettings settings;
    if (!BackupReadSettings(mgr, &settings))
        return false;
    settings.LastBackupTime = Now();
    return BackupPutSettings(mgr, &settings);
}

uint32_t BackupIsSnapshotDue(BackupManager* mgr)
{
    UpdaterPluginSettings settings;
    if (!BackupReadSettings(mgr, &settings))
        return 0;
    // kUpdNone stands for no backup yet and is tested by itself, before the sum. A full day must
    // have been exceeded: a backup stamped 1000000 is due from 1086401 on.
    if (settings.LastBackupTime == kUpdNone || settings.LastBackupTime + kOneDay < Now())
        return 1;
    // A recent stamp does not help when no snapshot is left, so an empty database makes one due at
    // once.
    BackupStateList list;
    BackupListSnapshots(mgr, &list);
    return list.empty() ? 1 : 0;
}

uint32_t BackupListSnapshots(BackupManager* mgr, BackupStateList* list)
{
    if (mgr == nullptr || list == nullptr)
        return kUpdInvalidArgument;
    list->clear();
    // Reads the file again, so unsaved changes in the loaded document are dropped and nodes found
    // earlier become void.
    if (!BackupDbOpen(mgr, false))
        return kUpdOutOfMemory;
    return BackupDbReadAll(mgr, list);
}

uint32_t BackupRemoveSnapshot(BackupManager* mgr, uint32_t timestamp)
{
    if (mgr == nullptr || !BackupDbOpen(mgr, false))
        return kUpdNotFound;
    BackupModuleList modules;
    // The modules are copied out before the node is deleted, since the names are needed afterwards
    // to decide which files can go.
    uint32_t result = BackupDbGetSnapshot(mgr, timestamp, &modules);
    if (result == kUpdOk)
        result = BackupDbRemoveSnapshot(mgr, timestamp);
    if (result != kUpdOk)
        return result;
    for (const UPDATER_BACKUP_MODULE_INFO& module : modules) {
        if (!CopyStillNamed(mgr, module))
            RemoveCopy(mgr, module);
    }
    BackupDbSave(mgr);
    return kUpdOk;
}

uint32_t BackupRemoveState(BackupManager* mgr, const CBackupState& snapshot)
{
    return BackupRemoveSnapshot(mgr, snapshot.Timestamp());
}

uint32_t BackupRemoveAll(BackupManager* mgr)
{
    if (mgr == nullptr || !BackupDbOpen(mgr, false))
        return kUpdOk;
    // The names are gathered while the nodes exist; after the deletion nothing else would tell
    // which files belonged to the snapshots.
    BackupStateList named;
    BackupDbReadAll(mgr, &named);
    std::vector<_XML_NODE*> snapshots;
    ForEachSnapshot(mgr, [&](_XML_NODE* snapshot) {
        snapshots.push_back(snapshot);
        return true;
    });
    bool deleted = true;
    // The delete stands before the && so that it is tried on each snapshot even after one has
    // failed. After a failure nothing is saved, and the file on disk keeps its snapshots and their
    // copies.
    for (_XML_NODE* snapshot : snapshots)
        deleted = XmlDeleteNode(mgr->database, snapshot) == XML_OK && deleted;
    // A snapshot still in the database may need the copies.
    if (!deleted)
        return kUpdOk;
    // No snapshot is left to need a copy, so CopyStillNamed is not asked. A copy shared by several
    // snapshots is simply tried more than once.
    for (const CBackupState& state : named) {
        for (const UPDATER_BACKUP_MODULE_INFO& module : state.Modules())
            RemoveCopy(mgr, module);
    }
    BackupDbSave(mgr);
    return kUpdOk;
}

uint32_t BackupTrimSnapshots(BackupManager* mgr, uint32_t keep)
{
    BackupStateList list;
    if (BackupListSnapshots(mgr, &list) != kUpdOk)
        return kUpdOk;
    // With keep 2 and the times 300, 100, 200, 400, first 100 and then 200 go. A keep of 0 removes
    // them all.
    while (list.size() > keep) {
        auto oldest = list.begin();
        for (auto it = list.begin(); it != list.end(); ++it) {
            // The strict comparison picks the first of equal times, the same one
            // BackupDbFindSnapshot finds for the removal.
            if (it->Timestamp() < oldest->Timestamp())
                oldest = it;
        }
        BackupRemoveSnapshot(mgr, oldest->Timestamp());
        // Dropped from the list whatever the removal answered, or a snapshot that cannot be
        // removed would keep the loop running for ever.
        list.erase(oldest);
    }
    return kUpdOk;
}

uint32_t BackupCopyToStore(BackupManager* mgr, const UPDATER_BACKUP_MODULE_INFO& module, const char* source)
{
    char target[kUpdPathSize];
    char staged[kUpdPathSize + 8];
    // The copy is first made under a staging name and takes its final name only by the rename
    // below, so a failed copy does not appear in the store as a usable one.
    if (!HasStore(mgr) || source == nullptr || !BackupIsCopyName(module.copyName) ||
        !StorePath(mgr, module.copyName, target, sizeof target) ||
        !StageBeside(source, target, kModuleMode, staged, sizeof staged))
        return kUpdStagingFailed;
    // Without replace: a file already there under that name stays as it is.
    if (QalFileRename(staged, nullptr, target, nullptr, 0) != 0) {
        QalFileRemove(staged, nullptr);
        return kUpdStagingFailed;
    }
    return kUpdOk;
}

uint32_t BackupRestoreModule(BackupManager* mgr, const UPDATER_BACKUP_MODULE_INFO& module)
{
    CBackupState one;
    one.Modules().push_back(module);
    // The time 0 means that restoring a single module does not suspend updates.
    return BackupRestoreState(mgr, one, 0);
}

uint32_t BackupRestoreState(BackupManager* mgr, const CBackupState& snapshot, uint32_t reenableTime)
{
    if (!HasStore(mgr))
        return kUpdStagingFailed;
    struct Staged
    {
        std::string from;
        std::string to;
        // The live file kept beside its target until every rename is done;
        // empty when there was none.
        std::string saved;
    };
    std::vector<Staged> staged;
    // Removes the staging files of the entries from the given index on, with the saved live files
    // that belong to them.
    auto drop = [&](size_t from) {
        for (size_t i = from; i < staged.size(); ++i) {
            QalFileRemove(staged[i].from.c_str(), nullptr);
            if (!staged[i].saved.empty())
                QalFileRemove(staged[i].saved.c_str(), nullptr);
        }
    };
    // First pass: everything that may fail for want of space or a missing copy happens here,
    // before any live file is replaced.
    for (const UPDATER_BACKUP_MODULE_INFO& module : snapshot.Modules()) {
        char source[kUpdPathSize];
        char target[kUpdPathSize];
        char part[kUpdPathSize + 8];
        char saved[kUpdPathSize + 8] = "";
        struct stat live{};
        bool ok = BackupIsCopyName(module.copyName) && StorePath(mgr, module.copyName, source, sizeof source) &&
                  ModulePath(mgr, module, target, sizeof target);
        bool exists = ok && stat(target, &live) == 0;
        // A target that exists must be a regular file, and its saved copy keeps its own permission
        // bits, so that undoing brings back the mode too.
        ok = ok && (!exists || (S_ISREG(live.st_mode) &&
                                StageBeside(target, target, live.st_mode & 07777, saved, sizeof saved)));
        // The entry is not in the list yet, so drop would miss the saved file; it is removed by
        // hand.
        if (ok && !StageBeside(source, target, kModuleMode, part, sizeof part)) {
            if (saved[0] != 0)
                QalFileRemove(saved, nullptr);
            ok = false;
        }
        if (!ok) {
            drop(0);
            return kUpdStagingFailed;
        }
        staged.push_back({part, target, saved});
    }
    // Second pass: the renames, in list order. Entries before i are live at any moment, those from
    // i on are still only staged.
    for (size_t i = 0; i < staged.size(); ++i) {
        if (QalFileRename(staged[i].from.c_str(), nullptr, staged[i].to.c_str(), nullptr, QAL_RENAME_REPLACE) == 0)
            continue;
        // What was renamed goes back; a module file that was not there goes.
        for (size_t j = i; j-- > 0;) {
            if (staged[j].saved.empty())
                QalFileRemove(staged[j].to.c_str(), nullptr);
            else
                QalFileRename(staged[j].saved.c_str(), nullptr, staged[j].to.c_str(), nullptr, QAL_RENAME_REPLACE);
        }
        // Earlier entries have had their staged file renamed into place, so only the failed one
        // and those after it are left to clear.
        drop(i);
        return kUpdStagingFailed;
    }
    for (const Staged& s : staged) {
        if (!s.saved.empty())
            QalFileRemove(s.saved.c_str(), nullptr);
    }
    // Reached only with all files in place, so a failed restore does not suspend updates. With 0 a
    // stored suspension time is left as it is.
    if (reenableTime != 0) {
        UpdaterPluginSettings settings;
        if (BackupReadSettings(mgr, &settings)) {
            settings.ReenableUpdateTime = reenableTime;
            BackupPutSettings(mgr, &settings);
        }
    }
    return kUpdOk;
}

uint32_t BackupTakeSnapshot(BackupManager* mgr, const _COMPONENT_INFO* records, int32_t count)
{
    if (!HasStore(mgr))
        return kUpdOk;
    // Read once, before any copying, so the snapshot carries the time at which it was begun.
    uint32_t now = Now();
    if (!DirectoryExists(mgr->backupDirectory))
        MakeDirectories(mgr->backupDirectory);
    // Must come before the loop, because SnapshotModule looks in the loaded database for copies to
    // share.
    if (!BackupDbOpen(mgr, false))
        return kUpdOk;
    CBackupState state(now);
    // With NULL records or a count of 0 or less, a snapshot without modules is still added.
    for (int32_t i = 0; records != nullptr && i < count; ++i) {
        if ((records[i].flags & kCompPlainModule) == 0)
            continue;
        UPDATER_BACKUP_MODULE_INFO module{};
        if (SnapshotModule(mgr, records[i], &module))
            state.Modules().push_back(module);
    }
    // The save has to come before the trim, which reloads the database from disk and would lose an
    // unsaved snapshot.
    if (BackupDbAddSnapshot(mgr, state))
        BackupDbSave(mgr);
    UpdaterPluginSettings settings;
    // Without readable settings there is no limit to apply, and nothing is trimmed.
    if (BackupReadSettings(mgr, &settings))
        BackupTrimSnapshots(mgr, settings.SnapshotCount);
    BackupStampLastTime(mgr);
    return kUpdOk;
}

uint32_t UpdaterBackupSnapshot(UpdaterContext* ctx)
{
    if (ctx == nullptr || ctx->backups == nullptr)
        return kUpdInvalidArgument;
    ContextLock hold(ctx);
    ComponentList modules;
    // The list owns the records handed on below, so it has to outlive the call.
    RescanModuleFiles(&modules, ctx->moduleDirectory);
    return BackupTakeSnapshot(ctx->backups, modules.GetData(), static_cast<int32_t>(modules.GetSize()));
}

uint32_t UpdaterRollback(UpdaterContext* ctx, uint32_t reenableTime)
{
    if (ctx == nullptr || ctx->backups == nullptr)
        return kUpdInvalidArgument;
    ContextLock hold(ctx);
    BackupManager* mgr = ctx->backups;
    uint32_t until = 0;
    // While a suspension holds, no files are restored again. An end of kUpdNone is left alone; any
    // other is replaced by the new time, and a new time of 0 ends the suspension. The answer is
    // kUpdAlreadySuspended unless the new time could not be stored.
    if (BackupGetSuspension(mgr, &until) != 0) {
        if (until == kUpdNone)
            return kUpdAlreadySuspended;
        uint32_t result = BackupSetReenableTime(mgr, reenableTime);
        return result == kUpdOk ? kUpdAlreadySuspended : result;
    }
    BackupStateList list;
    // The result needs no check: the list is empty after a failure, which the next test covers.
    BackupListSnapshots(mgr, &list);
    if (list.empty())
        return kUpdNoSnapshot;
    auto oldest = list.begin();
    for (auto it = list.begin(); it != list.end(); ++it) {
        // Among equal times this takes the last in document order, where the trim takes the first.
        if (it->Timestamp() <= oldest->Timestamp())
            oldest = it;
    }
    return BackupRestoreState(mgr, *oldest, reenableTime);
}

uint32_t UpdaterIsSuspended(UpdaterContext* ctx, uint32_t* until)
{
    // Here until is left unwritten, so the caller has to preset it.
    if (ctx == nullptr || ctx->backups == nullptr)
        return 0;
    return BackupGetSuspension(ctx->backups, until);
}

uint32_t UpdaterResume(UpdaterContext* ctx)
{
    if (ctx == nullptr || ctx->backups == nullptr)
        return kUpdInvalidArgument;
    ContextLock hold(ctx);
    return BackupClearReenableTime(ctx->backups);
}

int32_t UpdaterSnapshotCount(UpdaterContext* ctx)
{
    if (ctx == nullptr || ctx->backups == nullptr)
        return -1;
    ContextLock hold(ctx);
    BackupStateList list;
    // A list that cannot be had counts as 0, while -1 is kept for a context without backups.
    if (BackupListSnapshots(ctx->backups, &list) != kUpdOk)
        return 0;
    return static_cast<int32_t>(list.size());
}
