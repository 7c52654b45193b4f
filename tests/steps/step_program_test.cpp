/*
 * Exercises the product lookup, a whole step program run, the step log and the bash shell against
 * real files in a fresh folder. The lookup tests move the bundle paths of the product table below
 * that folder, make bundles there and read back the label found. ProgramTest wraps a stub step in
 * a StepProgram, runs it and compares two outputs: the short answer on a descriptor and the text
 * in the log. The shell tests start real bash commands and look at wait statuses, log text and
 * side effect files.
 */
#include "steps/steps_fixture.h"

#include "steps/installed_product.h"
#include "steps/step_program.h"
#include "steps/step_shell.h"
#include "steps/uninstall_log.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

class NoShell : public Shell
{
public:
    // The stub step in ProgramTest ignores its context, so it never comes to use this result.
    int Run(const char*) override { return -1; }
    int RunToLog(const char*, int, UninstallLog&) override { return -1; }
};

// The product table with its bundles moved below the test folder.
std::vector<InstalledProductRow> TableBelow(const std::string& root)
{
    // Works on a copy, so that the shared table keeps its real paths for the other tests.
    std::vector<InstalledProductRow> rows(std::begin(InstalledProductTable), std::end(InstalledProductTable));
    for (InstalledProductRow& row : rows) {
        // Root() has no slash at its end and the bundle paths begin with one, so
        // "/Applications/QAV4.app" becomes "/tmp/steps-test.XXXXXX/Applications/QAV4.app". The
        // joined path is built in a string of its own because snprintf must not read from the
        // array it writes to.
        std::string moved = root + row.bundlePath;
        snprintf(row.bundlePath, sizeof row.bundlePath, "%s", moved.c_str());
    }
    return rows;
}

class DetectTest : public StepsTest
{
protected:
    std::string Detected()
    {
        // The rows must outlive the lookup, whose result is a pointer to a row; the label is
        // copied into the returned string before they go away.
        std::vector<InstalledProductRow> rows = TableBelow(Root());
        const InstalledProductRow* row = DetectInstalledProduct(rows);
        return row != nullptr ? row->label : "none";
    }
};

TEST_F(DetectTest, TableHoldsTheSevenEditions)
{
    EXPECT_EQ(std::size(InstalledProductTable), 7u);
    // A row's kind equals its index, so inserting or reordering rows breaks this.
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(InstalledProductTable[i].kind, static_cast<int32_t>(i));
    EXPECT_STREQ(InstalledProductTable[1].executable, "PELK QAL32 Antivirus 4");
    // Rows 1 and 2 name the same bundle, which is why the lookup needs the executable to choose
    // between them.
    EXPECT_STREQ(InstalledProductTable[2].bundlePath, InstalledProductTable[1].bundlePath);
    EXPECT_STREQ(InstalledProductTable[6].bundlePath, "/Applications/PELK Kordel Security.app");
    EXPECT_STREQ(InstalledProductTable[6].label, "QES ver 5 or higher");
}

TEST_F(DetectTest, NothingInstalled)
{
    EXPECT_EQ(Detected(), "none");
}

TEST_F(DetectTest, SharedBundleIsToldApartByItsExecutable)
{
    MakeDir("Applications/PELK QAL32 Antivirus 4.app/Contents/MacOS");
    // The bundle folder alone is not enough for a row that names an executable.
    EXPECT_EQ(Detected(), "none");
    MakeFile("Applications/PELK QAL32 Antivirus 4.app/Contents/MacOS/pelks_gui");
    EXPECT_EQ(Detected(), "QAVBE ver 4");
    // Both executables exist from here on, and the answer moves from "QAVBE ver 4" to "BETA2": the
    // first matching row wins.
    MakeFile("Applications/PELK QAL32 Antivirus 4.app/Contents/MacOS/PELK QAL32 Antivirus 4");
    EXPECT_EQ(Detected(), "BETA2");
}

TEST_F(DetectTest, LaterRowsAreTriedAndTheLowestRowWins)
{
    // This bundle has no executable inside, so its rows do not match and the search must go on to
    // the last row. Each folder added below belongs to an earlier row than the one before, so each
    // changes the answer.
    MakeDir("Applications/PELK QAL32 Antivirus 4.app");
    MakeDir("Applications/PELK Kordel Security.app");
    EXPECT_EQ(Detected(), "QES ver 5 or higher");
    MakeDir("Applications/PELK Vindo Security.app");
    EXPECT_EQ(Detected(), "QBS");
    MakeDir("Applications/QAV4.app");
    EXPECT_EQ(Detected(), "BETA1");
}

