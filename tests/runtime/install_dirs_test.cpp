/*
 * Checks how the table of install directories is built from a prefix and how the ".pelks" link to
 * the application bundle is repaired. A table, once built, stays for the life of the process, and
 * a missing daemon can end the process, so those tests call GetInstallDirs in a child whose exit
 * status names the failed step. The link tests run in the test process itself, on a temporary
 * directory that stands in for the applications folder.
 */
#include "runtime/install_dirs.h"

#include "event_log_child.h"
#include "product_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using eventlog_test::ChildOutput;
using eventlog_test::RunChild;
using product_test::Product;

TEST(GetInstallDirs, PrefixesEveryEntryAndKeepsTheFirstTable)
{
    Product product;
    // A second product with its own prefix, so that a table rebuilt by the later call would show
    // different paths.
    Product other;
    ChildOutput out = RunChild([&] {
        InstallDirs* dirs = GetInstallDirs(false, product.prefix.c_str());
        if (dirs == nullptr)
            return 1;
        for (int i = 0; i < kInstallDirCount; ++i)
            if (std::string(dirs->path[i]) != product.prefix + InstallDirDefaults()[i])
                return 2;
        if (std::string(dirs->path[kInstallDirEtc]) !=
            product.prefix + "/Library/Application Support/PELK/pelks/etc")
            return 3;
        // Later prefixes are not looked at.
        return GetInstallDirs(false, other.prefix.c_str()) == dirs &&
                       std::string(dirs->path[0]).rfind(product.prefix, 0) == 0
                   ? 0
                   : 4;
    });
    EXPECT_TRUE(out.Exited(0)) << out.status << out.err;
}

TEST(GetInstallDirs, DefaultsAreTheFixedTable)
{
    const char* const* d = InstallDirDefaults();
    // This path, like those for locale and Finder menu, leads through "/Applications/.pelks", the
    // link name that the repair tests use.
    EXPECT_STREQ(d[kInstallDirSbin], "/Applications/.pelks/Contents/MacOS");
    EXPECT_STREQ(d[kInstallDirModules], "/Library/Application Support/PELK/pelks/modules");
    EXPECT_STREQ(d[kInstallDirDumps], "/Library/Application Support/PELK/pelks/dumps");
    EXPECT_STREQ(d[kInstallDirLocale], "/Applications/.pelks/Contents/..");
    EXPECT_STREQ(d[kInstallDirFinderMenu], "/Applications/.pelks/Contents/FinderMenu");
}

TEST(GetInstallDirs, QuietWithoutDaemonGivesNullThenComputesAgain)
{
    Product product(false);
    ChildOutput out = RunChild([&] {
        eventlog_test::CaptureEvents();
        // A failed quiet call must not be remembered: once the daemon is installed, the same
        // prefix has to give a table.
        if (GetInstallDirs(true, product.prefix.c_str()) != nullptr)
            return 1;
        product.InstallDaemon();
        InstallDirs* dirs = GetInstallDirs(true, product.prefix.c_str());
        return dirs != nullptr && dirs->path[kInstallDirSbin][0] != 0 ? 0 : 2;
    });
    EXPECT_TRUE(out.Exited(0)) << out.status;
    EXPECT_THAT(eventlog_test::Events(out), testing::IsEmpty());
}

TEST(GetInstallDirs, WithoutDaemonEndsTheProgramWithCode64)
{
    Product product(false);
    ChildOutput out = RunChild([&] {
        eventlog_test::CaptureEvents();
        // Without the quiet flag the call does not return; it logs one error event and exits, so
        // the return of 0 is not reached.
        GetInstallDirs(false, product.prefix.c_str());
        return 0;
    });
    EXPECT_TRUE(out.Exited(64)) << out.status;
    EXPECT_THAT(eventlog_test::Events(out), testing::ElementsAre("1:event:80000000:15100079:"));
    EXPECT_THAT(out.err, testing::EndsWith("[_EXIT: Src/lib/misc/inst_dirs : 138]\n"));
}

TEST(GetInstallDirs, ALongPrefixIsCut)
{
    Product product;
    std::string prefix(2000, 'p');
    ChildOutput out = RunChild([&] {
        // The daemon cannot be found under the cut path.
        return GetInstallDirs(true, prefix.c_str()) == nullptr ? 0 : 1;
    });
    EXPECT_TRUE(out.Exited(0));
}

class RepairLinkTest : public testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/pelks_apps_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        apps_ = tmpl;
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code form does not throw, and remove_all deletes links without following them.
        std::filesystem::remove_all(apps_, ec);
    }
    std::string Target() const
    {
        char target[PATH_MAX];
        // readlink adds no terminator, so the length it returns is used. Without a link it returns
        // -1 and the result is an empty string.
        ssize_t n = readlink((apps_ + "/.pelks").c_str(), target, sizeof target - 1);
        return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
    }

    std::string apps_;
};

TEST_F(RepairLinkTest, LinksTheFirstBundleOfTheTableThatExists)
{
    std::filesystem::create_directories(apps_ + "/PELK Vindo Security Pro.app");
    InstallDirsRepairLink(apps_.c_str());
    EXPECT_EQ(Target(), apps_ + "/PELK Vindo Security Pro.app");

    // Removes the link and not the bundle, since an existing link would be left alone. With both
    // bundles present, the one without "Pro" wins because it comes earlier in the table.
    std::filesystem::remove(apps_ + "/.pelks");
    std::filesystem::create_directories(apps_ + "/PELK Vindo Security.app");
    InstallDirsRepairLink(apps_.c_str());
    EXPECT_EQ(Target(), apps_ + "/PELK Vindo Security.app");
}

TEST_F(RepairLinkTest, LeavesAnExistingLinkAndLinksNothingWithoutBundles)
{
    InstallDirsRepairLink(apps_.c_str());
    struct stat st;
    // lstat looks at the link itself, so even a dangling one would be noticed.
    EXPECT_NE(lstat((apps_ + "/.pelks").c_str(), &st), 0);

    std::filesystem::create_directories(apps_ + "/elsewhere");
    std::filesystem::create_directories(apps_ + "/PELK Vindo Security.app");
    ASSERT_EQ(symlink((apps_ + "/elsewhere").c_str(), (apps_ + "/.pelks").c_str()), 0);
    // The link must stay as it is, although it points to no bundle and a suitable one exists.
    InstallDirsRepairLink(apps_.c_str());
    EXPECT_EQ(Target(), apps_ + "/elsewhere");
}

} // namespace
