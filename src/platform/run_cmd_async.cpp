/*
 * Runs a command in a child process and reports its start, output and end through a callback. The
 * constructor forks, holds the child on a start pipe until the start has been reported, and then
 * starts a poll timer. After that, CallNotify passes on output from the sockets, while Timeout
 * reaps the child and enforces the deadline. Both can lead to Finish, which reports the end and
 * drops a reference.
 */
#include "platform/run_cmd_async.h"

#include "base/abort.h"
#include "base/child_setup.h"
#include "base/small_io.h"
#include "platform/command_runner.h"
#include "platform/loop_socket.h"
#include "platform/run_loop.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char kSource[] = "Shared/Library/Platform/Unix/misc/run_cmd";
constexpr ChildFailureLines kChildLines{kSource, 676, 697, 689, 693, 706, 0};

constexpr qal_resid_t kIdPipeFailed = 0x151000b8;
constexpr qal_resid_t kIdForkFailed = 0x1510005f;
constexpr qal_resid_t kIdWaitFailed = 0x1510010d;
constexpr qal_resid_t kIdDeadline = 0x151000d7;
constexpr int kExitStatusWaitFailed = -1;
constexpr int kExitStatusKilled = -2;
constexpr int kExitStatusTimedOut = -3;

void LogEvent(qal_resid_t id, const EventLogArgBase& arg)
{
    if (EventLogInstance == nullptr)
        return;
    EventLogArgNull none;
    EventLogInstance->Log(kEventSeverityError, id, arg, none, none, none, none, none, none);
}

// Close-on-exec keeps these ends out of other programs the process may start.
void MakePipe(int fds[2], int line)
{
    if (pipe2(fds, O_CLOEXEC) != 0) {
        LogEvent(kIdPipeFailed, EventLogArgErrno("Reason", errno));
        AbortCheck(kSource, line);
    }
}

void CloseFd(int& fd)
{
    if (fd != -1) {
        close(fd);
        fd = -1;
    }
}

// Waits until the parent has closed its end of the start pipe.
void WaitForStart(int fd)
{
    for (;;) {
        fd_set set;
        // select changes the set, so it is filled anew for each try.
        FD_ZERO(&set);
        FD_SET(fd, &set);
        int n = select(fd + 1, &set, nullptr, nullptr, nullptr);
        if (n > 0)
            return;
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            AbortCheck(kSource, 525);
    }
}

} // namespace

RunCmdAsyncC* RunCmdAsyncC::Create(char const** argv, int flags, int timeoutMs, Notify notify, RefObj* arg,
                                   char const** envp)
{
    return new RunCmdAsyncC(flags, argv, timeoutMs, notify, arg, envp);
}

