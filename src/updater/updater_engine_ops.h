// The updater's one door into the engine: loading and unloading a private
// loader module and the module APIs the updater calls on it. The engine
// host fills the table (the updater links below the engine and never
// includes it); tests put a fake loader behind it. Without a table every
// load answers kUpdEngineNoFile, so nothing is verified or installed.
//
// Results are engine result codes (0 success). Texts the module hands out
// are UTF-16 and stay valid until the query that gave them is closed.
#pragma once

#include <cstddef>
#include <cstdint>

// Engine result codes the updater names.
enum : uint32_t
{
    kUpdEngineOk = 0,
    kUpdEngineNoFile = 6002,     // no loader module could be opened
    kUpdEngineNoFunction = 7015, // the module (or the table) lacks the call
};

// Query flags of a module-file query.
constexpr uint32_t kUpdQueryFile = 0x900;
// Flags of a patch that another follows in its chain.
constexpr uint32_t kUpdPatchNotLast = 16;

// One module of a compatibility query; arrays end with moduleId 0.
struct ModuleCompatEntry
{
    uint32_t moduleId;
    uint32_t platform; // 0 x86, 1 x64
    uint32_t build;
};
static_assert(sizeof(ModuleCompatEntry) == 12);

struct UpdaterEngineOpsTable
{
    // Bytes of the module state a load fills; the caller allocates it zeroed.
    size_t stateSize;
    // Loads "qm000_32.dat" of directory (UTF-16, with its separator) into
    // state with the host dispatcher and starts it.
    uint32_t (*moduleLoad)(const uint16_t* directory, void* state, uint32_t productCode,
                           const char* versionText, void* extra);
    uint32_t (*moduleUnload)(void* state);
    // Applies patch to source, writing output; flags kUpdPatchNotLast or 0.
    uint32_t (*apiStub3011)(void* state, const uint16_t* source, const uint16_t* patch,
                            const uint16_t* output, uint32_t flags);
    // Opens a query: (id -1 for a file, 0, flags, path, 0, handle out).
    uint32_t (*apiStub3018)(void* state, int32_t id, uint32_t zero1, uint32_t flags, const uint16_t* path,
                            uint32_t zero2, uint32_t* handle);
    uint32_t (*apiStub3020)(void* state, uint32_t handle);
    // Version of a query: (handle, version text out or NULL, 0, build out,
    // 0, 0, type text or NULL).
    uint32_t (*apiStub3022)(void* state, uint32_t handle, const uint16_t** versionText, uint32_t zero1,
                            uint32_t* build, uint32_t zero2, uint32_t zero3, const uint16_t* typeText);
    // Tells the module its directory.
    uint32_t (*apiStub3023)(void* state, const uint16_t* directory);
    // Which candidates fit the installed set; byteSize of each array.
    uint32_t (*apiStub3026)(void* state, const ModuleCompatEntry* installed,
                            const ModuleCompatEntry* candidates, ModuleCompatEntry* accepted,
                            uint32_t byteSize);
    // Module id and 64-bit mark of a type text (32 units).
    uint32_t (*apiStub3027)(void* state, const uint16_t* type, uint32_t* is64, uint32_t* moduleId);
    // Type of a query: (handle, 0, 64-bit mark out, type text out).
    uint32_t (*apiStub3029)(void* state, uint32_t handle, uint32_t zero, uint32_t* is64,
                            const uint16_t** typeText);
    // Information query: (kind, request, its size, reply, its size, reply
    // size out or NULL).
    uint32_t (*apiStub4034)(void* state, uint32_t kind, const void* request, uint32_t requestSize,
                            void* reply, uint32_t replySize, uint32_t* replySizeOut);
    // The engine's interface version text.
    const char* interfaceVersionText;
    // The text a core module already loaded in the process answers to the
    // information query {8, 3}, at most size - 1 characters: 0, else the
    // engine's result with the text empty.
    uint32_t (*coreQueryText)(char* text, uint32_t size);
};

// NULL until the engine host (or a test) sets it; set before threads start.
extern const UpdaterEngineOpsTable* UpdaterEngineOps;

// The calls through the table. A missing table gives kUpdEngineNoFile for a
// load and kUpdEngineNoFunction for the rest; a missing entry
// kUpdEngineNoFunction. UpdaterModuleStateNew: a zeroed state of the table's
// size, or NULL without a table or memory (free it with free()).
void* UpdaterModuleStateNew();
uint32_t UpdaterModuleLoad(const uint16_t* directory, void* state, uint32_t productCode,
                           const char* versionText, void* extra);
uint32_t UpdaterModuleUnload(void* state);
uint32_t UpdaterApi3011(void* state, const uint16_t* source, const uint16_t* patch, const uint16_t* output,
                        uint32_t flags);
uint32_t UpdaterApi3018(void* state, int32_t id, uint32_t flags, const uint16_t* path, uint32_t* handle);
uint32_t UpdaterApi3020(void* state, uint32_t handle);
uint32_t UpdaterApi3022(void* state, uint32_t handle, const uint16_t** versionText, uint32_t* build,
                        const uint16_t* typeText);
uint32_t UpdaterApi3023(void* state, const uint16_t* directory);
uint32_t UpdaterApi3026(void* state, const ModuleCompatEntry* installed, const ModuleCompatEntry* candidates,
                        ModuleCompatEntry* accepted, uint32_t byteSize);
uint32_t UpdaterApi3027(void* state, const uint16_t* type, uint32_t* is64, uint32_t* moduleId);
uint32_t UpdaterApi3029(void* state, uint32_t handle, uint32_t* is64, const uint16_t** typeText);
uint32_t UpdaterApi4034(void* state, uint32_t kind, const void* request, uint32_t requestSize, void* reply,
                        uint32_t replySize, uint32_t* replySizeOut);
// Empty without a table or its entry.
const char* UpdaterEngineVersionText();
// Empty text and kUpdEngineNoFunction without a table or its entry.
uint32_t UpdaterCoreQueryText(char* text, uint32_t size);
