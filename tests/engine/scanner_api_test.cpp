/*
 * Tests the scanner calls and their background worker against a fake core module that records the
 * numbers it is called with and answers from a script. Calls that need an active scanner come
 * between ScannerApiStart and ScannerApiStop, and failures are read from the last error, which
 * combines a class with a code. In the worker tests a hook replaces the real wait, so a list of
 * events drives the thread while its time-outs, actions and callbacks are collected. The results
 * are compared after the stop.
 */
#include "engine/scanner_api.h"

#include "engine/engine_api.h"
#include "fake_module.h"
#include "test_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Gives each test a context with the fake core module in slot 2. The application slots are global
// and the worker tests change the gate in them, so they are saved first. Teardown puts them back
// even when a fatal assertion ends a test early.
class ScannerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        context_.Put(2, core_.NewState(), ENGINE_FLAG_CORE);
        saved_ = EngineApplicationSlots;
    }
    void TearDown() override { EngineApplicationSlots = saved_; }

    FakeModule core_;
    TestContext context_;
    EngineApplicationSlotTable saved_{};
};

TEST_F(ScannerTest, StartAndStop)
{
    // This context has no core module, so starting fails with 2001. Stopping a scanner that was
    // not started gives the same code.
    TestContext bare;
    EXPECT_EQ(ScannerApiStart(bare.get()), -1);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_QAL, 2001));
    EXPECT_EQ(ScannerApiStop(context_.get()), -1);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_QAL, 2001));

    ASSERT_EQ(ScannerApiStart(context_.get()), 0);
    EXPECT_EQ(core_.Calls().back().api, 11000u);
    EXPECT_NE(EngineFlagsOf(context_.get()) & ENGINE_FLAG_SCANNER_API, 0u);
    // A second start is refused with code 9 and must leave the running scanner alone, since the
    // stop below still succeeds.
    EXPECT_EQ(ScannerApiStart(context_.get()), -1);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_QAL, 9));

    ASSERT_EQ(ScannerApiStop(context_.get()), 0);
    EXPECT_EQ(core_.Calls().back().api, 11001u);
    EXPECT_EQ(context_->worker, nullptr);
    EXPECT_EQ(EngineFlagsOf(context_.get()) & ENGINE_FLAG_SCANNER_API, 0u);
    // The lock stays for module code that may still hold it.
    EXPECT_NE(ScannerModuleLock(context_.get()), nullptr);
    // After a stop, another stop and a wake both fail.
    EXPECT_EQ(ScannerApiStop(context_.get()), -1);
    EXPECT_EQ(ScannerApiWake(context_.get()), -1);
}

TEST_F(ScannerTest, AFailedStartFreesItsWorkerAndStaysInactive)
{
    // Only the start request to the module fails. Its code 6100 is reported under the engine
    // class, unlike the API's own refusals above.
    core_.Respond([](uint32_t api, const EngineWord*) { return api == 11000 ? 6100u : 0u; });
    EXPECT_EQ(ScannerApiStart(context_.get()), -1);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_ENGINE, 6100));
    EXPECT_EQ(context_->worker, nullptr);
    EXPECT_EQ(EngineFlagsOf(context_.get()) & ENGINE_FLAG_SCANNER_API, 0u);
    // With the scripted failure removed, the same context must start normally, which shows that
    // the failed attempt left nothing behind to block it.
    core_.Respond(nullptr);
    EXPECT_EQ(ScannerApiStart(context_.get()), 0);
    EXPECT_EQ(ScannerApiStop(context_.get()), 0);
}

// One scripted answer to a list request. A null name leaves the name buffer full and without a
// terminator.
struct ListedEntry
{
    uint32_t result;
    uint32_t state;
    const char* name;
};

