/*
 * Forwards the updater's engine calls through a table of function pointers that the host installs.
 * Entry does the shared lookup, and each wrapper turns a missing entry into a result code, so
 * callers need no table checks of their own. A caller gets a zeroed state from
 * UpdaterModuleStateNew, fills it with UpdaterModuleLoad, and passes it to the other module calls.
 */
#include "updater/updater_engine_ops.h"

#include <cstdlib>

const UpdaterEngineOpsTable* UpdaterEngineOps = nullptr;

namespace {

// The table's entry, or NULL when there is no table or no entry.
template <class Fn> Fn Entry(Fn UpdaterEngineOpsTable::*member)
{
    // Fn is deduced from the member, so the same lookup serves function pointers and the version
    // text. A missing table and an empty entry look alike to the caller.
    return UpdaterEngineOps != nullptr ? UpdaterEngineOps->*member : nullptr;
}

} // namespace

void* UpdaterModuleStateNew()
{
    // A size of 0 is refused, as calloc could otherwise return a non-NULL block with no room for a
    // state.
    if (UpdaterEngineOps == nullptr || UpdaterEngineOps->stateSize == 0)
        return nullptr;
    return calloc(1, UpdaterEngineOps->stateSize);
}

uint32_t UpdaterModuleLoad(const uint16_t* directory, void* state, uint32_t productCode,
                           const char* versionText, void* extra)
{
    auto fn = Entry(&UpdaterEngineOpsTable::moduleLoad);
    // Entry cannot tell the two cases apart, so a table without moduleLoad also gives
    // kUpdEngineNoFile.
    return fn != nullptr ? fn(directory, state, productCode, versionText, extra) : kUpdEngineNoFile;
}

uint32_t UpdaterModuleUnload(void* state)
{
    auto fn = Entry(&UpdaterEngineOpsTable::moduleUnload);
    return fn != nullptr ? fn(state) : kUpdEngineNoFunction;
}

uint32_t UpdaterApi3011(void* state, const uint16_t* source, const uint16_t* patch, const uint16_t* output,
                        uint32_t flags)
{
    auto fn = Entry(&UpdaterEngineOpsTable::apiStub3011);
    return fn != nullptr ? fn(state, source, patch, output, flags) : kUpdEngineNoFunction;
}

uint32_t UpdaterApi3018(void* state, int32_t id, uint32_t flags, const uint16_t* path, uint32_t* handle)
{
    auto fn = Entry(&UpdaterEngineOpsTable::apiStub3018);
    // The table's call has two more parameters than this wrapper; both are passed as 0 here, so
    // callers cannot set them.
    return fn != nullptr ? fn(state, id, 0, flags, path, 0, handle) : kUpdEngineNoFunction;
}

uint32_t UpdaterApi3020(void* state, uint32_t handle)
{
    auto fn = Entry(&UpdaterEngineOpsTable::apiStub3020);
    return fn != nullptr ? fn(state, handle) : kUpdEngineNoFunction;
}

uint32_t UpdaterApi3022(void* state, uint32_t handle, const uint16_t** versionText, uint32_t* build,
                        const uint16_t* typeText)
{
    auto fn = Entry(&UpdaterEngineOpsTable::apiStub3022);
    // The three fixed zeros fill parameters the updater does not use; their places must match the
    // table's signature.
    return fn != nullptr ? fn(state, handle, versionText, 0, build, 0, 0, typeText) : kUpdEngineNoFunction;
}

uint32_t UpdaterApi3023(void* state, const uint16_t* directory)
{
    auto fn = Entry(&UpdaterEngineOpsTable::apiStub3023);
    return fn != nullptr ? fn(state, directory) : kUpdEngineNoFunction;
}

uint32_t UpdaterApi3026(void* state, const ModuleCompatEntry* installed, const ModuleCompatEntry* candidates,
                        ModuleCompatEntry* accepted, uint32_t byteSize)
{
    auto fn = Entry(&UpdaterEngineOpsTable::apiStub3026);
    return fn != nullptr ? fn(state, installed, candidates, accepted, byteSize) : kUpdEngineNoFunction;
}

uint32_t UpdaterApi3027(void* state, const uint16_t* type, uint32_t* is64, uint32_t* moduleId)
{
    auto fn = Entry(&UpdaterEngineOpsTable::apiStub3027);
    return fn != nullptr ? fn(state, type, is64, moduleId) : kUpdEngineNoFunction;
}

uint32_t UpdaterApi3029(void* state, uint32_t handle, uint32_t* is64, const uint16_t** typeText)
{
    auto fn = Entry(&UpdaterEngineOpsTable::apiStub3029);
    return fn != nullptr ? fn(state, handle, 0, is64, typeText) : kUpdEngineNoFunction;
}

uint32_t UpdaterApi4034(void* state, uint32_t kind, const void* request, uint32_t requestSize, void* reply,
                        uint32_t replySize, uint32_t* replySizeOut)
{
    auto fn = Entry(&UpdaterEngineOpsTable::apiStub4034);
    return fn != nullptr ? fn(state, kind, request, requestSize, reply, replySize, replySizeOut)
                         : kUpdEngineNoFunction;
}

const char* UpdaterEngineVersionText()
{
    // A plain pointer here, not a function: nothing is called, and the text stays the table's.
    const char* text = Entry(&UpdaterEngineOpsTable::interfaceVersionText);
    return text != nullptr ? text : "";
}

uint32_t UpdaterCoreQueryText(char* text, uint32_t size)
{
    // With no buffer there is nothing to empty, so this returns before any write. It also ensures
    // size - 1 below cannot wrap round.
    if (text == nullptr || size == 0)
        return kUpdEngineNoFunction;
    text[0] = 0;
    auto fn = Entry(&UpdaterEngineOpsTable::coreQueryText);
    uint32_t result = fn != nullptr ? fn(text, size) : kUpdEngineNoFunction;
    // The entry may have written part of a text before failing, so it is emptied again.
    if (result != kUpdEngineOk)
        text[0] = 0;
    // Ends the text even if the entry filled the whole buffer: with a size of 32, text[31] becomes
    // 0 and at most 31 characters remain.
    text[size - 1] = 0;
    return result;
}
