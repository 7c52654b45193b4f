/*
 * Adapts the module loader and the API stubs to the untyped function table through which the
 * updater calls the engine. Most entries receive the updater's module state as a bare pointer,
 * give it back its type, turn pointer arguments into engine words and return the callee's result
 * unchanged. CoreText takes no state and works on the calling thread's current engine context
 * instead. EngineUpdaterOpsInstall publishes the table, which has static storage, so the pointer
 * stays valid while the program runs.
 */
#include "engine/engine_updater_ops.h"

#include "engine/api_stubs.h"
#include "engine/engine_context.h"
#include "engine/engine_version.h"
#include "engine/host_dispatch.h"
#include "engine/module_loader.h"
#include "engine/module_wrappers.h"
#include "updater/updater_engine_ops.h"

#include <mutex>

namespace {

EngineWord W(const void* p)
{
    return reinterpret_cast<EngineWord>(p);
}

// The cast is unchecked, so state must really point to a ModuleState. The table's first field
// gives that type's size to a caller that sees only a void pointer.
ModuleState* S(void* state)
{
    return static_cast<ModuleState*>(state);
}

uint32_t Load(const uint16_t* directory, void* state, uint32_t productCode, const char* versionText,
              void* extra)
{
    // The host dispatcher is fixed here, so a module loaded through the table makes its callbacks
    // to the engine's own HostDispatch.
    return ModuleLoad(directory, S(state), HostDispatch, productCode, versionText, extra, nullptr, 0);
}

uint32_t Unload(void* state)
{
    return ModuleUnload(S(state));
}

uint32_t Patch(void* state, const uint16_t* source, const uint16_t* patch, const uint16_t* output,
               uint32_t flags)
{
    return ApiStub3011(S(state), W(source), W(patch), W(output), flags);
}

uint32_t QueryOpen(void* state, int32_t id, uint32_t zero1, uint32_t flags, const uint16_t* path,
                   uint32_t zero2, uint32_t* handle)
{
    // Going through uint32_t first stops sign extension: with a 64-bit word, id -1 is passed as
    // 0xFFFFFFFF and not as 0xFFFFFFFFFFFFFFFF.
    return ApiStub3018(S(state), static_cast<EngineWord>(static_cast<uint32_t>(id)), zero1, flags, W(path),
                       zero2, W(handle));
}

uint32_t QueryClose(void* state, uint32_t handle)
{
    return ApiStub3020(S(state), handle);
}

uint32_t QueryVersion(void* state, uint32_t handle, const uint16_t** versionText, uint32_t zero1,
                      uint32_t* build, uint32_t zero2, uint32_t zero3, const uint16_t* typeText)
{
    return ApiStub3022(S(state), handle, W(versionText), zero1, W(build), zero2, zero3, W(typeText));
}

uint32_t Directory(void* state, const uint16_t* directory)
{
    return ApiStub3023(S(state), W(directory));
}

uint32_t Compatible(void* state, const ModuleCompatEntry* installed, const ModuleCompatEntry* candidates,
                    ModuleCompatEntry* accepted, uint32_t byteSize)
{
    return ApiStub3026(S(state), W(installed), W(candidates), W(accepted), byteSize);
}

uint32_t TypeId(void* state, const uint16_t* type, uint32_t* is64, uint32_t* moduleId)
{
    return ApiStub3027(S(state), W(type), W(is64), W(moduleId));
}

uint32_t QueryType(void* state, uint32_t handle, uint32_t zero, uint32_t* is64, const uint16_t** typeText)
{
    return ApiStub3029(S(state), handle, zero, W(is64), W(typeText));
}

uint32_t Information(void* state, uint32_t kind, const void* request, uint32_t requestSize, void* reply,
                     uint32_t replySize, uint32_t* replySizeOut)
{
    return ApiStub4034(S(state), kind, W(request), requestSize, W(reply), replySize, W(replySizeOut));
}

// The core module of the thread's current engine context: the updater runs
// none of its own.
uint32_t CoreText(char* text, uint32_t size)
{
    EngineContext* context = EngineCurrentContext();
    // Without a current context on this thread the answer is ENGINE_NO_CONTEXT and text is left
    // untouched.
    return context != nullptr ? CoreQueryText(context, text, size) : ENGINE_NO_CONTEXT;
}

// The initialisers are positional, so their order must follow the fields of UpdaterEngineOpsTable;
// two entries with the same signature could be swapped without a compile error.
const UpdaterEngineOpsTable kTable = {
    sizeof(ModuleState), Load,      Unload,     Patch,  QueryOpen, QueryClose,
    QueryVersion,        Directory, Compatible, TypeId, QueryType, Information,
    EngineInterfaceVersionText(), CoreText,
};

} // namespace

void EngineUpdaterOpsInstall()
{
    static std::once_flag once;
    // Concurrent first callers wait here until the pointer is settled. The null test runs only
    // once, so a table set beforehand is kept, and a pointer reset to null later is not filled
    // again.
    std::call_once(once, [] {
        if (UpdaterEngineOps == nullptr)
            UpdaterEngineOps = &kTable;
    });
}
