/*
 * Stops the service by increasingly forceful means, then removes its launchd job and unloads its
 * kernel extensions. StopService ends the agents first, dissociates the daemon, and tries
 * launchctl; the pid file's presence then decides whether StopBySignal is needed. Only a failed
 * signal ends the step early, with errnum 3, leaving the job and the extensions in place. Waits go
 * through the context's sleeper and messages through its log, while processes and file paths are
 * passed in, with ServiceStep supplying the real ones.
 */
#include "steps/service_stop.h"

#include "steps/kext.h"
#include "steps/process_control.h"
#include "steps/step_shell.h"
#include "steps/uninstall_log.h"

#include "runtime/error_texts.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The step's errnum when the daemon could not be signalled.
constexpr unsigned kErrnumSignalFailed = 3;

constexpr const char* kDaemonName = "pelks_daemon";
// Rounds in each waiting loop, with a one-second sleep per round, so each loop sleeps at most 15
// seconds.
constexpr int kPolls = 15;

// Any stat failure counts as absent, not only a missing file.
bool Exists(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// The number at the start of the pid file as "%d" reads it; 0 when there is
// none or it does not fit an int.
pid_t ReadPid(int fd)
{
    char text[64];
    ssize_t n;
    while ((n = read(fd, text, sizeof text - 1)) < 0 && errno == EINTR) {
    }
    if (n <= 0)
        return 0;
    text[n] = '\0';
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise be taken for this call's.
    errno = 0;
    long value = strtol(text, &end, 10);
    // "812\n" gives 812. Where long has 64 bits, "4294967297" fits it but not an int; the range
    // test gives 0 where a bare cast would give pid 1.
    if (end == text || errno == ERANGE || value > INT_MAX || value < INT_MIN)
        return 0;
    return static_cast<pid_t>(value);
}

// format must take a %d and then a %s, for the error number and its text.
void LogSignalFailure(UninstallLog& log, const char* format, int err)
{
    log.Log(format, err, ErrnoText(err));
}

enum class SignalStop
{
    Done,   // gone, or never to be signalled: the launchd job comes next
    Failed, // the daemon could not be signalled
};

SignalStop StopBySignal(StepContext& context, ProcessControl& processes, const ServiceFiles& files)
{
    UninstallLog& log = context.log;
    log.Append("Stopping service via kill -TERM\n");
    // O_NONBLOCK keeps the open from waiting for a writer should the path be a FIFO.
    int fd = open(files.pidFile, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // The file may have vanished since the caller looked, which is taken as a daemon that has
    // stopped.
    if (fd < 0)
        return SignalStop::Done;
    pid_t pid = ReadPid(fd);
    close(fd);
    // This must come before any kill: pid 0 would signal the caller's own process group, and a
    // negative pid a group or every process that may be signalled.
    if (pid <= 0)
        return SignalStop::Done;
    log.Log("kill -TERM %d\n", static_cast<int>(pid));

    // A pid file naming anything but the daemon is taken for a daemon that
    // is gone.
    const char* gone = "WARNING: pelks_daemon has been aborted before uninstallation!. err=%d '%s'\n";
    // The number may be stale and reused by another process, so the name is checked before the
    // signal is sent.
    if (!processes.IsNamed(pid, kDaemonName)) {
        LogSignalFailure(log, gone, ESRCH);
        return SignalStop::Done;
    }
    if (processes.Kill(pid, SIGTERM) != 0) {
        // errno is saved at once, before the logging calls can change it.
        const int err = errno;
        if (err == ESRCH) {
            LogSignalFailure(log, gone, err);
            return SignalStop::Done;
        }
        LogSignalFailure(log, "ERROR: stopping service failed!. err=%d '%s'\n", err);
        return SignalStop::Failed;
    }
    // Signal 0 delivers nothing and only tests whether the pid can be signalled; a failure here is
    // read as the process having exited.
    if (processes.Kill(pid, 0) != 0)
        return SignalStop::Done;
    for (int poll = 0; poll < kPolls; ++poll) {
        log.Append("Waiting until service exits...\n");
        context.sleeper.Sleep(1);
        if (processes.Kill(pid, 0) != 0)
            return SignalStop::Done;
    }

    log.Append("Stopping of KAC.\n");
    processes.KillByName("pelks_kac", SIGTERM);
    context.sleeper.Sleep(8);
    log.Append("Forced stopping of service.\n");
    // SIGKILL goes to all five names after the 8 seconds given to pelks_kac. The results are not
    // used, since a name with no process left is an expected case.
    for (const char* name : {"pelks_sci", "pelks_daemon", "pelks_mac", "pelks_kac", "pelks_proxy"})
        processes.KillByName(name, SIGKILL);
    context.sleeper.Sleep(2);
    return SignalStop::Done;
}

void RemoveLaunchdJob(StepContext& context, const ServiceFiles& files)
{
    UninstallLog& log = context.log;
    if (!IsDaemonListed(context.shell))
        return;
    // unload works from the job's plist, so when the file is gone the job is removed by its label
    // instead.
    if (Exists(files.jobFile)) {
        log.Append("unloading launchctl item /Library/LaunchDaemons/com.pelk.pelks_daemon.plist\n");
        context.shell.RunToLog("launchctl unload /Library/LaunchDaemons/com.pelk.pelks_daemon.plist &",
                               STDERR_FILENO, log);
    } else {
        log.Append("launchctl item /Library/LaunchDaemons/com.pelk.pelks_daemon.plist NOT exists! Removing "
                   "\"com.pelk.pelks_daemon\"\n");
        context.shell.RunToLog("launchctl remove com.pelk.pelks_daemon &", STDERR_FILENO, log);
    }
    // The command runs in the background because of its '&', so its effect is seen only by asking
    // launchctl again after each second.
    for (int round = 0; round < kPolls; ++round) {
        context.sleeper.Sleep(1);
        if (!IsDaemonListed(context.shell)) {
            log.Append(
                "/Library/LaunchDaemons/com.pelk.pelks_daemon.plist has sucessfully removed by launchctl\n");
            return;
        }
        log.Append("Waiting until plist was unloaded from launchd...\n");
    }
    // Running out of rounds is only logged; the caller goes on to the kernel extensions.
    log.Append("/Library/LaunchDaemons/com.pelk.pelks_daemon.plist unload timeouted !\n");
}

void UnloadKernelExtensions(StepContext& context)
{
    // The names become com.pelk.kext.pelks-pfw and com.pelk.kext.pelks-mac. An unload that fails
    // does not keep the next one from being tried, and the step's result stays 0.
    for (const char* name : {"pfw", "mac"}) {
        Kext* kext = new Kext(name, nullptr);
        context.log.Log("removing kernel extention %s\n", name);
        kext->Unload();
        // Kext is reference counted, so the object is given up with Unref and not with delete.
        kext->Unref();
    }
}

unsigned ServiceStep(StepContext& context)
{
    SystemProcesses processes;
    return StopService(context, processes, ServiceFiles{});
}

} // namespace

bool IsDaemonListed(Shell& shell)
{
    std::string output;
    // grep prints only matching lines, so any output at all means that the job is listed.
    shell.RunCapture("launchctl list | grep com.pelk.pelks_daemon", output);
    return !output.empty();
}

unsigned StopService(StepContext& context, ProcessControl& processes, const ServiceFiles& files)
{
    UninstallLog& log = context.log;
    processes.KillByName("pelks_sci", SIGTERM);
    context.sleeper.Sleep(10);
    // Agents still alive 10 seconds after SIGTERM are killed outright.
    processes.KillByName("pelks_sci", SIGKILL);

    log.Append("Dissociating...\n");
    context.shell.Run(
        "/Applications/.pelks/Contents/MacOS/pelks_daemon --dissociate --wait-respond 1>/dev/null "
        "2>/dev/null");
    (void)setreuid(0, static_cast<uid_t>(-1));

    log.Append("Stopping service...\n");
    // Remembered because the file may disappear below; the later message needs it to tell a
    // service that was stopped from one that never ran.
    const bool wasRunning = Exists(files.pidFile);
    if (wasRunning) {
        log.Append("daemon is running\n");
        if (IsDaemonListed(context.shell)) {
            log.Append("Stopping service via launchctl\n");
            context.shell.RunToLog("launchctl stop com.pelk.pelks_daemon &", STDERR_FILENO, log);
            context.sleeper.Sleep(1);
            // Ends as soon as the pid file disappears; with the sleep before it, launchctl gets at
            // most 16 seconds of waiting.
            for (int round = 0; round < kPolls && Exists(files.pidFile); ++round) {
                log.Append("Waiting until was stopped via launchctl...\n");
                context.sleeper.Sleep(1);
            }
        }
    } else {
        log.Append("daemon is NOT running\n");
    }

    // The file is looked up afresh: if it is still there, launchctl did not stop the daemon or did
    // not list it, and signals come next.
    if (!Exists(files.pidFile)) {
        log.Append(wasRunning ? "Service has sucessfully stopped by launchctl\n"
                              : "NO service was running.\n");
    } else if (StopBySignal(context, processes, files) == SignalStop::Failed) {
        return kErrnumSignalFailed;
    }
    RemoveLaunchdJob(context, files);
    UnloadKernelExtensions(context);
    return 0;
}

const StepProgram Unstep2{"unstep2", "Stopping all SCI agents...\n", ServiceStep};
