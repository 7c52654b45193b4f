/*
 * Runs real child processes through RunCmdAsyncC and checks what their owner is told: the start,
 * the output, and the end with an exit status. OnEvent receives the events and stores them in a
 * Recorder under its mutex, while the test polls Ended and then compares the record. The Recorder
 * is reference counted, with one reference held by the fixture and one handed to the runner. A
 * separate test uses a process-number namespace to show that a late Kill does not hit a process
 * that has inherited the child's number.
 */
#include "platform/run_cmd_async.h"

#include "run_loop_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using looptest::LoopTest;
using looptest::WaitFor;

// What a run told its owner, in order.
class Recorder : public RefObj
{
public:
    // Guards the fields below while OnEvent may be running on another thread. Once Ended has
    // returned true, the tests read out, err and status without it, because ended is set last
    // under the same lock.
    std::mutex mutex;
    std::vector<int> events;
    // Holds the buffer as the latest event showed it, not all the output so far; outTotal is the
    // running sum of consumed bytes.
    std::string out;
    std::string err;
    size_t outTotal = 0;
    int status = 1000;
    bool consume = true;
    bool ended = false;

    std::vector<int> Events()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return events;
    }
    bool Ended()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return ended;
    }
};

void OnEvent(RunCmdAsyncC* runner, int event, RefObj* arg)
{
    auto* rec = static_cast<Recorder*>(arg);
    std::lock_guard<std::mutex> hold(rec->mutex);
    // Repeats of an event in a row are merged, since output may arrive in any number of pieces.
    // The end is exempt, so a second one would show up in the list.
    if (rec->events.empty() || rec->events.back() != event || event == kRunCmdAsyncEnded)
        rec->events.push_back(event);
    uu_buffer* buffer = event == kRunCmdAsyncStdout   ? runner->StdoutBuffer()
                        : event == kRunCmdAsyncStderr ? runner->StderrBuffer()
                                                      : nullptr;
    if (buffer != nullptr) {
        (event == kRunCmdAsyncStdout ? rec->out : rec->err)
            .assign(uu_buffer_data(buffer), uu_buffer_length(buffer));
        if (event == kRunCmdAsyncStdout && rec->consume)
            rec->outTotal += uu_buffer_length(buffer);
        // Emptying the buffer makes the next event show new bytes only. With consume off, the
        // bytes stay and are seen again.
        if (rec->consume)
            uu_buffer_consume(buffer, uu_buffer_length(buffer), SIZE_MAX);
    }
    if (event == kRunCmdAsyncEnded) {
        rec->status = runner->ExitStatus();
        rec->ended = true;
    }
}

class RunCmdAsync : public LoopTest
{
protected:
    void SetUp() override
    {
        LoopTest::SetUp();
        rec_ = new Recorder();
    }
    void TearDown() override
    {
        rec_->Unref();
        LoopTest::TearDown();
    }
    // The runner takes over one reference of the recorder.
    RunCmdAsyncC* Start(std::vector<const char*> argv, int flags = 0, int timeoutMs = -1)
    {
        // Create gets a plain array without a length, so a null pointer has to close it.
        argv.push_back(nullptr);
        rec_->Ref();
        return RunCmdAsyncC::Create(argv.data(), flags, timeoutMs, OnEvent, rec_, nullptr);
    }

    Recorder* rec_ = nullptr;
};

TEST_F(RunCmdAsync, OutputThenTheEndWithTheExitCode)
{
    Start({"/bin/sh", "-c", "printf out; printf err >&2; exit 3"});
    ASSERT_TRUE(WaitFor([&] { return rec_->Ended(); }));
    std::vector<int> events = rec_->Events();
    // The start, the end and at least one output event between them.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), kRunCmdAsyncStarted);
    EXPECT_EQ(events.back(), kRunCmdAsyncEnded);
    EXPECT_EQ(rec_->out, "out");
    EXPECT_EQ(rec_->err, "err");
    // The shell's own exit code is passed on as it is.
    EXPECT_EQ(rec_->status, 3);
    // The runner let go of the recorder it was given.
    ASSERT_TRUE(WaitFor([&] { return rec_->RefCount() == 1; }));
}