RunCmdAsyncC::RunCmdAsyncC(int flags, char const** argv, int timeoutMs, Notify notify, RefObj* arg,
                           char const** envp)
    : notify_(notify), arg_(arg), flags_(flags)
{
    command_ = uu_buffer_create(0);
    if (command_ == nullptr) {
        EventLogReportOutOfMemory();
        AbortCheck(kSource, 551);
    }
    // The arguments are joined for the deadline message: ls and -l become "ls -l".
    for (int i = 0; argv[i] != nullptr; ++i) {
        if ((i != 0 && uu_buffer_append(command_, " ", 1) == nullptr) ||
            uu_buffer_append_str(command_, argv[i]) == nullptr) {
            EventLogReportOutOfMemory();
            AbortCheck(kSource, 551);
        }
    }

    bool pty = (flags_ & kRunCmdAsyncPty) != 0;
    MakePipe(startPipe_, 575);
    if (!pty) {
        MakePipe(stdoutPipe_, 579);
        MakePipe(stderrPipe_, 582);
        MakePipe(stdinPipe_, 585);
    }
    const ChildSetup setup(
        const_cast<char**>(argv), const_cast<char**>(envp),
        {.unblockSignals = true, .lines = kChildLines, .failureStatus = kRunCmdChildFailed});
    pid_ = Fork();
    if (pid_ == 0) {
        // The child must close its own copy of the write end, or the pipe would never report end
        // of file and WaitForStart would not return.
        close(startPipe_[1]);
        WaitForStart(startPipe_[0]);
        close(startPipe_[0]);
        // forkpty has already made the terminal the child's input, output and error, so there are
        // no pipe ends to pass.
        if (pty)
            setup.Exec(-1, -1, -1);
        close(stdinPipe_[1]);
        close(stdoutPipe_[0]);
        close(stderrPipe_[0]);
        setup.Exec(stdinPipe_[0], stdoutPipe_[1], stderrPipe_[1]);
    }
    if (pid_ < 0) {
        LogEvent(kIdForkFailed, EventLogArgErrno("Reason", errno));
        AbortCheck(kSource, 590);
    }

    // The parent gives up the child's ends. While it held a write end, reading the output would
    // not reach end of file.
    CloseFd(stdinPipe_[0]);
    CloseFd(stdoutPipe_[1]);
    CloseFd(stderrPipe_[1]);
    const uint32_t socketFlags = kLoopSocketConnected | kLoopSocketPlain;
    if (pty) {
        // forkpty offers no close-on-exec option, so the flag is set afterwards.
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        stdout_ = new ELoopSocket(master_, socketFlags);
        stdout_->SetReadCallback(notify_fnc, this);
    } else {
        stdout_ = new ELoopSocket(stdoutPipe_[0], socketFlags);
        stdout_->SetReadCallback(notify_fnc, this);
        stderr_ = new ELoopSocket(stderrPipe_[0], socketFlags);
        stderr_->SetReadCallback(notify_fnc, this);
    }
    // The start is told before the child may run, so that it comes before
    // any output the loop thread reports.
    if (notify_ != nullptr)
        notify_(this, kRunCmdAsyncStarted, arg_);
    CloseFd(startPipe_[0]);
    // Closing the last write end releases the child from WaitForStart.
    CloseFd(startPipe_[1]);
    // The deadline is in place before the loop thread can poll.
    if (timeoutMs >= 0) {
        // A timeout of 0 is due at the first poll that finds the child running; a negative one
        // sets no deadline.
        deadline_ = MachTimeAddMs(MachClockNow(), static_cast<uint64_t>(timeoutMs));
        hasDeadline_ = true;
    }
    timer_ = new ELoopTimer();
    timer_->Start(kRunCmdAsyncPollMs, timeout_fnc, this);
}

RunCmdAsyncC::~RunCmdAsyncC()
{
    uu_buffer_free(command_);
    // The sockets' watches may outlive this object: no callback may reach it.
    for (ELoopSocket* socket : {stdout_, stderr_}) {
        if (socket != nullptr) {
            socket->DisableRead();
            socket->Unref();
        }
    }
    CloseFd(stdinPipe_[1]);
    if (arg_ != nullptr)
        arg_->Unref();
    if (timer_ != nullptr)
        timer_->Unref();
}

// Signals are blocked across the fork so that no handler of the parent runs in the child. The
// parent gets its mask back here, while the child keeps them blocked and leaves that to
// ChildSetup's unblockSignals.
pid_t RunCmdAsyncC::Fork()
{
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    if (pthread_sigmask(SIG_SETMASK, &all, &old) != 0)
        AbortCheck(kSource, 660);
    pid_t pid = (flags_ & kRunCmdAsyncPty) != 0 ? forkpty(&master_, nullptr, nullptr, nullptr) : fork();
    // The constructor logs errno after a failed fork, so it is saved across the mask call.
    int err = errno;
    if (pid != 0 && pthread_sigmask(SIG_SETMASK, &old, nullptr) != 0)
        AbortCheck(kSource, 668);
    errno = err;
    return pid;
}

uu_buffer* RunCmdAsyncC::StdoutBuffer()
{
    return stdout_ != nullptr ? stdout_->Input() : nullptr;
}

uu_buffer* RunCmdAsyncC::StderrBuffer()
{
    return stderr_ != nullptr ? stderr_->Input() : nullptr;
}

