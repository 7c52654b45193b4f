/*
 * Keeps loaded modules in per-context slots and in one process-wide dblite slot, and replaces them
 * while other threads may be calling into them. A new copy is loaded beside the old one, given an
 * instance, copied into its own record and published by swapping the slot pointer. Users take a
 * counted reference from a slot and release it; a replaced state is marked retired and is unloaded
 * by whoever drops its last reference. g_stateMutex covers counts and slots and is let go before
 * module code runs. Where both are needed, g_dbliteLock is taken first. The reload entry points
 * decide from the context's flags what to load and keep the information records in step.
 */
#include "engine/module_states.h"

#include "base/tu_charset.h"
#include "engine/engine_api.h"
#include "engine/host_dispatch.h"
#include "qal/qal_error.h"
#include "qal/qal_fsops.h"
#include "qal/qal_sync.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int32_t kRetireStepUs = 100;
constexpr uint32_t kDbliteProbeFlags = 10240;
// Two of the answers to call 19207 in ReloadModuleInPlace: the first keeps the running copy, the
// second lets the replacement go on.
constexpr uint32_t kProtoscanKeepRunning = 3104;
constexpr uint32_t kProtoscanReplace = 6004;
// Byte offsets into header B: 96 description units of two bytes end at 192, and the four-byte
// build puts the version at 196.
constexpr uint32_t kHeaderBBuild = 192;
constexpr uint32_t kHeaderBVersion = 196;
constexpr uint32_t kVersionTextSize = 24;

// Every reference count and every slot store.
std::mutex g_stateMutex;

// Test, load and publish of the process-wide dblite module, and its users.
std::mutex g_dbliteLock;
// The slot's own pointer is not counted as a reference; contexts that joined hold counted ones.
ModuleState* g_dblite = nullptr;
// Changes together with g_dblite under g_stateMutex, so the number belongs to the module in the
// slot.
uint32_t g_dbliteInstance = 0;
// Number of contexts holding a reference on the dblite module, guarded by g_dbliteLock.
uint32_t g_dbliteUsers = 0;

void SleepStep()
{
    std::this_thread::sleep_for(std::chrono::microseconds(kRetireStepUs));
}

// For a heap-allocated state that nobody else can reach; the mapping goes first, then the record.
void DropLoaded(ModuleState* state)
{
    ModuleUnload(state);
    free(state);
}

// Stores copy (and the instance word with it) into the slot and retires the
// state it held.
void Publish(ModuleState** slot, ModuleState* copy, uint32_t* instanceWord, uint32_t instance)
{
    // The bytes were copied from another record, so count and mark are reset before the pointer
    // becomes visible to others.
    copy->referenceCount = 0;
    copy->retired = 0;
    ModuleState* old;
    {
        std::lock_guard<std::mutex> hold(g_stateMutex);
        old = *slot;
        *slot = copy;
        if (instanceWord != nullptr)
            *instanceWord = instance;
        // This reference keeps the old state alive between leaving the mutex and retiring it. A
        // state already retired is being dealt with elsewhere and is left alone.
        if (old != nullptr && old->retired == 0)
            ++old->referenceCount;
        else
            old = nullptr;
    }
    if (old != nullptr) {
        // With no users the old state's count runs 0, 1 here, 2 inside the retire call, 1 on its
        // return and 0 at the release below, which unloads it. With users still inside, the last
        // of them unloads it instead.
        ModuleRetireAndWait(old, 0);
        ModuleRelease(old);
    }
}

// Hands out the slot's pointer without raising the count, so the caller must retire the state or,
// where the slot held a counted reference, release it.
ModuleState* TakeSlot(ModuleState** slot)
{
    std::lock_guard<std::mutex> hold(g_stateMutex);
    ModuleState* state = *slot;
    *slot = nullptr;
    return state;
}

void ModuleDirectoryU16(const EngineContext* context, uint16_t* out)
{
    TuLocaleToU16(context->directories[ENGINE_DIR_MODULES], out, kEngineDirectorySize);
}

uint32_t ReadU32(const uint8_t* bytes)
{
    uint32_t value;
    memcpy(&value, bytes, sizeof value);
    return value;
}

// Version text (locale, cut), build and packed version of header B.
void HeaderBVersion(const ModuleState* state, ModuleInfoRecord* record)
{
    // One unit more than the header's field, which may be full and have no terminator.
    uint16_t text[97];
    memcpy(text, state->headerB, 96 * sizeof(uint16_t));
    text[96] = 0;
    TuU16ToLocale(text, record->versionText, kVersionTextSize);
    record->build = ReadU32(state->headerB + kHeaderBBuild);
    const uint8_t* v = state->headerB + kHeaderBVersion;
    // Parts 5, 2 and 300 are the bytes 05 02 2C 01 and give 0x012C0205: the 16-bit part on top,
    // the first part lowest.
    record->packedVersion =
        v[0] | (uint32_t{v[1]} << 8) | (uint32_t{static_cast<uint16_t>(v[2] | v[3] << 8)} << 16);
}