TEST_F(RunCmdAsync, OutputWrittenJustBeforeTheEndIsDeliveredBeforeIt)
{
    // 300000 bytes are more than a Linux pipe holds by default, so the output has to be drained
    // while the child runs and again after its last write.
    Start({"/bin/sh", "-c", "head -c 300000 /dev/zero | tr '\\0' 'a'"});
    ASSERT_TRUE(WaitFor([&] { return rec_->Ended(); }));
    std::vector<int> events = rec_->Events();
    EXPECT_EQ(events.back(), kRunCmdAsyncEnded);
    EXPECT_EQ(rec_->outTotal, 300000u) << "every byte came before the end";
    EXPECT_EQ(rec_->status, 0);
}

TEST_F(RunCmdAsync, ProgramThatCannotRunEndsWith70)
{
    Start({"/no/such/program"});
    ASSERT_TRUE(WaitFor([&] { return rec_->Ended(); }));
    // No shell is involved here: 70 is the status reported when the program itself cannot be run.
    EXPECT_EQ(rec_->status, 70);
}

TEST_F(RunCmdAsync, DeadlineKillsTheChildAndReportsTimedOut)
{
    // The deadline of 200 ms falls far short of the 30 seconds that the child would sleep.
    Start({"/bin/sleep", "30"}, 0, 200);
    ASSERT_TRUE(WaitFor([&] { return rec_->Ended(); }, 20));
    EXPECT_EQ(rec_->status, -3);
}

TEST_F(RunCmdAsync, OwnersKillReportsCancelled)
{
    RunCmdAsyncC* runner = Start({"/bin/sleep", "30"});
    // Create leaves the caller no reference to rely on once the run is over, so the test takes its
    // own before using the runner.
    runner->Ref();
    EXPECT_EQ(runner->Kill(SIGTERM), 0);
    ASSERT_TRUE(WaitFor([&] { return rec_->Ended(); }, 20));
    // The status tells that the owner ended the run, not which signal did it; a missed deadline
    // gives -3 instead.
    EXPECT_EQ(rec_->status, -2);
    runner->Unref();
}

TEST_F(RunCmdAsync, PseudoTerminalCarriesStandardErrorAsOutput)
{
    Start({"/bin/sh", "-c", "printf viaerr >&2"}, kRunCmdAsyncPty);
    ASSERT_TRUE(WaitFor([&] { return rec_->Ended(); }));
    std::vector<int> events = rec_->Events();
    // Standard error shares the terminal with standard output, so no separate event for it may
    // come.
    EXPECT_EQ(std::count(events.begin(), events.end(), kRunCmdAsyncStderr), 0);
    EXPECT_NE(rec_->out.find("viaerr"), std::string::npos) << rec_->out;
}

TEST_F(RunCmdAsync, UnconsumedOutputIsSeenAgainWithTheNewBytes)
{
    // Set before Start, since events can arrive as soon as the run begins.
    rec_->consume = false;
    Start({"/bin/sh", "-c", "printf one; sleep 0.3; printf two"});
    ASSERT_TRUE(WaitFor([&] { return rec_->Ended(); }));
    // OnEvent assigns rather than appends, so "onetwo" must have stood in the runner's buffer in
    // one piece. The child's pause makes it likely that the two parts arrive separately.
    EXPECT_EQ(rec_->out, "onetwo");
}

TEST_F(RunCmdAsync, InputReachesTheChild)
{
    RunCmdAsyncC* runner = Start({"/bin/sh", "-c", "read line; printf \"got:$line\""});
    uu_buffer* input = uu_buffer_create(0);
    uu_buffer_append_str(input, "hello\n");
    // "hello" and its line feed make 6 bytes; the line feed is what lets the child's read finish.
    // The buffer remains the test's to free.
    EXPECT_EQ(runner->WriteInput(input), 6);
    uu_buffer_free(input);
    ASSERT_TRUE(WaitFor([&] { return rec_->Ended(); }));
    EXPECT_EQ(rec_->out, "got:hello");
}