class ProgramTest : public StepsTest
{
protected:
    // Runs a program whose step yields `errnum`; returns its standard output.
    std::string Run(unsigned errnum, const std::string& logPath)
    {
        // Static variables can be used by a lambda without captures. They outlive the call, so
        // both are set again on each run; otherwise a second run in the same test could pass with
        // the first run's `ran`.
        static unsigned result;
        static bool ran;
        result = errnum;
        ran = false;
        const StepProgram program{"unstep5", "Removing launched daemons...\n", [](StepContext&) {
                                      ran = true;
                                      return result;
                                  }};
        UninstallLog log(logPath);
        EntryRemover remover(log, ErrorOutputPath());
        NoShell shell;
        NoSleep sleeper;
        // Truncated on opening, so that a test with several runs reads the answer of the latest
        // one.
        int out = open(Path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::vector<InstalledProductRow> rows = TableBelow(Root());
        StepContext context{log, remover, shell, sleeper, out, rows};
        // The return value is 0 for a failed step as well; success and failure differ in the text
        // written to `out`.
        EXPECT_EQ(RunStepProgram(program, context), 0);
        close(out);
        EXPECT_TRUE(ran);
        return Read("stdout");
    }

    // Builds the log text expected before the step's outcome: product, real and effective user
    // ids, program name and title. The ids are those of the test process, so the text fits any
    // user.
    std::string Prologue(const std::string& product)
    {
        return "\nUninstalling " + product + "\nuid=" + std::to_string(getuid()) +
               "  euid=" + std::to_string(geteuid()) +
               "\n\n********************************\nunstep5 running...\n" +
               "Removing launched daemons...\n";
    }
};

TEST_F(ProgramTest, SuccessLogsTheWholeRunAndAnswersOk)
{
    MakeDir("Applications/PELK Vindo Security Pro.app");
    // The earlier line must survive, since the program appends to a log that already exists.
    MakeFile("step.log", "earlier\n");
    EXPECT_EQ(Run(0, LogPath()), "OK");
    EXPECT_EQ(LogText(), "earlier\n" + Prologue("QBSS") +
                             "\nUninstaller tool finished successfully!\n********************************\n");
}

TEST_F(ProgramTest, FailureLogsErrnumAndAnswersError)
{
    // The number 207 goes to the log alone; the caller reads a bare "ERROR". That answer ends in a
    // newline, while "OK" has none.
    EXPECT_EQ(Run(207, LogPath()), "ERROR\n");
    EXPECT_EQ(LogText(),
              Prologue("unknown PELK pelks version.") + "\nERROR: uninstallation failed: errnum=207\n");
}

TEST_F(ProgramTest, UnusableLogDropsMessagesButTheStepStillAnswers)
{
    MakeFile("victim", "untouched\n");
    MakeLink("link.log", Path("victim"));
    MakeDir("folder.log");
    ASSERT_EQ(mkfifo(Path("fifo.log").c_str(), 0644), 0);
    MakeFile("other", "untouched too\n");
    // A second name gives the file a link count of 2, so writing to hard.log would change "other"
    // too.
    ASSERT_EQ(link(Path("other").c_str(), Path("hard.log").c_str()), 0);
    EXPECT_EQ(Run(0, Path("hard.log")), "OK");
    EXPECT_EQ(Read("other"), "untouched too\n");
    EXPECT_EQ(Run(0, Path("link.log")), "OK");
    EXPECT_EQ(Run(3, Path("folder.log")), "ERROR\n");
    // Nothing reads this fifo. A plain blocking open for writing would wait for a reader, so
    // getting an answer at all is part of the check.
    EXPECT_EQ(Run(0, Path("fifo.log")), "OK");
    EXPECT_EQ(Run(0, Path("missing/dir/step.log")), "OK");
    EXPECT_EQ(Read("victim"), "untouched\n");
}

TEST_F(ProgramTest, LogIsCreatedWithMode0644)
{
    UninstallLog log(LogPath());
    log.Log("%s=%d\n", "value", 7);
    EXPECT_EQ(LogText(), "value=7\n");
    struct stat st;
    ASSERT_EQ(stat(LogPath().c_str(), &st), 0);
    // umask returns the mask it replaces, which is the one the log was created under. With an old
    // mask of 022 the expected mode is 0644, with 077 it is 0600.
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~static_cast<unsigned>(umask(022)));
}

