/*
 * Starts /bin/bash with posix_spawn and waits for it, with the command's output left alone, sent
 * to the log or collected through a pipe. The three ways share SpawnBash, which fixes arguments
 * and environment, and WaitFor, which yields the raw wait status. Sleeping is kept to its full
 * length when signals interrupt it.
 */
#include "steps/step_shell.h"

#include "steps/uninstall_log.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// The commands run as root: nothing of the caller's environment may choose
// what they run (BASH_ENV, ENV, PATH, ...), only the language is kept.
std::vector<std::string> CleanEnvironment()
{
    std::vector<std::string> env = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    for (const char* name : {"LANG", "LC_ALL"}) {
        if (const char* value = getenv(name))
            env.push_back(std::string(name) + "=" + value);
    }
    return env;
}

int SpawnBash(const char* command, const posix_spawn_file_actions_t* actions, pid_t* pid)
{
    char arg0[] = "bash";
    char arg1[] = "--noprofile";
    char arg2[] = "--norc";
    char arg3[] = "-c";
    char* argv[] = {arg0, arg1, arg2, arg3, const_cast<char*>(command), nullptr};
    std::vector<std::string> env = CleanEnvironment();
    std::vector<char*> envp;
    // envp points into the strings of env, so env must not change from here until the spawn has
    // returned.
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    return posix_spawn(pid, "/bin/bash", actions, nullptr, argv, envp.data());
}

int WaitFor(pid_t pid)
{
    int status = 0;
    // A signal can interrupt the wait; giving up then would lose the status and leave the child
    // unreaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

} // namespace

int BashShell::Run(const char* command)
{
    pid_t pid;
    if (SpawnBash(command, nullptr, &pid) != 0)
        return -1;
    return WaitFor(pid);
}

namespace {

// Runs the command with one output stream on a pipe and hands every chunk
// read from it to `sink`.
template <typename Sink> int RunWithStreamTo(const char* command, int stream, Sink sink)
{
    int fds[2];
    // Both pipe ends close in the child at exec; only the copy that dup2 places on `stream` stays
    // open, since dup2 does not pass the flag on.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], stream);
    pid_t pid;
    int spawned = SpawnBash(command, &actions, &pid);
    posix_spawn_file_actions_destroy(&actions);
    // This end must be closed before the read loop: while it is open, read() never reports the end
    // of the output.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return -1;
    }
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        sink(std::string_view(buffer, static_cast<size_t>(n)));
    }
    close(fds[0]);
    // Waiting comes after the reading, because a child that fills the pipe blocks until someone
    // reads and would never exit.
    return WaitFor(pid);
}

} // namespace

int BashShell::RunToLog(const char* command, int stream, UninstallLog& log)
{
    int logFd = log.OpenForAppend();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (logFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, logFd, stream);
    else
        posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int spawned = SpawnBash(command, &actions, &pid);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copy of the descriptor, so closing this one does not end its output.
    if (logFd >= 0)
        close(logFd);
    return spawned != 0 ? -1 : WaitFor(pid);
}

int BashShell::RunCapture(const char* command, std::string& output)
{
    output.clear();
    return RunWithStreamTo(command, STDOUT_FILENO, [&output](std::string_view text) { output += text; });
}

void RealSleeper::Sleep(unsigned seconds)
{
    timespec left{static_cast<time_t>(seconds), 0};
    // nanosleep stores the unslept rest in `left`: 5 seconds interrupted after 2 continue with 3.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
