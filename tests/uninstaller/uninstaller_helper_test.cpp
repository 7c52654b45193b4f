/*
 * Drives UninstallerHelper on its own, without the wizard, over step scripts and application
 * bundles written into a throwaway folder. The HelperTest cases swap the authorization hook for a
 * counting one, so a test decides the answer and sees how often it was asked for. A step run goes
 * Authorize, then End to leave phase 0, then NextUNSTEP, which runs the script numbered like the
 * current phase. The FindTest cases need no helper object: they build bundle trees and read back
 * both the folder that findUninstallerIn picks and what it logs.
 */
#include "uninstaller/uninstaller_fixture.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Requests that reached the hook since SetUp; SecondAuthorizeAsksNoMoreAndKeepsThePhase reads it.
int g_asked = 0;

OSStatus CountingAuthorization(AuthorizationFlags flags, std::string* launcher)
{
    // Counted before delegating, so a refused request counts like a granted one.
    ++g_asked;
    return ScriptedAuthorization(flags, launcher);
}

class HelperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The hook is shared by the whole process, which is why TearDown puts
        // AuthorizationObtainAdmin back.
        AuthorizationObtainHook = CountingAuthorization;
        // AuthorizationResults leaves a denial in this global, so the grant has to be set anew for
        // each test.
        g_authorizationAnswer = errAuthorizationSuccess;
        g_asked = 0;
    }
    void TearDown() override { AuthorizationObtainHook = AuthorizationObtainAdmin; }

    MountFolder mount;
};

struct AnswerCase
{
    // The doubled backslash in the cases leaves a backslash and an n for the script's own printf,
    // which turns them into a line break.
    const char* printed; // printf format of the step's output
    // What NextUNSTEP returns: 0 when the step passed, 4 when it ran but its output did not start
    // with OK.
    int result;
};

class StepAnswer : public HelperTest, public ::testing::WithParamInterface<AnswerCase>
{
};

TEST_P(StepAnswer, OnlyALeadingOkPasses)
{
    mount.Step(1, GetParam().printed);
    UninstallerHelper helper;
    ASSERT_EQ(helper.Authorize(nullptr), UninstallerHelper::kAuthorized);
    // Moves from phase 0 to phase 1, so that the next call runs unstep1. The answer is false
    // because phases are still left.
    ASSERT_FALSE(helper.End());
    EXPECT_EQ(helper.NextUNSTEP(mount.path().c_str()), GetParam().result);
    EXPECT_EQ(mount.Ran(), std::vector<int>{1});
    // A failed step also costs the helper its authorization; a passed one keeps it for the next
    // step.
    EXPECT_EQ(helper.isAuthorized(), GetParam().result == 0);
}

// The check is a case-sensitive prefix: "OKAY" passes on its first two letters, while a leading
// space or lower case fails. "O" covers output shorter than the prefix.
INSTANTIATE_TEST_SUITE_P(Answers, StepAnswer,
                         ::testing::Values(AnswerCase{"OK", 0}, AnswerCase{"OKAY\\n", 0},
                                           AnswerCase{" OK", 4}, AnswerCase{"ok", 4}, AnswerCase{"", 4},
                                           AnswerCase{"ERROR\\n", 4}, AnswerCase{"O", 4}));

TEST_F(HelperTest, ExecuteCountsEveryByteOfALongAnswer)
{
    // yes repeats x with line breaks, tr drops the breaks and head cuts the stream, which leaves
    // exactly 1000 bytes.
    mount.Put("long", "#!/bin/sh\nyes x | tr -d '\\n' | head -c 1000\n");
    std::string tool = mount.path() + "/long";
    chmod(tool.c_str(), 0755);
    UninstallerHelper helper;
    ASSERT_EQ(helper.Authorize(nullptr), 0);
    uu_buffer* out = uu_buffer_create(0);
    char* args[] = {nullptr};
    // Execute returns the number of bytes the tool printed, not its exit status.
    EXPECT_EQ(helper.Execute(tool.c_str(), args, out), 1000);
    EXPECT_EQ(std::string(uu_buffer_cdata(out), uu_buffer_length(out)), std::string(1000, 'x'));
    uu_buffer_free(out);
    // Without a buffer the output is still read to its end and counted.
    EXPECT_EQ(helper.Execute(tool.c_str(), args, nullptr), 1000);
}

