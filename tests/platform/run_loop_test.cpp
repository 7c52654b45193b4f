/*
 * Checks the run loop's clock arithmetic, timers, descriptor watches and reset after a fork, with
 * a real loop on its own thread behind the timer and watch tests. Callbacks run on that thread and
 * leave counts in logs, while the test thread starts and stops the source and polls the logs. To
 * prove that a source is silent, a test stops it, takes the count, sleeps and compares. For
 * watches the loop gives references back on its own thread, so those tests poll for the final
 * count instead of reading it once.
 */
#include "platform/run_loop.h"

#include "run_loop_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using looptest::Counted;
using looptest::LoopTest;
using looptest::WaitFor;
using Clock = std::chrono::steady_clock;

struct TimeCase
{
    MachTime a;
    MachTime b;
    uint64_t addMs;
    MachTime sum;  // a + addMs
    MachTime diff; // a - b
    bool before;   // a before b
};

TEST(MachClock, ArithmeticNormalisesAndNeverGoesNegative)
{
    // The second row adds 1 ms to 10 s 999999999 ns: the nanoseconds reach 1000999999, so one
    // second is carried and 999999 remain. The third row subtracts a later time from an earlier
    // one and expects zero, not a wrapped unsigned value. The fourth has to borrow a second: 4 s
    // minus 3.5 s gives 500000000 ns. The last row shows that equal times are not before one
    // another.
    const TimeCase cases[] = {
        {{10, 0}, {5, 0}, 0, {10, 0}, {5, 0}, false},
        {{10, 999999999}, {10, 1}, 1, {11, 999999}, {0, 999999998}, false},
        {{3, 500000000}, {4, 0}, 1500, {5, 0}, {0, 0}, true},
        {{4, 0}, {3, 500000000}, 999, {4, 999000000}, {0, 500000000}, false},
        {{7, 7}, {7, 7}, 1000, {8, 7}, {0, 0}, false},
    };
    for (const TimeCase& c : cases) {
        MachTime sum = MachTimeAddMs(c.a, c.addMs);
        EXPECT_TRUE(MachTimeEqual(sum, c.sum)) << sum.seconds << "." << sum.nanoseconds;
        MachTime diff = MachTimeDiff(c.a, c.b);
        EXPECT_TRUE(MachTimeEqual(diff, c.diff)) << diff.seconds << "." << diff.nanoseconds;
        EXPECT_EQ(MachTimeBefore(c.a, c.b), c.before);
    }
    // Milliseconds are cut off, not rounded: 2 s and 345.999999 ms give 2345.
    EXPECT_EQ(MachTimeToMs({2, 345999999}), 2345u);
    MachTime earlier = MachClockNow();
    EXPECT_FALSE(MachTimeBefore(MachClockNow(), earlier));
}

// The loop thread appends firing times while the test thread counts them, so the vector is touched
// under the mutex; a push may move its storage during a read.
struct TimerLog
{
    std::mutex mutex;
    std::vector<Clock::time_point> fired;
    int Count()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return static_cast<int>(fired.size());
    }
};

void RecordFiring(void* log)
{
    auto* timerLog = static_cast<TimerLog*>(log);
    std::lock_guard<std::mutex> hold(timerLog->mutex);
    timerLog->fired.push_back(Clock::now());
}

using RunLoopTimers = LoopTest;

TEST_F(RunLoopTimers, PeriodicTimerNeverFiresEarly)
{
    TimerLog log;
    auto start = Clock::now();
    auto* timer = new ETimerWatch(loop_, 100, RecordFiring, &log);
    timer->Start();
    ASSERT_TRUE(WaitFor([&] { return log.Count() >= 5; }));
    // The loop thread keeps running until TearDown, which comes after the log on this stack is
    // gone, so the timer has to leave the loop here.
    timer->Remove();
    timer->Unref();
    std::lock_guard<std::mutex> hold(log.mutex);
    // The first gap is measured from before Start, so the first firing is held to the full
    // interval as well.
    auto previous = start;
    double worstLateMs = 0;
    for (auto at : log.fired) {
        double gapMs = std::chrono::duration<double, std::milli>(at - previous).count();
        // One millisecond below the interval of 100 is tolerated; a timer that fired clearly early
        // would show a smaller gap.
        EXPECT_GE(gapMs, 99.0);
        worstLateMs = std::max(worstLateMs, gapMs - 100);
        previous = at;
    }
    // Lateness depends on the machine's load: recorded, bounded loosely.
    RecordProperty("worst_late_ms", std::to_string(worstLateMs));
    EXPECT_LT(worstLateMs, 1000.0);
}