const char* ModuleName(uint32_t id)
{
    switch (id) {
    case 1:
        return "loader";
    case 2:
        return "sorinth";
    case 3:
        return "engine";
    case 4:
        return "archiver";
    case 5:
        return "heuristic";
    case 6:
        return "cleaner";
    case 11:
        return "smon";
    case 18:
        return "translator";
    case 20:
        return "protoscan";
    case 21:
        return "parental";
    case 23:
        return "dblite";
    case 24:
        return "lurvin";
    case 30:
        return "osket";
    case 31:
        return "confeng";
    case 38:
        return "confeng2_dunx";
    case 41:
        return "ovenu";
    case 43:
        return "netprot";
    case 46:
        return "ssl";
    default:
        return "?";
    }
}

// The caller holds recordsLock for writing. id is the record to fill, counted from 1, and owner is
// the module asked for the version, since one module can answer for several ids.
void FillRecordLocked(EngineContext* context, uint32_t id, const char* name, uint32_t owner)
{
    if (id == 0 || id > kEngineModuleSlots)
        return;
    if (owner == kModuleInfoOwnerSelf)
        owner = id;
    ModuleInfoRecord& record = context->moduleInfo[id - 1];
    memset(&record, 0, sizeof record);
    EngineCopyText(record.name, sizeof record.name, name, sizeof record.name);
    ModuleState* state =
        owner >= 1 && owner <= kEngineModuleSlots ? ModuleAcquireSlot(&context->modules[owner - 1]) : nullptr;
    if (state != nullptr) {
        // The loader's version is taken from the file's header B instead of from a module call.
        if (id == ENGINE_ID_LOADER) {
            HeaderBVersion(state, &record);
        } else {
            uint16_t* text = nullptr;
            uint32_t build = 0;
            uint32_t packed = 0;
            uint32_t result =
                ModuleCall(context, state, API_MODULE_ID_VERSION, id, &text, 0, &build, &packed, 0, 0);
            if (result == ENGINE_OK) {
                if (text != nullptr)
                    TuU16ToLocale(text, record.versionText, kVersionTextSize);
                record.build = build;
                record.packedVersion = packed;
            }
        }
        ModuleRelease(state);
    }
    // The record becomes valid even when no module answered; it then holds the name and a zero
    // version.
    context->recordValid[id - 1] = 1;
}

void SetModuleError(uint32_t result)
{
    QalSetLastError(QAL_ERRCLASS_ENGINE, result);
}

// A fresh copy of the module file with the context's directory given to it;
// NULL with the last error set.
ModuleState* LoadFresh(EngineContext* context, const uint16_t* directory, bool mapOpenFailure)
{
    // ModuleLoad tests the loaded and started bytes before it clears the record, so the memory has
    // to start out zeroed.
    auto* state = static_cast<ModuleState*>(calloc(1, sizeof(ModuleState)));
    if (state == nullptr) {
        QalSetErrorCode(QAL_ERR_NO_MEMORY);
        return nullptr;
    }
    uint32_t result = ModuleLoad(directory, state, HostDispatch, 0, nullptr, nullptr, nullptr, 0);
    if (result != ENGINE_OK) {
        // Only callers that ask for it get a missing file reported as a scanner that was not
        // found; others see the engine's own code.
        if (mapOpenFailure && result == ENGINE_MODULE_FILE_UNAVAILABLE)
            QalSetErrorCode(QAL_ERR_SCANNER_NOT_FOUND);
        else
            SetModuleError(result);
        // A plain free is enough, because ModuleLoad has already undone whatever it had mapped.
        free(state);
        return nullptr;
    }
    ModuleCall(context, state, API_MODULE_DIRECTORY, directory);
    return state;
}

// The error is set after the unload, so nothing the module does while stopping can replace it.
int FailLoaded(ModuleState* state, uint32_t result)
{
    DropLoaded(state);
    SetModuleError(result);
    return -1;
}

// Empties the process-wide slot and retires its state; the dblite lock is held.
void DropLocked()
{
    ModuleState* old;
    {
        std::lock_guard<std::mutex> state(g_stateMutex);
        old = g_dblite;
        g_dblite = nullptr;
        g_dbliteInstance = 0;
    }
    // Accepts null when the slot was already empty. Holders of a reference keep the state mapped
    // until they release it.
    ModuleRetireAndWait(old, 0);
}

// The context's reference on the process-wide module is renewed; the
// context counts as a user while it holds one.
void DbliteJoin(EngineContext* context)
{
    // Held to the end, so the user count and the process-wide slot cannot drift apart between two
    // contexts.
    std::lock_guard<std::mutex> hold(g_dbliteLock);
    ModuleState* fresh = ModuleAcquireSlot(&g_dblite);
    ModuleState* previous;
    {
        std::lock_guard<std::mutex> state(g_stateMutex);
        previous = context->modules[ENGINE_ID_DBLITE - 1];
        context->modules[ENGINE_ID_DBLITE - 1] = fresh;
    }
    ModuleRelease(previous);
    // Only the change between none and some counts: null to a state adds a user, state to state
    // changes nothing, and a state to null takes one away below. previous is merely compared with
    // null after its release.
    if (previous == nullptr && fresh != nullptr)
        ++g_dbliteUsers;
    if (fresh != nullptr) {
        EngineFlagsAdd(context, ENGINE_FLAG_DBLITE);
    } else {
        EngineFlagsRemove(context, ENGINE_FLAG_DBLITE);
        if (previous != nullptr && --g_dbliteUsers == 0)
            DropLocked();
    }
}

