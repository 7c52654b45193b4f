/*
 * Exercises recursive directory creation, directory reading, directory removal and globbing on
 * real entries below the fixture's root_. The tests build small trees with the fixture's helpers
 * or plain POSIX calls, then compare the library's return values, infos and packed last error with
 * known results. Reading and globbing share one shape: open or begin, step while the call returns
 * 0, then close or end. The tree is removed in TearDown, so a test may leave its entries behind.
 */
#include "qal/qal_dir.h"
#include "qal/qal_error.h"
#include "qal/qal_file.h"
#include "qal/qal_time.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "qal_fs_fixture.h"

namespace {

class QalDirTest : public qaltest::FsTest
{
protected:
    // The error_code overload of remove_all reports failure without throwing, so a tree that
    // cannot be removed shows up as a failed check with the system's message. A root that is
    // already gone is not an error for it.
    void TearDown() override
    {
        std::error_code error;
        std::filesystem::remove_all(root_, error);
        EXPECT_FALSE(error) << error.message();
    }

    void WriteFile(const std::string& name, const std::string& data) const { Write(Path(name), data); }

    // stat follows symbolic links, so a link to a directory counts as one. A missing path makes
    // stat fail and gives false, which means a false result covers both "absent" and "something
    // else".
    static bool IsDir(const std::string& path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
};

// Builds the 64-bit last error expected for an errno: class 0 in the low half, the errno in the
// high half. ENOENT, 2, becomes 0x200000000. The value is widened before the shift because
// shifting a 32-bit value by 32 is undefined.
uint64_t ErrnoError(int err)
{
    return uint64_t(static_cast<uint32_t>(err)) << 32;
}

TEST_F(QalDirTest, MkdirRecursiveCreatesEveryMissingLevel)
{
    EXPECT_EQ(QalMkdirRecursive(Path("x/y/z").c_str()), 0);
    EXPECT_TRUE(IsDir(Path("x/y/z")));
    // The same path again: levels that already exist are not an error, so callers need no check
    // beforehand.
    EXPECT_EQ(QalMkdirRecursive(Path("x/y/z").c_str()), 0);

    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The working directory belongs to the whole process, so the result is only stored here and
    // checked after the old directory is back. A failed check in between could otherwise leave
    // later tests running inside a removed tree. The path is relative and ends in a slash, two
    // forms the first call did not have.
    ASSERT_EQ(chdir(root_.c_str()), 0);
    int relative = QalMkdirRecursive("a/b/c/");
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(relative, 0);
    EXPECT_TRUE(IsDir(Path("a")));
    EXPECT_TRUE(IsDir(Path("a/b")));
    EXPECT_TRUE(IsDir(Path("a/b/c")));
}

TEST_F(QalDirTest, MkdirRecursiveAcceptsWhateverExistsAndReportsRealFailures)
{
    WriteFile("file", "x");
    // A regular file at the final name also gives 0, so success alone does not prove that a
    // directory is there. Used as a middle level, the same file makes the call fail with ENOTDIR.
    EXPECT_EQ(QalMkdirRecursive(Path("file").c_str()), 0);
    EXPECT_EQ(QalMkdirRecursive(Path("file/sub/deeper").c_str()), -1);
    EXPECT_EQ(QalGetLastError(), ErrnoError(ENOTDIR));
    EXPECT_FALSE(IsDir(Path("file/sub")));
}

TEST_F(QalDirTest, ReadListsEntriesWithTheirInfo)
{
    WriteFile("five", "12345");
    WriteFile("empty", "");
    ASSERT_EQ(mkdir(Path("sub").c_str(), 0700), 0);
    // The target is relative and is resolved from the link's own directory, so the link leads to
    // "five" next to it.
    ASSERT_EQ(symlink("five", Path("link").c_str()), 0);

    QalDir* dir = QalDirOpen(root_.c_str());
    ASSERT_NE(dir, nullptr);
    std::map<std::string, QalFileInfo> seen;
    const char* name = nullptr;
    QalFileInfo info;
    // Directory order is unspecified, so the infos are keyed by name. The key is a std::string
    // copy, which stays valid whatever happens to the pointer on the next step.
    while (QalDirRead(dir, &name, &info) == 0)
        seen[name] = info;
    // The end of the directory and a failure both return -1; a last error of 0 is what marks the
    // plain end.
    EXPECT_EQ(QalGetLastError(), 0u);
    EXPECT_EQ(QalDirRead(dir, nullptr, nullptr), -1);
    EXPECT_EQ(QalDirClose(dir), 0);

    // Only the four entries made above are counted, so "." and ".." are not reported.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen["five"].size, 5u);
    EXPECT_EQ(seen["five"].attributes, uint32_t{QAL_FILE_ATTR_REGULAR});
    EXPECT_EQ(seen["empty"].size, 0u);
    EXPECT_EQ(seen["sub"].attributes, uint32_t{QAL_FILE_ATTR_DIRECTORY});
    EXPECT_EQ(seen["link"].attributes, uint32_t{QAL_FILE_ATTR_REGULAR | QAL_FILE_ATTR_SYMLINK});
    // The link's text "five" is 4 bytes long, so a size of 5 shows that it was taken from the
    // target "12345".
    EXPECT_EQ(seen["link"].size, 5u);
    struct stat st;
    ASSERT_EQ(stat(Path("five").c_str(), &st), 0);
    EXPECT_EQ(seen["five"].mtime, QalUnixToFileTime(st.st_mtime));
}

TEST_F(QalDirTest, OpenCloseAndRmdirFailures)
{
    EXPECT_EQ(QalDirOpen(Path("missing").c_str()), nullptr);
    EXPECT_EQ(QalGetLastError(), ErrnoError(ENOENT));
    // Closing null succeeds, so the result of a failed open may be passed on unchecked.
    EXPECT_EQ(QalDirClose(nullptr), 0);

    ASSERT_EQ(mkdir(Path("full").c_str(), 0700), 0);
    WriteFile("full/inside", "");
    // Removal is not recursive: the directory has to be emptied first, as the unlink below does.
    EXPECT_EQ(QalRmdir(Path("full").c_str()), -1);
    EXPECT_EQ(QalGetLastError(), ErrnoError(ENOTEMPTY));
    EXPECT_EQ(QalRmdir(Path("missing").c_str()), -1);
    EXPECT_EQ(QalGetLastError(), ErrnoError(ENOENT));
    ASSERT_EQ(unlink(Path("full/inside").c_str()), 0);
    EXPECT_EQ(QalRmdir(Path("full").c_str()), 0);
    EXPECT_FALSE(IsDir(Path("full")));
}

TEST_F(QalDirTest, GlobYieldsSortedMatches)
{
    // The files are created out of order, so creation order cannot pass for sorting. Their
    // different sizes, 2 and 1, show that each info belongs to the name it came with.
    WriteFile("b.txt", "bb");
    WriteFile("a.txt", "a");
    WriteFile("c.log", "");
    QalGlob* glob = QalGlobBegin(Path("*.txt").c_str());
    ASSERT_NE(glob, nullptr);
    std::vector<std::string> names;
    std::vector<uint64_t> sizes;
    const char* base = nullptr;
    QalFileInfo info;
    while (QalGlobNext(glob, &base, &info) == 0) {
        names.push_back(base);
        sizes.push_back(info.size);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(sizes, (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(QalGlobNext(glob, nullptr, nullptr), -1);
    EXPECT_EQ(QalGlobEnd(glob), 0);
    EXPECT_EQ(QalGlobEnd(nullptr), 0);

    // A pattern without matches gives null from the start and not an empty iterator, so null here
    // does not have to mean a failure.
    EXPECT_EQ(QalGlobBegin(Path("*.none").c_str()), nullptr);
}

TEST_F(QalDirTest, GlobOfADescriptorPathYieldsThatDescriptor)
{
    WriteFile("data", "1234567");
    int fd = open(Path("data").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string fdPath = "/dev/fd/" + std::to_string(fd);
    QalGlob* glob = QalGlobBegin(fdPath.c_str());
    ASSERT_NE(glob, nullptr);
    const char* base = nullptr;
    QalFileInfo info;
    ASSERT_EQ(QalGlobNext(glob, &base, &info), 0);
    // The name handed out is the last path component, the descriptor's number in digits, not the
    // name "data" of the file behind it.
    EXPECT_EQ(std::string(base), std::to_string(fd));
    EXPECT_EQ(info.size, 7u);
    EXPECT_EQ(info.attributes, QAL_FILE_ATTR_REGULAR) << "the descriptor, not the link that names it";
    EXPECT_EQ(QalGlobNext(glob, &base, nullptr), -1);
    QalGlobEnd(glob);
    close(fd);
}

TEST_F(QalDirTest, GlobOfAVanishedMatchGivesAnInvalidInfo)
{
    // Stands in for a file deleted between matching and lookup: the name is in the directory, so
    // the pattern matches, but following the link finds nothing. The step still returns 0, so a
    // caller has to recognise the info filled with 0xFF bytes.
    ASSERT_EQ(symlink("nowhere", Path("dangling").c_str()), 0);
    QalGlob* glob = QalGlobBegin(Path("dang*").c_str());
    ASSERT_NE(glob, nullptr);
    QalFileInfo info;
    ASSERT_EQ(QalGlobNext(glob, nullptr, &info), 0);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&info);
    for (size_t i = 0; i < sizeof info; ++i)
        EXPECT_EQ(bytes[i], 0xFF) << i;
    QalGlobEnd(glob);
}

} // namespace
