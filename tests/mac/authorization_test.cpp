/*
 * Checks how the right to run tools as administrator is asked for, remembered and used, and what
 * the started tools get to see. A scripted hook takes the place of the real prompt: it returns a
 * chosen status and may name a launcher program. With an empty launcher a tool is started
 * directly; with a launcher, one runner started through it serves the tools. The tests follow the
 * same path: create a reference, ask for the right, execute, read the pipe to its end and free the
 * reference. Tools and launchers are small shell scripts in a temporary folder made for each test.
 */
#include "mac/authorization.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The script for the hook: the status to return, the number of times it was asked and the launcher
// to hand out. The hook is a plain function, so these have to be globals, and SetUp resets them
// for each test.
OSStatus g_answer = errAuthorizationSuccess;
int g_asked = 0;
std::string g_launcher;

// Replaces the prompt. Counting here shows whether a request reached the hook or was answered from
// what the reference already holds.
OSStatus Scripted(AuthorizationFlags, std::string* launcher)
{
    ++g_asked;
    *launcher = g_launcher;
    return g_answer;
}

class AuthorizationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The hook is process-wide, so TearDown puts the default back.
        AuthorizationObtainHook = Scripted;
        g_asked = 0;
        g_answer = errAuthorizationSuccess;
        g_launcher.clear();
        // mkdtemp writes the final name into its argument, so this must be a writable array, and
        // dir_ is filled from it only afterwards.
        char pattern[] = "/tmp/pelks-auth-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        AuthorizationObtainHook = AuthorizationObtainAdmin;
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    // Writes an executable shell script and returns its full path. Using the same name again
    // overwrites the earlier script.
    std::string Tool(const std::string& name, const std::string& body)
    {
        std::string path = dir_ + "/" + name;
        // The temporary stream closes at the end of the statement, so the script is complete on
        // disk before it is made executable and run.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), 0755);
        return path;
    }

    // Asks for the single right to execute tools. The item and the rights are locals, so they are
    // valid for the length of the call and no longer.
    OSStatus Ask(AuthorizationRef ref)
    {
        AuthorizationItem item{kAuthorizationRightExecute, 0, nullptr, 0};
        AuthorizationRights rights{1, &item};
        return AuthorizationCopyRights(ref, &rights, nullptr,
                                       kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights |
                                           kAuthorizationFlagPreAuthorize,
                                       nullptr);
    }

    // Reads until end of file, which on a pipe comes when the last writer has closed it. It
    // therefore also waits for the tool to finish its output.
    static std::string ReadAll(FILE* f)
    {
        std::string out;
        char buf[64];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        return out;
    }

    std::string dir_;
};

TEST_F(AuthorizationTest, RefusedRightsKeepThePlatformStatuses)
{
    for (OSStatus answer : {errAuthorizationDenied, errAuthorizationCanceled}) {
        g_answer = answer;
        AuthorizationRef ref = nullptr;
        ASSERT_EQ(AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &ref),
                  errAuthorizationSuccess);
        EXPECT_EQ(Ask(ref), answer);
        FILE* pipe = nullptr;
        // The refusal has its own status, but executing without the right reports a denial in both
        // cases, and the pipe pointer stays null.
        EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, "/bin/true", 0, nullptr, &pipe),
                  errAuthorizationDenied);
        EXPECT_EQ(pipe, nullptr);
        EXPECT_EQ(AuthorizationFree(ref, kAuthorizationFlagDefaults), errAuthorizationSuccess);
    }
    // The numbers themselves are pinned, because they are the values the platform uses for these
    // statuses.
    EXPECT_EQ(errAuthorizationDenied, -60005);
    EXPECT_EQ(errAuthorizationCanceled, -60006);
}

TEST_F(AuthorizationTest, TheRightIsAskedForOnce)
{
    AuthorizationRef ref = nullptr;
    ASSERT_EQ(AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &ref),
              errAuthorizationSuccess);
    EXPECT_EQ(Ask(ref), errAuthorizationSuccess);
    EXPECT_EQ(Ask(ref), errAuthorizationSuccess);
    // The second request is answered from the reference, without a second prompt.
    EXPECT_EQ(g_asked, 1);
    // A right other than executing tools is denied, even on a reference that already holds the
    // execute right.
    AuthorizationItem other{"system.other", 0, nullptr, 0};
    AuthorizationRights rights{1, &other};
    EXPECT_EQ(AuthorizationCopyRights(ref, &rights, nullptr, 0, nullptr), errAuthorizationDenied);
    AuthorizationFree(ref, 0);
}

