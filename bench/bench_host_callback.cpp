// The host callback as a module calls it (through the HostCallback pointer
// it was given) beside an indirect call of the same handler, and a typed
// wrapper call (reference, current context, dispatch) beside a direct call
// of the module's dispatch, on 1 and 8 threads. Rates are calls per second.
#include "engine/engine_context.h"
#include "engine/host_dispatch.h"
#include "engine/module_states.h"
#include "engine/module_wrappers.h"
#include "engine/runtime_services.h"
#include "peer_ratio.h"

#include <cstdlib>
#include <cstring>

namespace {

// Measures what the engine adds to a call in each direction, from module to host and from host to
// module. ModuleDispatchStandIn acts as the module: it returns 0 for api 4059 and 7000 for any
// other number. g_interface joins it with HostDispatch, and Context() installs that interface in
// the core module's slot, which CoreCall4059 works through. main pairs each benchmark with its
// plainer call by name.
uint32_t ModuleDispatchStandIn(EngineWord api, ...)
{
    return api == 4059 ? 0 : 7000;
}

ModuleInterface g_interface = {0, HostDispatch, ModuleDispatchStandIn};

EngineContext* Context()
{
    // Initialised once even when eight threads arrive together, and kept until the process ends.
    static EngineContext* context = [] {
        EngineInitSettings* init = EngineInitSettingsCreate();
        strcpy(init->directories[ENGINE_DIR_MODULES], "/tmp");
        ModuleSelection* selection = ModuleSelectionCreate("bench", 0);
        EngineContext* made = EngineCreate(init, selection);
        // calloc leaves the other fields zero; only the interface is set.
        auto* state = static_cast<ModuleState*>(calloc(1, sizeof(ModuleState)));
        state->interface = &g_interface;
        // The slots are indexed by module id minus one.
        ModuleReplace(&made->modules[ENGINE_ID_CORE - 1], state);
        free(state);
        EngineInitSettingsFree(init);
        ModuleSelectionFree(selection);
        return made;
    }();
    return context;
}

void BM_HostDispatch(benchmark::State& state)
{
    // volatile makes each iteration load the pointer again, so the compiler cannot turn this into
    // a direct or inlined call.
    HostCallback volatile host = HostDispatch;
    uint64_t out = 0;
    for (auto _ : state) {
        // The words 1, 0 and 5, 0 carry the 64-bit values 1 and 5 that BM_IndirectHandler passes
        // straight to RuntimeTimeDiff.
        host(EngineWord{2046}, EngineWord{1}, EngineWord{0}, EngineWord{5}, EngineWord{0}, &out);
        benchmark::DoNotOptimize(out);
    }
    // One call is counted as one byte, so the bytes per second are calls per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_HostDispatch);

void BM_IndirectHandler(benchmark::State& state)
{
    uint32_t (*volatile handler)(uint64_t, uint64_t, uint64_t*) = RuntimeTimeDiff;
    uint64_t out = 0;
    for (auto _ : state) {
        handler(1, 5, &out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_IndirectHandler);

void BM_WrapperCall(benchmark::State& state)
{
    // Fetched before the loop, so building the context is not timed.
    EngineContext* context = Context();
    for (auto _ : state)
        benchmark::DoNotOptimize(CoreCall4059(context, 1, 2, 3));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_WrapperCall)->Threads(1)->Threads(8);

void BM_DirectDispatch(benchmark::State& state)
{
    Context();
    ModuleDispatch volatile dispatch = g_interface.dispatch;
    for (auto _ : state)
        benchmark::DoNotOptimize(dispatch(EngineWord{4059}, EngineWord{1}, EngineWord{2}, EngineWord{3}));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()));
}
// Threads(n) adds "/threads:n" to the name, the form main looks up.
BENCHMARK(BM_DirectDispatch)->Threads(1)->Threads(8);

} // namespace

int main(int argc, char** argv)
{
    return RunWithPeers(
        argc, argv,
        {{"host callback", "BM_HostDispatch", "BM_IndirectHandler", 0.3},
         {"wrapper, 1 thread", "BM_WrapperCall/threads:1", "BM_DirectDispatch/threads:1", 0.05},
         {"wrapper, 8 threads", "BM_WrapperCall/threads:8", "BM_DirectDispatch/threads:8", 0.01}});
}