TEST_F(RunLoopTimers, StopRestartAndZeroInterval)
{
    TimerLog log;
    // With an interval of 0, Start puts the timer in the loop's list but does not arm it: Added
    // gives 1 while the armed flag stays clear. Being listed and being armed are therefore
    // separate states.
    auto* timer = new ETimerWatch(loop_, 0, RecordFiring, &log);
    timer->Start();
    EXPECT_EQ(timer->Flags() & kTimerArmed, 0u);
    EXPECT_EQ(timer->Added(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(log.Count(), 0) << "an interval of 0 stays unarmed";

    timer->SetInterval(50);
    auto restarted = Clock::now();
    // The new interval is set first and Restart then arms the timer with it. The reference time is
    // taken before the call, so the measured delay cannot come out shorter than the real one.
    timer->Restart();
    ASSERT_TRUE(WaitFor([&] { return log.Count() >= 2; }));
    {
        std::lock_guard<std::mutex> hold(log.mutex);
        double firstMs = std::chrono::duration<double, std::milli>(log.fired[0] - restarted).count();
        EXPECT_GE(firstMs, 49.0);
    }
    timer->Stop();
    // The count is read only after Stop has returned, since a firing may still come in before
    // that. The sleep of 200 ms then covers four intervals of 50 ms, enough for a timer still
    // armed to give itself away.
    int afterStop = log.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(log.Count(), afterStop) << "no firing once Stop has returned";
    EXPECT_EQ(timer->Added(), 1u) << "a stopped timer stays in the list";
    timer->Remove();
    EXPECT_EQ(timer->Added(), 0u);
    timer->Unref();
}

// The callback holds inside at 1 for its whole 50 ms, so a reader on another thread can tell
// whether a call is in progress.
struct SlowTimer
{
    std::atomic<int> inside{0};
    std::atomic<int> calls{0};
};

void SlowFiring(void* arg)
{
    auto* slow = static_cast<SlowTimer*>(arg);
    slow->inside = 1;
    slow->calls.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    slow->inside = 0;
}

TEST_F(RunLoopTimers, StopFromAnotherThreadWaitsForTheRunningCallback)
{
    SlowTimer slow;
    auto* timer = new ETimerWatch(loop_, 10, SlowFiring, &slow);
    timer->Start();
    // Waiting for inside to become 1 makes Stop arrive in the middle of a callback. Stop has to
    // block until that call has ended, otherwise inside would still read 1 below and the callback
    // could go on using an object its owner believes idle.
    ASSERT_TRUE(WaitFor([&] { return slow.inside.load() == 1; }));
    timer->Stop();
    EXPECT_EQ(slow.inside.load(), 0) << "Stop returned while the callback ran";
    int calls = slow.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(slow.calls.load(), calls);
    timer->Remove();
    timer->Unref();
}

// The state is global because the callback receives nothing but the timer and a RefObj. It stores
// the argument before it raises the count, so a test that has seen the count finds the pointer
// set.
struct LoopTimerState
{
    std::atomic<int> fired{0};
    RefObj* seenArg = nullptr;
};
LoopTimerState g_loopTimer;

void OnLoopTimer(ELoopTimer*, RefObj* arg)
{
    g_loopTimer.seenArg = arg;
    g_loopTimer.fired.fetch_add(1);
}

TEST_F(RunLoopTimers, LoopTimerPassesItsArgAndStopsOnDestruction)
{
    std::atomic<int> destroyed{0};
    auto* arg = new Counted(&destroyed);
    auto* timer = new ELoopTimer();
    timer->Start(20, OnLoopTimer, arg);
    ASSERT_TRUE(WaitFor([] { return g_loopTimer.fired.load() >= 2; }));
    EXPECT_EQ(g_loopTimer.seenArg, arg);
    // No Stop comes first: dropping the test's reference must itself end the firing. The
    // argument's count is then back at 1, the test's own reference, so the last Unref destroys it.
    timer->Unref();
    int fired = g_loopTimer.fired.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(g_loopTimer.fired.load(), fired);
    EXPECT_EQ(arg->RefCount(), 1) << "every firing gave its reference back";
    arg->Unref();
    EXPECT_EQ(destroyed.load(), 1);
}

// ---- watches ----

struct WatchLog
{
    std::atomic<int> reads{0};
    std::atomic<int> writes{0};
    std::atomic<int> inside{0};
    int sleepUs = 0;
};

// Carries the log to the callback through the RefObj argument, and counts its destruction through
// the base class.
class WatchArg : public Counted
{
public:
    WatchArg(std::atomic<int>* destroyed, WatchLog* log) : Counted(destroyed), log(log) {}
    WatchLog* log;
};

// Kind 0 is a read event and other values count as writes. The byte in the pipe is deliberately
// left unread, so the descriptor stays readable and read events keep coming. inside is set around
// the whole call, including the optional sleep that lengthens it.
void OnWatch(uint32_t kind, RefObj* arg)
{
    WatchLog* log = static_cast<WatchArg*>(arg)->log;
    log->inside = 1;
    (kind == 0 ? log->reads : log->writes).fetch_add(1);
    if (log->sleepUs != 0)
        std::this_thread::sleep_for(std::chrono::microseconds(log->sleepUs));
    log->inside = 0;
}

class RunLoopWatches : public LoopTest
{
protected:
    void SetUp() override
    {
        LoopTest::SetUp();
        ASSERT_EQ(pipe2(pipe_, O_CLOEXEC), 0);
        arg_ = new WatchArg(&destroyed_, &log_);
    }
    // The base TearDown comes last because its rounds of the loop apply releases still pending. It
    // also joins the thread, so log_ and destroyed_ outlive the callbacks and destructors that use
    // them.
    void TearDown() override
    {
        for (int fd : pipe_)
            if (fd >= 0)
                close(fd);
        arg_->Unref();
        LoopTest::TearDown();
    }
    // A watch on the pipe's read end; the watch owns it from here on.
    EIOWatch* ReadWatch()
    {
        EIOWatch* watch = loop_->CreateIOWatch(pipe_[0], OnWatch, arg_);
        // The -1 makes TearDown skip this end. The watch closes it, and a second close could hit
        // an unrelated descriptor that got the same number.
        pipe_[0] = -1;
        return watch;
    }

    int pipe_[2] = {-1, -1};
    std::atomic<int> destroyed_{0};
    WatchLog log_;
    WatchArg* arg_ = nullptr;
};

TEST_F(RunLoopWatches, ReadWatchCallsBackWhileReadableAndDisableReadEndsIt)
{
    EIOWatch* watch = ReadWatch();
    auto* kevent = static_cast<EIOWatchKevent*>(watch);
    // A new watch has its read filter enabled and its write filter absent, before Start is called.
    EXPECT_EQ(kevent->ReadFlags(), EV_ADD | EV_ENABLE);
    EXPECT_EQ(kevent->WriteFlags(), EV_DELETE);
    watch->Start();
    EXPECT_TRUE(watch->IsActive());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(log_.reads.load(), 0);
    ASSERT_EQ(write(pipe_[1], "x", 1), 1);
    ASSERT_TRUE(WaitFor([&] { return log_.reads.load() >= 3; })) << "level-triggered: again and again";
    watch->DisableRead();
    int reads = log_.reads.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(log_.reads.load(), reads);
    watch->EnableRead();
    ASSERT_TRUE(WaitFor([&] { return log_.reads.load() > reads; }));
    watch->Stop();
    EXPECT_FALSE(watch->IsActive());
    EXPECT_EQ(kevent->ReadFlags() & EV_ENABLE, 0);
    EXPECT_EQ(kevent->WriteFlags() & EV_ENABLE, 0);
    watch->Unref();
}

TEST_F(RunLoopWatches, WriteReadinessIsReportedOncePerEnabling)
{
    EIOWatch* watch = loop_->CreateIOWatch(pipe_[1], OnWatch, arg_);
    pipe_[1] = -1;
    // Reading is enabled by default, so it is switched off for the pipe's write end. The pipe is
    // empty and thus stays writable, which means the single callback is due to the one-shot
    // reporting and not to a change in readiness.
    watch->DisableRead();
    watch->Start();
    watch->EnableWrite();
    ASSERT_TRUE(WaitFor([&] { return log_.writes.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(log_.writes.load(), 1);
    watch->EnableWrite();
    ASSERT_TRUE(WaitFor([&] { return log_.writes.load() == 2; }));
    watch->Stop();
    watch->Unref();
}

TEST_F(RunLoopWatches, WatchIsDestroyedOnceItsOwnerAndTheLoopLetGo)
{
    // ReadWatch overwrites pipe_[0], so the number is saved to see later, through fcntl failing,
    // that the watch has closed it.
    int fd = pipe_[0];
    EIOWatch* watch = ReadWatch();
    watch->Start();
    EXPECT_EQ(arg_->RefCount(), 2) << "the read filter keeps its arg";
    watch->Stop();
    watch->Unref();
    // The loop applies the stop, gives back its two references and the arg's.
    ASSERT_TRUE(WaitFor([&] { return fcntl(fd, F_GETFD) == -1 && arg_->RefCount() == 1; }));
    EXPECT_EQ(errno, EBADF) << "the watch closed its descriptor";
}

TEST_F(RunLoopWatches, StopFromAnotherThreadNeverCallsBackAfterItReturns)
{
    // A callback of at least 200 microseconds raises the chance that Stop arrives during one, and
    // a hundred rounds repeat the race.
    log_.sleepUs = 200;
    ASSERT_EQ(write(pipe_[1], "x", 1), 1);
    int reader = pipe_[0];
    for (int round = 0; round < 100; ++round) {
        // Each watch gets a duplicate, since it closes the descriptor it owns; the original stays
        // with the fixture. The unread byte makes every duplicate readable at once.
        EIOWatch* watch = loop_->CreateIOWatch(dup(reader), OnWatch, arg_);
        int before = log_.reads.load();
        watch->Start();
        ASSERT_TRUE(WaitFor([&] { return log_.reads.load() > before; }));
        watch->Stop();
        EXPECT_EQ(log_.inside.load(), 0);
        int after = log_.reads.load();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        ASSERT_EQ(log_.reads.load(), after) << "round " << round;
        watch->Unref();
    }
    ASSERT_TRUE(WaitFor([&] { return arg_->RefCount() == 1; }));
}

TEST_F(RunLoopWatches, RestartedWatchGivesBackEveryReference)
{
    int fd = pipe_[0];
    EIOWatch* watch = ReadWatch();
    // Enabling the read filter again after each Stop leads through repeated registration and
    // removal. If one round kept a reference, the descriptor would stay open or the argument's
    // count would stay above 1, and the wait below would time out.
    for (int i = 0; i < 3; ++i) {
        watch->Start();
        watch->Stop();
        watch->EnableRead();
    }
    watch->Stop(); // stopping a stopped watch changes nothing
    watch->Unref();
    ASSERT_TRUE(WaitFor([&] { return fcntl(fd, F_GETFD) == -1 && arg_->RefCount() == 1; }));
}

TEST_F(RunLoopWatches, DescriptorClosedBehindTheLoopIsLoggedAndReleased)
{
    EIOWatch* watch = ReadWatch();
    watch->Start();
    ASSERT_EQ(write(pipe_[1], "x", 1), 1);
    // A callback proves that the loop has registered the descriptor. Only then does closing it
    // leave the loop with a registration whose descriptor is gone.
    ASSERT_TRUE(WaitFor([&] { return log_.reads.load() > 0; })) << "registered";
    close(watch->TakeFd());
    watch->Stop();
    watch->Unref();
    ASSERT_TRUE(WaitFor([&] { return arg_->RefCount() == 1; }));
    // The loop goes on.
    TimerLog log;
    auto* timer = new ETimerWatch(loop_, 10, RecordFiring, &log);
    timer->Start();
    EXPECT_TRUE(WaitFor([&] { return log.Count() >= 1; }));
    timer->Remove();
    timer->Unref();
}

TEST_F(RunLoopWatches, TenThousandDescriptors)
{
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // 5000 pipes take 10000 descriptors; the other 300 leave room for those the process holds
    // already.
    const rlim_t need = 10300;
    if (limit.rlim_max < need)
        GTEST_SKIP() << "the descriptor limit " << limit.rlim_max << " is below " << need;
    rlimit raised = limit;
    raised.rlim_cur = need;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    const int pairs = 5000;
    std::vector<EIOWatch*> watches;
    std::vector<int> writers;
    for (int i = 0; i < pairs; ++i) {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        watches.push_back(loop_->CreateIOWatch(fds[0], OnWatch, arg_));
        writers.push_back(fds[1]);
        watches.back()->Start();
    }
    for (int fd : writers)
        ASSERT_EQ(write(fd, "x", 1), 1);
    EXPECT_TRUE(WaitFor([&] { return log_.reads.load() >= pairs; }));
    for (EIOWatch* watch : watches) {
        watch->Stop();
        watch->Unref();
    }
    for (int fd : writers)
        close(fd);
    // The watches share one argument, so a count of 1 means that all 5000 have given it back.
    ASSERT_TRUE(WaitFor([&] { return arg_->RefCount() == 1; }));
    setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(RunLoopInstance, ResetInAForkedChildLeavesTheParentsLoopAlone)
{
    ERunLoop* parent = ERunLoop::Instance(false);
    ASSERT_EQ(parent, ERunLoop::Instance(false));
    // Taken before the fork, so that both processes compare with the same number.
    int count = parent->RefCount();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ERunLoop* fresh = ERunLoop::Instance(true);
        // The child reports through its exit status, and _exit keeps it from running the parent's
        // exit handlers or the remaining tests. It checks its own copy of the old loop: the reset
        // must neither reuse that object nor change its reference count.
        _exit(fresh != nullptr && fresh != parent && fresh == ERunLoop::Instance(false) &&
                      parent->RefCount() == count
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(parent->RefCount(), count);
}

} // namespace
