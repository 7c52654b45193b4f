// A reference-counted wrapper of one engine module: it opens the module's
// engine context on the first call that needs it and reports why a module
// could not be opened.
#pragma once

#include "engine/engine_api.h"
#include "platform/ref_obj.h"

#include <cstdint>
#include <pthread.h>

constexpr uint32_t kRefModuleByHandleId = 51;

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

    uint32_t ModuleId() const { return moduleId_; }

private:
    uint32_t loading_ = 0;
    uint32_t moduleId_;
    char* firstPath_ = nullptr;
    char* secondPath_ = nullptr;
    uint32_t loaded_ = 0;
    EngineContext* handle_ = nullptr;
    pthread_mutex_t mutex_;
};