void DbliteRecord(EngineContext* context)
{
    QalRwLockWriteLock(context->recordsLock);
    FillRecordLocked(context, ENGINE_ID_DBLITE, "dblite", kModuleInfoOwnerSelf);
    QalRwLockUnlock(context->recordsLock);
}

// Answers 1 when nothing is loaded, when the published instance gives no version, or when a newly
// opened instance reports a higher one. The caller holds g_dbliteLock.
int NeedsLoadLocked()
{
    ModuleState* state = ModuleAcquireSlot(&g_dblite);
    if (state == nullptr)
        return 1;
    EngineContext* current = EngineCurrentContext();
    uint32_t instance;
    {
        std::lock_guard<std::mutex> hold(g_stateMutex);
        instance = g_dbliteInstance;
    }
    uint32_t version = 0;
    ModuleCall(current, state, API_INSTANCE_VERSION, instance, 0, 0, &version, 0, nullptr, 0);
    uint32_t probe = 0;
    // Stays 0 when the probe instance cannot be opened, so a failed probe does not cause a reload.
    uint32_t probeVersion = 0;
    if (ModuleCall(current, state, API_OPEN_INSTANCE, ENGINE_ID_DBLITE, 0, kDbliteProbeFlags, 0, 0, &probe) ==
        ENGINE_OK) {
        ModuleCall(current, state, API_INSTANCE_VERSION, probe, 0, 0, &probeVersion, 0, nullptr, 0);
        ModuleCall(current, state, API_CLOSE_INSTANCE, probe);
    }
    ModuleRelease(state);
    // Version 7 with a probe of 9 answers 1; with a probe of 7 or 0 it answers 0.
    return version == 0 || probeVersion > version ? 1 : 0;
}

// keep ends with a null pointer and may itself be null, which keeps nothing. Names must match
// exactly.
bool Kept(const char* name, const char* const* keep)
{
    for (; keep != nullptr && *keep != nullptr; ++keep) {
        if (strcmp(name, *keep) == 0)
            return true;
    }
    return false;
}

// Works relative to an open descriptor instead of building paths, so renaming a parent directory
// meanwhile does not redirect the removal. The keep list applies at every depth.
void RemoveContentsAt(int directoryFd, const char* const* keep)
{
    // closedir closes the descriptor it was given, so the listing gets a duplicate and the
    // caller's stays open for the *at calls. Both share one read position, so a second pass over
    // the same descriptor would not start at the beginning.
    int listFd = dup(directoryFd);
    if (listFd < 0)
        return;
    DIR* listing = fdopendir(listFd);
    if (listing == nullptr) {
        close(listFd);
        return;
    }
    while (dirent* entry = readdir(listing)) {
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || Kept(name, keep))
            continue;
        struct stat info;
        // A symbolic link is examined as itself, so the link is removed and its target is left
        // alone.
        if (fstatat(directoryFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            int child = openat(directoryFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0)
                continue;
            RemoveContentsAt(child, keep);
            close(child);
            // Fails when a kept name or an entry that could not be removed is still inside; that
            // directory simply stays.
            unlinkat(directoryFd, name, AT_REMOVEDIR);
        } else if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) {
            unlinkat(directoryFd, name, 0);
        }
    }
    closedir(listing);
}

} // namespace

// Needs a pointer that is known to be still allocated, for instance one the caller already holds a
// reference on; otherwise use ModuleAcquireSlot.
ModuleState* ModuleAcquire(ModuleState* state)
{
    std::lock_guard<std::mutex> hold(g_stateMutex);
    if (state == nullptr || state->retired != 0)
        return nullptr;
    ++state->referenceCount;
    return state;
}

// The slot is read and the count raised under one lock. Between two separate locks another thread
// could replace the state and free it.
ModuleState* ModuleAcquireSlot(ModuleState* const* slot)
{
    std::lock_guard<std::mutex> hold(g_stateMutex);
    ModuleState* state = *slot;
    if (state == nullptr || state->retired != 0)
        return nullptr;
    ++state->referenceCount;
    return state;
}

// Reaching 0 does not unload a state that is still published: its slot owns it, and only the
// retired mark makes the last release final.
void ModuleRelease(ModuleState* state)
{
    if (state == nullptr)
        return;
    bool last;
    {
        std::lock_guard<std::mutex> hold(g_stateMutex);
        last = --state->referenceCount == 0 && state->retired != 0;
    }
    // Done outside the mutex, because unloading runs the module's stop call, and code reached from
    // there may need this lock.
    if (last)
        DropLoaded(state);
}

void ModuleRetireAndWait(ModuleState* state, int32_t budgetMicroseconds)
{
    if (state == nullptr)
        return;
    {
        std::lock_guard<std::mutex> hold(g_stateMutex);
        // A reference of its own keeps the state from being freed while the loop below reads its
        // count.
        ++state->referenceCount;
        state->retired = 1;
    }
    SleepStep();
    // A budget of 250 leaves 150 after the first sleep, then 50, then -50, which makes three
    // sleeps in all. A budget of 0 sleeps once, and -1 waits without limit.
    int64_t remaining = int64_t{budgetMicroseconds} - kRetireStepUs;
    for (;;) {
        bool others;
        {
            std::lock_guard<std::mutex> hold(g_stateMutex);
            others = state->referenceCount > 1;
        }
        if (!others || !(remaining > 0 || budgetMicroseconds == -1))
            break;
        remaining -= kRetireStepUs;
        SleepStep();
    }
    // Running out of budget is no error: the state stays retired and the last holder's release
    // unloads it.
    ModuleRelease(state);
}

