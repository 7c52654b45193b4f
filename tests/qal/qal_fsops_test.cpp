/*
 * Runs the file layer's operations on real files and checks them against direct system calls:
 * stat, remove, rename, copy, free space, path resolution, raw metadata and times. Files are built
 * below the fixture's root_, which TearDown deletes, except in the sticky-folder test, which makes
 * and removes its own folder. After a failing call a test reads LastErrno, or LastClass and
 * LastCode, before the next layer call, since these report only the layer's last error. Tests that
 * need extended attributes, root or file flags skip themselves where these are absent.
 */
#include "qal/qal_fsops.h"

#include "qal/qal_file.h"
#include "qal/qal_rawinfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qal_fs_fixture.h"

namespace {

using qaltest::LastClass;
using qaltest::LastCode;
using qaltest::LastErrno;
using qaltest::List;
using qaltest::XattrList;

class QalFsOpsTest : public qaltest::FsTest
{
protected:
    // Uses lstat, so a link reports its own mode and not its target's. The mask drops the file
    // type but keeps the setuid, setgid and sticky bits. A missing path gives 0, the same as a
    // file with no permissions.
    mode_t Mode(const std::string& path)
    {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
};

// Compares every byte, any padding included, so it holds only if the layer fills the whole struct:
// the tests pass in uninitialised locals.
bool SameInfo(const QalFileInfo& a, const QalFileInfo& b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

TEST_F(QalFsOpsTest, StatInfoOfPathsLinksAndDescriptors)
{
    QalFileInfo a, b;
    ASSERT_EQ(QalStatInfo("/tmp/", -1, &a), 0);
    ASSERT_EQ(QalStatInfo("/tmp", -1, &b), 0);
    EXPECT_TRUE(SameInfo(a, b));
    EXPECT_EQ(a.attributes, QAL_FILE_ATTR_DIRECTORY);

    std::string dir = Path("dir");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(symlink(dir.c_str(), Path("dirlink").c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    // A link to a folder reports the target's size and times, with the symlink bit added to the
    // target's kind.
    ASSERT_EQ(QalStatInfo(Path("dirlink").c_str(), -1, &a), 0);
    EXPECT_EQ(a.attributes, QAL_FILE_ATTR_DIRECTORY | QAL_FILE_ATTR_SYMLINK);
    EXPECT_EQ(a.size, static_cast<uint64_t>(st.st_size));
    // Times count 100 ns units from 1601: seconds times 10^7 plus the distance from 1601 to 1970.
    // A tv_sec of 1 gives 116444736010000000. The nanoseconds are left out here, so the layer is
    // expected to report whole seconds.
    EXPECT_EQ(a.mtime, static_cast<uint64_t>(st.st_mtim.tv_sec) * 10000000 + 116444736000000000ull);

    Write(Path("file"), "12345");
    ASSERT_EQ(QalStatInfoAt(root_.c_str(), "file", &a), 0);
    EXPECT_EQ(a.size, 5u);
    EXPECT_EQ(a.attributes, QAL_FILE_ATTR_REGULAR);
    int fd = open(Path("file").c_str(), O_RDONLY | O_CLOEXEC);
    // A null path selects the descriptor, and the result must match the lookup by folder and name
    // byte for byte.
    ASSERT_EQ(QalStatInfo(nullptr, fd, &b), 0);
    EXPECT_TRUE(SameInfo(a, b));

    // A descriptor path is the descriptor itself, not the link naming it.
    uint64_t size = 0;
    uint32_t attributes = 0;
    std::string fdPath = "/dev/fd/" + std::to_string(fd);
    ASSERT_EQ(QalPathStat(fdPath.c_str(), nullptr, nullptr, &size, &attributes), 0);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(attributes, QAL_FILE_ATTR_REGULAR);
    ASSERT_EQ(QalStatInfo(fdPath.c_str(), -1, &a), 0);
    EXPECT_TRUE(SameInfo(a, b));
    close(fd);

    EXPECT_EQ(QalStatInfo(Path("missing").c_str(), -1, &a), -1);
    EXPECT_EQ(LastErrno(), ENOENT);
    // A failed call overwrites the struct with 0xFF bytes, so the values from the earlier success
    // do not linger in it.
    std::vector<uint8_t> ff(sizeof a, 0xFF);
    EXPECT_EQ(memcmp(&a, ff.data(), sizeof a), 0);
    // With no struct to fill, the call returns 0 even for a missing path, so that result does not
    // show that the path exists.
    EXPECT_EQ(QalStatInfo(Path("missing").c_str(), -1, nullptr), 0);
    EXPECT_EQ(QalPathGetAttributes(Path("missing").c_str(), nullptr, &attributes), -1);
    uint64_t mtime = 0;
    EXPECT_EQ(QalPathGetMtime(Path("file").c_str(), nullptr, &mtime), 0);
    EXPECT_EQ(mtime, b.mtime);
    EXPECT_EQ(QalPathSetAttributes(Path("file").c_str(), nullptr, 0), 0);
}

TEST_F(QalFsOpsTest, PathStatOfAnAttributeGivesItsLength)
{
    QALTEST_NEED_XATTRS();
    Write(Path("f"), "12345");
    // The system call needs the full name with its "user." prefix, while the list below carries
    // the bare "tag". The length 3 differs from the file's 5 bytes, so the check shows which one
    // was measured.
    ASSERT_EQ(setxattr(Path("f").c_str(), "user.tag", "abc", 3, 0), 0);
    auto list = XattrList("tag");
    uint64_t size = 0;
    ASSERT_EQ(QalPathStat(Path("f").c_str(), List(list), nullptr, &size, nullptr), 0);
    EXPECT_EQ(size, 3u);
    auto missing = XattrList("absent");
    EXPECT_EQ(QalPathStat(Path("f").c_str(), List(missing), nullptr, &size, nullptr), -1);
    EXPECT_EQ(LastErrno(), ENODATA);
}

TEST_F(QalFsOpsTest, RemoveUnlinksWithoutEmptyingOtherNames)
{
    std::string file = Path("file");
    Write(file, "shared");
    // Both names share one inode, so emptying the file through one of them would also empty the
    // other.
    ASSERT_EQ(link(file.c_str(), Path("hard").c_str()), 0);
    ASSERT_EQ(QalFileRemove(file.c_str(), nullptr), 0);
    EXPECT_FALSE(Exists(file));
    EXPECT_EQ(Read(Path("hard")), "shared") << "another hard link keeps its data";

    ASSERT_EQ(symlink(Path("hard").c_str(), Path("soft").c_str()), 0);
    ASSERT_EQ(QalFileRemove(Path("soft").c_str(), nullptr), 0);
    EXPECT_FALSE(Exists(Path("soft")));
    EXPECT_EQ(Read(Path("hard")), "shared") << "a link's target is not emptied";

    // Mode 0400 stops an ordinary user from opening the file for writing, but unlinking needs
    // write permission on the folder only. Failing to empty the file must not fail the removal.
    Write(Path("readonly"), "data", 0400);
    EXPECT_EQ(QalFileRemove(Path("readonly").c_str(), nullptr), 0) << "the unlink's result counts";
    EXPECT_FALSE(Exists(Path("readonly")));

    // A single-link file is emptied before it goes, as open handles see.
    Write(Path("wipe"), "secret");
    // The descriptor is opened before the removal and keeps the inode alive, so fstat can still
    // read the size once the name is gone.
    int fd = open(Path("wipe").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(QalFileRemove(Path("wipe").c_str(), nullptr), 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 0);
    close(fd);

    EXPECT_EQ(QalFileRemove(Path("missing").c_str(), nullptr), -1);
    EXPECT_EQ(LastErrno(), ENOENT);
    // An empty path is refused with EPERM, not with the ENOENT of a missing file.
    EXPECT_EQ(QalFileRemove("", nullptr), -1);
    EXPECT_EQ(LastErrno(), EPERM);
}

TEST_F(QalFsOpsTest, RemoveRefusedByAStickyFolderReportsTheUnlinksError)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    char dir[] = "/tmp/qal_sticky_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // mkdtemp makes the folder 0700. Mode 01777 lets the other user enter, while the sticky bit
    // keeps that user from unlinking files owned by someone else.
    ASSERT_EQ(chmod(dir, 01777), 0);
    std::string file = std::string(dir) + "/owned";
    // The file gets mode 0600 and belongs to root, so opening it as the other user gives EACCES
    // while unlinking it gives EPERM. The two errors can thus be told apart.
    Write(file, "data");
    pid_t pid = fork();
    if (pid == 0) {
        // The group must change first: once setuid has given up root, setgid would be refused.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        int rc = QalFileRemove(file.c_str(), nullptr);
        // The error travels to the parent as the exit status. 100 means that the user switch
        // failed and 101 that the removal did not return -1. _exit keeps the child from running
        // the exit handlers it inherited from the test program.
        _exit(rc == -1 ? LastErrno() : 101);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(Exists(file));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), EPERM) << "not the error of the immutable-flag probe";
    unlink(file.c_str());
    rmdir(dir);
}

TEST_F(QalFsOpsTest, RemoveOfADescriptorPathOnlyEmptiesIt)
{
    std::string file = Path("file");
    Write(file, "content");
    // The descriptor is writable, as emptying the file through it requires. A descriptor path
    // names no folder entry of the file, so the name stays.
    int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    std::string fdPath = "/dev/fd/" + std::to_string(fd);
    ASSERT_EQ(QalFileRemove(fdPath.c_str(), nullptr), 0);
    close(fd);
    EXPECT_TRUE(Exists(file));
    EXPECT_EQ(Read(file), "");
}

TEST_F(QalFsOpsTest, RemoveWithAnAttributeNameRemovesOnlyTheAttribute)
{
    QALTEST_NEED_XATTRS();
    std::string file = Path("file");
    Write(file, "content");
    ASSERT_EQ(setxattr(file.c_str(), "user.tag", "1", 1, 0), 0);
    auto list = XattrList("tag");
    ASSERT_EQ(QalFileRemove(file.c_str(), List(list)), 0);
    EXPECT_EQ(Read(file), "content");
    EXPECT_EQ(getxattr(file.c_str(), "user.tag", nullptr, 0), -1);
    // The first call has already removed the attribute, so repeating it fails with ENODATA
    // although the file itself exists.
    EXPECT_EQ(QalFileRemove(file.c_str(), List(list)), -1);
    EXPECT_EQ(LastErrno(), ENODATA);
}

TEST_F(QalFsOpsTest, RemoveClearsTheImmutableFlag)
{
    std::string file = Path("immutable");
    Write(file, "locked");
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        // Saved before close, which may change errno.
        int err = errno;
        close(fd);
        GTEST_SKIP() << "file flags are not supported here: " << strerror(err);
    }
    // Added to the flags just read, so the file's other flags are kept when the whole set is
    // written back.
    flags |= FS_IMMUTABLE_FL;
    if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
        int err = errno;
        close(fd);
        if (err == EPERM)
            GTEST_SKIP() << "setting the immutable flag needs root";
        GTEST_SKIP() << "the immutable flag is not supported here: " << strerror(err);
    }
    close(fd);
    // A plain unlink must fail first. Otherwise the success below would not show that the layer
    // cleared the flag.
    EXPECT_NE(unlink(file.c_str()), 0) << "the flag holds";
    EXPECT_EQ(QalFileRemove(file.c_str(), nullptr), 0);
    EXPECT_FALSE(Exists(file));
    // Reached with the file present only when the removal failed. The flag must then be cleared,
    // or TearDown could not delete the file and its folder.
    if (Exists(file)) {
        fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        flags &= ~FS_IMMUTABLE_FL;
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
        close(fd);
    }
}

TEST_F(QalFsOpsTest, RenameKeepsAnExistingDestinationUnlessAskedToReplace)
{
    Write(Path("src"), "new");
    Write(Path("dst"), "old");
    EXPECT_EQ(QalFileRename(Path("src").c_str(), nullptr, Path("dst").c_str(), nullptr, 0), -1);
    EXPECT_EQ(LastErrno(), EEXIST);
    EXPECT_EQ(Read(Path("src")), "new");
    EXPECT_EQ(Read(Path("dst")), "old");

    // The link's target does not exist, so a check that followed the link would find nothing and
    // let the rename replace the link.
    ASSERT_EQ(symlink(Path("nowhere").c_str(), Path("dangling").c_str()), 0);
    EXPECT_EQ(QalFileRename(Path("src").c_str(), nullptr, Path("dangling").c_str(), nullptr, 0), -1);
    EXPECT_EQ(LastErrno(), EEXIST) << "a dangling link is an existing destination";

    ASSERT_EQ(QalFileRename(Path("src").c_str(), nullptr, Path("dst").c_str(), nullptr, QAL_RENAME_REPLACE),
              0);
    EXPECT_FALSE(Exists(Path("src")));
    EXPECT_EQ(Read(Path("dst")), "new");
    ASSERT_EQ(QalFileRename(Path("dst").c_str(), nullptr, Path("fresh").c_str(), nullptr, 0), 0);
    EXPECT_EQ(Read(Path("fresh")), "new");

    auto list = XattrList("tag");
    EXPECT_EQ(QalFileRename(Path("fresh").c_str(), List(list), Path("x").c_str(), nullptr, 0), -1);
    EXPECT_EQ(LastErrno(), EPERM);
    // Descriptor paths are refused with EXDEV on either side, as source here and as destination
    // below.
    EXPECT_EQ(QalFileRename("/dev/fd/0", nullptr, Path("x").c_str(), nullptr, 0), -1);
    EXPECT_EQ(LastErrno(), EXDEV);
    EXPECT_EQ(QalFileRename(Path("fresh").c_str(), nullptr, "/dev/fd/1", nullptr, 1), -1);
    EXPECT_EQ(LastErrno(), EXDEV);
}

TEST_F(QalFsOpsTest, CopyCreatesReplacesOrAppends)
{
    std::string data;
    // Builds 10000 bytes of repeating digits, more than one 4096-byte chunk of the fixture's Read,
    // so a copy that stops early or misplaces data shows up.
    for (int i = 0; i < 10000; ++i)
        data += static_cast<char>('0' + i % 10);
    Write(Path("src"), data, 0640);
    // Access time first, then modify time, each as seconds and nanoseconds. Both lie far in the
    // past, so a copy stamped with the current time cannot pass for one that keeps the source's
    // time.
    QalFileTimes times = {1100000000, 0, 1200000000, 0};
    ASSERT_EQ(QalSetFileTimes(-1, Path("src").c_str(), &times), 0);

    ASSERT_EQ(QalFileCopy(Path("src").c_str(), nullptr, Path("new").c_str(), nullptr, 0), 0);
    EXPECT_EQ(Read(Path("new")), data);
    EXPECT_EQ(Mode(Path("new")), 0640u);
    struct stat st;
    ASSERT_EQ(stat(Path("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);

    Write(Path("old"), "old", 0600);
    EXPECT_EQ(QalFileCopyEx(Path("src").c_str(), nullptr, Path("old").c_str(), nullptr, 0), -1);
    EXPECT_EQ(LastErrno(), EEXIST);
    EXPECT_EQ(Read(Path("old")), "old");
    EXPECT_EQ(Mode(Path("old")), 0600u) << "a destination this call did not open keeps its attributes";

    // Replacing takes over the source's mode as well as its data: 0600 becomes 0640.
    ASSERT_EQ(QalFileCopyEx(Path("src").c_str(), nullptr, Path("old").c_str(), nullptr, QAL_COPY_REPLACE), 0);
    EXPECT_EQ(Read(Path("old")), data);
    EXPECT_EQ(Mode(Path("old")), 0640u);

    Write(Path("log"), "head:", 0600);
    // The source follows the existing text, giving 5 + 10000 bytes.
    ASSERT_EQ(QalFileCopyEx(Path("src").c_str(), nullptr, Path("log").c_str(), nullptr, QAL_COPY_APPEND), 0);
    EXPECT_EQ(Read(Path("log")), "head:" + data);

    EXPECT_EQ(QalFileCopy(Path("missing").c_str(), nullptr, Path("x").c_str(), nullptr, 0), -1);
    EXPECT_EQ(LastErrno(), ENOENT);
    EXPECT_FALSE(Exists(Path("x")));
    // Appending needs an existing destination: the call fails and leaves no new file behind.
    EXPECT_EQ(QalFileCopyEx(Path("src").c_str(), nullptr, Path("x").c_str(), nullptr, QAL_COPY_APPEND), -1);
    EXPECT_FALSE(Exists(Path("x")));
}

TEST_F(QalFsOpsTest, FreeSpaceIsTheFull64BitProduct)
{
    struct statvfs sv;
    ASSERT_EQ(statvfs(root_.c_str(), &sv), 0);
    // Widened before multiplying. 2000000 free blocks of 4096 bytes make 8192000000, which does
    // not fit in 32 bits.
    uint64_t direct = uint64_t{sv.f_frsize} * sv.f_bavail;
    uint64_t free = QalPathFreeSpace(root_.c_str());
    ASSERT_NE(free, UINT64_MAX);
    // Other processes may use or free space between the two readings, so a gap below 1 GiB is
    // accepted. The larger value comes first because an unsigned difference would wrap.
    EXPECT_LT(free > direct ? free - direct : direct - free, uint64_t{1} << 30);
    // A product cut to 32 bits stays below 4 GiB, so a larger result shows that the high bits
    // survive. The check makes sense only with ample free space.
    if (direct > (uint64_t{8} << 30)) {
        EXPECT_GT(free, uint64_t{4} << 30);
    }
    EXPECT_EQ(QalPathFreeSpace(Path("missing").c_str()), UINT64_MAX);
    EXPECT_EQ(LastErrno(), ENOENT);
}

TEST_F(QalFsOpsTest, RealPathResolvesAndCuts)
{
    Write(Path("target"), "");
    ASSERT_EQ(symlink("target", Path("link").c_str()), 0);
    char out[4096];
    ASSERT_EQ(QalRealPath(Path("link").c_str(), nullptr, out, sizeof out), 0);
    char expected[4096];
    // The expected path comes from realpath and not from root_, since a folder above root_ may
    // itself be a link.
    ASSERT_NE(realpath(Path("target").c_str(), expected), nullptr);
    EXPECT_STREQ(out, expected);
    // Too small a buffer is no error: the path is cut to four characters plus the terminator, so
    // one below /tmp comes back as "/tmp".
    char small[5];
    ASSERT_EQ(QalRealPath(Path("link").c_str(), nullptr, small, sizeof small), 0);
    EXPECT_EQ(std::string(small), std::string(expected, 4));
    EXPECT_EQ(QalRealPath(Path("missing").c_str(), nullptr, out, sizeof out), -1);
    EXPECT_EQ(LastErrno(), ENOENT);
}

TEST_F(QalFsOpsTest, RawInfoBySizeKindAndHandle)
{
    Write(Path("f"), "data", 0644);
    QalRawFileInfo raw;
    // The size goes in as the buffer's length and comes back as the length needed: 39 is one byte
    // short, and 40 is returned.
    uint32_t size = 39;
    EXPECT_EQ(QalPathGetRawInfo(Path("f").c_str(), nullptr, &raw, &size), -1);
    EXPECT_EQ(size, 40u);
    EXPECT_EQ(LastClass(), QAL_ERRCLASS_QAL);
    EXPECT_EQ(LastCode(), QAL_ERR_INSUFFICIENT_BUFFER);
    size = 39;
    EXPECT_EQ(QalPathGetRawInfo("/dev/fd/0", nullptr, &raw, &size), -1);
    EXPECT_EQ(LastCode(), QAL_ERR_INSUFFICIENT_BUFFER);

    auto list = XattrList("tag");
    size = 40;
    EXPECT_EQ(QalPathGetRawInfo(Path("f").c_str(), List(list), &raw, &size), -1);
    EXPECT_EQ(LastErrno(), EPERM);
    EXPECT_EQ(QalPathSetRawInfo(Path("f").c_str(), nullptr, &raw, 41), -1);
    EXPECT_EQ(LastClass(), QAL_ERRCLASS_QAL);
    EXPECT_EQ(LastCode(), QAL_ERR_INVALID_ARGUMENT);

    // A larger buffer is accepted, and the size comes back as the 40 bytes used.
    size = 64;
    ASSERT_EQ(QalPathGetRawInfo(Path("f").c_str(), nullptr, &raw, &size), 0);
    EXPECT_EQ(size, 40u);
    EXPECT_EQ(uint32_t{raw.magic}, 0x58494E55u);
    EXPECT_EQ(uint32_t{raw.mode}, S_IFREG | 0644u);
    EXPECT_EQ(uint32_t{raw.uid}, getuid());
    EXPECT_EQ(uint32_t{raw.gid}, getgid());

    // Applied through a descriptor path and through a handle.
    Write(Path("g"), "", 0600);
    int fd = open(Path("g").c_str(), O_RDWR | O_CLOEXEC);
    std::string fdPath = "/dev/fd/" + std::to_string(fd);
    ASSERT_EQ(QalPathSetRawInfo(fdPath.c_str(), nullptr, &raw, sizeof raw), 0);
    close(fd);
    EXPECT_EQ(Mode(Path("g")), 0644u);

    QalFile* file = QalFileOpen(Path("h").c_str(), nullptr, QAL_FILE_ACCESS_WRITE, QAL_FILE_CREATE_NEW);
    ASSERT_NE(file, nullptr);
    raw.times.modifySec = 1234567890;
    raw.times.modifyNsec = 0;
    // The data is written before the times are applied. If it reached the file only at close, the
    // kernel would stamp a new modify time over the one set here.
    ASSERT_EQ(QalFileWrite(file, "pending", 7), 7);
    ASSERT_EQ(QalFileApplyRawInfo(file, &raw, sizeof raw), 0);
    // A short struct is refused, and the read below still finds the time applied by the call
    // before it.
    EXPECT_EQ(QalFileApplyRawInfo(file, &raw, 39), -1);
    EXPECT_EQ(LastCode(), QAL_ERR_INVALID_ARGUMENT);
    QalRawFileInfo back;
    size = sizeof back;
    ASSERT_EQ(QalFileGetRawInfo(file, &back, &size), 0);
    EXPECT_EQ(int64_t{back.times.modifySec}, 1234567890);
    // Closing comes before the stat, so that any write done at close would show in the times.
    QalFileClose(file);
    struct stat st;
    ASSERT_EQ(stat(Path("h").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890) << "buffered data does not change the times afterwards";
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // Only the magic is changed in a struct that was accepted above, so the refusal comes from
    // that field.
    raw.magic = 1;
    EXPECT_EQ(QalPathSetRawInfo(Path("g").c_str(), nullptr, &raw, sizeof raw), -1);
}

TEST_F(QalFsOpsTest, FileTimesByDescriptor)
{
    Write(Path("f"), "");
    int fd = open(Path("f").c_str(), O_RDWR | O_CLOEXEC);
    // Times are cut to whole microseconds, not rounded: 999999999 ns reads back as 999999000, and
    // 1500 as 1000.
    QalFileTimes times = {1000000001, 999999999, 1000000002, 1500};
    ASSERT_EQ(QalSetFileTimes(fd, nullptr, &times), 0);
    QalFileTimes out;
    ASSERT_EQ(QalGetFileTimes(fd, &out), 0);
    EXPECT_EQ(int64_t{out.accessSec}, 1000000001);
    EXPECT_EQ(int32_t{out.accessNsec}, 999999000);
    EXPECT_EQ(int64_t{out.modifySec}, 1000000002);
    EXPECT_EQ(int32_t{out.modifyNsec}, 1000);
    close(fd);
    // The two time calls report failure as 1, unlike the -1 of the other operations, so a caller
    // testing for -1 would miss it.
    EXPECT_EQ(QalGetFileTimes(fd, &out), 1);
    EXPECT_EQ(LastErrno(), EBADF);
    EXPECT_EQ(QalSetFileTimes(-1, Path("missing").c_str(), &times), 1);
    EXPECT_EQ(LastErrno(), ENOENT);
}

} // namespace