TEST_F(ScannerTest, ListHonoursItsCapacityAndEndsOnRepeatedFailures)
{
    std::deque<ListedEntry> script;
    std::mutex guard;
    core_.Respond([&](uint32_t api, const EngineWord* w) -> uint32_t {
        if (api != 11011)
            return 0;
        std::lock_guard<std::mutex> hold(guard);
        // An empty script answers 7017, which ends the listing without making it an error.
        if (script.empty())
            return 7017;
        ListedEntry next = script.front();
        script.pop_front();
        // The name and the text are filled to the end with no zero, so the listing call has to
        // terminate its own copies.
        memset(reinterpret_cast<char*>(w[1]), 'n', 81); // unterminated name
        if (next.name != nullptr)
            memcpy(reinterpret_cast<char*>(w[1]), next.name, strlen(next.name) + 1);
        auto* text = reinterpret_cast<uint16_t*>(w[3]);
        for (int i = 0; i < 1025; ++i)
            text[i] = 'x';
        *reinterpret_cast<uint32_t*>(w[5]) = next.state;
        *reinterpret_cast<uint32_t*>(w[6]) = 7;
        return next.result;
    });
    ASSERT_EQ(ScannerApiStart(context_.get()), 0);
    ScannerListEntry entries[4];

    uint32_t count = 0;
    // A capacity of 0 is refused with code 10.
    EXPECT_EQ(ScannerApiList(context_.get(), entries, &count), -1);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_QAL, 10));

    // With room for 3, "a" is kept, the entry in state 2 is passed over, the single 5000 is
    // tolerated, and "b" and "c" fill the rest. "d" has no room. The entries therefore end up as
    // a, b, c.
    script = {{0, 1, "a"}, {0, 2, "skipped"}, {5000, 1, "failed"}, {0, 1, "b"}, {0, 1, "c"}, {0, 1, "d"}};
    count = 3;
    EXPECT_EQ(ScannerApiList(context_.get(), entries, &count), 0);
    ASSERT_EQ(count, 3u);
    EXPECT_STREQ(entries[0].name, "a");
    EXPECT_STREQ(entries[2].name, "c");
    // The script writes 7 through its last pointer, but the flag must read 1.
    EXPECT_EQ(entries[1].flag, 1);
    EXPECT_EQ(entries[1].state, 1u);
    uint16_t text[261];
    // Copying the bytes out avoids reading 16-bit units through a pointer that may not be aligned
    // for them. The 261 units are 260 of text and a terminator.
    memcpy(text, reinterpret_cast<uint8_t*>(&entries[0]) + offsetof(ScannerListEntry, text), sizeof text);
    EXPECT_EQ(text[259], 'x');
    EXPECT_EQ(text[260], 0);

    script = {{0, 1, nullptr}};
    count = 4;
    EXPECT_EQ(ScannerApiList(context_.get(), entries, &count), 0);
    EXPECT_EQ(count, 1u);
    // Of the 81 filled bytes, 80 are kept before the terminator.
    EXPECT_EQ(std::string(entries[0].name), std::string(80, 'n'));

    // Four failures in a row end the listing with -1 and the code of the last one, 5001. The fifth
    // entry is still in the script, so no further request was made.
    script = {{5000, 1, "x"}, {5000, 1, "x"}, {5000, 1, "x"}, {5001, 1, "x"}, {0, 1, "never"}};
    count = 4;
    EXPECT_EQ(ScannerApiList(context_.get(), entries, &count), -1);
    EXPECT_EQ(QalGetLastError(), LastErrorOf(QAL_ERRCLASS_ENGINE, 5001));
    EXPECT_EQ(script.size(), 1u);
    EXPECT_EQ(ScannerApiStop(context_.get()), 0);
}

TEST_F(ScannerTest, SubmitSendsItsTaggedValues)
{
    ASSERT_EQ(ScannerApiStart(context_.get()), 0);
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    uint32_t aValue = 0;
    core_.Respond([&](uint32_t api, const EngineWord* w) -> uint32_t {
        if (api != 11003)
            return 0;
        auto* entries = reinterpret_cast<const ScannerParameter*>(w[0]);
        for (EngineWord i = 0; i < w[1]; ++i)
            seen.push_back({entries[i].tag, entries[i].length});
        // Copied during the call, while the entry is still in use, so the check below does not
        // follow an old pointer.
        memcpy(&aValue, entries[w[1] - 1].value, 4);
        return 0;
    });
    // Without any of the path texts the request is refused.
    EXPECT_EQ(ScannerApiSubmit(context_.get(), 9, nullptr, nullptr, nullptr, 0, 0, nullptr), -1);
    // The length of 6 matches "/p" and "/q2" joined, plus a terminator: 2 + 3 + 1. The other
    // entries are 4 bytes each, and the last one carries the 9.
    EXPECT_EQ(ScannerApiSubmit(context_.get(), 9, "/p", nullptr, "/q2", 1, 2, nullptr), 0);
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{
                        {0x49007, 4}, {0x89001, 6}, {0x42004, 4}, {0x42006, 4}, {0x84018, 4}}));
    EXPECT_EQ(aValue, 9u);
    EXPECT_EQ(ScannerApiStop(context_.get()), 0);
}