int RunCmdAsyncC::WriteInput(uu_buffer* buffer)
{
    int fd = (flags_ & kRunCmdAsyncPty) != 0 ? master_ : stdinPipe_[1];
    return static_cast<int>(WriteWithoutSigpipe(fd, uu_buffer_data(buffer), uu_buffer_length(buffer)));
}

int RunCmdAsyncC::Kill(int signal)
{
    // Timeout reaps under the same lock. Without it the pid could be reaped and reused between the
    // test and the kill, and the signal would hit another process.
    std::lock_guard<std::mutex> hold(reapLock_);
    if (reaped_) {
        errno = ESRCH;
        return -1;
    }
    killedByOwner_ = true;
    return kill(pid_, signal);
}

void RunCmdAsyncC::timeout_fnc(ELoopTimer*, RefObj* self)
{
    static_cast<RunCmdAsyncC*>(self)->Timeout();
}

void RunCmdAsyncC::notify_fnc(LoopSocket* socket, unsigned long, void* self)
{
    static_cast<RunCmdAsyncC*>(self)->CallNotify(socket);
}

bool RunCmdAsyncC::Drained() const
{
    return (stdout_ == nullptr || stdout_->IsEof()) && (stderr_ == nullptr || stderr_->IsEof());
}

// Event 8 once the child is reaped and its output read to the end (or at
// the poll after the reap, should a grandchild keep the output open).
void RunCmdAsyncC::Finish()
{
    // Timeout and CallNotify can both get here; the flag keeps the end event and the Unref to one
    // time.
    if (finished_)
        return;
    finished_ = true;
    timer_->Stop();
    if (notify_ != nullptr)
        notify_(this, kRunCmdAsyncEnded, arg_);
    // This may destroy the object, so callers must not touch a member after Finish.
    Unref();
}

void RunCmdAsyncC::Timeout()
{
    if (reaped_) {
        Finish();
        return;
    }
    int status = 0;
    std::unique_lock<std::mutex> hold(reapLock_);
    // WNOHANG keeps the poll from blocking; 0 means the child is still running.
    pid_t result = waitpid(pid_, &status, WNOHANG);
    if (result == 0) {
        hold.unlock();
        if (hasDeadline_ && !MachTimeBefore(MachClockNow(), deadline_)) {
            EventLogArg cmd("Cmd", uu_buffer_cdata(command_));
            LogEvent(kIdDeadline, cmd);
            // The kill does not end the run here: a later poll reaps the child and turns this flag
            // into the exit status.
            timedOut_ = true;
            kill(pid_, SIGKILL);
        }
        return;
    }
    int waitError = errno;
    reaped_ = true;
    // Released before Finish, which may destroy the object and the mutex with it.
    hold.unlock();
    if (result == pid_) {
        // The deadline takes precedence over an owner's Kill. Otherwise the exit code is taken
        // from the second byte: status 0x0300 gives 3.
        if (timedOut_)
            exitStatus_ = kExitStatusTimedOut;
        else if (killedByOwner_ && WIFSIGNALED(status))
            exitStatus_ = kExitStatusKilled;
        else
            exitStatus_ = (status >> 8) & 0xFF;
    } else {
        LogEvent(kIdWaitFailed, EventLogArgErrno("Reason", waitError));
        exitStatus_ = kExitStatusWaitFailed;
    }
    // After a failed wait there is nothing to hold out for. With output still open, the end is
    // left to CallNotify or the next poll.
    if (result != pid_ || Drained())
        Finish();
}

void RunCmdAsyncC::CallNotify(LoopSocket* socket)
{
    int event = socket == stdout_ ? kRunCmdAsyncStdout : socket == stderr_ ? kRunCmdAsyncStderr : 0;
    uu_buffer* input = socket->Input();
    size_t n = uu_buffer_length(input);
    // End of file without new data causes no output event.
    if (event != 0 && n > 0 && notify_ != nullptr)
        notify_(this, event, arg_);
    uu_buffer_truncate(input, n);
    if (socket->IsEof()) {
        socket->DisableRead();
        // If the child is not reaped yet, Timeout finishes the run when it reaps it.
        if (reaped_ && Drained())
            Finish();
    }
}
