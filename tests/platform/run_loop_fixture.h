// A run loop on a thread of its own, and small waiting helpers.
#pragma once

#include "platform/run_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace looptest {

// Polls cond every millisecond for up to `seconds`.
inline bool WaitFor(const std::function<bool()>& cond, double seconds = 10)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The process-wide loop, run on its own thread for the test.
class LoopTest : public testing::Test
{
protected:
    void SetUp() override
    {
        loop_ = ERunLoop::Instance(false);
        thread_ = std::thread([this] { loop_->Run(); });
        ASSERT_TRUE(WaitFor([this] { return loop_->IsRunning(); }));
    }
    void TearDown() override
    {
        Settle();
        loop_->Stop();
        thread_.join();
    }

    // Lets the loop go round a few times, so that changes posted by releases
    // (and the releases they bring in turn) are applied before it stops.
    void Settle()
    {
        for (int round = 0; round < 3; ++round) {
            std::atomic<int> fired{0};
            auto* timer = new ETimerWatch(
                loop_, 1, [](void* count) { static_cast<std::atomic<int>*>(count)->fetch_add(1); }, &fired);
            timer->Start();
            WaitFor([&] { return fired.load() > 0; });
            timer->Remove();
            timer->Unref();
        }
    }

    ERunLoop* loop_ = nullptr;
    std::thread thread_;
};

// A RefObj that counts its destruction.
class Counted : public RefObj
{
public:
    explicit Counted(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
    ~Counted() override { destroyed_->fetch_add(1); }

private:
    std::atomic<int>* destroyed_;
};

} // namespace looptest