// After success the slot's copy uses the mapping of loaded, so the caller may free that record but
// must not unload it. After a failed copy loaded has been unloaded.
int ModuleReplace(ModuleState** slot, ModuleState* loaded)
{
    ModuleState* copy = ModuleStateCopy(loaded, 1);
    if (copy == nullptr)
        return 0;
    Publish(slot, copy, nullptr, 0);
    return 1;
}

int ModuleReplaceIfNewer(ModuleState** slot, ModuleState* loaded, uint8_t* replaced)
{
    if (replaced != nullptr)
        *replaced = 0;
    ModuleState* old = ModuleAcquireSlot(slot);
    // Equal builds keep the running module: 120 against 120 unloads the new one, and 121 replaces
    // 120.
    if (old != nullptr && ModuleVersionOf(old) >= ModuleVersionOf(loaded)) {
        ModuleRelease(old);
        ModuleUnload(loaded);
        return 1;
    }
    ModuleRelease(old);
    ModuleState* copy = ModuleStateCopy(loaded, 1);
    // The new module is lost, but the call still counts as a success if the slot held a module
    // before. old is only compared with null here, as its reference is gone.
    if (copy == nullptr)
        return old != nullptr ? 1 : 0;
    Publish(slot, copy, nullptr, 0);
    if (replaced != nullptr)
        *replaced = 1;
    return 1;
}

void ModuleRetireSlot(EngineContext* context, uint32_t id)
{
    // The slot is emptied first, so no new user can find the state while it is being retired.
    ModuleState* state = TakeSlot(&context->modules[id - 1]);
    context->instances[id - 1] = 0;
    ModuleRetireAndWait(state, 0);
}

// Everything that can fail happens before Publish, so on an error the slot and its instance word
// keep their old contents. id counts from 1 and is not checked.
int LoadModuleById(EngineContext* context, uint32_t id)
{
    uint16_t directory[kEngineDirectorySize];
    ModuleDirectoryU16(context, directory);
    ModuleState* state = LoadFresh(context, directory, true);
    if (state == nullptr)
        return -1;
    uint32_t instance = 0;
    uint32_t result = ModuleCall(context, state, API_OPEN_INSTANCE, id, 0, 0, 0, 0, &instance);
    if (result != ENGINE_OK)
        return FailLoaded(state, result);
    ModuleState* copy = ModuleStateCopy(state, 1);
    // Right in both cases: after success the mapping belongs to the copy, and after a failed copy
    // it has already been unloaded.
    free(state);
    if (copy == nullptr) {
        QalSetErrorCode(QAL_ERR_SCANNER_CALL);
        return -1;
    }
    Publish(&context->modules[id - 1], copy, &context->instances[id - 1], instance);
    return 0;
}

void FillModuleInfoRecord(EngineContext* context, uint32_t id, const char* name, uint32_t owner)
{
    QalRwLockWriteLock(context->recordsLock);
    FillRecordLocked(context, id, name, owner);
    QalRwLockUnlock(context->recordsLock);
}

void AddModuleInfo(EngineContext* context, uint32_t id)
{
    switch (id) {
    // These ids are parts of the core module and are recorded together with it, so a call for one
    // of them alone does nothing.
    case 1:
    case 3:
    case 4:
    case 5:
    case 6:
    case ENGINE_ID_LURVIN:
        return;
    default:
        break;
    }
    QalRwLockWriteLock(context->recordsLock);
    // The seven records are written under one hold of the lock, so readers never see a mix of old
    // and new core versions.
    if (id == ENGINE_ID_CORE) {
        FillRecordLocked(context, ENGINE_ID_LOADER, "loader", ENGINE_ID_CORE);
        for (uint32_t part : {2u, 3u, 4u, 5u, 6u, 24u})
            FillRecordLocked(context, part, ModuleName(part), ENGINE_ID_CORE);
    } else {
        FillRecordLocked(context, id, ModuleName(id), kModuleInfoOwnerSelf);
    }
    QalRwLockUnlock(context->recordsLock);
}

