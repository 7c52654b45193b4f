// A created engine context with nothing loaded, into whose slots the tests
// put states of fake modules; destroyed with the fixture.
#pragma once

#include "engine/engine_context.h"
#include "engine/module_states.h"
#include "qal/qal_error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

class TestContext
{
public:
    explicit TestContext(uint32_t requested = 0, const char* moduleDirectory = "/tmp")
    {
        EngineInitSettings* init = EngineInitSettingsCreate();
        strncpy(init->directories[ENGINE_DIR_MODULES], moduleDirectory, 1023);
        ModuleSelection* selection = ModuleSelectionCreate("test", requested);
        context_ = EngineCreate(init, selection);
        EngineInitSettingsFree(init);
        ModuleSelectionFree(selection);
    }
    ~TestContext() { EngineDestroy(context_); }
    TestContext(const TestContext&) = delete;
    TestContext& operator=(const TestContext&) = delete;

    EngineContext* get() const { return context_; }
    EngineContext* operator->() const { return context_; }

    // Publishes the state in the id's slot and sets the flag (0: none).
    void Put(uint32_t id, ModuleState* state, uint32_t flag)
    {
        ModuleReplace(&context_->modules[id - 1], state);
        free(state);
        if (flag != 0)
            EngineFlagsAdd(context_, flag);
    }

private:
    EngineContext* context_ = nullptr;
};

// Class and code of the thread's last error, as QalGetLastError gives them.
inline uint64_t LastErrorOf(uint32_t errClass, uint32_t code)
{
    return (static_cast<uint64_t>(code) << 32) | errClass;
}
