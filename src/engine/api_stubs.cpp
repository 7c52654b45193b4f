/*
 * Builds one forwarding function per entry of the header's id list, plus a table of the same ids
 * and word counts. Each stub asks DispatchOf for the module's dispatch pointer and makes a
 * variadic call through it.
 */
#include "engine/api_stubs.h"

#include "engine/module_loader.h"

#define ENGINE_STUB_ARGS_0
// Each list starts with its own comma, so a stub without words ends its call cleanly after the id.
#define ENGINE_STUB_ARGS_1 , a1
#define ENGINE_STUB_ARGS_2 , a1, a2
#define ENGINE_STUB_ARGS_3 , a1, a2, a3
#define ENGINE_STUB_ARGS_4 , a1, a2, a3, a4
#define ENGINE_STUB_ARGS_5 , a1, a2, a3, a4, a5
#define ENGINE_STUB_ARGS_6 , a1, a2, a3, a4, a5, a6
#define ENGINE_STUB_ARGS_7 , a1, a2, a3, a4, a5, a6, a7
#define ENGINE_STUB_ARGS_8 , a1, a2, a3, a4, a5, a6, a7, a8
#define ENGINE_STUB_ARGS_9 , a1, a2, a3, a4, a5, a6, a7, a8, a9

namespace {

// Covers both a module without an interface and an interface without a dispatch function; module
// itself must not be null.
ModuleDispatch DispatchOf(const ModuleState* module)
{
    return module->interface != nullptr ? module->interface->dispatch : nullptr;
}

} // namespace

#define ENGINE_STUB_DEFINE(id, words)                                   \
    uint32_t ApiStub##id(ModuleState* module ENGINE_STUB_PARAMS_##words) \
    {                                                                  \
        ModuleDispatch dispatch = DispatchOf(module);                  \
        if (dispatch == nullptr)                                       \
            return ENGINE_FUNCTION_UNAVAILABLE;                        \
        return dispatch(EngineWord{id} ENGINE_STUB_ARGS_##words);      \
    }
ENGINE_API_STUBS(ENGINE_STUB_DEFINE)
#undef ENGINE_STUB_DEFINE

#define ENGINE_STUB_ENTRY(id, words) {id, words},
const ApiStubEntry kApiStubTable[] = {ENGINE_API_STUBS(ENGINE_STUB_ENTRY)};
#undef ENGINE_STUB_ENTRY
const uint32_t kApiStubCount = sizeof kApiStubTable / sizeof kApiStubTable[0];
// Adding or removing a list entry must change this number too.
static_assert(sizeof kApiStubTable / sizeof kApiStubTable[0] == 300);