namespace {

// The application's answer can only take bits away: requested 1011 with an answer of 0110 leaves
// 0010.
uint32_t ChosenFlags(EngineContext* context)
{
    uint32_t requested = context->selection.requestedFlags;
    auto selection = EngineApplicationSlots.moduleSelection;
    return selection != nullptr ? selection(context) & requested : requested;
}

// A flag of 0 loads and records a module without marking it as loaded in the context's flags.
bool LoadWithRecord(EngineContext* context, uint32_t id, uint32_t flag)
{
    if (LoadModuleById(context, id) != 0)
        return false;
    EngineFlagsAdd(context, flag);
    AddModuleInfo(context, id);
    return true;
}

// Returns -1 when the core module fails; other failures show up as bits in the result. Modules are
// loaded in a fixed order with dblite first.
int FirstLoad(EngineContext* context)
{
    uint32_t requested = context->selection.requestedFlags;
    uint32_t chosen = ChosenFlags(context);
    if (chosen & ENGINE_FLAG_DBLITE) {
        GlobalDbliteLoad(context->directories[ENGINE_DIR_MODULES], HostDispatch);
        DbliteJoin(context);
        if (EngineFlagsOf(context) & ENGINE_FLAG_DBLITE)
            DbliteRecord(context);
    }
    // Times are stored before the files are read, so a file replaced during the load still counts
    // as changed in a later ModulesChanged.
    ModuleFileTimesWalk(context, ModuleFileTimeStore);
    EngineCurrentScope current(context);
    if (requested == 0 || (chosen & ENGINE_FLAG_CORE)) {
        if (!LoadWithRecord(context, ENGINE_ID_CORE, ENGINE_FLAG_CORE))
            return -1;
        // This module is loaded only to record its version and is retired again right away; its
        // failure is ignored.
        if (LoadModuleById(context, ENGINE_ID_OVENU) == 0) {
            FillModuleInfoRecord(context, ENGINE_ID_OVENU, "ovenu", kModuleInfoOwnerSelf);
            ModuleRetireSlot(context, ENGINE_ID_OVENU);
        }
    }
    if (chosen & ENGINE_FLAG_SMON)
        LoadWithRecord(context, ENGINE_ID_SMON, ENGINE_FLAG_SMON);
    if (chosen & ENGINE_FLAG_TRANSLATOR)
        LoadWithRecord(context, ENGINE_ID_TRANSLATOR, ENGINE_FLAG_TRANSLATOR);
    if (chosen & ENGINE_FLAG_PROTOSCAN) {
        LoadWithRecord(context, ENGINE_ID_PROTOSCAN, ENGINE_FLAG_PROTOSCAN);
        // Companions of the protoscan module with no flag of their own, so a failure here does not
        // show in the result.
        LoadWithRecord(context, ENGINE_ID_NETPROT, 0);
        LoadWithRecord(context, ENGINE_ID_SSL, 0);
    }
    if (chosen & ENGINE_FLAG_PARENTAL)
        LoadWithRecord(context, ENGINE_ID_PARENTAL, ENGINE_FLAG_PARENTAL);
    // From here on the requested flags are tested directly, so the application's selection has no
    // say in these three.
    if (requested & ENGINE_FLAG_OSKET)
        LoadWithRecord(context, ENGINE_ID_OSKET, ENGINE_FLAG_OSKET);
    if (requested & ENGINE_FLAG_CONFENG)
        LoadWithRecord(context, ENGINE_ID_CONFENG, ENGINE_FLAG_CONFENG);
    if (requested & ENGINE_FLAG_CONFENG2)
        LoadWithRecord(context, ENGINE_ID_CONFENG2, ENGINE_FLAG_CONFENG2);
    // A bit is set where chosen and loaded flags differ: 0111 chosen with 0101 loaded gives 0010.
    return static_cast<int>(chosen ^ EngineFlagsOf(context));
}

// Reloads only what the context's flags mark as loaded, so a module whose flag was cleared by a
// failure is passed over in later rounds.
int LaterLoad(EngineContext* context)
{
    ModuleFileTimesWalk(context, ModuleFileTimeStore);
    if (EngineFlagsOf(context) & ENGINE_FLAG_DBLITE) {
        GlobalDbliteLoad(context->directories[ENGINE_DIR_MODULES], HostDispatch);
        DbliteJoin(context);
        if (EngineFlagsOf(context) & ENGINE_FLAG_DBLITE)
            DbliteRecord(context);
    }
    EngineCurrentScope current(context);
    if (EngineFlagsOf(context) & ENGINE_FLAG_CORE) {
        if (ReloadModuleInPlace(context, ENGINE_ID_CORE) < 0) {
            EngineFlagsRemove(context, ENGINE_FLAG_CORE);
            return -1;
        }
        AddModuleInfo(context, ENGINE_ID_CORE);
    }
    static constexpr struct
    {
        uint32_t flag;
        uint32_t id;
    } kOrder[] = {
        {ENGINE_FLAG_SMON, ENGINE_ID_SMON},           {ENGINE_FLAG_TRANSLATOR, ENGINE_ID_TRANSLATOR},
        {ENGINE_FLAG_PROTOSCAN, ENGINE_ID_PROTOSCAN}, {ENGINE_FLAG_PARENTAL, ENGINE_ID_PARENTAL},
        {ENGINE_FLAG_OSKET, ENGINE_ID_OSKET},         {ENGINE_FLAG_CONFENG, ENGINE_ID_CONFENG},
        {ENGINE_FLAG_CONFENG2, ENGINE_ID_CONFENG2}};
    for (const auto& module : kOrder) {
        if ((EngineFlagsOf(context) & module.flag) == 0)
            continue;
        if (ReloadModuleInPlace(context, module.id) != 0)
            EngineFlagsRemove(context, module.flag);
        else
            AddModuleInfo(context, module.id);
        if (module.id == ENGINE_ID_PROTOSCAN) {
            for (uint32_t id : {uint32_t{ENGINE_ID_NETPROT}, uint32_t{ENGINE_ID_SSL}}) {
                if (ReloadModuleInPlace(context, id) == 0)
                    AddModuleInfo(context, id);
            }
        }
    }
    // The scanning service's flag is never requested: it is no difference.
    uint32_t loaded = EngineFlagsOf(context) & ~uint32_t{ENGINE_FLAG_SCANNER_API};
    return static_cast<int>(loaded ^ context->selection.requestedFlags);
}

// The old copy stops the scanning service and the new one starts it, under
// the module lock the caller holds.
void HandOverScanner(EngineContext* context, ModuleState* old)
{
    // The old copy is retired by now but still mapped, because ReloadModuleInPlace holds a
    // reference until after this call.
    ModuleCall(context, old, 11001);
    ModuleState* fresh = ModuleAcquireSlot(&context->modules[ENGINE_ID_CORE - 1]);
    if (fresh == nullptr)
        return;
    uint16_t work[kEngineDirectorySize];
    TuLocaleToU16(context->directories[ENGINE_DIR_WORK], work, kEngineDirectorySize);
    ModuleCall(context, fresh, 11000, work);
    ModuleRelease(fresh);
}

} // namespace

