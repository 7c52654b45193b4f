/*
 * Forks real children and checks what ChildSetup::Exec does in them between the fork and the new
 * program. Start wires standard output, standard error and, on request, an errno report to pipes,
 * then gathers everything with the wait status in an Outcome. The setup object is built before the
 * fork, so the child only has to call Exec on it. The tests compare optional steps, ways of
 * reporting a failed start, and a given environment. They rely on Linux features such as /proc and
 * pipe2.
 */
#include "base/child_setup.h"

#include "base/abort.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Outcome
{
    int status = -1;
    std::string out;
    std::string err;
    int reportedErrno = 0; // 0: nothing came through errnoFd
};

// Reads until every write end is closed, retrying when a signal interrupts the read. Another error
// ends the loop with the text gathered so far.
std::string Drain(int fd)
{
    std::string text;
    char chunk[256];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(chunk, static_cast<size_t>(n));
    return text;
}

// Runs argv under options with standard output and error on pipes; an
// options.errnoFd of 0 asks for a report pipe. SIGUSR1 is blocked in the
// caller around the fork, so the child shows whether it unblocked it.
Outcome Start(std::vector<const char*> argv, ChildOptions options, char** envp = nullptr)
{
    // The exec family needs an argument list that ends in a null pointer.
    argv.push_back(nullptr);
    int out[2], err[2], report[2] = {-1, -1};
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    if (options.errnoFd == 0) {
        // Close-on-exec makes a successful start close the child's write end, so the parent reads
        // nothing and reportedErrno stays 0.
        EXPECT_EQ(pipe2(report, O_CLOEXEC), 0);
        options.errnoFd = report[1];
    }
    const ChildSetup setup(const_cast<char**>(argv.data()), envp, options);
    sigset_t usr1, old;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &old);
    pid_t pid = fork();
    if (pid == 0)
        setup.Exec(-1, out[1], err[1]);
    // Only the parent gets here to restore its signal mask; the child goes into Exec with SIGUSR1
    // still blocked.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // While the parent keeps a write end open, Drain never sees the end of that pipe and would
    // hang.
    close(out[1]);
    close(err[1]);
    if (report[1] >= 0)
        close(report[1]);
    Outcome o;
    o.out = Drain(out[0]);
    o.err = Drain(err[0]);
    if (report[0] >= 0) {
        std::string r = Drain(report[0]);
        // Only a complete int counts as a report.
        if (r.size() == sizeof(int))
            std::memcpy(&o.reportedErrno, r.data(), sizeof(int));
        close(report[0]);
    }
    close(out[0]);
    close(err[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    o.status = status;
    return o;
}

// The numbers all differ, so the one printed tells which step failed; a failed exec is expected to
// show 15.
constexpr ChildFailureLines kLines{"Src/lib/child/unit", 11, 12, 13, 14, 15, 16};

TEST(ChildSetup, EachStepRunsOnlyWhenAskedFor)
{
    // Field 5 of /proc/PID/stat is the process group; bit 0x200 of SigBlk is SIGUSR1.
    const char* probe = "set -- $(cut -d' ' -f1,5 /proc/$$/stat); [ \"$1\" = \"$2\" ] && g=own || g=inherited;"
                        " b=$(grep SigBlk /proc/self/status | cut -f2);"
                        " [ $((0x$b & 0x200)) -ne 0 ] && u=blocked || u=open; echo \"$0 $g $(pwd) $u\"";
    struct Case
    {
        const char* what;
        ChildOptions options;
        const char* expected;
    } cases[] = {
        {"nothing asked", {}, "probe inherited CWD blocked\n"},
        {"own group", {.ownProcessGroup = true}, "probe own CWD blocked\n"},
        {"signals", {.unblockSignals = true}, "probe inherited CWD open\n"},
        {"folder", {.folder = "/"}, "probe inherited / blocked\n"},
        {"program beside argv[0]", {.program = "/bin/sh"}, "probe inherited CWD blocked\n"},
    };
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without a program argv[0] is the path run; with one, argv[0] is only the name.
        const char* arg0 = c.options.program != nullptr ? "probe" : "/bin/sh";
        // After -c and the script, the shell takes the next argument as $0, which the script
        // prints first.
        std::vector<const char*> argv = {arg0, "-c", probe, "probe"};
        Outcome o = Start(argv, c.options);
        std::string expected = c.expected;
        // The working directory is known only at run time, so the tables hold a placeholder that
        // is replaced here. The folder case has none.
        if (size_t at = expected.find("CWD"); at != std::string::npos)
            expected.replace(at, 3, cwd);
        EXPECT_EQ(o.out, expected);
        EXPECT_EQ(o.err, "");
        EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) << o.status;
    }
}

TEST(ChildSetup, AFailedStartIsReportedAsTheOptionsSay)
{
    // The hook is a global shared with other tests, so it is put back at the end.
    AbortHookFn saved = AbortHook;
    // Inherited by the child: the abort convention's report goes through it.
    AbortHook = [](const char* kind, const char* path, int line) {
        std::fprintf(stderr, "hook %s %s %d\n", kind, path, line);
        std::fflush(stderr);
    };
    struct Case
    {
        const char* what;
        std::vector<const char*> argv;
        ChildOptions options;
        int status;
        const char* err;
        int reportedErrno;
    } cases[] = {
        {"line on standard error",
         {"/nonexistent/program"},
         {.lines = kLines, .failureStatus = 70},
         70,
         "[_EXIT: Src/lib/child/unit : 15]\n",
         0},
        {"line through the hook",
         {"/nonexistent/program"},
         {.lines = kLines, .report = ChildReport::CheckHook, .failureStatus = 1},
         1,
         "hook _EXIT Src/lib/child/unit 15\n",
         0},
        {"errno to the report pipe",
         {"/nonexistent/program"},
         {.report = ChildReport::Errno, .errnoFd = 0, .failureStatus = 127},
         127,
         "",
         ENOENT},
        {"folder that cannot be entered",
         {"/bin/true"},
         {.folder = "/nonexistent", .report = ChildReport::Errno, .errnoFd = 0, .failureStatus = 127},
         127,
         "",
         ENOENT},
        {"not a program",
         {"/etc/passwd"},
         {.report = ChildReport::Errno, .errnoFd = 0, .failureStatus = 127},
         127,
         "",
         EACCES},
    };
    // The exit status always comes from failureStatus. /bin/true could be run, so ENOENT in the
    // folder case comes from entering the folder, and /etc/passwd gives EACCES because it has no
    // execute permission.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = Start(c.argv, c.options);
        EXPECT_TRUE(WIFEXITED(o.status)) << o.status;
        EXPECT_EQ(WEXITSTATUS(o.status), c.status);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.reportedErrno, c.reportedErrno);
        EXPECT_EQ(o.out, "");
    }
    AbortHook = saved;
}

TEST(ChildSetup, GivenEnvironmentRunsArgv0AsItIsAndPassesOnlyThat)
{
    // A writable array, since envp holds pointers to non-const char.
    char entry[] = "ONLY=this";
    char* envp[] = {entry, nullptr};
    // env prints its whole environment, so a single line of output proves that nothing was
    // inherited from the test process.
    Outcome o = Start({"/usr/bin/env"}, {}, envp);
    EXPECT_EQ(o.out, "ONLY=this\n");
    // With an environment nothing is searched: a bare name is a path in the folder.
    o = Start({"env"}, {.report = ChildReport::Errno, .errnoFd = 0, .failureStatus = 127}, envp);
    EXPECT_EQ(o.reportedErrno, ENOENT);
}

} // namespace
