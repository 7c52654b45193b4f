/*
 * Covers what happens when the uninstaller starts: parsing the command line, finding the mount
 * folder from the executable's path and handing over to an installed copy. Paths are real files
 * and links in a temporary MountFolder, and the installed copy is a shell script that writes down
 * its arguments. PkgMountPoint ends the process on a path it cannot use, so those cases run as
 * death tests and are told apart by exit status.
 */
#include "uninstaller/uninstaller_entry.h"
#include "uninstaller/uninstaller_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct CommandLineCase
{
    std::vector<std::string> args;
    bool noSearch;
};

class CommandLine : public ::testing::TestWithParam<CommandLineCase>
{
};

TEST_P(CommandLine, OnlyTheNoSearchOptionCounts)
{
    std::vector<std::string> args = GetParam().args;
    args.insert(args.begin(), "Uninstaller");
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not change from here on.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The count leaves out the closing null pointer, as it does for main.
    EXPECT_EQ(UninstallerParseCommandLine(static_cast<int>(args.size()), argv.data()), GetParam().noSearch);
}

// The option must match as a whole word at any position; a value added with "=" makes it a
// different word, and unknown words are ignored.
INSTANTIATE_TEST_SUITE_P(
    Words, CommandLine,
    ::testing::Values(CommandLineCase{{}, false}, CommandLineCase{{"--no-uninstaller-search"}, true},
                      CommandLineCase{{"--bogus", "word", "-x"}, false},
                      CommandLineCase{{"word", "--no-uninstaller-search", "--other=1"}, true},
                      CommandLineCase{{"--no-uninstaller-search=yes"}, false}));

using MountPointDeathTest = ::testing::Test;

TEST(MountPoint, IsTheFolderAboveTheBundle)
{
    MountFolder mount;
    EXPECT_EQ(PkgMountPoint(mount.executable().c_str()), mount.path());
    EXPECT_EQ(PkgMountPoint((mount.app() + "/Contents/MacOS").c_str()), mount.path());
    std::string link = mount.path() + "/link";
    // The target need not exist, because the mount point is cut out of the link's text.
    ASSERT_EQ(symlink("/Volumes/PELKS/Uninstaller.app/Contents/MacOS/Uninstaller", link.c_str()), 0);
    EXPECT_EQ(PkgMountPoint(link.c_str()), "/Volumes/PELKS");
}

TEST(MountPointDeathTest, UnusablePathsEndWithTheirStatus)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MountFolder mount;
    std::string plain = mount.path() + "/Other.app/Contents/MacOS/Uninstaller";
    mount.Put("Other.app/Contents/MacOS/Uninstaller", "");
    std::string fifo = mount.path() + "/Uninstaller.app/fifo";
    // The pipe lies inside a folder with the right name, so it is refused for its file type and
    // not for its path.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string longLink = mount.path() + "/long";
    // This target does name the bundle; its 1117 characters are what makes reading the link fail.
    std::string target = "/Uninstaller.app/" + std::string(1100, 'a');
    ASSERT_EQ(symlink(target.c_str(), longLink.c_str()), 0);
    std::string relative = mount.path() + "/relative";
    // The link sits in the mount folder, but its target is taken as written and does not contain
    // "/Uninstaller.app".
    ASSERT_EQ(symlink("Contents/MacOS/Uninstaller", relative.c_str()), 0);

    EXPECT_EXIT(PkgMountPoint(plain.c_str()), ::testing::ExitedWithCode(226),
                "'/Uninstaller.app' not found in Exec path");
    EXPECT_EXIT(PkgMountPoint((mount.path() + "/missing/Uninstaller.app/x").c_str()),
                ::testing::ExitedWithCode(225), "ERROR: stat failed! err=");
    EXPECT_EXIT(PkgMountPoint(fifo.c_str()), ::testing::ExitedWithCode(224),
                "ERROR: unknown bundle Exec path: '");
    EXPECT_EXIT(PkgMountPoint(longLink.c_str()), ::testing::ExitedWithCode(223), "ERROR: reading symlink '");
    EXPECT_EXIT(PkgMountPoint(relative.c_str()), ::testing::ExitedWithCode(226), "not found in Exec path");
    EXPECT_EXIT(PkgMountPoint(nullptr), ::testing::ExitedWithCode(222), "");
}

} // namespace

namespace {

class RelaunchTest : public ::testing::Test
{
protected:
    // An installed product below the mount folder whose Uninstaller runs body.
    void Installed(const std::string& body)
    {
        std::string exe = "Product.app/Contents/Helpers/Uninstaller.app/Contents/MacOS/Uninstaller";
        mount.Put("Product.app/Contents/Helpers/Uninstaller.app/Contents/Info.plist", "");
        // The arguments are saved before body runs, so they are on disk however the copy ends.
        mount.Put(exe, "#!/bin/sh\necho \"$*\" > '" + mount.path() + "/args'\n" + body + "\n");
        chmod((mount.path() + "/" + exe).c_str(), 0755);
        // The relaunch finds the product through this link; a test that skips Installed has no
        // link and gets -1.
        ASSERT_EQ(symlink((mount.path() + "/Product.app").c_str(), (mount.path() + "/.pelks").c_str()), 0);
    }
    int Relaunch()
    {
        testing::internal::CaptureStderr();
        int rc = RelaunchInstalledUninstallerIn(mount.path().c_str());
        testing::internal::GetCapturedStderr();
        return rc;
    }
    MountFolder mount;
};

TEST_F(RelaunchTest, TheInstalledCopyRunsWithoutSearching)
{
    Installed("exit 0");
    EXPECT_EQ(Relaunch(), 0);
    // The option keeps the installed copy from searching for an installed copy in its turn.
    EXPECT_EQ(ReadFile(mount.path() + "/args"), "--no-uninstaller-search\n");
}

TEST_F(RelaunchTest, ItsStatusIsPassedOn)
{
    Installed("exit 3");
    EXPECT_EQ(Relaunch(), 3);
}

TEST_F(RelaunchTest, ACopyEndedByASignalReadsAsSuccess)
{
    // $$ is the script's own process number, so the copy ends by a signal and has no exit status
    // to pass on.
    Installed("kill -TERM $$");
    EXPECT_EQ(Relaunch(), 0);
}

TEST_F(RelaunchTest, NoCopyIsMinusOne)
{
    EXPECT_EQ(Relaunch(), -1);
    // No argument file means that no script was started.
    EXPECT_FALSE(access((mount.path() + "/args").c_str(), F_OK) == 0);
}

} // namespace
