/*
 * Checks the scan of a package folder and the helpers that remove, copy and clear packages, all on
 * real files below the test directory. The scan appends a record for each sound package to a list,
 * from a given index on, and deletes the corrupt ones from disk. The folder helpers work on a
 * context's "updfiles" tree, where a named subfolder mirrors the layout of the main folders.
 */
#include "updater/package_scan.h"
#include "updater/updater_context.h"
#include "updater/updater_result.h"

#include "platform/profile.h"
#include "updater/test_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

std::string Fixture(const std::string& name)
{
    return std::string(UPD_FIXTURES) + "/packages/" + name + ".nup";
}

class PackageScan : public UpdTestDir
{
protected:
    // Tests work on copies because the scan deletes corrupt packages, which must not happen to the
    // fixtures. The parent is created first, as copy_file does not do that.
    void Copy(const std::string& fixture, const std::string& name)
    {
        std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
        std::filesystem::copy_file(Fixture(fixture), Path(name));
    }
};

TEST_F(PackageScan, CorruptPackagesAreRemovedAndGoodOnesListed)
{
    Copy("good", "pkgs/loader.nup");
    Copy("raw_exact", "pkgs/raw.nup"); // size and CRC hold; the signature is not checked
    Copy("bad_crc", "pkgs/broken.nup");
    Copy("marker_without_nul", "pkgs/nomarker.nup");
    Write("pkgs/notes.txt", "kept");
    // A directory with a package's extension must be neither listed nor removed.
    std::filesystem::create_directories(Path("pkgs/folder.nup"));

    ComponentList list;
    // One entry is there already and the scan starts at index 1, so two sound packages return 2
    // and leave a list of 3.
    ASSERT_TRUE(list.SetSize(1));
    EXPECT_EQ(ScanPackageFolder(Path("pkgs").c_str(), &list, 1, kCompOffered | kCompFromPreliminaryFolder),
              2);
    ASSERT_EQ(list.GetSize(), 3);
    EXPECT_FALSE(Exists("pkgs/broken.nup"));
    EXPECT_FALSE(Exists("pkgs/nomarker.nup"));
    EXPECT_TRUE(Exists("pkgs/loader.nup"));
    EXPECT_TRUE(Exists("pkgs/notes.txt"));
    EXPECT_TRUE(Exists("pkgs/folder.nup"));
    // Both sound fixtures carry the same component information, so the checks hold in whichever
    // order the directory is read.
    for (long i = 1; i < 3; ++i) {
        const _COMPONENT_INFO& r = list[i];
        EXPECT_EQ(r.flags, kCompVersioned | kCompLocal | kCompOffered | kCompFromPreliminaryFolder) << i;
        EXPECT_STREQ(r.name, "loader");
        EXPECT_STREQ(r.filename, "qm000_32.dat");
        EXPECT_EQ(r.versionNumber, 1234u);
        EXPECT_EQ(r.size, static_cast<int32_t>(std::filesystem::file_size(r.file))) << r.file;
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(std::string(r.file).rfind(Path("pkgs/"), 0), 0u);
    }
    EXPECT_EQ(ScanPackageFolder(Path("missing").c_str(), &list, 0, 0), 0);
}

TEST_F(PackageScan, PackageInfoRecordAndRemovalByFlag)
{
    Copy("good", "a.nup");
    _COMPONENT_INFO record;
    ASSERT_EQ(PackageInfoRecord(Path("a.nup").c_str(), &record), kUpdOk);
    EXPECT_EQ(record.flags, kCompVersioned | kCompLocal);
    // Reading a single package leaves the size at -1; the scan above yields the real file size.
    EXPECT_EQ(record.size, -1);
    EXPECT_EQ(std::string(record.file), Path("a.nup"));
    EXPECT_EQ(PackageInfoRecord(Path("none.nup").c_str(), &record), kUpdCannotOpen);

    Write("b.nup", "x");
    _COMPONENT_INFO records[2] = {};
    strcpy(records[0].file, Path("a.nup").c_str());
    records[0].flags = kCompDownloadFailed;
    strcpy(records[1].file, Path("b.nup").c_str());
    records[1].flags = kCompSelected;
    // One flag of the mask is enough for removal: the first record has only kCompDownloadFailed
    // and loses its file, the second has neither flag.
    RemoveFilesByFlag(records, 2, kCompDownloadFailed | kCompSuperseded);
    EXPECT_FALSE(Exists("a.nup"));
    EXPECT_TRUE(Exists("b.nup"));
}

TEST_F(PackageScan, ClearingAndCopyingTheFolders)
{
    UpdaterContext* context = UpdaterCreate(Path("data").c_str(), Path("modules").c_str(), "", "", 0);
    ASSERT_NE(context, nullptr);
    // The empty name stands for the top of the tree itself.
    const char* names[] = {"", "continuous/", "reverse/", "preliminary/", "base_nonnups/"};
    for (const char* n : names) {
        // Files of the main folders hold "1" and those under "sub" hold "2", so the content read
        // later shows where a copy came from.
        Write(std::string("data/updfiles/") + n + "p.nup", "1");
        Write(std::string("data/updfiles/") + n + "keep.txt", "1");
        Write(std::string("data/updfiles/sub/") + n + "s.nup", "2");
    }
    Write("data/updfiles/oldfiles/x.old", "1");
    Write("data/updfiles/oldfiles/noext", "1");
    Write("data/updfiles/temp/m.dat", "1");
    Write("data/updfiles/temp/m.nup", "1");

    // True copies from the subfolder into the main folders, false the other way round.
    CopyPackageFolders(context, "sub", true);
    for (const char* n : names)
        EXPECT_EQ(Read(std::string("data/updfiles/") + n + "s.nup"), "2") << n;
    CopyPackageFolders(context, "sub", false);
    for (const char* n : names)
        EXPECT_EQ(Read(std::string("data/updfiles/sub/") + n + "p.nup"), "1") << n;

    // A null subfolder means the main folders. Only packages go: "keep.txt" stays, and so do the
    // copies under "sub".
    ClearPackageFolders(context, nullptr);
    for (const char* n : names) {
        EXPECT_FALSE(Exists(std::string("data/updfiles/") + n + "p.nup")) << n;
        EXPECT_TRUE(Exists(std::string("data/updfiles/") + n + "keep.txt")) << n;
        EXPECT_TRUE(Exists(std::string("data/updfiles/sub/") + n + "p.nup")) << n;
    }
    ClearPackageFolders(context, "sub");
    for (const char* n : names)
        EXPECT_FALSE(Exists(std::string("data/updfiles/sub/") + n + "s.nup")) << n;

    // Old files go whatever their extension, even with none, whereas clearing the staged modules
    // spares a package in "temp".
    ClearOldFiles(context);
    EXPECT_FALSE(Exists("data/updfiles/oldfiles/x.old"));
    EXPECT_FALSE(Exists("data/updfiles/oldfiles/noext"));
    ClearStagedModules(context);
    EXPECT_FALSE(Exists("data/updfiles/temp/m.dat"));
    EXPECT_TRUE(Exists("data/updfiles/temp/m.nup"));
    UpdaterDestroy(context);
}

} // namespace