int EngineReloadModules(EngineContext* context)
{
    if (context == nullptr) {
        QalSetErrorCode(QAL_ERR_SCANNER_NOT_INITIALISED);
        return -1;
    }
    // Empty flags mean nothing is loaded yet, so a first load that failed completely is tried
    // again as a first load.
    return EngineFlagsOf(context) == 0 ? FirstLoad(context) : LaterLoad(context);
}

// Builds the new copy beside the running one and touches the slot only in Publish, so a failure on
// the way leaves the old module in service. Returns 0 also when the running copy is deliberately
// kept.
int ReloadModuleInPlace(EngineContext* context, uint32_t id)
{
    uint16_t directory[kEngineDirectorySize];
    ModuleDirectoryU16(context, directory);
    ModuleState* state = LoadFresh(context, directory, false);
    if (state == nullptr)
        return -1;
    ModuleState** slot = &context->modules[id - 1];
    uint32_t oldInstance = context->instances[id - 1];

    if (id == ENGINE_ID_PROTOSCAN) {
        ModuleState* running = ModuleAcquireSlot(slot);
        if (running != nullptr && ModuleVersionOf(running) != 0) {
            // The running module decides whether it can be replaced now. A refusal is passed to
            // the caller as the module's own code, not as -1.
            uint32_t answer = ModuleCall(context, running, 19207);
            ModuleRelease(running);
            if (answer == ENGINE_OK || answer == kProtoscanKeepRunning) {
                DropLoaded(state);
                return 0;
            }
            if (answer != kProtoscanReplace) {
                DropLoaded(state);
                return static_cast<int>(answer);
            }
        } else {
            ModuleRelease(running);
        }
    }

    uint32_t instance = 0;
    uint32_t result = ModuleCall(context, state, API_OPEN_INSTANCE, id, 0, 0, 0, 0, &instance);
    if (result != ENGINE_OK)
        return FailLoaded(state, result);

    switch (id) {
    case ENGINE_ID_CORE:
        // The new copy takes over from the old instance while that one is still published and
        // open.
        result = ModuleCall(context, state, API_CORE_TAKE_PREVIOUS, oldInstance);
        if (result != ENGINE_OK)
            return FailLoaded(state, result);
        break;
    case ENGINE_ID_TRANSLATOR:
        // A failed takeover is tolerated here: the current language is then read and set in the
        // new copy, and only a failure to set it ends the reload.
        if (ModuleCall(context, state, API_TAKE_PREVIOUS, oldInstance) != ENGINE_OK) {
            uint16_t language = 0;
            if (TranslatorGetLang(context, &language) == ENGINE_OK) {
                result = ModuleCall(context, state, 18000, language);
                if (result != ENGINE_OK)
                    return FailLoaded(state, result);
            }
        }
        break;
    case ENGINE_ID_PROTOSCAN:
    case ENGINE_ID_CONFENG:
    case ENGINE_ID_CONFENG2:
        result = ModuleCall(context, state, API_TAKE_PREVIOUS, oldInstance);
        if (result != ENGINE_OK)
            return FailLoaded(state, result);
        break;
    case ENGINE_ID_PARENTAL: {
        uint32_t newVersion = 0;
        uint32_t oldVersion = 0;
        result = ModuleCall(context, state, API_INSTANCE_VERSION, instance, 0, 0, &newVersion, 0, nullptr, 0);
        if (result == ENGINE_OK) {
            ModuleState* running = ModuleAcquireSlot(slot);
            result = running != nullptr ? ModuleCall(context, running, API_INSTANCE_VERSION, oldInstance, 0,
                                                     0, &oldVersion, 0, nullptr, 0)
                                        : ENGINE_MODULE_STATE_MISSING;
            // The copy is replaced only if the module build or the instance version differs; when
            // both agree the fresh one is dropped and the call succeeds.
            bool same = running != nullptr && ModuleVersionOf(running) == ModuleVersionOf(state) &&
                        oldVersion == newVersion;
            ModuleRelease(running);
            if (result == ENGINE_OK && same) {
                DropLoaded(state);
                return 0;
            }
        }
        if (result != ENGINE_OK) {
            FailLoaded(state, result);
            return static_cast<int>(result);
        }
        break;
    }
    case ENGINE_ID_OSKET:
        break;
    default:
        DropLoaded(state);
        QalSetErrorCode(QAL_ERR_SCANNER_NOT_FOUND);
        return -1;
    }

    ModuleState* copy = ModuleStateCopy(state, 1);
    free(state);
    if (copy == nullptr) {
        QalSetErrorCode(QAL_ERR_SCANNER_CALL);
        return -1;
    }
    // Publish may otherwise unload the old module at once, and the handover below still has to
    // call it.
    ModuleState* old = ModuleAcquireSlot(slot);
    bool handOver = id == ENGINE_ID_CORE && (EngineFlagsOf(context) & ENGINE_FLAG_SCANNER_API) != 0 &&
                    context->moduleLock != nullptr;
    // Spans both the swap and the handover, so a thread that takes the module lock does not meet a
    // new core whose scanning service has not been started.
    if (handOver)
        QalMutexLock(context->moduleLock);
    Publish(slot, copy, &context->instances[id - 1], instance);
    if (handOver) {
        if (old != nullptr)
            HandOverScanner(context, old);
        QalMutexUnlock(context->moduleLock);
    }
    // If this is the last reference the old module is unloaded here, after the module lock has
    // been given back.
    ModuleRelease(old);
    return 0;
}

