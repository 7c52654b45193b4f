// A module made in the test process: a state record whose interface points
// at a dispatch function of the test, which records every API id with its
// words and answers through a scripted responder. The state is calloc'd so
// that a retired copy can be freed by the host like a loaded one.
#pragma once

#include "engine/engine_abi.h"
#include "engine/module_loader.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

struct FakeCall
{
    uint32_t api;
    std::vector<EngineWord> words;
};

class FakeModule
{
public:
    using Responder = std::function<uint32_t(uint32_t api, const EngineWord* words)>;

    explicit FakeModule(uint32_t build = 1);
    ~FakeModule();
    FakeModule(const FakeModule&) = delete;
    FakeModule& operator=(const FakeModule&) = delete;

    // A fresh state on this module's interface; the caller (or the slot it is
    // stored in) owns it.
    ModuleState* NewState(uint32_t build) const;
    ModuleState* NewState() const { return NewState(build_); }

    // Words the module reads for an API id (default: the count in the API
    // table of the tests, else 0).
    void SetWords(uint32_t api, uint32_t count);
    void Respond(Responder responder);
    void WithoutDispatch() { interface_.dispatch = nullptr; }

    std::vector<FakeCall> Calls() const;
    void ClearCalls();

    uint32_t Dispatch(uint32_t api, va_list args);

private:
    uint32_t build_;
    int index_;
    ModuleInterface interface_{};
    mutable std::mutex mutex_;
    std::map<uint32_t, uint32_t> words_;
    std::vector<FakeCall> calls_;
    Responder responder_;
};
