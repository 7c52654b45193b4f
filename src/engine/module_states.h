// Module states in slots: reference counts and retirement, publishing a new
// copy, loading a context's modules by id, reloading them in place (hot
// swap), the module information records, the module file times and the one
// process-wide dblite module.
//
// A state in a slot holds no reference of its own; every caller takes one
// for the time of its call (ModuleAcquireSlot) and a retired state takes no
// new ones: whoever drops its last reference unloads and frees it. Slots are
// read and stored only under the process-wide module-state mutex, which is
// held for one counter step or one store and never across a call. Loading
// functions answer 0 or -1 with the reason in the last error ({engine class,
// result} for module failures; 2003 the loader module file cannot be opened,
// 2002 a copy could not be published, 2 out of memory, 2001 no context).
#pragma once

#include "engine/engine_abi.h"
#include "engine/engine_context.h"
#include "engine/module_loader.h"
#include "qal/qal_sync.h"

#include <cstdint>

// NULL for a NULL or retired state.
ModuleState* ModuleAcquire(ModuleState* state);
// NULL allowed; the last reference of a retired state unloads and frees it.
void ModuleRelease(ModuleState* state);
// Budget in microseconds: 0 sleeps once, -1 waits for the other users.
void ModuleRetireAndWait(ModuleState* state, int32_t budgetMicroseconds);
// 1 when the copy was published (the old state retired), 0 when it could not
// be made (loaded is then unloaded and the slot keeps its state).
int ModuleReplace(ModuleState** slot, ModuleState* loaded);
// As ModuleReplace but only when the new copy's build is above the old one's.
int ModuleReplaceIfNewer(ModuleState** slot, ModuleState* loaded, uint8_t* replaced);

// One reference on the state in the slot; NULL when the slot is empty or its
// state is retired.
ModuleState* ModuleAcquireSlot(ModuleState* const* slot);
// Empties the context's slot of the id, then retires what it held and clears
// the id's instance word.
void ModuleRetireSlot(EngineContext* context, uint32_t id);

// Calls into a state the caller holds a reference on, with the context
// current: 7015 without a dispatch function, 5001 when an exception leaves
// the call.
template <class... Words>
uint32_t ModuleCall(EngineContext* context, ModuleState* state, uint32_t apiId, Words... words)
{
    ModuleDispatch dispatch = ModuleDispatchOf(state);
    if (dispatch == nullptr)
        return ENGINE_FUNCTION_UNAVAILABLE;
    EngineCurrentScope current(context);
    try {
        return dispatch(EngineWord{apiId}, (EngineWord)(words)...);
    } catch (...) {
        return ENGINE_MODULE_EXCEPTION;
    }
}

// The wrappers' sequence: 8000 without a context, 7015 when requiredFlag (if
// any) is not loaded, 3101 when the id's state is missing or retired, else
// the module's result with a reference held for the call.
template <class... Words>
uint32_t ModuleCallById(EngineContext* context, uint32_t id, uint32_t requiredFlag, uint32_t apiId,
                        Words... words)
{
    if (context == nullptr)
        return ENGINE_NO_CONTEXT;
    if (requiredFlag != 0 && (EngineFlagsOf(context) & requiredFlag) == 0)
        return ENGINE_FUNCTION_UNAVAILABLE;
    ModuleState* state = ModuleAcquireSlot(&context->modules[id - 1]);
    if (state == nullptr)
        return ENGINE_MODULE_STATE_MISSING;
    uint32_t result = ModuleCall(context, state, apiId, words...);
    ModuleRelease(state);
    return result;
}

// A call into the core module with the given module lock held and a
// reference on the core state: 7015 without the lock.
template <class... Words>
uint32_t CoreCallUnderLock(EngineContext* context, QalMutex* lock, uint32_t apiId, Words... words)
{
    if (lock == nullptr)
        return ENGINE_FUNCTION_UNAVAILABLE;
    QalMutexLock(lock);
    uint32_t result = ENGINE_OK;
    ModuleState* core = BorrowCoreModule(context, &result);
    if (core != nullptr) {
        result = ModuleCall(context, core, apiId, words...);
        ReturnCoreModule(core);
    }
    QalMutexUnlock(lock);
    return result;
}

int LoadModuleById(EngineContext* context, uint32_t id);
void AddModuleInfo(EngineContext* context, uint32_t id);
// owner 51 names the id itself.
void FillModuleInfoRecord(EngineContext* context, uint32_t id, const char* name, uint32_t owner);
constexpr uint32_t kModuleInfoOwnerSelf = 51;

// Requested or chosen flags XOR loaded flags, or -1.
int EngineReloadModules(EngineContext* context);
// 0 swapped or nothing to do, -1 (last error set), or a module result.
int ReloadModuleInPlace(EngineContext* context, uint32_t id);
int LoadOptionalModules(EngineContext* context);

// index = module id - 1.
int EngineGetModuleInfo(EngineContext* context, uint32_t index, ModuleInfoRecord* out);
uint32_t EngineModuleInfoCount();
uint32_t EngineLoadedFlags(const EngineContext* context, uint32_t mask);

// 1 when a module file's time differs from the stored one, 0 when none does,
// -1 (last error 2001) without a created context.
int ModulesChanged(EngineContext* context);
using ModuleFileTimeVisitor = int (*)(uint64_t* stored, uint64_t now);
// 1 when the visitor stopped the walk.
int ModuleFileTimesWalk(EngineContext* context, ModuleFileTimeVisitor visitor);
int ModuleFileTimeStore(uint64_t* stored, uint64_t now);
int ModuleFileTimeDiffers(uint64_t* stored, uint64_t now);

void ClearEngineUpdateTime(EngineContext* context);
// Never follows a link: a link is removed itself. keep: NULL-ended names.
void RemoveDirectoryContents(const char* directory, uint32_t removeDirectory, const char* const* keep);

// The process-wide dblite module. Testing, loading and publishing run under
// one process-wide lock; contexts that use it are counted, and it is dropped
// when the last one goes.
uint32_t GlobalDbliteLoad(const char* moduleDirectory, HostCallback host);
int GlobalDbliteNeedsLoad();
ModuleState* GlobalDbliteAcquire();
void GlobalDbliteRelease(ModuleState* state);
void GlobalDbliteDrop();
// The process-wide instance word.
uint32_t GlobalDbliteInstance();
// The context's reference on the process-wide module goes, and with the
// last user the module itself.
void GlobalDbliteLeave(EngineContext* context);
