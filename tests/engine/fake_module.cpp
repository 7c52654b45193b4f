/*
 * Turns each live FakeModule into a plain function pointer that the host can call. The constructor
 * claims a free entry of g_fakes, and its position picks the DispatchOf instance that finds the
 * object again. Dispatch then takes as many words as the table gives for the API id, records the
 * call and lets the responder answer.
 */
#include "fake_module.h"

#include <array>
#include <atomic>
#include <cassert>

namespace {

// Word counts of the module APIs the host calls in these tests.
const std::map<uint32_t, uint32_t> kApiWords = {
    {3018, 6},  {3020, 1},  {3022, 7},  {3023, 1},  {3024, 7},  {4005, 4},  {4017, 3},  {4031, 5},
    {4032, 4},  {4033, 7},  {4034, 6},  {4035, 1},  {4036, 4},  {4049, 3},  {4050, 2},  {4057, 1},
    {4059, 3},  {4060, 3},  {4065, 4},  {4071, 5},  {4077, 1},  {4082, 2},  {4083, 9},  {4084, 1},
    {4089, 6},  {4093, 6},  {4100, 0},  {4109, 2},  {11000, 1}, {11001, 0}, {11002, 3}, {11003, 6},
    {11005, 4}, {11006, 3}, {11007, 2}, {11009, 0}, {11011, 7}, {11012, 1}, {11014, 0}, {11016, 1},
    {11017, 3}, {18000, 1}, {18001, 3}, {18002, 3}, {18003, 4}, {18004, 4}, {18005, 6}, {18006, 4},
    {18007, 7}, {18008, 5}, {18009, 2}, {18010, 7}, {18015, 3}, {18017, 4}, {19200, 4}, {19207, 0},
    {19214, 1}, {19403, 3}, {19409, 0}, {19419, 3}, {20800, 4}, {20802, 2}, {20804, 2}, {20805, 1},
    {21500, 1}, {21504, 1}, {21506, 2}, {21507, 2}, {21514, 3}, {21516, 2}, {21517, 0}, {21518, 3},
    {60001, 1},
};

// At most this many fakes can be alive at once; one more fails the constructor's assertion.
constexpr int kMaxFakes = 16;
std::array<std::atomic<FakeModule*>, kMaxFakes> g_fakes{};

template <int K> uint32_t DispatchOf(EngineWord api, ...)
{
    va_list args;
    va_start(args, api);
    uint32_t result = g_fakes[K].load()->Dispatch(static_cast<uint32_t>(api), args);
    va_end(args);
    return result;
}

// Entry k of the result forwards to g_fakes[k].
template <int... K> constexpr std::array<ModuleDispatch, sizeof...(K)> Table(std::integer_sequence<int, K...>)
{
    return {&DispatchOf<K>...};
}

const std::array<ModuleDispatch, kMaxFakes> kDispatch = Table(std::make_integer_sequence<int, kMaxFakes>{});

} // namespace

FakeModule::FakeModule(uint32_t build) : build_(build), index_(-1), words_(kApiWords)
{
    for (int k = 0; k < kMaxFakes; ++k) {
        // Reset in each round, because a failed exchange overwrites it with the slot's present
        // owner.
        FakeModule* none = nullptr;
        if (g_fakes[k].compare_exchange_strong(none, this)) {
            index_ = k;
            break;
        }
    }
    assert(index_ >= 0);
    interface_.dispatch = kDispatch[index_];
}

FakeModule::~FakeModule()
{
    g_fakes[index_].store(nullptr);
}

ModuleState* FakeModule::NewState(uint32_t build) const
{
    auto* state = static_cast<ModuleState*>(calloc(1, sizeof(ModuleState)));
    // The state points at this object's own interface, so the fake must outlive its use, and
    // WithoutDispatch also reaches states made earlier.
    state->interface = const_cast<ModuleInterface*>(&interface_);
    memcpy(state->headerB + 192, &build, sizeof build);
    return state;
}

void FakeModule::SetWords(uint32_t api, uint32_t count)
{
    std::lock_guard<std::mutex> hold(mutex_);
    words_[api] = count;
}

void FakeModule::Respond(Responder responder)
{
    std::lock_guard<std::mutex> hold(mutex_);
    responder_ = std::move(responder);
}

std::vector<FakeCall> FakeModule::Calls() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return calls_;
}

void FakeModule::ClearCalls()
{
    std::lock_guard<std::mutex> hold(mutex_);
    calls_.clear();
}

uint32_t FakeModule::Dispatch(uint32_t api, va_list args)
{
    FakeCall call{api, {}};
    Responder responder;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        auto found = words_.find(api);
        // An unlisted id reads no words, since va_arg beyond the words passed is undefined.
        uint32_t count = found != words_.end() ? found->second : 0;
        for (uint32_t i = 0; i < count; ++i)
            call.words.push_back(va_arg(args, EngineWord));
        calls_.push_back(call);
        // Copied so that the answer is made after the lock is released; a responder may then call
        // Calls or Respond without blocking on the mutex.
        responder = responder_;
    }
    return responder ? responder(api, call.words.data()) : ENGINE_OK;
}