// Loads modules without changing the context's loaded flags. It returns 0 even if some fail, so
// callers have to look at the records to learn what is there.
int LoadOptionalModules(EngineContext* context)
{
    if (context == nullptr || context->created == 0) {
        QalSetErrorCode(QAL_ERR_SCANNER_NOT_INITIALISED);
        return -1;
    }
    QalInit();
    uint32_t requested = context->selection.requestedFlags;
    uint32_t chosen = ChosenFlags(context);
    if (chosen & ENGINE_FLAG_DBLITE)
        GlobalDbliteLoad(context->directories[ENGINE_DIR_MODULES], HostDispatch);
    {
        EngineCurrentScope current(context);
        if (requested == 0 || (chosen & ENGINE_FLAG_CORE))
            LoadWithRecord(context, ENGINE_ID_CORE, 0);
        static constexpr struct
        {
            uint32_t flag;
            uint32_t id;
        } kOrder[] = {
            {ENGINE_FLAG_PARENTAL, ENGINE_ID_PARENTAL},     {ENGINE_FLAG_PROTOSCAN, ENGINE_ID_PROTOSCAN},
            {ENGINE_FLAG_TRANSLATOR, ENGINE_ID_TRANSLATOR}, {ENGINE_FLAG_OSKET, ENGINE_ID_OSKET},
            {ENGINE_FLAG_CONFENG, ENGINE_ID_CONFENG},       {ENGINE_FLAG_CONFENG2, ENGINE_ID_CONFENG2}};
        for (const auto& module : kOrder) {
            if (chosen & module.flag)
                LoadWithRecord(context, module.id, 0);
        }
        if (chosen & ENGINE_FLAG_DBLITE) {
            // DbliteJoin sets the flag when it gets a module, so the earlier state is remembered
            // and a newly set flag is removed again.
            bool flagged = (EngineFlagsOf(context) & ENGINE_FLAG_DBLITE) != 0;
            DbliteJoin(context);
            if (!flagged)
                EngineFlagsRemove(context, ENGINE_FLAG_DBLITE);
            DbliteRecord(context);
        }
    }
    QalDeinit();
    return 0;
}

int EngineGetModuleInfo(EngineContext* context, uint32_t index, ModuleInfoRecord* out)
{
    if (out == nullptr) {
        QalSetErrorCode(QAL_ERR_INVALID_ARGUMENT);
        return -1;
    }
    // Cleared before the remaining checks, so a failing call leaves zeros instead of old contents.
    // Index counts from 0: index 2 is the record of id 3.
    memset(out, 0, sizeof *out);
    if (context == nullptr || index >= kEngineModuleSlots) {
        QalSetErrorCode(QAL_ERR_INVALID_ARGUMENT);
        return -1;
    }
    QalRwLockReadLock(context->recordsLock);
    bool valid = context->recordValid[index] != 0;
    if (valid)
        *out = context->moduleInfo[index];
    QalRwLockUnlock(context->recordsLock);
    if (!valid) {
        QalSetErrorCode(QAL_ERR_NOTHING_TO_DO);
        return -1;
    }
    return 0;
}

uint32_t EngineModuleInfoCount()
{
    return kEngineModuleSlots;
}

uint32_t EngineLoadedFlags(const EngineContext* context, uint32_t mask)
{
    return context != nullptr ? EngineFlagsOf(context) & mask : 0;
}

// Visitor that records the time. Visitors return 0 to go on and anything else to stop the walk.
int ModuleFileTimeStore(uint64_t* stored, uint64_t now)
{
    *stored = now;
    return 0;
}

int ModuleFileTimeDiffers(uint64_t* stored, uint64_t now)
{
    return *stored != now ? 1 : 0;
}

// Visits the 32-bit table and, if enabled, the 64-bit one, and returns 1 if a visitor stopped it.
// The settings lock is released before the file-times lock is taken, so the two are not nested.
int ModuleFileTimesWalk(EngineContext* context, ModuleFileTimeVisitor visitor)
{
    QalRwLockReadLock(context->settingsLock);
    bool wide = context->selection.modules64 != 0;
    QalRwLockUnlock(context->settingsLock);
    const char* directory = context->directories[ENGINE_DIR_MODULES];
    int stopped = 0;
    QalMutexLock(context->fileTimesLock);
    for (uint32_t width : {32u, 64u}) {
        if (width == 64 && !wide)
            break;
        uint64_t* table = width == 32 ? context->fileTimes32 : context->fileTimes64;
        for (uint32_t n = 0; n < kEngineModuleSlots && stopped == 0; ++n) {
            char path[kEngineDirectorySize + 32];
            // File number 3 at width 32 gives "qm003_32.dat" directly behind the directory, which
            // must end in its separator.
            snprintf(path, sizeof path, "%sqm%03u_%u.dat", directory, n, width);
            uint64_t time = 0;
            // A missing file counts as time 0, so its appearing or vanishing is seen as a change.
            if (QalPathGetMtime(path, nullptr, &time) != 0)
                time = 0;
            if (visitor(&table[n], time) != 0)
                stopped = 1;
        }
    }
    QalMutexUnlock(context->fileTimesLock);
    return stopped;
}

