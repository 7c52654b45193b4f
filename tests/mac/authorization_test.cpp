#include "mac/authorization.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

OSStatus g_answer = errAuthorizationSuccess;
int g_asked = 0;

OSStatus Scripted(AuthorizationFlags, std::string* launcher)
{
    ++g_asked;
    launcher->clear();
    return g_answer;
}

class AuthorizationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AuthorizationObtainHook = Scripted;
        g_asked = 0;
        g_answer = errAuthorizationSuccess;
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

    std::string Tool(const std::string& name, const std::string& body)
    {
        std::string path = dir_ + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), 0755);
        return path;
    }

    OSStatus Ask(AuthorizationRef ref)
    {
        AuthorizationItem item{kAuthorizationRightExecute, 0, nullptr, 0};
        AuthorizationRights rights{1, &item};
        return AuthorizationCopyRights(ref, &rights, nullptr,
                                       kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights |
                                           kAuthorizationFlagPreAuthorize,
                                       nullptr);
    }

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
        EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, "/bin/true", 0, nullptr, &pipe),
                  errAuthorizationDenied);
        EXPECT_EQ(pipe, nullptr);
        EXPECT_EQ(AuthorizationFree(ref, kAuthorizationFlagDefaults), errAuthorizationSuccess);
    }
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
    EXPECT_EQ(g_asked, 1);
    AuthorizationItem other{"system.other", 0, nullptr, 0};
    AuthorizationRights rights{1, &other};
    EXPECT_EQ(AuthorizationCopyRights(ref, &rights, nullptr, 0, nullptr), errAuthorizationDenied);
    AuthorizationFree(ref, 0);
}

TEST_F(AuthorizationTest, ToolRunsInRootWithItsOutputOnThePipe)
{
    std::string tool = Tool("tool", "pwd; cat; echo \"args:$*\"");
    AuthorizationRef ref = nullptr;
    ASSERT_EQ(AuthorizationCreate(nullptr, nullptr, 0, &ref), errAuthorizationSuccess);
    ASSERT_EQ(Ask(ref), errAuthorizationSuccess);
    char a1[] = "one", a2[] = "two words";
    char* args[] = {a1, a2, nullptr};
    FILE* pipe = nullptr;
    ASSERT_EQ(AuthorizationExecuteWithPrivileges(ref, tool.c_str(), 0, args, &pipe), errAuthorizationSuccess);
    ASSERT_NE(pipe, nullptr);
    EXPECT_EQ(ReadAll(pipe), "/\nargs:one two words\n");
    fclose(pipe);
    EXPECT_EQ(AuthorizationFree(ref, 0), errAuthorizationSuccess);
}

TEST_F(AuthorizationTest, ToolThatCannotStartIsAnExecuteFailure)
{
    std::string notExecutable = dir_ + "/plain";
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
    EXPECT_EQ(AuthorizationExecuteWithPrivileges(nullptr, "/bin/true", 0, nullptr, nullptr),
              errAuthorizationInvalidRef);
}

TEST_F(AuthorizationTest, AsRootTheDefaultGrantsWithoutAsking)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    std::string launcher = "x";
    EXPECT_EQ(AuthorizationObtainAdmin(kAuthorizationFlagInteractionAllowed, &launcher),
              errAuthorizationSuccess);
    EXPECT_TRUE(launcher.empty());
}

} // namespace
