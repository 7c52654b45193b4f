/*
 * Runs a child program on the calling thread, over three pipes or one pseudo-terminal, moving
 * input, output and cancel requests in one ppoll loop. RunCmd enters a RunSlot, which counts the
 * run and makes sure the process-wide cancel pipe is open; a Run then forks the child, serves its
 * descriptors cycle by cycle and turns the wait status into the result. What goes wrong inside a
 * cycle is noted in stop_ or readFailed_ and acted on after the loop. The slot must be entered
 * before the Run starts and left after it, because the loop polls the shared pipe.
 */
#include "platform/command_runner.h"

#include "base/abort.h"
#include "base/child_setup.h"
#include "base/small_io.h"
#include "platform/event_log_args.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char kSource[] = "Shared/Library/Platform/Unix/misc/run_cmd";
constexpr ChildFailureLines kChildLines{kSource, 319, 322, 324, 326, 339, 0};
// Bounds one read and one write per cycle; it is also the size of ReadStream's stack buffer.
constexpr size_t kChunk = 4096;
// Written to a pseudo-terminal to end the child's input, since a terminal in its usual line mode
// takes it as end of file. ReadStream also takes it as the end of output when a read from the
// master returns just this byte.
constexpr char kEndOfText = '\x04';

constexpr qal_resid_t kEventPipeFailed = 0x151000b7u;
constexpr qal_resid_t kEventForkFailed = 0x1510005fu;
constexpr qal_resid_t kEventReadFailed = 0x151000b8u;
constexpr qal_resid_t kEventTimedOut = 0x151000d7u;
constexpr qal_resid_t kEventStopped = 0x15100184u;
constexpr qal_resid_t kEventWriteFailed = 0x1510017fu;
constexpr qal_resid_t kEventWaitFailed = 0x1510010du;

// Guards the changes to the run count, the making and closing of the cancel pipe and the
// registration flag. A thread that forks must not hold it, since BeforeFork locks it in that same
// thread.
pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
// Read without the mutex by RunCmdCancelAll, which a signal handler may call.
std::atomic<int> g_cancelRead{-1};
std::atomic<int> g_cancelWrite{-1};
// Runs between Enter and ~RunSlot. The count decides when the cancel pipe closes and how many
// bytes RunCmdCancelAll writes.
std::atomic<int> g_runs{0};
bool g_forkHandlersRegistered = false;

void Lock(int line)
{
    if (pthread_mutex_lock(&g_mutex) != 0)
        AbortCheck(kSource, line);
}

void Unlock(int line)
{
    if (pthread_mutex_unlock(&g_mutex) != 0)
        AbortCheck(kSource, line);
}

// Takes both ends out of the atomics before closing them, so that a later load finds -1 and not
// the number of a closed descriptor.
void CloseCancelPipe()
{
    int r = g_cancelRead.exchange(-1);
    int w = g_cancelWrite.exchange(-1);
    if (r >= 0)
        close(r);
    if (w >= 0)
        close(w);
}

// Holding the mutex across the fork gives the child a settled copy of the count and the pipe ends,
// not one caught halfway through another thread's Enter.
void BeforeFork()
{
    Lock(163);
}

void AfterForkInParent()
{
    Unlock(168);
}

// The parent's runs do not exist in the child, so it counts from zero and closes its copies of the
// pipe ends, which leaves the parent's open. The mutex, locked by BeforeFork, is set up afresh
// here instead of being unlocked.
void AfterForkInChild()
{
    CloseCancelPipe();
    g_mutex = PTHREAD_MUTEX_INITIALIZER;
    g_runs = 0;
}

void Report(uint32_t severity, qal_resid_t id, const EventLogArgBase& arg)
{
    if (EventLogInstance == nullptr)
        return;
    EventLogArgNull none;
    EventLogInstance->Log(severity, id, arg, none, none, none, none, none, none);
}

void ReportErrno(uint32_t severity, qal_resid_t id, int err)
{
    EventLogArgErrno reason("Reason", err);
    Report(severity, id, reason);
}

void ReportCmd(uint32_t severity, qal_resid_t id, const RunCmdParams* params)
{
    EventLogArg cmd("Cmd", params->argv != nullptr ? params->argv[0] : nullptr);
    Report(severity, id, cmd);
}