TEST_F(AuthorizationTest, ToolRunsInRootWithItsOutputOnThePipe)
{
    // cat ends only if its input is at its end. If the tool were left with an open input, it would
    // never finish and ReadAll would wait for ever.
    std::string tool = Tool("tool", "pwd; cat; echo \"args:$*\"");
    AuthorizationRef ref = nullptr;
    ASSERT_EQ(AuthorizationCreate(nullptr, nullptr, 0, &ref), errAuthorizationSuccess);
    ASSERT_EQ(Ask(ref), errAuthorizationSuccess);
    char a1[] = "one", a2[] = "two words";
    // No count is passed, so the null entry marks the end of the arguments.
    char* args[] = {a1, a2, nullptr};
    FILE* pipe = nullptr;
    ASSERT_EQ(AuthorizationExecuteWithPrivileges(ref, tool.c_str(), 0, args, &pipe), errAuthorizationSuccess);
    ASSERT_NE(pipe, nullptr);
    // The first line is the output of pwd: the tool starts in the root folder, not in the
    // caller's.
    EXPECT_EQ(ReadAll(pipe), "/\nargs:one two words\n");
    fclose(pipe);
    EXPECT_EQ(AuthorizationFree(ref, 0), errAuthorizationSuccess);
}

TEST_F(AuthorizationTest, ToolThatCannotStartIsAnExecuteFailure)
{
    std::string notExecutable = dir_ + "/plain";
    // A stream creates a file without execute permission, so this path exists but cannot be
    // started. Together with the missing path it covers both reasons for a failed start.
    std::ofstream(notExecutable) << "data\n";
    AuthorizationRef ref = nullptr;
    ASSERT_EQ(AuthorizationCreate(nullptr, nullptr, 0, &ref), errAuthorizationSuccess);
    ASSERT_EQ(Ask(ref), errAuthorizationSuccess);
    for (const std::string& path : {dir_ + "/missing", notExecutable}) {
        FILE* pipe = nullptr;
        EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, path.c_str(), 0, nullptr, &pipe),
                  errAuthorizationToolExecuteFailure)
            << path;
        EXPECT_EQ(pipe, nullptr);
    }
    AuthorizationFree(ref, 0);
    // A null reference is reported as such, although the tool named here is a valid one.
    EXPECT_EQ(AuthorizationExecuteWithPrivileges(nullptr, "/bin/true", 0, nullptr, nullptr),
              errAuthorizationInvalidRef);
}

// Tools run with the right, started directly or by the runner a launcher
// started, see the step shell's fixed environment and nothing else of the
// caller's: a preload library or start-up file set there stays out.
TEST_F(AuthorizationTest, ToolsGetOnlyTheFixedEnvironment)
{
    const char* oldPath = getenv("PATH");
    // The value is copied, because the setenv call for PATH below may invalidate the pointer
    // getenv returned.
    const std::string path = oldPath != nullptr ? oldPath : "/usr/bin:/bin";
    setenv("LD_PRELOAD", "/nonexistent/preload.so", 1);
    setenv("BASH_ENV", "/nonexistent/start-up", 1);
    // The test's folder goes first in PATH, so a PATH inherited from the caller would differ from
    // the fixed one in the output.
    setenv("PATH", (dir_ + ":" + path).c_str(), 1);
    std::string expected = "PATH=/usr/bin:/bin:/usr/sbin:/sbin\n";
    // These two pass through when the caller has them. With LANG=C.UTF-8, for example, the line
    // LANG=C.UTF-8 is expected as well, and an unset variable adds none.
    for (const char* name : {"LANG", "LC_ALL"})
        if (const char* value = getenv(name))
            expected += std::string(name) + "=" + value + "\n";
    for (bool launched : {false, true}) {
        // The launcher is set before Ask, since the hook hands it over at that moment. Its script
        // replaces itself with the command it was given.
        g_launcher = launched ? Tool("launcher", "exec \"$@\"") : "";
        AuthorizationRef ref = nullptr;
        ASSERT_EQ(AuthorizationCreate(nullptr, nullptr, 0, &ref), errAuthorizationSuccess);
        ASSERT_EQ(Ask(ref), errAuthorizationSuccess);
        FILE* pipe = nullptr;
        ASSERT_EQ(AuthorizationExecuteWithPrivileges(ref, "/usr/bin/env", 0, nullptr, &pipe),
                  errAuthorizationSuccess);
        ASSERT_NE(pipe, nullptr);
        std::string seen = ReadAll(pipe);
        fclose(pipe);
        AuthorizationFree(ref, 0);
        // env prints in the environment's order: sort both.
        auto sorted = [](const std::string& text) {
            std::vector<std::string> lines;
            std::istringstream in(text);
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
            std::sort(lines.begin(), lines.end());
            return lines;
        };
        EXPECT_EQ(sorted(seen), sorted(expected)) << (launched ? "through the runner" : "directly");
    }
    // The environment belongs to the whole process, so the changes are undone for the tests that
    // follow.
    unsetenv("LD_PRELOAD");
    unsetenv("BASH_ENV");
    setenv("PATH", path.c_str(), 1);
}

