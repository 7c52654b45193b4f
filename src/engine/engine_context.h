// Engine contexts: the records a context is made from, the context itself,
// the thread's current context and the small services that borrow the core
// module.
//
// Context-level functions answer 0 or -1 (or a pointer or NULL) with the
// reason in the thread's last error: OS-layer codes 10 bad argument, 2 out of
// memory, 1 the work directory cannot be made, 2001 context missing or not
// loaded; module results in the engine class. EngineOpenModule and
// CreateModuleInstance answer engine result codes. Any thread may create and
// destroy contexts; a context is not destroyed while another thread uses it.
// Lock order: the context's module lock, then its records or settings lock,
// then the process-wide module-state mutex; no engine lock is held while an
// application function runs.
#pragma once

#include "engine/engine_abi.h"

#include <cstddef>
#include <cstdint>

struct EngineContext;
struct ModuleState;
struct QalMutex;
struct QalRwLock;
struct ScannerWorker;

constexpr uint32_t kEngineModuleSlots = 50;
constexpr uint32_t kEngineDirectorySize = 1024;

// Module flags of requested, selected and loaded sets.
enum EngineModuleFlag : uint32_t
{
    ENGINE_FLAG_CORE = 0x1,
    ENGINE_FLAG_SCANNER_API = 0x2,
    ENGINE_FLAG_SMON = 0x10,
    ENGINE_FLAG_PROTOSCAN = 0x100,
    ENGINE_FLAG_PARENTAL = 0x200,
    ENGINE_FLAG_TRANSLATOR = 0x400,
    ENGINE_FLAG_DBLITE = 0x800,
    ENGINE_FLAG_OSKET = 0x1000,
    ENGINE_FLAG_CONFENG = 0x2000,
    ENGINE_FLAG_CONFENG2 = 0x4000,
};

enum EngineModuleId : uint32_t
{
    ENGINE_ID_LOADER = 1,
    ENGINE_ID_CORE = 2,
    ENGINE_ID_SMON = 11,
    ENGINE_ID_TRANSLATOR = 18,
    ENGINE_ID_PROTOSCAN = 20,
    ENGINE_ID_PARENTAL = 21,
    ENGINE_ID_DBLITE = 23,
    ENGINE_ID_LURVIN = 24,
    ENGINE_ID_OSKET = 30,
    ENGINE_ID_CONFENG = 31,
    ENGINE_ID_CONFENG2 = 38,
    ENGINE_ID_OVENU = 41,
    ENGINE_ID_NETPROT = 43,
    ENGINE_ID_SSL = 46,
};

struct EngineInitSettings
{
    uint32_t size;
    uint32_t interfaceLevel;
    char directories[4][kEngineDirectorySize];
    char proxyHost[64];
    uint32_t proxyPort;
    char proxyUser[256];
    char proxyPassword[256];
    uint32_t proxyEnabled;
    char updateUser[256];
    char updatePassword[256];
    char updateServer[1024];
    char updateMirrorDirectory[1024];
    char updateOptionText[8192];
    uint32_t updateMirrorFlag;
    uint32_t reserved;
};
static_assert(sizeof(EngineInitSettings) == 15448);

enum EngineDirectory
{
    ENGINE_DIR_MODULES = 0,
    ENGINE_DIR_SECOND = 1,
    ENGINE_DIR_DATA = 2,
    ENGINE_DIR_WORK = 3,
};

struct ModuleSelection
{
    uint32_t updateChannel;
    char proxyHost[64];
    uint32_t proxyPort;
    char proxyUser[256];
    char proxyPassword[256];
    uint8_t proxyEnabled;
    char updateServer[1024];
    char updateUser[256];
    char updatePassword[256];
    char name[1024];
    uint32_t requestedFlags;
    uint32_t modules64;
    char digestText1[256];
    char digestText2[256];
};

struct EngineOptions
{
    uint32_t size;
    char proxyHost[64];
    uint32_t proxyPort;
    char proxyUser[256];
    char proxyPassword[256];
    uint8_t proxyEnabled;
    char updateProxyHost[64];
    uint32_t updateProxyPort;
    char updateProxyUser[256];
    char updateProxyPassword[256];
    uint8_t updateProxyEnabled;
    char updateUser[256];
    char updatePassword[256];
    char updateServer[1024];
    char updateMirrorDirectory[1024];
    char updateOptionText[8192];
    uint32_t updateMirrorFlag;
    uint64_t lastUpdateTime;
    uint32_t updateInterval;
    uint32_t forcedUpdateInterval;
};
static_assert(sizeof(EngineOptions) == 11944);

struct ModuleInfoRecord
{
    char name[256];
    char versionText[24];
    uint32_t build;
    uint32_t packedVersion;
};

struct ScannerSettings
{
    char text[1024];
    char name[256];
    uint32_t switch1;
    uint32_t switch2;
    uint32_t switch3;
    uint32_t mode;
};

// The update API's callbacks: download announced (word 1, word 0 of the
// event), a progress step (name, bytes), the component groups to update
// (writes at most size bytes of text), the end of the download loop.
using EngineUpdateTotalFn = void (*)(uint32_t b, uint32_t a);
using EngineUpdateStepFn = void (*)(const char* name, uint32_t bytes);
using EngineComponentListFn = uint32_t (*)(EngineContext* context, char* list, uint32_t size);
using EngineUpdateLoopFn = void (*)(const void* record);
using EngineUploadResultFn = void (*)(uint32_t result, uint32_t kind);
using EngineWorkerCallback = void (*)(void* argument);