int ModulesChanged(EngineContext* context)
{
    if (context == nullptr || context->created == 0 || context->fileTimesLock == nullptr) {
        QalSetErrorCode(QAL_ERR_SCANNER_NOT_INITIALISED);
        return -1;
    }
    // The stored times are only compared, so the answer stays 1 until a reload stores new ones or
    // the files' times match again.
    return ModuleFileTimesWalk(context, ModuleFileTimeDiffers);
}

void ClearEngineUpdateTime(EngineContext* context)
{
    if (context == nullptr)
        return;
    QalRwLockWriteLock(context->settingsLock);
    context->options.lastUpdateTime = 0;
    QalRwLockUnlock(context->settingsLock);
}

void RemoveDirectoryContents(const char* directory, uint32_t removeDirectory, const char* const* keep)
{
    if (directory == nullptr)
        return;
    // O_NOFOLLOW refuses a path whose last component is a symbolic link, and nothing is removed
    // then.
    int fd = open(directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    RemoveContentsAt(fd, keep);
    close(fd);
    // Has no effect while kept entries remain, since rmdir removes only empty directories.
    if (removeDirectory != 0)
        rmdir(directory);
}

int GlobalDbliteNeedsLoad()
{
    std::lock_guard<std::mutex> hold(g_dbliteLock);
    return NeedsLoadLocked();
}

uint32_t GlobalDbliteLoad(const char* moduleDirectory, HostCallback host)
{
    // Held through test, load and publish, so two contexts asking at once load the module only
    // once.
    std::lock_guard<std::mutex> hold(g_dbliteLock);
    if (NeedsLoadLocked() == 0)
        return ENGINE_OK;
    auto* state = static_cast<ModuleState*>(calloc(1, sizeof(ModuleState)));
    if (state == nullptr)
        return ENGINE_OUT_OF_MEMORY;
    uint16_t directory[kEngineDirectorySize];
    TuLocaleToU16(moduleDirectory != nullptr ? moduleDirectory : "", directory, kEngineDirectorySize);
    uint32_t result = ModuleLoad(directory, state, host, 0, nullptr, nullptr, nullptr, 0);
    if (result != ENGINE_OK) {
        free(state);
        return result;
    }
    EngineContext* current = EngineCurrentContext();
    uint32_t instance = 0;
    result = ModuleCall(current, state, API_OPEN_INSTANCE, ENGINE_ID_DBLITE, 0, 0, 0, 0, &instance);
    if (result != ENGINE_OK) {
        DropLoaded(state);
        return result;
    }
    ModuleState* running = ModuleAcquireSlot(&g_dblite);
    if (running != nullptr) {
        // The new instance takes over from the published one, which the reference in running keeps
        // mapped. GlobalDbliteInstance takes only g_stateMutex, so calling it under g_dbliteLock
        // does not block.
        ModuleCall(current, state, API_TAKE_PREVIOUS, GlobalDbliteInstance());
        ModuleRelease(running);
    }
    ModuleState* copy = ModuleStateCopy(state, 1);
    free(state);
    if (copy == nullptr)
        return ENGINE_OUT_OF_MEMORY;
    Publish(&g_dblite, copy, &g_dbliteInstance, instance);
    return ENGINE_OK;
}

ModuleState* GlobalDbliteAcquire()
{
    return ModuleAcquireSlot(&g_dblite);
}

void GlobalDbliteRelease(ModuleState* state)
{
    ModuleRelease(state);
}

uint32_t GlobalDbliteInstance()
{
    std::lock_guard<std::mutex> hold(g_stateMutex);
    return g_dbliteInstance;
}

void GlobalDbliteDrop()
{
    std::lock_guard<std::mutex> hold(g_dbliteLock);
    DropLocked();
}

void GlobalDbliteLeave(EngineContext* context)
{
    // For dblite the context's slot holds a counted reference, so it is released below; other
    // modules are retired when their slot is emptied.
    ModuleState* held = TakeSlot(&context->modules[ENGINE_ID_DBLITE - 1]);
    context->instances[ENGINE_ID_DBLITE - 1] = 0;
    EngineFlagsRemove(context, ENGINE_FLAG_DBLITE);
    // A context without a reference was not counted as a user, so the count must stay as it is.
    if (held == nullptr)
        return;
    ModuleRelease(held);
    std::lock_guard<std::mutex> hold(g_dbliteLock);
    // The test for 0 keeps the unsigned count from wrapping. When the last user leaves, the
    // process-wide module is dropped too.
    if (g_dbliteUsers != 0 && --g_dbliteUsers == 0)
        DropLocked();
}
