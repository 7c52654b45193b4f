#include "uninstaller_entry.h"
#include "uninstaller_fixture.h"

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
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(UninstallerParseCommandLine(static_cast<int>(args.size()), argv.data()), GetParam().noSearch);
}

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
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string longLink = mount.path() + "/long";
    std::string target = "/Uninstaller.app/" + std::string(1100, 'a');
    ASSERT_EQ(symlink(target.c_str(), longLink.c_str()), 0);
    std::string relative = mount.path() + "/relative";
    ASSERT_EQ(symlink("Contents/MacOS/Uninstaller", relative.c_str()), 0);

    EXPECT_EXIT(PkgMountPoint(plain.c_str()), ::testing::ExitedWithCode(226),
                "'/Uninstaller.app' not found in Exec path");
    EXPECT_EXIT(PkgMountPoint((mount.path() + "/missing/Uninstaller.app/x").c_str()),
                ::testing::ExitedWithCode(225), "ERROR: stat failed! err=");
    EXPECT_EXIT(PkgMountPoint(fifo.c_str()), ::testing::ExitedWithCode(224), "ERROR: unknown bundle Exec path: '");
    EXPECT_EXIT(PkgMountPoint(longLink.c_str()), ::testing::ExitedWithCode(223), "ERROR: reading symlink '");
    EXPECT_EXIT(PkgMountPoint(relative.c_str()), ::testing::ExitedWithCode(226), "not found in Exec path");
    EXPECT_EXIT(PkgMountPoint(nullptr), ::testing::ExitedWithCode(222), "");
}

} // namespace
