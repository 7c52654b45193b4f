// The asynchronous command runner: starts a child program and follows it on
// the run loop. The child's output arrives through loop sockets, a timer
// polls for the child's end every 500 ms and enforces an optional deadline,
// and the owner hears of it through one notify callback:
//
//   4  the child has been started (once, from the constructor's thread)
//   1  new bytes in StdoutBuffer (pseudo-terminal mode: all output)
//   2  new bytes in StderrBuffer
//   8  the child has ended, its output has been read to the end, and
//      ExitStatus is set: the exit-code byte (0 for a child ended by a
//      signal, 70 for one that could not run its program), -1 when waiting
//      for it failed, -2 when the owner's Kill ended it, -3 when the
//      deadline did.
//
// Everything after construction runs on the loop thread, which must be
// running. The object ends its own life after event 8 unless others hold
// references (RefObj::Ref).
#pragma once

#include "mac/mach_clock.h"
#include "platform/ref_obj.h"
#include "platform/uu_buffer.h"

#include <atomic>
#include <mutex>
#include <sys/types.h>

class ELoopTimer;
class ELoopSocket;
class LoopSocket;

constexpr int kRunCmdAsyncStarted = 4;
constexpr int kRunCmdAsyncStdout = 1;
constexpr int kRunCmdAsyncStderr = 2;
constexpr int kRunCmdAsyncEnded = 8;
constexpr int kRunCmdAsyncPty = 1;
constexpr uint64_t kRunCmdAsyncPollMs = 500;

class RunCmdAsyncC : public RefObj
{
public:
    using Notify = void (*)(RunCmdAsyncC* runner, int event, RefObj* arg);

    // A negative timeout sets no deadline; 0 or more stops the child at the
    // first poll after that many milliseconds. arg: the caller's reference is
    // taken over. envp NULL inherits the environment and searches PATH.
    static RunCmdAsyncC* Create(char const** argv, int flags, int timeoutMs, Notify notify, RefObj* arg,
                                char const** envp);
    RunCmdAsyncC(int flags, char const** argv, int timeoutMs, Notify notify, RefObj* arg, char const** envp);
    ~RunCmdAsyncC() override;

    uu_buffer* StdoutBuffer();
    uu_buffer* StderrBuffer();
    // One write of the buffer's unread bytes to the child's input; its result.
    int WriteInput(uu_buffer* buffer);
    // kill(2) of the child; -1 with ESRCH once it has been reaped.
    int Kill(int signal);
    int ExitStatus() const { return exitStatus_; }
    pid_t Pid() const { return pid_; }

    static void timeout_fnc(ELoopTimer* timer, RefObj* self);
    static void notify_fnc(LoopSocket* socket, unsigned long fd, void* self);

private:
    pid_t Fork();
    void Timeout();
    void CallNotify(LoopSocket* socket);
    bool Drained() const;
    void Finish();

    pid_t pid_ = -1;
    uu_buffer* command_ = nullptr;
    MachTime deadline_ = {0, 0};
    int startPipe_[2] = {-1, -1};
    int master_ = -1;
    int stdinPipe_[2] = {-1, -1};
    int stderrPipe_[2] = {-1, -1};
    int stdoutPipe_[2] = {-1, -1};
    Notify notify_;
    RefObj* arg_;
    int flags_;
    int exitStatus_ = 0;
    ELoopTimer* timer_ = nullptr;
    ELoopSocket* stdout_ = nullptr;
    ELoopSocket* stderr_ = nullptr;
    bool hasDeadline_ = false;
    // Held around the reap and the owner's kill: a reaped child's number
    // may be another process's.
    std::mutex reapLock_;
    std::atomic<bool> reaped_{false};
    bool finished_ = false;
    std::atomic<bool> killedByOwner_{false};
    bool timedOut_ = false;
};