TEST_F(HelperTest, PrestepGetsTheConfigurationPath)
{
    // The script stores its first argument in the file arg and then prints a plain OK, which is
    // the answer the helper judges.
    mount.Put("Uninstaller.app/Contents/Helpers/prestep2",
              "#!/bin/sh\nprintf 'OK %s' \"$1\" > '" + mount.path() + "/arg'\nprintf OK\n");
    chmod((mount.app() + "/Contents/Helpers/prestep2").c_str(), 0755);
    UninstallerHelper helper;
    ASSERT_EQ(helper.Authorize(nullptr), 0);
    char cfg[] = "/etc/pelks/pelks.cfg";
    // The number 2 selects prestep2 directly; End was not called, so the helper is still in phase
    // 0.
    EXPECT_EQ(helper.ExecutePRESTEP(mount.path().c_str(), 2, cfg), 0);
    EXPECT_EQ(ReadFile(mount.path() + "/arg"), "OK /etc/pelks/pelks.cfg");
}

TEST_F(HelperTest, StepThatCannotStartIsNotRun)
{
    UninstallerHelper helper;
    ASSERT_EQ(helper.Authorize(nullptr), 0);
    helper.End();
    testing::internal::CaptureStderr();
    // The folder does not exist, so there is no unstep1 to launch. kNotRun keeps this apart from a
    // step that ran and gave a bad answer.
    EXPECT_EQ(helper.NextUNSTEP((mount.path() + "/nowhere").c_str()), UninstallerHelper::kNotRun);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR: authorization execute failed, err:-60031\n"), std::string::npos) << err;
}

TEST_F(HelperTest, AuthorizationResults)
{
    struct Case
    {
        OSStatus status;
        int result;
        // Expected value of the error output. Only the two refusals report their status; a cancel
        // leaves 0, which is also what err holds before the call.
        int err;
    } cases[] = {{errAuthorizationSuccess, 0, 0},
                 {errAuthorizationCanceled, 3, 0},
                 {errAuthorizationDenied, 2, errAuthorizationDenied},
                 {errAuthorizationInteractionNotAllowed, 2, errAuthorizationInteractionNotAllowed}};
    for (const Case& k : cases) {
        g_authorizationAnswer = k.status;
        // A new helper per case, because one that is already authorized returns 0 without asking
        // again.
        UninstallerHelper helper;
        int err = 0;
        EXPECT_EQ(helper.Authorize(&err), k.result) << k.status;
        EXPECT_EQ(err, k.err) << k.status;
        EXPECT_EQ(helper.isAuthorized(), k.result == 0);
    }
    g_authorizationAnswer = errAuthorizationDenied;
    UninstallerHelper helper;
    // A denial has a status to hand out, so this is the path where a null error pointer matters.
    EXPECT_EQ(helper.Authorize(nullptr), 2);
}

TEST_F(HelperTest, SecondAuthorizeAsksNoMoreAndKeepsThePhase)
{
    UninstallerHelper helper;
    ASSERT_EQ(helper.Authorize(nullptr), 0);
    helper.End();
    // Two calls bring the phase to 2, so a second Authorize that started over would show up as
    // phase 0 below.
    helper.End();
    EXPECT_EQ(helper.Authorize(nullptr), 0);
    EXPECT_EQ(g_asked, 1);
    EXPECT_EQ(helper.currentPhase(), 2);
}

TEST_F(HelperTest, PhasesRunToEightAndAreNamed)
{
    UninstallerHelper helper;
    EXPECT_EQ(helper.currentPhaseString(), "Configuring Uninstallation");
    // Phases 1 to 7 each have a step, so End answers false on reaching them; the eighth call
    // reaches the finished phase and answers true.
    for (int i = 1; i <= 7; ++i)
        EXPECT_FALSE(helper.End()) << i;
    EXPECT_EQ(helper.currentPhaseString(), "Removing Application Files");
    EXPECT_TRUE(helper.End());
    EXPECT_EQ(helper.currentPhase(), 8);
    EXPECT_EQ(helper.currentPhaseString(), "Uninstallation Finished.");
    // Calling End beyond the last phase still answers true.
    EXPECT_TRUE(helper.End());
    EXPECT_EQ(helper.currentPhaseString(), "");
    helper.Reset();
    EXPECT_EQ(helper.currentPhase(), 0);
    // Phase 0 already reports 14, the share of the first of the seven steps.
    EXPECT_EQ(helper.currentPhasePercent(), 14);
}