// The launcher stands for pkexec: it counts its starts and runs its command.
TEST_F(AuthorizationTest, TheLauncherRunsOnceForEveryTool)
{
    // Each start appends a line, so a second start would show up as a second line in the file.
    g_launcher = Tool("launcher", "echo start >> '" + dir_ + "/starts'\nexec \"$@\"");
    std::string tool = Tool("tool", "pwd; cat; echo \"args:$*\"");
    std::string plain = dir_ + "/plain";
    std::ofstream(plain) << "data\n";
    AuthorizationRef ref = nullptr;
    ASSERT_EQ(AuthorizationCreate(nullptr, nullptr, 0, &ref), errAuthorizationSuccess);
    ASSERT_EQ(Ask(ref), errAuthorizationSuccess);
    // The two spaces show that an argument travels as one piece: splitting and joining it again
    // would leave just one.
    char a1[] = "one", a2[] = "two  words";
    char* args[] = {a1, a2, nullptr};
    for (int run = 0; run < 2; ++run) {
        FILE* pipe = nullptr;
        ASSERT_EQ(AuthorizationExecuteWithPrivileges(ref, tool.c_str(), 0, args, &pipe),
                  errAuthorizationSuccess);
        ASSERT_NE(pipe, nullptr);
        EXPECT_EQ(ReadAll(pipe), "/\nargs:one two  words\n");
        fclose(pipe);
    }
    std::string mark = dir_ + "/mark";
    std::string marker = Tool("marker", "echo ran > '" + mark + "'");
    // Without a pipe the caller has nothing to read and so no way to wait for the tool; its mark
    // file is the only sign that it ran.
    EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, marker.c_str(), 0, nullptr, nullptr),
              errAuthorizationSuccess);
    char newline[] = "two\nlines";
    char* badArgs[] = {newline, nullptr};
    // Four calls the runner must refuse: a missing file, one that is not executable, a relative
    // path, and a good tool with a line break in an argument. The refusals have to come back to
    // the caller as a failed start.
    for (const std::string& path : {dir_ + "/missing", plain, std::string("tool"), tool}) {
        FILE* pipe = nullptr;
        EXPECT_EQ(
            AuthorizationExecuteWithPrivileges(ref, path.c_str(), 0, path == tool ? badArgs : nullptr, &pipe),
            errAuthorizationToolExecuteFailure)
            << path;
        EXPECT_EQ(pipe, nullptr);
    }
    EXPECT_EQ(AuthorizationFree(ref, 0), errAuthorizationSuccess);
    // Waits at most 1000 times 10 ms, about ten seconds, for the tool that was started without a
    // pipe.
    for (int i = 0; i < 1000 && access(mark.c_str(), F_OK) != 0; ++i)
        usleep(10000);
    std::ifstream in(mark);
    std::string ran;
    std::getline(in, ran);
    EXPECT_EQ(ran, "ran");
    std::ifstream starts(dir_ + "/starts");
    std::string all((std::istreambuf_iterator<char>(starts)), std::istreambuf_iterator<char>());
    // Three tools ran and four calls were refused, all on one start of the launcher, so the user
    // would be asked once.
    EXPECT_EQ(all, "start\n");
}

TEST_F(AuthorizationTest, ALauncherThatEndsAtOnceRefusesTheRight)
{
    // The hook reports success in both cases, so the refusal comes from the launcher's exit code
    // alone: 126 counts as cancelled by the user and 127 as denied.
    const std::pair<int, OSStatus> cases[] = {{126, errAuthorizationCanceled}, {127, errAuthorizationDenied}};
    for (const auto& [exitCode, status] : cases) {
        g_launcher = Tool("launcher", "exit " + std::to_string(exitCode));
        AuthorizationRef ref = nullptr;
        ASSERT_EQ(AuthorizationCreate(nullptr, nullptr, 0, &ref), errAuthorizationSuccess);
        EXPECT_EQ(Ask(ref), status) << exitCode;
        // A launcher that ended leaves the reference without the right, so executing is denied
        // whichever code it gave.
        EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, "/bin/true", 0, nullptr, nullptr),
                  errAuthorizationDenied);
        EXPECT_EQ(AuthorizationFree(ref, 0), errAuthorizationSuccess);
    }
}

TEST_F(AuthorizationTest, AsRootTheDefaultGrantsWithoutAsking)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    // The string starts out filled, so the check below proves that the call empties it. An empty
    // launcher means that root starts its tools directly.
    std::string launcher = "x";
    EXPECT_EQ(AuthorizationObtainAdmin(kAuthorizationFlagInteractionAllowed, &launcher),
              errAuthorizationSuccess);
    EXPECT_TRUE(launcher.empty());
}

} // namespace