// Both parameters may lead to one buffer when a caller merges the two streams, so the pointers are
// compared and a shared buffer is freed once.
void FreeOutputs(RunCmdParams* params)
{
    uu_buffer* out = params->stdout_buf != nullptr ? *params->stdout_buf : nullptr;
    uu_buffer* err = params->stderr_buf != nullptr ? *params->stderr_buf : nullptr;
    if (out != nullptr)
        uu_buffer_free(out);
    if (err != nullptr && err != out)
        uu_buffer_free(err);
    if (params->stdout_buf != nullptr)
        *params->stdout_buf = nullptr;
    if (params->stderr_buf != nullptr)
        *params->stderr_buf = nullptr;
}

// Resetting to -1 makes a second close harmless: the number may by then belong to a descriptor
// opened by another thread.
void CloseFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

bool SetNonBlocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The runner's shared state for one run: entered under the mutex, left on
// every path of RunCmd.
class RunSlot
{
public:
    // False when the cancel pipe cannot be made.
    bool Enter()
    {
        Lock(245);
        if (!g_forkHandlersRegistered) {
            if (pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild) != 0) {
                EventLogReportOutOfMemory();
                ExitCheck_(kSource, 249, 71);
            }
            g_forkHandlersRegistered = true;
        }
        // Counted before the pipe is made. If that fails, entered_ is already set, so the
        // destructor takes the count back.
        ++g_runs;
        entered_ = true;
        const int r = g_cancelRead.load();
        const int w = g_cancelWrite.load();
        // The ends are opened and closed as a pair under the mutex, so one without the other means
        // corrupt state.
        if (r < 0 && w >= 0)
            AbortCheck(kSource, 254);
        if (r >= 0 && w < 0)
            AbortCheck(kSource, 255);
        if (r < 0) {
            int fds[2];
            // Non-blocking because several runs can wake for one byte and the losers must not hang
            // in read; nor may RunCmdCancelAll hang on a full pipe.
            if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
                ReportErrno(kEventSeverityError, kEventPipeFailed, errno);
                Unlock(259);
                return false;
            }
            g_cancelRead = fds[0];
            g_cancelWrite = fds[1];
        }
        Unlock(267);
        return true;
    }

    ~RunSlot()
    {
        if (!entered_)
            return;
        Lock(466);
        // Cancel bytes that no run has read go away with the pipe, so the next run starts with an
        // empty one.
        if (--g_runs == 0)
            CloseCancelPipe();
        Unlock(472);
    }

private:
    bool entered_ = false;
};

// Why a run is cut short while its child is still to be stopped and its status fetched. A failed
// read is kept apart in readFailed_, because it discards the status.
enum class Stop
{
    None,
    Cancelled,
    TimedOut,
    WriteFailed,
};

// One child, from the fork until its status is fetched. Descriptors are -1 while not open, so the
// destructor can close whatever an early return leaves behind.
class Run
{
public:
    explicit Run(RunCmdParams* params) : p_(params) {}
    ~Run()
    {
        CloseFd(outRead_);
        CloseFd(outWrite_);
        CloseFd(inRead_);
        CloseFd(inWrite_);
        CloseFd(errRead_);
        CloseFd(errWrite_);
        CloseFd(master_);
        CloseFd(pidFd_);
    }

    int Execute();

private:
    bool MakePipes();
    bool Start();
    int InputFd() const { return p_->use_pty ? master_ : inWrite_; }
    void FinishInput();
    bool FinishPtyInput();
    // False when the cycle ends early; `stop` or `failed` say why.
    bool ReadCancel();
    bool ReadStream(int& fd, uu_buffer** target, bool isMaster);
    bool WriteInput();
    void FinishInputOrStop();
    void Feed(int fd);
    void ServeReady(const pollfd* out, const pollfd* master, const pollfd* err, const pollfd* input);
    void Append(uu_buffer** target, const char* bytes, size_t n);
    void EndStream(int& fd);
    int WaitAfterOutput();
    int StopChild();
    int Finish(int result, bool gotStatus);

