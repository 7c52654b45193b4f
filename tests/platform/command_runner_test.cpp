/*
 * Starts real child processes through RunCmd7, RunCmd, RunCmdEnv and RunCmdPty and checks the
 * result code, the collected output and the logged events. Many tests go through RunScript, which
 * hands a bash script to RunCmd7, copies both outputs into strings and frees the buffers.
 * Cancelling acts on runs in other threads of the process, so those tests wait until the child is
 * visible before they cancel. Tests that change limits, the search path or files confine the
 * change to a forked process or undo it themselves.
 */
#include "platform/command_runner.h"

#include "platform/event_log_args.h"
#include "platform/xstrdup.h"
#include "support/recording_event_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testing::HasSubstr;

// An argument vector that owns its strings.
class Args
{
public:
    // The pointers lead into the strings of words_, so words_ must stay unchanged once they are
    // taken. Moving an Args keeps them valid, because the vector hands over its storage; a copy
    // would point into the strings of the source.
    Args(std::initializer_list<std::string> words) : words_(words)
    {
        for (std::string& word : words_)
            pointers_.push_back(word.data());
        // The list ends with a null pointer, as the exec family of calls expects of an argument
        // vector.
        pointers_.push_back(nullptr);
    }
    char** Get() { return pointers_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

Args Bash(const std::string& script)
{
    return Args{"/bin/bash", "-c", script};
}

// A null buffer reads as empty text, so a test that must tell "no buffer" from "empty buffer"
// compares the pointer itself. The length is taken from the buffer, so NUL bytes inside the output
// are kept.
std::string Text(uu_buffer* buf)
{
    return buf == nullptr ? std::string() : std::string(uu_buffer_cdata(buf), uu_buffer_length(buf));
}

using RecordingLog = RecordingEventLog;
using Event = RecordedEvent;

// Runs a script with pipes and the given time-out, collecting both outputs.
struct Collected
{
    int result;
    std::string out;
    std::string err;
};

// Both output pointers start as null and stay null for a silent stream. Text and uu_buffer_free
// therefore both get null here in ordinary runs.
Collected RunScript(const std::string& script, uint32_t timeout = 0, uu_buffer* input = nullptr)
{
    Args args = Bash(script);
    uu_buffer* out = nullptr;
    uu_buffer* err = nullptr;
    int result = RunCmd7(args.Get(), input, &out, &err, timeout, nullptr, nullptr);
    Collected collected{result, Text(out), Text(err)};
    uu_buffer_free(out);
    uu_buffer_free(err);
    return collected;
}

TEST(CommandRunnerTest, ResultIsTheExitCodeByte)
{
    // The first two programs are bare names found through the search path, the third is an
    // absolute path.
    struct Case
    {
        std::string program;
        int result;
    } cases[] = {{"true", 0}, {"false", 1}, {"/bin/true", 0}};
    for (const Case& c : cases) {
        Args args{c.program};
        EXPECT_EQ(RunCmd7(args.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr), c.result) << c.program;
    }
    // An exit status keeps only its low byte: 255 is the highest that survives, and 256 comes back
    // as 0.
    EXPECT_EQ(RunScript("exit 255").result, 255);
    EXPECT_EQ(RunScript("exit 256").result, 0);
}

TEST(CommandRunnerTest, ChildEndedBySignalReadsZero)
{
    RecordingLog log;
    // $$ is the shell's own process id, so the direct child dies by the signal. The result is then
    // the same 0 as for a clean exit, and nothing is logged, so a caller cannot tell the two apart
    // by the result.
    EXPECT_EQ(RunScript("kill -KILL $$").result, 0);
    EXPECT_EQ(RunScript("kill -TERM $$").result, 0);
    EXPECT_TRUE(log.events.empty());
}

TEST(CommandRunnerTest, ProgramThatCannotRunEndsTheChildWith70)
{
    // Four ways for the start to fail: a missing path, a name not on the search path, an empty
    // name, and a file that exists but has no execute permission.
    for (std::string program : {"/nonexistent/program", "no-such-program-anywhere", "", "/etc/passwd"}) {
        Args args{program};
        uu_buffer* err = nullptr;
        // The failure happens in the child, so its message arrives through the collected error
        // output and the caller sees an ordinary exit code.
        EXPECT_EQ(RunCmd7(args.Get(), nullptr, nullptr, &err, 0, nullptr, nullptr), kRunCmdChildFailed)
            << program;
        EXPECT_EQ(Text(err), "[_EXIT: Shared/Library/Platform/Unix/misc/run_cmd : 339]\n") << program;
        uu_buffer_free(err);
    }
}

TEST(CommandRunnerTest, OutputsAreCollectedApartAndSilenceLeavesNull)
{
    Collected c = RunScript("printf out; printf err >&2");
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out, "out");
    EXPECT_EQ(c.err, "err");

    Args silent = Bash("exit 4");
    uu_buffer* out = nullptr;
    uu_buffer* err = nullptr;
    // A stream without output leaves the pointer null instead of giving an empty buffer.
    EXPECT_EQ(RunCmd7(silent.Get(), nullptr, &out, &err, 0, nullptr, nullptr), 4);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(err, nullptr);
}

TEST(CommandRunnerTest, OutputIsAppendedToTheCallersBufferAndDroppedWithoutOne)
{
    uu_buffer* out = uu_buffer_create(16);
    uu_buffer_append_str(out, "kept:");
    Args args = Bash("echo new; echo gone >&2");
    // The error output has no buffer here, so "gone" must vanish without blocking the child or
    // reaching the other buffer.
    EXPECT_EQ(RunCmd7(args.Get(), nullptr, &out, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(Text(out), "kept:new\n");
    uu_buffer_free(out);
}

TEST(CommandRunnerTest, OneMebibyteGoesThroughStdinAndStdout)
{
    // A mebibyte is more than a pipe holds by default, so neither side can finish by one write.
    // The pattern shifts by one letter every 4096 bytes: block 0 starts with 'a' (0), block 1 with
    // 'v' (28673 % 26 = 21), so a lost block or two swapped neighbours show up.
    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    uu_buffer* input = uu_buffer_create(data.size() + 1);
    uu_buffer_append(input, data.data(), data.size());

    // The child reads everything before it writes anything.
    Collected c = RunScript("data=$(cat; echo .); printf %s \"${data%.}\"; printf done >&2", 0, input);
    // Command substitution strips trailing newlines, so the script adds a dot behind the data and
    // cuts it off again before printing.
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out.size(), data.size());
    // Compared as a truth value, so a mismatch does not print a mebibyte of text.
    EXPECT_TRUE(c.out == data);
    EXPECT_EQ(c.err, "done");
    // Streaming through: input and output interleave.
    Args cat{"cat"};
    uu_buffer* out = nullptr;
    EXPECT_EQ(RunCmd7(cat.Get(), input, &out, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_TRUE(Text(out) == data);
    uu_buffer_free(out);
    // The input buffer is not consumed.
    EXPECT_EQ(uu_buffer_length(input), data.size());
    uu_buffer_free(input);
}

TEST(CommandRunnerTest, ChildThatClosesItsInputDoesNotKillTheCaller)
{
    RecordingLog log;
    std::string data(1 << 20, 'x');
    uu_buffer* input = uu_buffer_create(data.size() + 1);
    uu_buffer_append(input, data.data(), data.size());
    // The child closes its input and lingers: the runner's write fails, the
    // child is stopped, and the caller lives on to report it.
    int result = RunScript("exec 0<&-; exec sleep 60", 0, input).result;
    uu_buffer_free(input);
    EXPECT_EQ(result, 0);
    // The order matters: the first event belongs to the failed write, the second to stopping the
    // child and names the program.
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_EQ(log.events[0].id, 0x1510017fu);
    EXPECT_EQ(log.events[1].id, 0x15100184u);
    EXPECT_THAT(log.events[1].params, HasSubstr("/bin/bash"));
}

TEST(CommandRunnerTest, SilentChildTimesOut)
{
    RecordingLog log;
    // With exec the sleep takes over the shell's process, so stopping the child leaves no
    // grandchild holding the pipes open. What was printed before the time-out is still delivered.
    Collected c = RunScript("echo started; exec sleep 60", 1);
    EXPECT_EQ(c.result, kRunCmdTimedOut);
    EXPECT_EQ(c.out, "started\n");
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].severity, kEventSeverityWarning);
    EXPECT_EQ(log.events[0].id, 0x151000d7u);
    EXPECT_THAT(log.events[0].params, HasSubstr("Cmd"));
}

TEST(CommandRunnerTest, TimeOutAlsoBoundsTheWaitAfterOutputsClose)
{
    // Both outputs reach their end at once while the child lives on, so the limit has to cover the
    // wait for its exit as well as the reading.
    EXPECT_EQ(RunScript("exec >&- 2>&-; exec sleep 60", 1).result, kRunCmdTimedOut);
}

TEST(CommandRunnerTest, InputIsStillWrittenToAChildThatClosedItsOutputs)
{
    std::string data(1 << 20, 'y');
    uu_buffer* input = uu_buffer_create(data.size() + 1);
    uu_buffer_append(input, data.data(), data.size());
    // The process id keeps parallel test runs apart, and removing the file first means an old
    // count cannot satisfy the check.
    const std::string count = testing::TempDir() + "runner-input-count-" + std::to_string(getpid());
    unlink(count.c_str());
    // More than a pipe holds: the child needs the rest after its outputs are gone.
    Collected c = RunScript("exec >&- 2>&-; wc -c > '" + count + "'", 10, input);
    uu_buffer_free(input);
    EXPECT_EQ(c.result, 0);
    std::ifstream file(count);
    std::string counted;
    std::getline(file, counted);
    EXPECT_EQ(counted, std::to_string(data.size()));
    unlink(count.c_str());
}

TEST(CommandRunnerTest, ChildThatSpeaksWithinEveryPeriodRunsOn)
{
    // The whole run takes at least 4 * 0.3 = 1.2 seconds, longer than the period, but each gap is
    // only 0.3. It passes because output starts the period anew.
    Collected c = RunScript("for i in 1 2 3 4; do echo $i; sleep 0.3; done", 1);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out, "1\n2\n3\n4\n");
}

TEST(CommandRunnerTest, CancelAllStopsEveryRun)
{
    RecordingLog log;
    // Nothing in progress: nothing is left behind for a later run.
    RunCmdCancelAll();
    EXPECT_EQ(RunScript("exit 0").result, 0);

    int results[2] = {0, 0};
    std::vector<std::thread> runs;
    // Each thread writes its own array element, which is read only after the join, so no lock is
    // needed.
    for (int& result : results)
        runs.emplace_back([&result] { result = RunScript("echo up; exec sleep 60").result; });
    // Both runs have started once each of their children printed.
    for (;;) {
        usleep(10000);
        // The shell started by system() has this test as its parent, so pgrep counts the test's
        // own children whose name is exactly "sleep". Cancelling sooner could miss a run that has
        // not started yet.
        const int running = std::system("test $(pgrep -c -P $PPID -x sleep) -ge 2") == 0;
        if (running)
            break;
    }
    RunCmdCancelAll();
    for (std::thread& t : runs)
        t.join();
    EXPECT_EQ(results[0], kRunCmdCancelled);
    EXPECT_EQ(results[1], kRunCmdCancelled);
    ASSERT_EQ(log.events.size(), 2u);
    for (const Event& event : log.events) {
        EXPECT_EQ(event.severity, kEventSeverityWarning);
        EXPECT_EQ(event.id, 0x15100184u);
    }
}

TEST(CommandRunnerTest, ForkedChildStartsWithCleanRunnerState)
{
    int result = 0;
    std::thread run([&result] { result = RunScript("exec sleep 60").result; });
    while (std::system("test $(pgrep -c -P $PPID -x sleep) -ge 1") != 0)
        usleep(10000);
    // Only the forking thread exists in the child, yet the child inherits the runner's memory, in
    // which a run is still in progress.
    pid_t pid = fork();
    if (pid == 0) {
        // No cancel byte of the child may reach the parent's run, and the
        // child's own run is not taken for cancelled.
        RunCmdCancelAll();
        Args args{"true"};
        // _exit carries the verdict out without running the exit handlers the child inherited from
        // the test program.
        _exit(RunCmd7(args.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr) == 0 ? 0 : 1);
    }
    int status = 0;
    // Waiting for this one process id leaves the runner's own child to be reaped by the runner.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    RunCmdCancelAll();
    run.join();
    EXPECT_EQ(result, kRunCmdCancelled);
}

TEST(CommandRunnerTest, FailureFreesBothBuffers)
{
    // The block runs in a process of its own, so the lowered limit does not touch other tests. A
    // limit of 3 leaves only descriptors 0, 1 and 2, so the runner cannot open a pipe; it must
    // then free both buffers and set the caller's pointers to null.
    EXPECT_EXIT(
        {
            uu_buffer* out = uu_buffer_create(8);
            uu_buffer* err = uu_buffer_create(8);
            uu_buffer_append_str(out, "old");
            // The sanitizer's type checks need a pipe of their own unless
            // these types were checked before the limit.
            {
                EventLogArgErrno warmReason("Reason", EMFILE);
            }
            rlimit few{};
            few.rlim_cur = 3;
            few.rlim_max = 3;
            setrlimit(RLIMIT_NOFILE, &few);
            Args args{"true"};
            int result = RunCmd7(args.Get(), nullptr, &out, &err, 0, nullptr, nullptr);
            _exit(result == kRunCmdFailed && out == nullptr && err == nullptr ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(CommandRunnerTest, EnvironmentGivenIsTheChildsAndProgramIsAPath)
{
    Args env{"/usr/bin/env"};
    Args vars{"ONLY=1"};
    uu_buffer* out = nullptr;
    // The output is exactly one line, so nothing of the test's own environment was passed on.
    EXPECT_EQ(RunCmdEnv(env.Get(), vars.Get(), nullptr, &out, nullptr), 0);
    EXPECT_EQ(Text(out), "ONLY=1\n");
    uu_buffer_free(out);

    Args bare{"env"};
    // No search path is applied in this variant: the bare name fails in the child, although the
    // same program was just started by its full path.
    EXPECT_EQ(RunCmdEnv(bare.Get(), vars.Get(), nullptr, nullptr, nullptr), kRunCmdChildFailed);
}

TEST(CommandRunnerTest, SearchPathOfRootIsFixed)
{
    char folder[] = "/tmp/runcmd_path_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string fake = std::string(folder) + "/true";
    {
        // The script has to be closed before it is run, because Linux refuses to execute a file
        // that is still open for writing.
        FILE* f = fopen(fake.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("#!/bin/sh\nexit 42\n", f);
        fclose(f);
        chmod(fake.c_str(), 0755);
    }
    const char* oldPath = getenv("PATH");
    // Copied, because setenv may invalidate the pointer that getenv returned.
    const std::string saved = oldPath != nullptr ? oldPath : "";
    setenv("PATH", folder, 1);
    Args args{"true"};
    int result = RunCmd7(args.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr);
    setenv("PATH", saved.c_str(), 1);
    unlink(fake.c_str());
    rmdir(folder);
    // As root the changed PATH is ignored and the real program gives 0; any other user gets the
    // fake one and 42.
    EXPECT_EQ(result, geteuid() == 0 ? 0 : 42);
}

TEST(CommandRunnerTest, ChildRunsAsTheUserAndGroupGiven)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "switching user needs root";
    Args args = Bash("echo $(id -u) $(id -g) $(id -G)");
    uu_buffer* out = nullptr;
    RunCmdParams params{};
    params.argv = args.Get();
    params.stdout_buf = &out;
    params.uid = 65534;
    params.gid = 65534;
    EXPECT_EQ(RunCmd(&params), 0);
    // The runner writes the child's process id back into the caller's record.
    EXPECT_GT(params.pid, 0);
    const std::string text = Text(out);
    EXPECT_THAT(text, testing::StartsWith("65534 65534"));
    // The third part lists the supplementary groups. Group 0 there would mean the child kept a
    // group of root after the switch.
    EXPECT_THAT(text, testing::Not(testing::ContainsRegex(" 0( |\n)")));
    uu_buffer_free(out);
}

TEST(CommandRunnerTest, PseudoTerminalInputEndsWithEndOfText)
{
    Args cat{"cat"};
    uu_buffer* input = uu_buffer_create(16);
    uu_buffer_append_str(input, "hello\n");
    uu_buffer* out = nullptr;
    // cat ends only when the terminal delivers the end of text after the line.
    EXPECT_EQ(RunCmdPty(cat.Get(), input, &out), 0);
    // A terminal can echo its input and turn line ends into CR LF, so only the word is looked for.
    EXPECT_THAT(Text(out), HasSubstr("hello"));
    uu_buffer_free(out);
    uu_buffer_free(input);

    // A lone end-of-text byte from the terminal ends its stream unread.
    Args eot = Bash("printf '\\004'");
    out = nullptr;
    EXPECT_EQ(RunCmdPty(eot.Get(), nullptr, &out), 0);
    EXPECT_EQ(out, nullptr);

    // Both streams lead to the same terminal, so they arrive in one buffer, in the order in which
    // the shell wrote them.
    Args both = Bash("printf out; printf err >&2; exit 6");
    out = nullptr;
    EXPECT_EQ(RunCmdPty(both.Get(), nullptr, &out), 6);
    EXPECT_EQ(Text(out), "outerr");
    uu_buffer_free(out);
}

// Writes the record's text once, then ends the input by clearing itself.
void FeedOnce(int fd, RunCmdParams* params)
{
    // A negative descriptor offers nothing to write to, so the callback stays registered and the
    // text is not used up.
    if (fd < 0)
        return;
    const std::string* text = static_cast<const std::string*>(params->feed_arg);
    // The text is far smaller than a pipe, so one write must take it whole.
    EXPECT_EQ(write(fd, text->data(), text->size()), static_cast<ssize_t>(text->size()));
    params->feed = nullptr;
}

TEST(CommandRunnerTest, FeedCallbackGivesTheInputAndEndsIt)
{
    std::string text = "fed by the callback";
    Args cat{"cat"};
    uu_buffer* out = nullptr;
    // cat returns only at the end of its input, so coming back at all shows that clearing the
    // callback closed the pipe. The text is passed by address and has to outlive the run.
    EXPECT_EQ(RunCmd7(cat.Get(), nullptr, &out, nullptr, 0, FeedOnce, &text), 0);
    EXPECT_EQ(Text(out), text);
    uu_buffer_free(out);
}

TEST(CommandRunnerTest, XstrdupCopies)
{
    // A null string is accepted and gives null. A real copy belongs to the caller and is released
    // with free.
    EXPECT_EQ(xstrdup(nullptr), nullptr);
    char* copy = xstrdup("text");
    EXPECT_STREQ(copy, "text");
    free(copy);
}

} // namespace
