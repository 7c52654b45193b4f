/*
 * Tests SystemProcesses and BashShell against real processes. Copies of the sleep program are
 * started under chosen file names, since Linux takes a process's name from the program it
 * executes, and are then matched and killed by that name. Children must be reaped through
 * EndStatus, both to learn how they ended and to leave no zombie behind. The last case runs shell
 * commands and checks the captured text and status.
 */
#include "steps/steps_fixture.h"

#include "steps/process_control.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

class ProcessControlTest : public StepsTest
{
protected:
    // Starts a copy of sleep under `name`.
    pid_t StartNamed(const std::string& name)
    {
        const std::string program = Path(name);
        // A second process of the same name reuses the file. Opening it for writing again would
        // fail while the first copy is running from it.
        if (!Exists(name)) {
            int in = open("/bin/sleep", O_RDONLY | O_CLOEXEC);
            int out = open(program.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755);
            char buffer[65536];
            ssize_t n;
            while ((n = read(in, buffer, sizeof buffer)) > 0)
                EXPECT_EQ(write(out, buffer, static_cast<size_t>(n)), n);
            close(in);
            // Has to come before the spawn: Linux refuses to execute a file that is still open for
            // writing.
            close(out);
        }
        // Sixty seconds outlasts the test, yet lets a copy end by itself if a failed check leaves
        // it running.
        char arg1[] = "60";
        char* argv[] = {const_cast<char*>(program.c_str()), arg1, nullptr};
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
        // The name is the program's once the exec is done.
        while (!processes_.IsNamed(pid, name.c_str()))
            usleep(1000);
        return pid;
    }

    // Blocks until the child ends and reaps it, returning the raw wait status for the W macros.
    int EndStatus(pid_t pid)
    {
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        return status;
    }

    SystemProcesses processes_;
};

TEST_F(ProcessControlTest, KillsEveryProcessOfTheExactName)
{
    pid_t a = StartNamed("pelks_probe");
    pid_t b = StartNamed("pelks_probe");
    pid_t other = StartNamed("pelks_probe2");
    // Two processes match and the result is still ExitStatus(0); it tells that something was
    // signalled, not how many.
    EXPECT_EQ(processes_.KillByName("pelks_probe", SIGTERM), ExitStatus(0));
    EXPECT_TRUE(WIFSIGNALED(EndStatus(a)));
    EXPECT_TRUE(WIFSIGNALED(EndStatus(b)));
    // Neither a longer nor a shorter name matches.
    EXPECT_EQ(processes_.KillByName("pelks_probe", SIGTERM), ExitStatus(1));
    EXPECT_EQ(processes_.KillByName("pelks_prob", SIGTERM), ExitStatus(1));
    EXPECT_TRUE(processes_.IsNamed(other, "pelks_probe2"));
    EXPECT_EQ(processes_.KillByName("pelks_probe2", SIGKILL), ExitStatus(0));
    EXPECT_TRUE(WIFSIGNALED(EndStatus(other)));
}

TEST_F(ProcessControlTest, ZombiesAndTheCallerAreNeverMatched)
{
    pid_t pid = StartNamed("pelks_zombie");
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    siginfo_t info{};
    // Wait for the end without reaping: the child stays a zombie.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(processes_.IsNamed(pid, "pelks_zombie"));
    EXPECT_EQ(processes_.KillByName("pelks_zombie", SIGTERM), ExitStatus(1));
    // Reaps the zombie that WNOWAIT left in place above.
    EndStatus(pid);

    // A child under a name of its own kills by that name: it survives.
    pid_t child = fork();
    if (child == 0) {
        // The kernel keeps at most 15 characters of a name, and this one is exactly 15, so it is
        // stored whole. The child recognises itself by it, yet its own KILL finds no match. It
        // leaves through _exit so that the parent's test state is not torn down twice.
        prctl(PR_SET_NAME, "pelks_selfprobe");
        SystemProcesses own;
        _exit(own.IsNamed(getpid(), "pelks_selfprobe") &&
                      own.KillByName("pelks_selfprobe", SIGKILL) == ExitStatus(1)
                  ? 0
                  : 1);
    }
    const int status = EndStatus(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // To kill(), 0 and -1 stand for a whole group and for all reachable processes, so neither may
    // pass as a named process.
    EXPECT_FALSE(processes_.IsNamed(0, "pelks_selfprobe"));
    EXPECT_FALSE(processes_.IsNamed(-1, "pelks_selfprobe"));
}

TEST(BashShellTest, CaptureCollectsStandardOutputOnly)
{
    BashShell shell;
    // The old text shows that the output is replaced, not appended to.
    std::string output = "old";
    EXPECT_EQ(shell.RunCapture("echo one; echo two >&2; printf three", output), 0);
    EXPECT_EQ(output, "one\nthree");
    // The result is the raw wait status, so exit code 3 appears as 3 << 8 = 768.
    EXPECT_EQ(shell.RunCapture("exit 3", output), 3 << 8);
    EXPECT_EQ(output, "");
}

} // namespace