    RunCmdParams* p_;
    int outRead_ = -1, outWrite_ = -1, inRead_ = -1, inWrite_ = -1, errRead_ = -1, errWrite_ = -1;
    int master_ = -1;
    int pidFd_ = -1;
    // Output descriptors that have not reached their end: 2 with pipes, 1 with a pseudo-terminal,
    // which carries both outputs.
    int openStreams_ = 0;
    pid_t pid_ = -1;
    // A borrowed position in stdin_data, kept across cycles, so that buffer must stay in place
    // until inLeft_ is 0.
    const char* inData_ = nullptr;
    size_t inLeft_ = 0;
    bool inputFinished_ = false;
    Stop stop_ = Stop::None;
    bool readFailed_ = false;
};

// Close-on-exec keeps these ends out of programs that other threads start meanwhile. If a later
// pipe fails, the destructor closes the earlier ones.
bool Run::MakePipes()
{
    int* ends[3][2] = {{&outRead_, &outWrite_}, {&inRead_, &inWrite_}, {&errRead_, &errWrite_}};
    for (auto& pair : ends) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            ReportErrno(kEventSeverityError, kEventPipeFailed, errno);
            return false;
        }
        *pair[0] = fds[0];
        *pair[1] = fds[1];
    }
    // The parent never blocks in a write: a full pipe ends the cycle.
    SetNonBlocking(inWrite_);
    return true;
}

bool Run::Start()
{
    // Built before the fork, so that its constructor runs in the parent and the child has just
    // Exec left to call.
    const ChildSetup setup(p_->argv, p_->envp,
                           {.uid = p_->uid,
                            .gid = p_->gid,
                            .unblockSignals = true,
                            .lines = kChildLines,
                            .failureStatus = kRunCmdChildFailed});
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    // With all signals blocked across the fork, no handler inherited from this process runs in the
    // child before its setup, which is asked to unblock them.
    if (pthread_sigmask(SIG_SETMASK, &all, &old) != 0)
        AbortCheck(kSource, 293);
    pid_t pid = p_->use_pty ? forkpty(&master_, nullptr, nullptr, nullptr) : fork();
    if (pid == 0) {
        // forkpty has already made the terminal the child's standard input, output and error, so
        // no descriptors are passed.
        if (p_->use_pty)
            setup.Exec(-1, -1, -1);
        setup.Exec(inRead_, outWrite_, errWrite_);
    }
    // Saved first, because restoring the mask can let a pending signal's handler run and change
    // errno.
    const int forkErr = errno;
    if (pthread_sigmask(SIG_SETMASK, &old, nullptr) != 0)
        AbortCheck(kSource, 305);
    if (pid < 0) {
        ReportErrno(kEventSeverityError, kEventForkFailed, forkErr);
        return false;
    }
    pid_ = pid;
    p_->pid = pid;
    if (master_ >= 0) {
        // forkpty takes no close-on-exec flag, so it is set here; otherwise programs started later
        // would inherit the master.
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        SetNonBlocking(master_);
    }
    // Becomes readable when the child ends, which lets WaitAfterOutput poll for that next to the
    // cancel pipe. On failure it is -1 and that poll is skipped.
    pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    return true;
}

// With pipes, closing the write end is what the child sees as end of file. With a pseudo-terminal
// this sets the flag and sends nothing.
void Run::FinishInput()
{
    inputFinished_ = true;
    if (!p_->use_pty)
        CloseFd(inWrite_);
}

// The master also carries the output, so it cannot be closed to end the input; a byte is written
// instead.
bool Run::FinishPtyInput()
{
    if (WriteWithoutSigpipe(master_, &kEndOfText, 1) != 1)
        return false;
    inputFinished_ = true;
    return true;
}

// Takes one byte, this run's share of what RunCmdCancelAll wrote. EAGAIN means another run got
// there first and this one goes on, so callers look at stop_ to tell the cases apart.
bool Run::ReadCancel()
{
    char byte;
    ssize_t n = read(g_cancelRead.load(), &byte, 1);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return false;
    stop_ = Stop::Cancelled;
    return false;
}

// A null target discards the data, yet the stream has still been read, so the child does not stall
// on a full pipe. Running out of memory aborts the process.
void Run::Append(uu_buffer** target, const char* bytes, size_t n)
{
    if (target == nullptr)
        return;
    if (*target == nullptr) {
        *target = uu_buffer_create(n + 1);
        if (*target == nullptr) {
            EventLogReportOutOfMemory();
            AbortCheck(kSource, 204);
        }
    }
    if (uu_buffer_append(*target, bytes, n) == nullptr) {
        EventLogReportOutOfMemory();
        AbortCheck(kSource, 204);
    }
}