// Exit code for a setup that could not be made. It differs from 0 and 1, the verdicts, and from
// 99, an abnormal end, and it turns into a skip.
constexpr int kCannotArrange = 78;
// On Linux, reading this gives the last process number handed out in the namespace, and writing n
// makes the next process get n + 1 if that is free.
const char kLastPid[] = "/proc/sys/kernel/ns_last_pid";

// Runs as the first process of a process-number namespace, where numbers
// are handed out in order and can be handed out again on request.
int KillAfterTheEndInNamespace()
{
    ERunLoop* loop = ERunLoop::Instance(true);
    std::thread thread([loop] { loop->Run(); });
    if (!WaitFor([loop] { return loop->IsRunning(); }))
        return kCannotArrange;
    auto* rec = new Recorder();
    const char* argv[] = {"/bin/true", nullptr};
    RunCmdAsyncC* runner = RunCmdAsyncC::Create(argv, 0, -1, OnEvent, rec, nullptr);
    // Keeps the runner usable after the child has ended, which is when Kill is called below.
    runner->Ref();
    // Nothing else starts here: the last number handed out is the child's.
    int child = 0;
    FILE* last = std::fopen(kLastPid, "r");
    bool arranged = last != nullptr && std::fscanf(last, "%d", &child) == 1 && child > 1;
    if (last != nullptr)
        std::fclose(last);
    // The wait stands first so that it happens even if the number could not be read.
    arranged = WaitFor([rec] { return rec->Ended(); }) && arranged;
    // The next process gets the reaped child's number.
    last = arranged ? std::fopen(kLastPid, "w") : nullptr;
    // With a child numbered 5 this writes 4, and the fork below gets 5.
    arranged = last != nullptr && std::fprintf(last, "%d", child - 1) > 0;
    if (last != nullptr)
        arranged = std::fclose(last) == 0 && arranged;
    pid_t other = arranged ? fork() : -1;
    if (other == 0) {
        // The new process just waits for a signal, so the signal that ends it tells who sent it.
        pause();
        _exit(0);
    }
    int result = kCannotArrange;
    if (other == child) {
        // This must do nothing, since the runner's child is gone. If it did reach the new process,
        // SIGKILL would end it before the SIGTERM sent next, and the result would be 1.
        runner->Kill(SIGKILL);
        kill(other, SIGTERM);
        int status = 0;
        waitpid(other, &status, 0);
        result = WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM ? 0 : 1;
    } else if (other > 0) {
        // The new process got some other number, so the test proves nothing; it is cleaned up and
        // the result stays kCannotArrange.
        kill(other, SIGKILL);
        waitpid(other, nullptr, 0);
    }
    loop->Stop();
    thread.join();
    return result;
}

// Once the child has been reaped its number may be another process's.
TEST(RunCmdAsyncKill, AfterTheEndReachesNoOtherProcess)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a process-number namespace";
    // The namespace change is made in a child so that the test program's own later processes are
    // not affected.
    pid_t outer = fork();
    if (outer == 0) {
        if (unshare(CLONE_NEWPID) != 0)
            _exit(kCannotArrange);
        // unshare moves only later children into the new namespace, not the caller, so a second
        // fork is needed to get its first process.
        pid_t first = fork();
        if (first == 0)
            _exit(KillAfterTheEndInNamespace());
        int status = 0;
        waitpid(first, &status, 0);
        // Passes the inner result on through the exit code, the only channel back to the test.
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 99);
    }
    int status = 0;
    ASSERT_EQ(waitpid(outer, &status, 0), outer);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == kCannotArrange)
        GTEST_SKIP() << "process numbers cannot be arranged here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the owner's kill reached another process";
}

} // namespace