// A product the update API serves: its type code and the comma-separated
// component groups it adds to the update (may be empty).
constexpr uint32_t kEngineProductEntries = 12;
struct EngineProductEntry
{
    uint32_t productType;
    char components[256];
};

struct EngineContext
{
    uint32_t interfaceLevel;
    char directories[4][kEngineDirectorySize];
    uint8_t optionsDigest[20];
    QalRwLock* settingsLock;
    EngineOptions options;
    ModuleSelection selection;
    uint32_t created;
    uint32_t instances[kEngineModuleSlots];
    ModuleState* modules[kEngineModuleSlots];
    uint32_t loadedFlags;
    void* activeUpdater;
    QalMutex* updaterLock;
    ModuleInfoRecord moduleInfo[kEngineModuleSlots];
    uint32_t recordValid[kEngineModuleSlots];
    QalRwLock* recordsLock;
    ScannerSettings scannerSettings;
    QalMutex* moduleLock;
    ScannerWorker* worker;
    uint64_t fileTimes32[kEngineModuleSlots];
    uint64_t fileTimes64[kEngineModuleSlots];
    QalMutex* fileTimesLock;
    EngineUpdateTotalFn updateEvent2;
    EngineUpdateStepFn updateEvent3;
    EngineComponentListFn componentList;
    EngineUpdateLoopFn updateEvent32;
    EngineUploadResultFn uploadResult;
    EngineWorkerCallback workerCallback;
    void* workerArgument;
    EngineProductEntry productEntries[kEngineProductEntries];
    uint32_t productEntryCount;
};

// Records. NULL with last error 2 when memory runs out.
EngineInitSettings* EngineInitSettingsCreate();
void EngineInitSettingsFree(EngineInitSettings* settings);
void EngineInitSettingsRelease(EngineInitSettings* settings);
// The name is cut to 1023 characters.
ModuleSelection* ModuleSelectionCreate(const char* name, uint32_t flags);
void ModuleSelectionFree(ModuleSelection* selection);
EngineOptions* EngineOptionsCreate();
void EngineOptionsFree(EngineOptions* options);

EngineContext* EngineCreate(const EngineInitSettings* init, const ModuleSelection* selection);
// Always 0; NULL allowed.
int EngineDestroy(EngineContext* context);
EngineContext* EngineCreateForApi(const EngineInitSettings* init);
int ConvertInitSettings(const EngineInitSettings* init, const ModuleSelection* selection,
                        EngineContext* context);
int ApplyEngineOptions(EngineContext* context, const EngineOptions* options,
                       const ModuleSelection* selection);
// 0; 10 when out is NULL; 8 when size is below 20.
uint32_t EngineOptionsDigest(uint8_t* out, uint32_t size, const char* text1, const char* text2);
// 0 when the context exists and has loaded modules; else last error 2001, 1.
int EngineCheckLoaded(const EngineContext* context);

uint32_t CreateModuleInstance(uint32_t moduleFlags, EngineContext** out, const char* moduleDirectory);

// The calling thread's current context; NULL when none.
EngineContext* EngineCurrentContext();
// The thread-context pair the OS layer runs around every new thread.
void* EngineContextCapture();
void EngineContextApply(void* context);

// Makes a context current for its lifetime and restores the previous one.
class EngineCurrentScope
{
public:
    explicit EngineCurrentScope(EngineContext* context);
    ~EngineCurrentScope();
    EngineCurrentScope(const EngineCurrentScope&) = delete;
    EngineCurrentScope& operator=(const EngineCurrentScope&) = delete;

private:
    EngineContext* previous_;
};

// The loaded flags, read and changed atomically: wrappers on other threads
// read them while a reload changes them.
uint32_t EngineFlagsOf(const EngineContext* context);
void EngineFlagsAdd(EngineContext* context, uint32_t flags);
void EngineFlagsRemove(EngineContext* context, uint32_t flags);

// 1033 until set.
uint32_t EngineLanguageId();
void SetEngineLanguageId(uint32_t languageId);
// 0 for an id without a flag (11 among them).
uint32_t EngineFlagOfModule(uint32_t moduleId);

// One reference on the core state, or NULL with *error 8000 (no context) or
// 3101 (not loaded); error may be NULL.
ModuleState* BorrowCoreModule(EngineContext* context, uint32_t* error);
void ReturnCoreModule(ModuleState* state);
int EngineCoreCall4035(EngineContext* context);
int EngineCoreCall4036(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d);
int EngineCoreCall4057(EngineContext* context);
uint32_t EngineCoreCall4077(EngineContext* context, EngineWord a);
uint32_t EngineOsketCall20805(EngineContext* context, EngineWord a);

void SetEngineUploadCallback(EngineContext* context, EngineUploadResultFn callback);
void SetEngineWorkerCallback(EngineContext* context, EngineWorkerCallback callback, void* argument);
// SetEngineUpdateCallbacks stores the update API's DefaultComponentList.
void SetEngineUpdateCallbacks(EngineContext* context, EngineUpdateTotalFn event2, EngineUpdateStepFn event3,
                              EngineUpdateLoopFn event32);
void SetEngineUpdateCallbacksEx(EngineContext* context, EngineUpdateTotalFn event2, EngineUpdateStepFn event3,
                                EngineUpdateLoopFn event32, EngineComponentListFn componentList);

// Copies text into a field of `size` bytes, cut to fit and terminated; the
// source is read only within `sourceSize` bytes.
void EngineCopyText(char* field, size_t size, const char* text, size_t sourceSize);