void Run::EndStream(int& fd)
{
    CloseFd(fd);
    --openStreams_;
}

// Does one read and returns true if the cycle may go on. False with readFailed_ unset means there
// was nothing to read after all, and the loop polls again.
bool Run::ReadStream(int& fd, uu_buffer** target, bool isMaster)
{
    char bytes[kChunk];
    ssize_t n = read(fd, bytes, sizeof bytes);
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR)
            return false;
        // On Linux the master reports EIO once no process has the terminal's other side open, so
        // this is the normal end of output.
        if (isMaster && errno == EIO) {
            EndStream(fd);
            return true;
        }
        ReportErrno(kEventSeverityError, kEventReadFailed, errno);
        readFailed_ = true;
        return false;
    }
    if (n == 0 || (isMaster && n == 1 && bytes[0] == kEndOfText)) {
        EndStream(fd);
        return true;
    }
    Append(target, bytes, static_cast<size_t>(n));
    return true;
}

// Writes at most one chunk. If the child takes full chunks, 10000 bytes go out as 4096, 4096 and
// 1808, and the last one ends the input even when a callback is set.
bool Run::WriteInput()
{
    const size_t n = std::min(inLeft_, kChunk);
    ssize_t written = WriteWithoutSigpipe(InputFd(), inData_, n);
    if (written < 0 && errno == EAGAIN)
        return false;
    // A write of zero bytes makes no progress and leaves no errno, so it is reported as EIO.
    if (written <= 0) {
        ReportErrno(kEventSeverityError, kEventWriteFailed, written < 0 ? errno : EIO);
        ReportCmd(kEventSeverityError, kEventStopped, p_);
        stop_ = Stop::WriteFailed;
        return false;
    }
    inData_ += written;
    inLeft_ -= static_cast<size_t>(written);
    if (inLeft_ == 0)
        FinishInputOrStop();
    return stop_ == Stop::None;
}

// Output is kept for a cancelled or timed-out run whose status was obtained, so the caller can see
// what arrived before the stop.
int Run::Finish(int result, bool gotStatus)
{
    if (!gotStatus || result == kRunCmdFailed)
        FreeOutputs(p_);
    return result;
}

int Run::StopChild()
{
    kill(pid_, p_->terminate_gently ? SIGTERM : SIGKILL);
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    const bool gotStatus = r == pid_;
    if (!gotStatus)
        ReportErrno(kEventSeverityError, kEventWaitFailed, errno);
    switch (stop_) {
    case Stop::Cancelled:
        return Finish(kRunCmdCancelled, gotStatus);
    case Stop::TimedOut:
        return Finish(kRunCmdTimedOut, gotStatus);
    // Reached after a failed write: the child's own exit byte is the result, and the failure
    // itself shows in the event log.
    default:
        return Finish(gotStatus ? (status >> 8) & 0xff : kRunCmdFailed, gotStatus);
    }
}

// The child closed its outputs; it may still run. With a time-out it gets one
// more period to end, and a cancel still stops it.
int Run::WaitAfterOutput()
{
    // The time-out and the cancel pipe are watched here through the process descriptor; without
    // one, control goes straight to the blocking waitpid below.
    if (pidFd_ >= 0) {
        for (;;) {
            pollfd fds[2] = {{pidFd_, POLLIN, 0}, {g_cancelRead.load(), POLLIN, 0}};
            const timespec limit{static_cast<time_t>(p_->timeout), 0};
            int ready = ppoll(fds, 2, p_->timeout != 0 ? &limit : nullptr, nullptr);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0) {
                ReportCmd(kEventSeverityWarning, kEventTimedOut, p_);
                stop_ = Stop::TimedOut;
                return StopChild();
            }
            // If the child has ended as well, its real status wins over the cancel request.
            if (ready > 0 && fds[1].revents != 0 && fds[0].revents == 0) {
                ReadCancel();
                if (stop_ == Stop::Cancelled) {
                    ReportCmd(kEventSeverityWarning, kEventStopped, p_);
                    return StopChild();
                }
                continue;
            }
            break;
        }
    }
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r != pid_) {
        ReportErrno(kEventSeverityError, kEventWaitFailed, errno);
        return Finish(kRunCmdFailed, false);
    }
    // exit(3) gives a wait status of 0x0300, so the shift yields 3.
    return (status >> 8) & 0xff;
}