// The worker's waits follow a script of events; each wait records its time-out.
std::mutex g_waitGuard;
std::deque<int> g_events;
std::vector<int32_t> g_timeouts;
// Atomic because the test polls it without taking the lock.
std::atomic<bool> g_waitsDone{false};

// Stands in for the worker's real wait and returns the next scripted event at once. When the
// script is used up it reports that and returns 0, after which the worker waits no more. Each case
// therefore lists one more time-out than it has events.
int ScriptedWait(QalEventArray*, int32_t timeoutMs)
{
    std::lock_guard<std::mutex> hold(g_waitGuard);
    g_timeouts.push_back(timeoutMs);
    if (g_events.empty()) {
        g_waitsDone = true;
        return 0;
    }
    int event = g_events.front();
    g_events.pop_front();
    return event;
}

// One worker scenario: the settings, the gate's answer, the events to feed in, and the actions,
// callbacks and time-outs that must result.
struct WorkerCase
{
    const char* label;
    uint32_t switch1;
    uint32_t switch2;
    uint32_t mode;
    int gate; // -1: none
    std::vector<int> events;
    std::vector<int32_t> minutes;  // the module's answers to each act
    std::vector<std::string> acts; // "final/kind" of each act
    int callbacks;
    std::vector<int32_t> timeouts;
};

void PrintTo(const WorkerCase& c, std::ostream* os)
{
    *os << c.label;
}

class ScannerWorkerTest : public ScannerTest, public testing::WithParamInterface<WorkerCase>
{
};

// Global because the gate is a plain function pointer, so the lambda that serves it cannot capture
// anything.
int g_gate;
int g_callbacks;

