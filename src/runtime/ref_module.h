// Reference-counted wrappers of engine modules: each opens its module's
// engine context on the first call that needs it (under its own mutex, once:
// a failed open is reported and not retried) and reports why a module could
// not be opened. Every call to the engine host goes through EngineHostOps,
// which tests replace with a double of the host.
#pragma once

#include "engine/engine_api.h"
#include "platform/ref_obj.h"

#include <cstdint>
#include <mutex>
#include <pthread.h>

// The engine host's operations the wrappers call; the real ones by default.
struct EngineHostOpsTable
{
    uint32_t (*openModule)(uint32_t moduleId, EngineContext** out, const char* moduleDirectory);
    void (*closeModule)(EngineContext* context);
    int (*reloadModules)(EngineContext* context);
    uint32_t (*translatorSetLang)(EngineContext* context, uint16_t languageId);
    uint32_t (*translatorGetLang)(EngineContext* context, uint16_t* out);
    uint32_t (*translatorGetStringLang)(EngineContext* context, qal_resid_t id, uint32_t lcid, uint32_t one,
                                        qstd::basic_string<unsigned short>* out);
    uint32_t (*translatorDisklogAlloc)(EngineContext* context, uint32_t type, const void* record,
                                       uint32_t length, uint32_t flag, void* buffer, uint32_t size,
                                       STranslatorExParams* list);
    uint32_t (*translatorGetHeader)(EngineContext* context, uint32_t a, uint32_t b, uint16_t* buffer,
                                    uint32_t* size, STranslatorExParams* list);
    uint32_t (*translatorGetSerializedLog)(EngineContext* context, uintptr_t a1, uintptr_t a2, uintptr_t a3,
                                           uintptr_t a4, uintptr_t a5, uintptr_t a6,
                                           STranslatorExParams* list);
    uint32_t (*osketIsOsSupported)(EngineContext* context, uint32_t packedVersion, uint32_t* supported);
    uint32_t (*confengCall21500)(EngineContext* context, uint32_t moduleId, const void* record);
    uint32_t (*confengRpc)(EngineContext* context, uint32_t moduleId, void* record);
    uint32_t (*confengCall21506)(EngineContext* context, uint32_t moduleId, void* record1, void* record2);
    uint32_t (*confengCall21507)(EngineContext* context, uint32_t moduleId, void* record1, void* record2);
    uint32_t (*confengCall21516)(EngineContext* context, uint32_t moduleId, uintptr_t a, uintptr_t b);
    uint32_t (*confengCall21514)(EngineContext* context, uint32_t moduleId, uintptr_t a, uintptr_t b,
                                 uintptr_t c);
    uint32_t (*confengCall21518)(EngineContext* context, uint32_t moduleId, uintptr_t a, uintptr_t b,
                                 uintptr_t c);
    uint32_t (*confengCall21517)(EngineContext* context, uint32_t moduleId);
};
extern EngineHostOpsTable EngineHostOps;

constexpr uint32_t kRefModuleByHandleId = 51;
// The result of the free functions that find no wrapper.
constexpr uint32_t kRefModuleNoHolder = 6002;

class RefModule : public RefObj
{
public:
    // Tries firstPath, then secondPath when the module did not load there.
    RefModule(uint32_t moduleId, const char* firstPath, const char* secondPath);
    // Wraps a context that stays the caller's.
    explicit RefModule(EngineContext* handle);
    ~RefModule() override;

    // The context, or NULL; a failed load is reported once and not retried.
    virtual EngineContext* Load();
    // Reloads the context's modules in place, when there is a context.
    void Reload();

    uint32_t ModuleId() const { return moduleId_; }

private:
    uint32_t loading_ = 0;
    pthread_t loader_{}; // the thread of the one attempt
    uint32_t moduleId_;
    char* firstPath_ = nullptr;
    char* secondPath_ = nullptr;
    uint32_t loaded_ = 0;
    EngineContext* handle_ = nullptr;
    pthread_mutex_t mutex_;
};

// The process-wide slot of one wrapper class, made by the first Set.
class RefModuleHolder
{
public:
    // Takes over the caller's reference, releasing the previous wrapper.
    void Set(RefModule* module);
    // A new reference the caller releases, or NULL.
    RefModule* Get();
    void Release();
    void Reload();
    // The slot itself, made on first use.
    RefCounter* Counter();

private:
    RefCounter* Existing();

    std::once_flag once_;
    RefCounter* counter_ = nullptr;
};