class FindTest : public ::testing::Test
{
protected:
    // Files and folders the tests create from here on lack the group and other write bits, since
    // 0777 less 022 gives 0755. With a umask of 002 they would be 0775, and the search would skip
    // them. The mount folder itself was made earlier, when the fixture was constructed.
    void SetUp() override { umask(022); }
    std::string Find()
    {
        testing::internal::CaptureStderr();
        char* dir = UninstallerHelper::findUninstallerIn(mount.path().c_str());
        log = testing::internal::GetCapturedStderr();
        // A null result becomes the text NULL, the same word the log uses, so one comparison
        // covers both outcomes. The caller owns the returned string and frees it.
        std::string out = dir != nullptr ? dir : "NULL";
        free(dir);
        return out;
    }
    // Lays out a bundle with empty program files, as their presence is enough for the search. It
    // adds no uninstaller copy; the tests place that themselves.
    void Product(const std::string& name, bool daemon, bool gui)
    {
        mount.Put(name + "/Contents/Info.plist",
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict></dict></plist>\n");
        if (daemon)
            mount.Put(name + "/Contents/MacOS/pelks_daemon", "");
        if (gui)
            mount.Put(name + "/Contents/MacOS/pelks_gui", "");
    }
    MountFolder mount;
    std::string log;
};

TEST_F(FindTest, TheProductLinkComesFirst)
{
    // Real.app has neither Info.plist nor product programs, yet the link leads to its copy.
    // Through the link Contents/Helpers is preferred to Resources, the reverse of the order for
    // bundles found by the walk. The result keeps the link's name.
    mount.Put("Real.app/Contents/Helpers/Uninstaller.app/Contents/MacOS/Uninstaller", "");
    mount.Put("Real.app/Resources/Uninstaller.app/Contents/MacOS/Uninstaller", "");
    ASSERT_EQ(symlink((mount.path() + "/Real.app").c_str(), (mount.path() + "/.pelks").c_str()), 0);
    EXPECT_EQ(Find(), mount.path() + "/.pelks/Contents/Helpers");
    EXPECT_NE(log.find("Local uninstaller path: '" + mount.path() + "/.pelks/Contents/Helpers'"),
              std::string::npos);
    unlink((mount.path() + "/.pelks").c_str());
    ASSERT_EQ(symlink((mount.path() + "/Other").c_str(), (mount.path() + "/.pelks").c_str()), 0);
    // With no copy under Contents/Helpers the search tries Resources, and the link's target need
    // not be named .app.
    mount.Put("Other/Resources/Uninstaller.app/Contents/MacOS/Uninstaller", "");
    EXPECT_EQ(Find(), mount.path() + "/.pelks/Resources");
}

TEST_F(FindTest, BundlesNeedBothProgramsAndResourcesWin)
{
    // Lacks pelks_gui, so the copy it carries is not considered.
    Product("Half.app", true, false);
    mount.Put("Half.app/Contents/Helpers/Uninstaller.app/Contents/MacOS/Uninstaller", "");
    EXPECT_EQ(Find(), "NULL");
    EXPECT_NE(log.find("Local uninstaller path: 'NULL'"), std::string::npos) << log;
    Product("Whole.app", true, true);
    // Whole.app has both programs but no copy of the uninstaller yet.
    EXPECT_EQ(Find(), "NULL");
    mount.Put("Whole.app/Contents/Helpers/Uninstaller.app/Contents/MacOS/Uninstaller", "");
    EXPECT_EQ(Find(), mount.path() + "/Whole.app/Contents/Helpers");
    mount.Put("Whole.app/Resources/Uninstaller.app/Contents/MacOS/Uninstaller", "");
    EXPECT_EQ(Find(), mount.path() + "/Whole.app/Resources");
}

TEST_F(FindTest, LinksToBundlesAreNotFollowed)
{
    // Sits one folder down, where the walk does not look, so Link.app is the one way to reach it
    // from the top.
    Product("Elsewhere/Real.app", true, true);
    mount.Put("Elsewhere/Real.app/Resources/Uninstaller.app/Contents/MacOS/Uninstaller", "");
    ASSERT_EQ(symlink((mount.path() + "/Elsewhere/Real.app").c_str(), (mount.path() + "/Link.app").c_str()),
              0);
    unlink((mount.path() + "/Uninstaller.app/Contents/Info.plist").c_str());
    EXPECT_EQ(Find(), "NULL");
}

// A bundle that someone other than root could have placed or changed is
// passed over; the walk goes on to the next one.
TEST_F(FindTest, OnlyCopiesNobodyElseCouldChangeAreTaken)
{
    // The path from the bundle folder down to the program. Loosening one entry at a time shows
    // that each of them is checked.
    const std::string chain[] = {"User.app",
                                 "User.app/Contents",
                                 "User.app/Contents/Helpers",
                                 "User.app/Contents/Helpers/Uninstaller.app",
                                 "User.app/Contents/Helpers/Uninstaller.app/Contents",
                                 "User.app/Contents/Helpers/Uninstaller.app/Contents/MacOS",
                                 "User.app/Contents/Helpers/Uninstaller.app/Contents/MacOS/Uninstaller"};
    Product("User.app", true, true);
    mount.Put("User.app/Contents/Helpers/Uninstaller.app/Contents/MacOS/Uninstaller", "");
    const std::string trusted = mount.path() + "/User.app/Contents/Helpers";
    ASSERT_EQ(Find(), trusted);
    for (const std::string& rel : chain) {
        const std::string full = mount.path() + "/" + rel;
        struct stat st;
        ASSERT_EQ(stat(full.c_str(), &st), 0);
        // Group and other write are tried apart: a 0755 folder becomes 0775, then 0757.
        for (mode_t extra : {S_IWGRP, S_IWOTH}) {
            ASSERT_EQ(chmod(full.c_str(), st.st_mode | extra), 0);
            EXPECT_EQ(Find(), "NULL") << rel << " mode " << std::oct << extra;
            EXPECT_NE(log.find("skipped: '" + mount.path() + "/User.app/Contents/Helpers'"),
                      std::string::npos)
                << log;
            // Put back at once, or the following round would fail because of this entry rather
            // than its own.
            ASSERT_EQ(chmod(full.c_str(), st.st_mode), 0);
        }
        // Changing the owner takes root, so this part is left out for other users. A group of -1
        // leaves the group as it is.
        if (geteuid() == 0) {
            ASSERT_EQ(lchown(full.c_str(), 12345, static_cast<gid_t>(-1)), 0);
            EXPECT_EQ(Find(), "NULL") << rel << " owned by another user";
            ASSERT_EQ(lchown(full.c_str(), 0, static_cast<gid_t>(-1)), 0);
        }
        // Confirms that the restored tree is accepted again before the next entry is touched.
        ASSERT_EQ(Find(), trusted) << rel;
    }
    // A link below the bundle folder, even to a trusted folder.
    mount.Put("Real/Uninstaller.app/Contents/MacOS/Uninstaller", "");
    ASSERT_EQ(system(("rm -rf '" + trusted + "'").c_str()), 0);
    ASSERT_EQ(symlink((mount.path() + "/Real").c_str(), trusted.c_str()), 0);
    EXPECT_EQ(Find(), "NULL");
    // The walk goes on past an untrusted bundle to a trusted one, and an
    // untrusted product link falls back to the walk.
    Product("Zed.app", true, true);
    mount.Put("Zed.app/Resources/Uninstaller.app/Contents/MacOS/Uninstaller", "");
    // Open.app gets no Info.plist and no product programs, so it can be reached through the .pelks
    // link but not by the walk.
    mount.Put("Open.app/Contents/Helpers/Uninstaller.app/Contents/MacOS/Uninstaller", "");
    ASSERT_EQ(chmod((mount.path() + "/Open.app").c_str(), 0777), 0);
    ASSERT_EQ(symlink("Open.app", (mount.path() + "/.pelks").c_str()), 0);
    EXPECT_EQ(Find(), mount.path() + "/Zed.app/Resources");
}

// Info.plist is read before the bundle is judged: a pipe or a device there
// must neither block the walk nor be read without end.
TEST_F(FindTest, InfoPlistThatIsNoRegularFileIsNoBundle)
{
    // Both bundles are complete apart from the Info.plist replaced below, so nothing else can be
    // the reason for passing them over.
    Product("Pipe.app", true, true);
    mount.Put("Pipe.app/Resources/Uninstaller.app/Contents/MacOS/Uninstaller", "");
    Product("Zero.app", true, true);
    mount.Put("Zero.app/Resources/Uninstaller.app/Contents/MacOS/Uninstaller", "");
    ASSERT_EQ(unlink((mount.path() + "/Pipe.app/Contents/Info.plist").c_str()), 0);
    // No process writes to this pipe, so an ordinary open for reading would wait forever.
    ASSERT_EQ(mkfifo((mount.path() + "/Pipe.app/Contents/Info.plist").c_str(), 0644), 0);
    ASSERT_EQ(unlink((mount.path() + "/Zero.app/Contents/Info.plist").c_str()), 0);
    // Reading until end of file would never finish here.
    ASSERT_EQ(symlink("/dev/zero", (mount.path() + "/Zero.app/Contents/Info.plist").c_str()), 0);
    EXPECT_EQ(Find(), "NULL");
}

} // namespace