TEST_P(ScannerWorkerTest, EventsModesAndTheGateDecideEachAction)
{
    const WorkerCase& c = GetParam();
    std::deque<int32_t> minutes(c.minutes.begin(), c.minutes.end());
    std::vector<std::string> acts;
    int requests = 0;
    // Counts the 11012 requests and records each 11002 action as its first and third words. The
    // answer goes back through the second word, and it is 0 once the scripted answers run out.
    core_.Respond([&](uint32_t api, const EngineWord* w) -> uint32_t {
        if (api == 11012)
            ++requests;
        if (api == 11002) {
            acts.push_back(std::to_string(w[0]) + "/" + std::to_string(w[2]));
            int32_t answer = 0;
            if (!minutes.empty()) {
                answer = minutes.front();
                minutes.pop_front();
            }
            *reinterpret_cast<int32_t*>(w[1]) = answer;
        }
        return 0;
    });
    g_gate = c.gate;
    EngineApplicationSlots.workerGate = c.gate < 0 ? nullptr : +[] { return static_cast<uint32_t>(g_gate); };
    g_callbacks = 0;
    SetEngineWorkerCallback(
        context_.get(), [](void* argument) { ++*static_cast<int*>(argument); }, &g_callbacks);
    {
        std::lock_guard<std::mutex> hold(g_waitGuard);
        g_events.assign(c.events.begin(), c.events.end());
        g_timeouts.clear();
        g_waitsDone = false;
    }
    ScannerWaitHookFn savedWait = ScannerWaitHook;
    // The hook has to be in place before the worker starts and stays until after the stop, so that
    // no real wait happens in between.
    ScannerWaitHook = ScriptedWait;

    ASSERT_EQ(ScannerApiStart(context_.get()), 0);
    ScannerSettings settings;
    ScannerSettingsInit(&settings);
    settings.switch1 = c.switch1;
    settings.switch2 = c.switch2;
    settings.mode = c.mode;
    // Filled without a terminator, so the settings call must cope with text that uses the whole
    // field.
    memset(settings.text, 't', sizeof settings.text); // unterminated
    ASSERT_EQ(ScannerApiSetSettings(context_.get(), &settings), 0);
    EXPECT_EQ(ScannerApiMode(context_.get()), c.mode);
    ScannerApiStartWorker(context_.get());
    // Gives the worker about five seconds to use up its script, so a stuck worker fails the test
    // at the check below.
    for (int i = 0; i < 5000 && !g_waitsDone; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(g_waitsDone);
    ASSERT_EQ(ScannerApiStop(context_.get()), 0);
    ScannerWaitHook = savedWait;

    // The actions and callbacks are written on the worker thread without a lock, so they are
    // compared only after the stop.
    EXPECT_EQ(acts, c.acts);
    EXPECT_EQ(g_callbacks, c.callbacks);
    std::lock_guard<std::mutex> hold(g_waitGuard);
    EXPECT_EQ(g_timeouts, c.timeouts);
    int settingsEvents = static_cast<int>(std::count(c.events.begin(), c.events.end(), 1));
    // Each event 1 causes one more 11012 request on top of a single one made in every case.
    EXPECT_EQ(requests, 1 + settingsEvents);
}

// One minute in milliseconds, the unit of the waits, while the module answers in minutes. An
// answer of 40000 would be 2,400,000,000 ms, more than a 32-bit integer holds, so that case
// expects the largest value instead.
constexpr int32_t kMin = 60000;

// In the first case the answers 5, 0, -3 and 0 lead to waits of 5, 1, -2 and 1 minutes. Event 3 is
// the final action, recorded as 1/2, and it causes the one callback. With both switches off
// nothing acts, but the callback still comes. Mode 2 allows only the final action. In mode 3 a
// gate must answer 1 for ordinary actions, while the final one ignores it, and mode 4 does not ask
// the gate.
INSTANTIATE_TEST_SUITE_P(
    Worker, ScannerWorkerTest,
    testing::Values(
        WorkerCase{"actsOnTimeoutsWakesAndFinal",
                   1,
                   1,
                   3,
                   -1,
                   {-1, 2, 3, 1},
                   {5, 0, -3, 0},
                   {"0/1", "0/1", "1/2", "0/1"},
                   1,
                   {kMin, 5 * kMin, kMin, -2 * kMin, kMin}},
        WorkerCase{"switchesOffOnlyFinalCallsBack",
                   0,
                   0,
                   3,
                   -1,
                   {-1, 2, 3, 1},
                   {},
                   {},
                   1,
                   {kMin, kMin, kMin, kMin, kMin}},
        WorkerCase{"oneSwitchIsEnough", 0, 1, 3, -1, {-1}, {}, {"0/1"}, 0, {kMin, kMin}},
        WorkerCase{
            "mode2IdlesButFinalActs", 1, 1, 2, -1, {-1, 2, 3}, {}, {"1/2"}, 1, {kMin, kMin, kMin, kMin}},
        WorkerCase{"gateAnswering0Skips", 1, 1, 3, 0, {-1, 3}, {}, {"1/2"}, 1, {kMin, kMin, kMin}},
        WorkerCase{"gateAnswering2Skips", 1, 1, 3, 2, {-1}, {}, {}, 0, {kMin, kMin}},
        WorkerCase{"gateAnswering1Acts", 1, 1, 3, 1, {-1}, {}, {"0/1"}, 0, {kMin, kMin}},
        WorkerCase{"gateOnlyInMode3", 1, 1, 4, 0, {-1}, {}, {"0/1"}, 0, {kMin, kMin}},
        WorkerCase{"longWaitsClamp", 1, 1, 3, -1, {-1}, {40000}, {"0/1"}, 0, {kMin, INT32_MAX}}),
    [](const testing::TestParamInfo<WorkerCase>& info) { return std::string(info.param.label); });

TEST_F(ScannerTest, FinalWithoutEventArrayCallsBackAtOnce)
{
    // The worker is built by hand with everything but its context zeroed, so it has no event array
    // to signal.
    ScannerWorker worker{};
    worker.context = context_.get();
    // Static so that the lambda can reach it without a capture, and reset separately because the
    // value would survive a repeated run.
    static int called;
    called = 0;
    SetEngineWorkerCallback(
        context_.get(), [](void*) { ++called; }, nullptr);
    ScannerWorkerFinal(&worker);
    EXPECT_EQ(called, 1);
}

} // namespace