// One cycle's reads, write and callback; a read or write that cannot go on
// ends the cycle.
void Run::ServeReady(const pollfd* out, const pollfd* master, const pollfd* err, const pollfd* input)
{
    // A pipe whose writer is gone and which is empty reports POLLHUP without POLLIN. The read must
    // still happen, because its zero result is what ends the stream.
    const short readable = POLLIN | POLLHUP | POLLERR;
    if (out != nullptr && (out->revents & readable) != 0 && !ReadStream(outRead_, p_->stdout_buf, false))
        return;
    if (master != nullptr && (master->revents & readable) != 0 && !ReadStream(master_, p_->stdout_buf, true))
        return;
    if (err != nullptr && (err->revents & readable) != 0 && !ReadStream(errRead_, p_->stderr_buf, false))
        return;
    // With a pseudo-terminal, input and master are the same entry, and the read above may just
    // have closed the descriptor; hence the fresh InputFd() test.
    if (input != nullptr && InputFd() >= 0 && (input->revents & (POLLOUT | POLLERR | POLLHUP)) != 0 &&
        inLeft_ > 0 && !WriteInput())
        return;
    if (p_->feed == nullptr)
        return;
    Feed(inputFinished_ ? -1 : InputFd());
}

void Run::Feed(int fd)
{
    p_->feed(fd, p_);
    // A callback that clears itself has no more to give.
    if (!inputFinished_ && inLeft_ == 0 && p_->feed == nullptr)
        FinishInputOrStop();
}

void Run::FinishInputOrStop()
{
    if (!p_->use_pty) {
        FinishInput();
        return;
    }
    if (!FinishPtyInput()) {
        ReportErrno(kEventSeverityError, kEventWriteFailed, errno);
        ReportCmd(kEventSeverityError, kEventStopped, p_);
        stop_ = Stop::WriteFailed;
    }
}

int Run::Execute()
{
    if (!p_->use_pty && !MakePipes())
        return Finish(kRunCmdFailed, false);
    openStreams_ = p_->use_pty ? 1 : 2;
    if (!Start())
        return Finish(kRunCmdFailed, false);

    if (p_->stdin_data != nullptr) {
        inData_ = uu_buffer_data_or_null(p_->stdin_data);
        inLeft_ = inData_ != nullptr ? uu_buffer_length(p_->stdin_data) : 0;
    }
    if (inLeft_ == 0 && p_->feed == nullptr)
        FinishInput();
    // Called before the parent drops its copy of the read end, so with pipes a write made here
    // cannot fail for lack of a reader.
    if (p_->feed != nullptr)
        Feed(InputFd());
    // The parent's copies of the child's ends have to go: while it held a write end itself, the
    // output pipes would not reach end of file.
    CloseFd(outWrite_);
    CloseFd(inRead_);
    CloseFd(errWrite_);

    // A child that closed its outputs may still be reading: what it is owed
    // of its input is written before the wait, or both would wait for ever.
    auto inputOwed = [this] { return !p_->use_pty && inWrite_ >= 0 && !inputFinished_ && inLeft_ > 0; };
    while (openStreams_ > 0 || inputOwed()) {
        pollfd fds[4];
        nfds_t count = 0;
        // Adds a descriptor if it is open and returns its entry, or null. Four entries suffice:
        // cancel, output, error and input with pipes, or cancel and master with a pseudo-terminal.
        auto watch = [&](int fd, short events) -> pollfd* {
            if (fd < 0 || events == 0)
                return nullptr;
            fds[count] = {fd, events, 0};
            return &fds[count++];
        };
        // Room to write is asked for just while input may follow. An idle terminal or pipe is
        // nearly always writable, and ppoll would return at once in every cycle.
        const bool writing = !inputFinished_ && (inLeft_ > 0 || p_->feed != nullptr);
        pollfd* cancel = watch(g_cancelRead.load(), POLLIN);
        pollfd* out = watch(outRead_, POLLIN);
        pollfd* err = watch(errRead_, POLLIN);
        pollfd* master = watch(master_, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)));
        pollfd* input = p_->use_pty ? master : watch(writing ? inWrite_ : -1, POLLOUT);
        const timespec limit{static_cast<time_t>(p_->timeout), 0};
        // The full period is given to each call, so the limit measures silence between events, not
        // the length of the run.
        int ready = ppoll(fds, count, p_->timeout != 0 ? &limit : nullptr, nullptr);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            ReportErrno(kEventSeverityError, kEventReadFailed, errno);
            readFailed_ = true;
            break;
        }
        // Looked at before the data, so a busy child cannot hold off a cancel. If another run took
        // the byte, the other descriptors are still ready at the next poll.
        if (cancel != nullptr && cancel->revents != 0) {
            ReadCancel();
            if (stop_ == Stop::Cancelled)
                break;
            continue;
        }
        if (ready == 0) {
            stop_ = Stop::TimedOut;
            break;
        }
        ServeReady(out, master, err, input);
        if (readFailed_ || stop_ != Stop::None)
            break;
    }

    if (readFailed_) {
        // The child is not left running behind a failed run.
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        return Finish(kRunCmdFailed, false);
    }
    switch (stop_) {
    case Stop::Cancelled:
        ReportCmd(kEventSeverityWarning, kEventStopped, p_);
        return StopChild();
    case Stop::TimedOut:
        ReportCmd(kEventSeverityWarning, kEventTimedOut, p_);
        return StopChild();
    case Stop::WriteFailed:
        return StopChild();
    case Stop::None:
        break;
    }
    return WaitAfterOutput();
}