TEST_F(ProgramTest, LogThatAnotherUserMadeIsMadeAgainOurs)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the log to another user";
    // As the wizard leaves it, or as anyone may plant it before: made by a
    // user in /tmp. Appended to as it is, it would stay hers to read and to
    // replace between two steps; emptied, the same.
    MakeDir("tmp");
    // MakeDir asks for 0755, so the sticky, world-writable mode of /tmp has to be set separately.
    ASSERT_EQ(chmod(Path("tmp").c_str(), 01777), 0);
    const std::string log = Path("tmp/step.log");
    // Pass 0 opens the log through a whole program run, which appends; pass 1 opens it directly
    // with O_TRUNC. Both must end with a file owned by root.
    for (int truncate : {0, 1}) {
        MakeFile("tmp/step.log", "hers\n");
        ASSERT_EQ(chown(log.c_str(), 65534, 65534), 0);
        if (truncate != 0) {
            int fd = OpenRegularForWrite(log.c_str(), O_TRUNC);
            ASSERT_GE(fd, 0);
            close(fd);
            EXPECT_EQ(Read("tmp/step.log"), "");
        } else {
            EXPECT_EQ(Run(0, log), "OK");
            EXPECT_NE(Read("tmp/step.log").find("unstep5 running...\n"), std::string::npos);
            // The other user's text must be gone even though this pass appends, which shows that
            // the file was replaced and not taken over.
            EXPECT_EQ(Read("tmp/step.log").find("hers"), std::string::npos);
        }
        struct stat st;
        // lstat looks at the name itself, so a link to some file of root's would not be mistaken
        // for the log.
        ASSERT_EQ(lstat(log.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << truncate;
        EXPECT_EQ(st.st_mode & 0022, 0u) << truncate;
        EXPECT_EQ(st.st_nlink, 1u) << truncate;
    }
}

TEST_F(StepsTest, BashShellRunsBashAndReportsTheWaitStatus)
{
    BashShell shell;
    // The status is the raw wait status: exit 3 arrives as 3 << 8, or 768, and has to be unpacked
    // with the wait macros.
    int status = shell.Run(("echo both &> '" + Path("out") + "'; exit 3").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    // Under a POSIX sh "&>" would background the echo and leave the file empty.
    EXPECT_EQ(Read("out"), "both\n");
}

// Sets or unsets environment variables while alive.
class ScopedEnvironment
{
public:
    // A null value unsets the name. Name each variable once: a repeated name would be saved the
    // second time with its new value and be left at that value in the end.
    ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values)
    {
        for (const auto& [name, value] : values) {
            const char* old = getenv(name);
            // The old value is copied, because a later setenv may invalidate the pointer from
            // getenv. nullopt keeps "was unset" apart from "was empty".
            saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
            if (value != nullptr)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
    }
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(StepsTest, BashShellRunsInAFixedEnvironment)
{
    MakeFile("start.sh", "echo sourced > '" + Path("sourced") + "'\n");
    MakeFile("bin/pkgutil", "#!/bin/sh\necho planted > '" + Path("planted") + "'\n");
    ASSERT_EQ(chmod(Path("bin/pkgutil").c_str(), 0755), 0);
    const std::string start = Path("start.sh");
    const std::string path = Path("bin") + ":/usr/bin:/bin";
    // A non-interactive bash sources the file named in BASH_ENV, and the planted pkgutil comes
    // first in PATH. Each leaves a file behind if it runs, so its absence is the proof.
    ScopedEnvironment env({{"BASH_ENV", start.c_str()},
                           {"ENV", start.c_str()},
                           {"PATH", path.c_str()},
                           {"PELKS_OTHER", "x"},
                           {"LANG", "C.UTF-8"},
                           {"LC_ALL", nullptr}});
    MakeFile("step.log", "");
    UninstallLog log(LogPath());
    BashShell shell;
    // 127 is bash's exit code for a command it cannot find. This needs a system whose standard
    // folders hold no pkgutil.
    EXPECT_EQ(shell.Run("pkgutil --version 2> /dev/null"), 127 << 8);
    // PWD, SHLVL and _ are set by bash itself, so they are filtered out. LC_ALL is given to sort
    // alone, which fixes the order without adding a line to what env prints.
    EXPECT_EQ(shell.RunToLog("env | grep -v -e '^PWD=' -e '^SHLVL=' -e '^_=' | LC_ALL=C sort", 1, log), 0);
    EXPECT_EQ(LogText(), "LANG=C.UTF-8\nPATH=/usr/bin:/bin:/usr/sbin:/sbin\n");
    EXPECT_FALSE(Exists("sourced"));
    EXPECT_FALSE(Exists("planted"));
}

TEST_F(StepsTest, RunToLogAppendsOnlyTheNamedStream)
{
    MakeFile("step.log", "before\n");
    UninstallLog log(LogPath());
    BashShell shell;
    StderrCapture capture(Path("stderr"));
    // Stream 1 goes to the log, while "err" stays on the standard error inherited from the test,
    // where the capture finds it.
    EXPECT_EQ(shell.RunToLog("echo out; echo err >&2", 1, log), 0);
    EXPECT_EQ(shell.RunToLog("echo second >&2; exit 1", 2, log), 1 << 8);
    EXPECT_EQ(LogText(), "before\nout\nsecond\n");
    EXPECT_EQ(capture.Text(), "err\n");
}

TEST_F(StepsTest, RunToLogLeavesABackgroundCommandWritingToTheLog)
{
    // The background command waits at a gate that opens only once RunToLog
    // has returned, or after a long while when it never does.
    ASSERT_EQ(mkfifo(Path("gate").c_str(), 0600), 0);
    MakeFile("step.log", "before\n");
    UninstallLog log(LogPath());
    BashShell shell;
    std::mutex mutex;
    std::condition_variable returned;
    bool hasReturned = false;
    bool openedWhileRunning = false;
    std::thread gate([&] {
        std::unique_lock<std::mutex> lock(mutex);
        // wait_for returns the predicate's value, so a timeout with RunToLog still busy gives
        // false and sets the flag to true.
        openedWhileRunning = !returned.wait_for(lock, std::chrono::seconds(20), [&] { return hasReturned; });
        lock.unlock();
        // Opening the fifo blocks until the background read opens its end, hence the thread. It is
        // opened after a timeout too, so that a RunToLog stuck on the reader can finish and the
        // test fails instead of hanging.
        int fd = open(Path("gate").c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            (void)!write(fd, "late\n", 5);
            close(fd);
        }
    });
    const std::string command = "(read -r line < '" + Path("gate") + "'; echo \"$line\" >&2) &";
    EXPECT_EQ(shell.RunToLog(command.c_str(), 2, log), 0);
    {
        // Set under the mutex, so the change cannot fall between the thread's check and its wait.
        std::lock_guard<std::mutex> lock(mutex);
        hasReturned = true;
    }
    returned.notify_one();
    gate.join();
    EXPECT_FALSE(openedWhileRunning) << "RunToLog waited for the background command";
    // Nothing waits for the background command, so the log is polled for up to 2000 times 10 ms,
    // about 20 seconds.
    for (int i = 0; i < 2000 && LogText() != "before\nlate\n"; ++i)
        usleep(10000);
    EXPECT_EQ(LogText(), "before\nlate\n");
}

TEST_F(StepsTest, RunToLogWithAnUnusableLogStillRunsTheCommand)
{
    MakeFile("victim", "keep\n");
    // The log path is a second name of "victim", so any write to the log would show up there.
    ASSERT_EQ(link(Path("victim").c_str(), LogPath().c_str()), 0);
    UninstallLog log(LogPath());
    BashShell shell;
    StderrCapture capture(Path("stderr"));
    // The command still runs and its status comes back as 4 << 8. Its output is lost: neither the
    // linked file nor standard error receives it.
    EXPECT_EQ(shell.RunToLog("echo dropped >&2; exit 4", 2, log), 4 << 8);
    EXPECT_EQ(Read("victim"), "keep\n");
    EXPECT_EQ(capture.Text(), "");
}

} // namespace
