/*
 * Exercises the helpers that the updater builds its file and URL handling on: name patterns, path
 * and URL joining, the component table, temporary names, tree removal and copying. The text
 * helpers are driven by tables of input and expected result, mostly editing a buffer in place. The
 * file helpers run on real files in a scratch folder, where the tests also check what must remain
 * after a failure. Random names come from a hook, which lets a test force the same name again and
 * again.
 */
#include "updater/component_names.h"
#include "updater/string_fu.h"
#include "updater/updater_files.h"
#include "updater/updater_hooks.h"
#include "updater/updater_url.h"

#include "updater/test_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct MatchCase
{
    const char* pattern;
    const char* name;
    bool matches;
};

// A pattern has to cover the whole name and respects case. A trailing ".*" may stand for nothing,
// which is why "*.*" takes README and "x.*" takes x. For qm00.dat the question mark uses up the
// first 0, and the pattern then still wants two zeros where one is left.
TEST(UpdNameMatches, Wildcards)
{
    const MatchCase cases[] = {
        {"*.*", "a.nup", true},
        {"*.*", "README", true},
        {"*.*", ".hidden", true},
        {"*.nup", "a.nup", true},
        {"*.nup", "a.NUP", false},
        {"*.nup", "a.nup.tmp", false},
        {"*.dat", "qm000_32.dat", true},
        {"qm?00*.dat", "qm100_1.dat", true},
        {"qm?00*.dat", "qm00.dat", false},
        {"x.*", "x", true},
        {"x.*", "xy", false},
        {"", "", true},
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(UpdNameMatches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

// The size counts the terminator: "/d/updfiles" has 11 characters and needs 12 bytes. An empty
// name is refused and leaves the path without an added separator.
TEST(PathCombine, AppendsWithOneSeparator)
{
    struct Case
    {
        const char* path;
        uint32_t size;
        const char* name;
        bool ok;
        const char* result;
    } cases[] = {
        {"/data", 64, "updfiles", true, "/data/updfiles"},
        {"/data/", 64, "updfiles", true, "/data/updfiles"},
        {"", 64, "updfiles", true, "updfiles"},
        {"/data", 64, "", false, "/data"},
        {"/d", 11, "updfiles", false, "/d/"}, // 3 + 8 + 1 > 11: the separator stays
        {"/d", 12, "updfiles", true, "/d/updfiles"},
    };
    for (const Case& c : cases) {
        char buffer[64];
        // The real buffer is larger than the size passed to the call, so the content after a
        // refused join can be read and compared in full.
        strcpy(buffer, c.path);
        EXPECT_EQ(CStringFu::PathCombine(buffer, c.size, c.name), c.ok) << c.path << " " << c.size;
        EXPECT_STREQ(buffer, c.result);
    }
    EXPECT_FALSE(CStringFu::PathCombine(nullptr, 10, "x"));
}

// Case is ignored and both kinds of slash are equal, so a Windows spelling matches its portable
// form. A common beginning is not enough, and null equals no path.
TEST(PathEqual, CaseAndSeparators)
{
    EXPECT_TRUE(PathEqual("C:\\Upd\\File.nup", "c:/upd/file.NUP"));
    EXPECT_FALSE(PathEqual("/a/b", "/a/bc"));
    EXPECT_FALSE(PathEqual("/a/b", nullptr));
}

// The URL is edited in place to use forward slashes and end in one, and the part that a leading
// slash would resolve against goes to the host buffer. For shares and file URLs that part includes
// the first folder: //srv/share/d gives //srv/share. The spelling of the scheme is kept.
TEST(Url, SplitBase)
{
    struct Case
    {
        const char* url;
        const char* host;
        const char* base;
    } cases[] = {
        {"http://upd.example/a/b", "http://upd.example", "http://upd.example/a/b/"},
        {"http://upd.example/a/b/", "http://upd.example", "http://upd.example/a/b/"},
        {"http://upd.example", "http://upd.example", "http://upd.example/"},
        {"//srv/share/d", "//srv/share", "//srv/share/d/"},
        {"\\\\srv\\share\\d", "//srv/share", "//srv/share/d/"},
        {"file://srv/share/x", "file://srv/share", "file://srv/share/x/"},
        {"FILE:///mnt/upd", "FILE:///mnt", "FILE:///mnt/upd/"},
        {"c:/mirror/upd", "c:", "c:/mirror/upd/"},
    };
    for (const Case& c : cases) {
        char url[128];
        char host[128] = "unchanged";
        strcpy(url, c.url);
        UrlSplitBase(url, sizeof url, host);
        EXPECT_STREQ(host, c.host) << c.url;
        EXPECT_STREQ(url, c.base) << c.url;
    }
}

// Three kinds of path are told apart. A relative one is appended to the base, one with a single
// leading slash goes to the host, and one with a scheme or double slash is already complete.
// Without a host base the single-slash path stays as it is.
TEST(Url, MakeAbsolute)
{
    struct Case
    {
        const char* path;
        const char* hostBase;
        const char* result;
    } cases[] = {
        {"sub/file.nup", "http://h.example", "http://h.example/upd/sub/file.nup"},
        {"sub\\file.nup", "http://h.example", "http://h.example/upd/sub/file.nup"},
        {"/other/file.nup", "http://h.example", "http://h.example/other/file.nup"},
        {"/other/file.nup", nullptr, "/other/file.nup"},
        {"https://x.example/f.nup", "http://h.example", "https://x.example/f.nup"},
        {"//srv/share/f.nup", "http://h.example", "//srv/share/f.nup"},
    };
    for (const Case& c : cases) {
        char path[128];
        strcpy(path, c.path);
        UrlMakeAbsolute(path, sizeof path, "http://h.example/upd/", c.hostBase);
        EXPECT_STREQ(path, c.result) << c.path;
    }
    // The result is cut to the buffer: 15 characters and the terminator fill the 16 bytes. A
    // caller gets a shortened URL here, not an empty one, and must bring enough room.
    char small[16] = "sub/file.nup";
    UrlMakeAbsolute(small, sizeof small, "http://h.example/upd/", nullptr);
    EXPECT_STREQ(small, "http://h.exampl");
}

// The folder ends after the last slash, and a location without any slash comes back whole.
// Resolving works out the host from the base itself, so port 81 survives for "/pkg/p.nup". A base
// lacking its final slash gets one, which turns an empty base into "/p.nup".
TEST(UrlResolve, FolderOfALocationAndPathsAgainstABase)
{
    struct Folder
    {
        const char* location;
        const char* folder;
    } folders[] = {
        {"http://h.example/pcu/updpcu.ver", "http://h.example/pcu/"},
        {"http://h.example\\a\\b.ver", "http://h.example/a/"},
        {"updpcu.ver", "updpcu.ver"},
        {"", ""},
    };
    for (const Folder& f : folders) {
        char out[64];
        UrlFolderOf(f.location, out, sizeof out);
        EXPECT_STREQ(out, f.folder) << f.location;
    }
    struct Path
    {
        const char* path;
        const char* base;
        const char* result;
    } paths[] = {
        {"pkg/p.nup", "http://h.example/pcu", "http://h.example/pcu/pkg/p.nup"},
        {"/pkg/p.nup", "http://h.example:81/pcu/", "http://h.example:81/pkg/p.nup"},
        {"https://o.example/p.nup", "http://h.example/", "https://o.example/p.nup"},
        {"p.nup", "", "/p.nup"},
    };
    for (const Path& p : paths) {
        char path[128];
        strcpy(path, p.path);
        UrlResolveAgainst(path, sizeof path, p.base);
        EXPECT_STREQ(path, p.result) << p.path << " " << p.base;
    }
}

// The 64 ending selects the platform flag and leaves the number alone: loader and loader64 both
// have id 1. Names respect case, and an ending is not accepted for every name, as fl64 shows.
TEST(ComponentModuleId, Table)
{
    struct Case
    {
        const char* name;
        bool found;
        uint32_t is64;
        uint32_t id;
    } cases[] = {
        {"loader", true, 0, 1},      {"loader64", true, 1, 1},       {"Loader", false, 0, 0},
        {"antispam64", true, 1, 11}, {"system status", true, 0, 10}, {"fl", true, 0, 12},
        {"fl64", false, 0, 0},       {"amon64", true, 1, 16},
    };
    for (const Case& c : cases) {
        uint32_t is64 = 99;
        uint32_t id = 99;
        EXPECT_EQ(ComponentModuleId(c.name, &is64, &id), c.found) << c.name;
        // For unknown names just the return value is checked; the outputs have no agreed content
        // then.
        if (c.found) {
            EXPECT_EQ(is64, c.is64) << c.name;
            EXPECT_EQ(id, c.id) << c.name;
        }
    }
    // Exactly 1 selects the second index. A value of -1 is treated like 0 and not as true.
    EXPECT_EQ(PlatformIndex(1), 6u);
    EXPECT_EQ(PlatformIndex(-1), 5u);
    EXPECT_EQ(PlatformIndex(0), 5u);
}

class UpdaterFiles : public UpdTestDir
{
protected:
    void TearDown() override
    {
        // The hook is global, and a failed ASSERT leaves a test early. Clearing it here keeps a
        // fixed draw out of later tests in either case.
        UpdaterRandomHook = nullptr;
        UpdTestDir::TearDown();
    }
};

// The value is wider than four hex digits on purpose: the names below end in 2345, so only the low
// 16 bits are used.
uint32_t FixedDraw()
{
    return 0x12345;
}

// The call makes the missing folders and creates the file itself, which reserves the name. As the
// hook repeats its value, the second call meets the taken name on every try and has to give up
// instead of looping.
TEST_F(UpdaterFiles, RandomFileNameMakesFoldersAndGivesUpAfterTakenNames)
{
    UpdaterRandomHook = FixedDraw;
    std::string format = Path("a/b/upd%04x.tmp");
    char out[1024];
    ASSERT_TRUE(RandomFileName(format.c_str(), out, sizeof out));
    EXPECT_EQ(std::string(out), Path("a/b/upd2345.tmp"));
    EXPECT_TRUE(Exists("a/b/upd2345.tmp"));
    // Every draw now names the file that exists.
    EXPECT_FALSE(RandomFileName(format.c_str(), out, sizeof out));
    // The buffer is emptied on failure, so the name of the existing file is not handed out a
    // second time.
    EXPECT_STREQ(out, "");
}

// The format must hold exactly one hexadecimal conversion. None would give the same name each
// time, while a text, a second or a storing conversion would have no matching argument.
TEST_F(UpdaterFiles, RandomFileNameRefusesOtherFormats)
{
    char out[1024];
    for (const char* format : {"/tmp/%s.tmp", "/tmp/%x%x.tmp", "/tmp/plain.tmp", "/tmp/%n"})
        EXPECT_FALSE(RandomFileName(format, out, sizeof out)) << format;
}

TEST_F(UpdaterFiles, RandomFileNameInTakesTheFolderAsItIs)
{
    UpdaterRandomHook = FixedDraw;
    char out[1024];
    // Percent signs in the folder are ordinary characters, since only the second argument is a
    // format. The folders also come with and without a trailing slash, and one separator results
    // in both cases.
    for (const char* folder : {"100%x/", "plain", "%s%n%%"}) {
        ASSERT_TRUE(RandomFileNameIn(Path(folder).c_str(), "upd%04X.ver", out, sizeof out)) << folder;
        std::string expected = Path(folder);
        if (expected.back() != '/')
            expected += '/';
        EXPECT_EQ(std::string(out), expected + "upd2345.ver");
        EXPECT_TRUE(std::filesystem::is_regular_file(out));
    }
}

TEST_F(UpdaterFiles, RandomFileNameFailsWhenTheFolderCannotBeMade)
{
    Write("plain", "x");
    std::string format = Path("plain/sub/upd%x.tmp");
    char out[1024];
    EXPECT_FALSE(RandomFileName(format.c_str(), out, sizeof out));
}

// The links point out of the tree, one to a folder and one to a file. Removing the tree must
// delete the links themselves and leave their targets, or cleaning a cache could empty an
// unrelated folder.
TEST_F(UpdaterFiles, RemoveTreeUnlinksLinksWithoutEnteringThem)
{
    Write("outside/keep.txt", "kept");
    Write("tree/a/b/file.dat", "x");
    Write("tree/noext", "y");
    ASSERT_EQ(symlink(Path("outside").c_str(), Path("tree/a/link").c_str()), 0);
    ASSERT_EQ(symlink(Path("outside/keep.txt").c_str(), Path("tree/filelink").c_str()), 0);
    EXPECT_EQ(RemoveTree(Path("tree").c_str()), 0);
    EXPECT_FALSE(Exists("tree"));
    EXPECT_EQ(Read("outside/keep.txt"), "kept");

    // A link given as the tree itself is not entered.
    ASSERT_EQ(symlink(Path("outside").c_str(), Path("treelink").c_str()), 0);
    EXPECT_EQ(RemoveTree(Path("treelink").c_str()), -1);
    EXPECT_EQ(Read("outside/keep.txt"), "kept");
}

TEST_F(UpdaterFiles, RemoveTreeReportsTheFirstFailure)
{
    Write("tree/locked/file", "x");
    // Permission bits do not hold back root, so the removal runs as an ordinary user. Read and
    // execute allow the folder to be listed, but without write its file cannot be unlinked.
    AsUnprivileged(dir_, [this] {
        std::filesystem::permissions(Path("tree/locked"),
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        EXPECT_EQ(RemoveTree(Path("tree").c_str()), -1);
        // Access is given back before the test ends, so that the scratch folder can be cleaned up.
        std::filesystem::permissions(Path("tree/locked"), std::filesystem::perms::owner_all);
        EXPECT_TRUE(Exists("tree/locked/file"));
    });
}

// Both helpers look at the files of one folder and do not descend. The folder sub.nup fits the
// pattern but is neither counted nor removed, which gives 2 for "*.nup" and 4 for "*.*". A null
// folder counts as -1, a missing one as 0.
TEST_F(UpdaterFiles, RemoveFilesAndCountFiles)
{
    Write("f/a.nup", "1");
    Write("f/b.nup", "2");
    Write("f/c.dat", "3");
    Write("f/README", "4");
    Write("f/sub.nup/inner", "5");
    EXPECT_EQ(CountFiles(Path("f").c_str(), "*.nup"), 2);
    EXPECT_EQ(CountFiles(Path("f").c_str(), "*.*"), 4);
    EXPECT_EQ(CountFiles(Path("f/sub.nup").c_str(), "*.nup"), 0);
    EXPECT_EQ(CountFiles(nullptr, "*.*"), -1);
    EXPECT_EQ(CountFiles(Path("missing").c_str(), "*.*"), 0);

    RemoveFiles(Path("f").c_str(), "*.nup");
    EXPECT_FALSE(Exists("f/a.nup"));
    EXPECT_TRUE(Exists("f/c.dat"));
    EXPECT_TRUE(Exists("f/sub.nup/inner"));
    // A null pattern stands for every file, while subfolders stay.
    RemoveFiles(Path("f").c_str(), nullptr);
    EXPECT_FALSE(Exists("f/README"));
    EXPECT_FALSE(Exists("f/c.dat"));
    EXPECT_TRUE(Exists("f/sub.nup"));
}

TEST_F(UpdaterFiles, FolderOfOnlySubfoldersCountsNothing)
{
    std::filesystem::create_directories(Path("only/x"));
    std::filesystem::create_directories(Path("only/y.nup"));
    EXPECT_EQ(CountFiles(Path("only").c_str(), "*.*"), 0);
}

TEST_F(UpdaterFiles, CopyFileMakingDirs)
{
    Write("src.bin", "payload");
    EXPECT_TRUE(CopyFileMakingDirs(Path("src.bin").c_str(), Path("x/y/dst.bin").c_str(), 0));
    EXPECT_EQ(Read("x/y/dst.bin"), "payload");
    // Without the replace flag an existing destination is kept.
    Write("src.bin", "other");
    EXPECT_FALSE(CopyFileMakingDirs(Path("src.bin").c_str(), Path("x/y/dst.bin").c_str(), 0));
    EXPECT_EQ(Read("x/y/dst.bin"), "payload");
    EXPECT_TRUE(CopyFileMakingDirs(Path("src.bin").c_str(), Path("x/y/dst.bin").c_str(), 1));
    EXPECT_EQ(Read("x/y/dst.bin"), "other");
    Write("file", "f");
    // A plain file stands where the destination folder would be, so the folder cannot be made; the
    // replace flag concerns the destination file and does not help.
    EXPECT_FALSE(CopyFileMakingDirs(Path("src.bin").c_str(), Path("file/dst.bin").c_str(), 1));
    EXPECT_FALSE(CopyFileMakingDirs(Path("missing").c_str(), Path("x/m.bin").c_str(), 1));
}

TEST_F(UpdaterFiles, FolderFilesNamesTheMatchingFilesOnly)
{
    Write("f/a.nup", "1");
    Write("f/b.nup", "2");
    Write("f/c.dat", "3");
    Write("f/sub.nup/inner", "4");
    std::vector<std::string> names = FolderFiles(Path("f").c_str(), "*.nup");
    // Files come in the order the folder yields them, which is not defined, so the names are
    // sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.nup", "b.nup"}));
    EXPECT_TRUE(FolderFiles(Path("missing").c_str(), "*.*").empty());
    EXPECT_TRUE(FolderFiles(nullptr, "*.*").empty());
}

// The new content is written to a second file in the destination's folder and then renamed over
// the old one. A reader sees the old list or the new one, not a partial file, and the result
// carries the mode passed in, not the one of the replaced file.
TEST_F(UpdaterFiles, CopyThroughBesideReplacesWholeWithTheModeAndLeavesNothingOnFailure)
{
    Write("src.bin", "new");
    Write("dst/list.dat", "old");
    chmod(Path("dst/list.dat").c_str(), 0600);
    EXPECT_TRUE(CopyThroughBeside(Path("src.bin").c_str(), Path("dst/list.dat").c_str(), 0644));
    EXPECT_EQ(Read("dst/list.dat"), "new");
    struct stat info
    {
    };
    ASSERT_EQ(stat(Path("dst/list.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_TRUE(CopyThroughBeside(Path("src.bin").c_str(), Path("made/here/list.dat").c_str(), 0600));
    EXPECT_EQ(Read("made/here/list.dat"), "new");

    // A source that cannot be read keeps the destination and leaves no
    // staged file in its folder.
    EXPECT_FALSE(CopyThroughBeside(Path("missing").c_str(), Path("dst/list.dat").c_str(), 0644));
    EXPECT_EQ(Read("dst/list.dat"), "new");
    EXPECT_EQ(CountFiles(Path("dst").c_str(), "*.*"), 1);

    // The staged file is a separate one until it is renamed; a buffer too
    // small for its path stages nothing.
    char staged[kUpdPathSize + 8];
    // The staged file sits in the destination's own folder, because a rename replaces a file in
    // one step only within one file system. Until then the destination still reads "new" and the
    // folder holds two files.
    ASSERT_TRUE(StageBeside(Path("src.bin").c_str(), Path("dst/list.dat").c_str(), 0600, staged, sizeof staged));
    EXPECT_NE(std::string(staged), Path("dst/list.dat"));
    EXPECT_EQ(std::filesystem::path(staged).parent_path(), std::filesystem::path(Path("dst")));
    EXPECT_EQ(Read("dst/list.dat"), "new");
    EXPECT_EQ(CountFiles(Path("dst").c_str(), "*.*"), 2);
    // After a successful StageBeside the caller owns the staged file and has to rename or remove
    // it.
    unlink(staged);
    char tiny[4];
    EXPECT_FALSE(StageBeside(Path("src.bin").c_str(), Path("dst/list.dat").c_str(), 0600, tiny, sizeof tiny));
    EXPECT_EQ(CountFiles(Path("dst").c_str(), "*.*"), 1);
}

TEST_F(UpdaterFiles, Existence)
{
    Write("d/f", "x");
    EXPECT_TRUE(PathExists(Path("d/f").c_str()));
    EXPECT_TRUE(PathExists(Path("d").c_str()));
    EXPECT_FALSE(PathExists(Path("nope").c_str()));
    EXPECT_TRUE(DirectoryExists(Path("d").c_str()));
    EXPECT_FALSE(DirectoryExists(Path("d/f").c_str()));
    EXPECT_TRUE(MakeDirectories(Path("m/n/o").c_str()));
    EXPECT_TRUE(DirectoryExists(Path("m/n/o").c_str()));
    // A path component that is a plain file cannot become a folder, so the call fails instead of
    // replacing it.
    EXPECT_FALSE(MakeDirectories(Path("d/f/g").c_str()));
}

} // namespace