// Zeroed fields mean pipes, SIGKILL, no time-out and no callback. User and group need -1 set
// explicitly, as 0 would ask for root.
RunCmdParams MakeParams(char** argv, uu_buffer* stdinData, uu_buffer** stdoutBuf, uu_buffer** stderrBuf)
{
    RunCmdParams params{};
    params.stdin_data = stdinData;
    params.stdout_buf = stdoutBuf;
    params.stderr_buf = stderrBuf;
    params.argv = argv;
    params.uid = static_cast<uid_t>(-1);
    params.gid = static_cast<gid_t>(-1);
    return params;
}

} // namespace

int RunCmd(RunCmdParams* params)
{
    // Declared before the Run and so destroyed after it, which keeps the cancel pipe open for as
    // long as the loop may poll it.
    RunSlot slot;
    if (!slot.Enter()) {
        FreeOutputs(params);
        return kRunCmdFailed;
    }
    Run run(params);
    return run.Execute();
}

int RunCmd7(char** argv, uu_buffer* stdinData, uu_buffer** stdoutBuf, uu_buffer** stderrBuf, uint32_t timeout,
            RunCmdFeedFn feed, void* feedArg)
{
    RunCmdParams params = MakeParams(argv, stdinData, stdoutBuf, stderrBuf);
    params.timeout = timeout;
    params.feed = feed;
    params.feed_arg = feedArg;
    return RunCmd(&params);
}

int RunCmdEnv(char** argv, char** envp, uu_buffer* stdinData, uu_buffer** stdoutBuf, uu_buffer** stderrBuf)
{
    RunCmdParams params = MakeParams(argv, stdinData, stdoutBuf, stderrBuf);
    params.envp = envp;
    return RunCmd(&params);
}

int RunCmdPty(char** argv, uu_buffer* stdinData, uu_buffer** stdoutBuf)
{
    RunCmdParams params = MakeParams(argv, stdinData, stdoutBuf, nullptr);
    params.use_pty = 1;
    return RunCmd(&params);
}

// Uses atomic loads and write alone, without the mutex, which the interrupted thread might be
// holding.
void RunCmdCancelAll()
{
    int runs = g_runs.load(std::memory_order_relaxed);
    const int fd = g_cancelWrite.load(std::memory_order_relaxed);
    if (runs <= 0 || fd < 0)
        return;
    char bytes[512] = {};
    while (runs > 0) {
        // For 700 runs this writes 512 bytes and then 188. The values do not matter, since
        // ReadCancel looks at the count read.
        const size_t n = std::min(static_cast<size_t>(runs), sizeof bytes);
        ssize_t written = write(fd, bytes, n);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        runs -= static_cast<int>(written);
    }
}
