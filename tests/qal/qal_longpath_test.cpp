/*
 * Checks file calls on paths too long for the direct route, which a child process carries out by
 * walking down the folders and sending the result back. The fixture builds a real file path of
 * 1,100 characters, which plain system calls on Linux still accept, so results can be compared
 * with stat, getxattr and statvfs. Two kinds of failure are told apart: a system call that fails
 * in the child passes on its own errno, while a child that cannot finish the walk or is killed
 * gives QAL_CALLAT_CHILD_FAILED, which the file calls report as EACCES. Some tests use QalCallAt
 * directly to see that difference.
 */
#include "qal/qal_longpath.h"

#include "qal/qal_dir.h"
#include "qal/qal_file.h"
#include "qal/qal_fsops.h"
#include "qal/qal_rawinfo.h"
#include "qal/qal_socket.h"
#include "qal/qal_time.h"
#include "qal/qal_xattr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <thread>

#include "qal_fs_fixture.h"

namespace {

using qaltest::LastErrno;

constexpr size_t kLongLength = 1100;
constexpr size_t kComponent = 200;

class QalLongPathTest : public qaltest::FsTest
{
protected:
    void SetUp() override
    {
        FsTest::SetUp();
        // Folders of 200 characters until a file name completes 1,100.
        dir_ = root_;
        char letter = 'a';
        // The 2 keeps room for the slash and at least one character of the file name. With a root
        // of 20 characters the folder grows to 221, 422, 623, 824 and 1,025; another step would
        // need 1,228, so the loop stops and the file name gets 1,100 - 1,025 - 1 = 74 characters.
        while (dir_.size() + 1 + kComponent + 2 <= kLongLength) {
            dir_ += "/" + std::string(kComponent, letter++);
            ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0) << strerror(errno);
        }
        file_ = dir_ + "/" + std::string(kLongLength - dir_.size() - 1, 'f');
        ASSERT_EQ(file_.size(), kLongLength);
        // The folder alone must be long enough too, because tests stat it, list it and ask for its
        // free space. The length of the root decides where the loop stops, so this is checked
        // rather than assumed.
        ASSERT_GE(dir_.size(), kQalLongPathMin);
    }

    std::string dir_;
    std::string file_;
};

TEST_F(QalLongPathTest, FilesAreCreatedWrittenStatedListedAndRemoved)
{
    // With an empty umask, the 0600 found below is the mode the library asked for and not one
    // trimmed by the environment.
    mode_t old = umask(0);
    QalFile* file = QalFileOpen(file_.c_str(), nullptr, QAL_FILE_ACCESS_READ_WRITE, QAL_FILE_CREATE_NEW);
    umask(old);
    ASSERT_NE(file, nullptr);
    // Close-on-exec belongs to the descriptor and not to the open file, so it does not travel with
    // a descriptor passed between processes. The receiving side has to set it.
    EXPECT_NE(fcntl(QalFileDescriptor(file), F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_EQ(QalFileWrite(file, "long data!", 10), 10);
    ASSERT_EQ(QalFileClose(file), 0);
    EXPECT_EQ(Read(file_), "long data!");
    struct stat st;
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The file exists by now, so creating it as new must fail, and the errno must be the one the
    // child met.
    EXPECT_EQ(QalFileOpen(file_.c_str(), nullptr, QAL_FILE_ACCESS_WRITE, QAL_FILE_CREATE_NEW), nullptr);
    EXPECT_EQ(LastErrno(), EEXIST);

    QalFileInfo info;
    ASSERT_EQ(QalStatInfo(file_.c_str(), -1, &info), 0);
    EXPECT_EQ(info.size, 10u);
    EXPECT_EQ(info.attributes, QAL_FILE_ATTR_REGULAR);
    // The expected time is built from whole seconds only; the nanoseconds in st are left out of
    // the comparison.
    EXPECT_EQ(info.mtime, QalUnixToFileTime(st.st_mtim.tv_sec));
    ASSERT_EQ(QalStatInfo((dir_ + "/").c_str(), -1, &info), 0);
    EXPECT_EQ(info.attributes, QAL_FILE_ATTR_DIRECTORY);

    // Listing the folder states its entries through the long path.
    QalDir* dir = QalDirOpen(dir_.c_str());
    ASSERT_NE(dir, nullptr);
    const char* name = nullptr;
    ASSERT_EQ(QalDirRead(dir, &name, &info), 0);
    EXPECT_EQ(dir_ + "/" + name, file_);
    EXPECT_EQ(info.size, 10u);
    // The file is the only entry handed out, so the second read already meets the end: \".\" and
    // \"..\" are not listed.
    EXPECT_EQ(QalDirRead(dir, &name, &info), -1);
    QalDirClose(dir);

    std::string link = dir_ + "/l";
    ASSERT_EQ(symlink(file_.c_str(), link.c_str()), 0);
    // The link is followed for type and size, giving the target's 10 bytes, while the symlink bit
    // is added to the attributes.
    ASSERT_EQ(QalStatInfo(link.c_str(), -1, &info), 0);
    EXPECT_EQ(info.attributes, QAL_FILE_ATTR_REGULAR | QAL_FILE_ATTR_SYMLINK);
    EXPECT_EQ(info.size, 10u);
    ASSERT_EQ(QalFileRemove(link.c_str(), nullptr), 0);
    EXPECT_EQ(Read(file_), "long data!") << "removing a link leaves its target alone";

    ASSERT_EQ(QalFileRemove(file_.c_str(), nullptr), 0);
    EXPECT_FALSE(Exists(file_));
    EXPECT_EQ(QalFileRemove(file_.c_str(), nullptr), -1);
    EXPECT_EQ(LastErrno(), ENOENT);
}

TEST_F(QalLongPathTest, MissingFilesFailWithTheChildsErrno)
{
    EXPECT_EQ(QalFileOpen(file_.c_str(), nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING), nullptr);
    EXPECT_EQ(LastErrno(), ENOENT);

    QalFileInfo info;
    EXPECT_EQ(QalStatInfo(file_.c_str(), -1, &info), -1);
    EXPECT_EQ(LastErrno(), ENOENT);
    // A failed stat leaves the whole structure filled with 0xFF bytes, so callers cannot mistake
    // old contents for a result.
    std::vector<uint8_t> ff(sizeof info, 0xFF);
    EXPECT_EQ(memcmp(&info, ff.data(), sizeof info), 0);

    CParamStructHelper<call_stat_ret_t> result;
    // The return value tells only whether the child did its work. QAL_CALLAT_OK therefore goes
    // together with a result of -1 here, and the outcome of the system call has to be read from
    // the head.
    ASSERT_EQ(QalCallAt(QAL_CALLAT_STAT, file_.c_str(), nullptr, &result), QAL_CALLAT_OK);
    EXPECT_EQ(result.Head()->result, -1);
    EXPECT_EQ(result.Head()->err, ENOENT);
    EXPECT_EQ(result.Head()->statOffset, 0u);
    EXPECT_EQ(result.Length(), sizeof(call_stat_ret_t)) << "no stat data follows";

    CParamStructHelper<call_base_ret_t> access;
    ASSERT_EQ(QalCallAt(QAL_CALLAT_ACCESS, file_.c_str(), nullptr, &access), QAL_CALLAT_OK);
    EXPECT_EQ(access.Head()->result, -1);
    EXPECT_EQ(access.Head()->err, ENOENT);
    ASSERT_EQ(QalCallAt(QAL_CALLAT_ACCESS, dir_.c_str(), nullptr, &access), QAL_CALLAT_OK);
    EXPECT_EQ(access.Head()->result, 0);
}

TEST_F(QalLongPathTest, AnOpenWhoseDescriptorNeverArrivesFailsWithEacces)
{
    Write(file_, "x");
    // The flag is a global, so it is set in the separate process of the exit test and does not
    // reach later tests. The file exists and is readable, which leaves the lost descriptor as the
    // reason for the failure.
    EXPECT_EXIT(
        {
            // Plain receives drop a passed descriptor.
            QalFdPassingUnavailable = 1;
            QalFile* file = QalFileOpen(file_.c_str(), nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING);
            exit(file == nullptr && LastErrno() == EACCES ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(QalLongPathTest, AnOverlongComponentCannotBeWalked)
{
    // The first component is longer than any the walk can step through, so the child never gets as
    // far as the requested call. It has no errno of that call to pass on, which is why the callers
    // below fall back to EACCES.
    std::string path = root_ + "/" + std::string(1030, 'x') + "/name";
    CParamStructHelper<call_base_ret_t> result;
    EXPECT_EQ(QalCallAt(QAL_CALLAT_ACCESS, path.c_str(), nullptr, &result), QAL_CALLAT_CHILD_FAILED);
    EXPECT_EQ(QalFileOpen(path.c_str(), nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING), nullptr);
    EXPECT_EQ(LastErrno(), EACCES);
    QalFileInfo info;
    EXPECT_EQ(QalStatInfo(path.c_str(), -1, &info), -1);
    EXPECT_EQ(LastErrno(), EACCES);
    EXPECT_EQ(QalFileRemove(path.c_str(), nullptr), -1);
    EXPECT_EQ(LastErrno(), EACCES);
    // Free space has no negative value to signal failure, so UINT64_MAX takes that part.
    EXPECT_EQ(QalPathFreeSpace(path.c_str()), UINT64_MAX);
    EXPECT_EQ(LastErrno(), EACCES);

    // A missing folder on the way fails the walk as well; the child says so.
    std::string missing = root_ + "/" + std::string(200, 'm') + "/" + std::string(900, 'n');
    // The message is written by the child to the error output it inherits, so the capture has to
    // start before the call.
    testing::internal::CaptureStderr();
    EXPECT_EQ(QalCallAt(QAL_CALLAT_ACCESS, missing.c_str(), nullptr, &result), QAL_CALLAT_CHILD_FAILED);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[EXIT: Shared/Library/QalOsApi/unix/callat : 229]\n");
    EXPECT_EQ(QalCallAt(QAL_CALLAT_ACCESS, nullptr, nullptr, &result), QAL_CALLAT_NO_PATH);
}

// The pids of the children of one thread of this process.
std::vector<pid_t> ChildrenOf(pid_t tid)
{
    // Linux lists children by the thread that created them. Asking for the caller's thread alone
    // keeps children of other threads out of the list.
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/children");
    std::vector<pid_t> pids;
    pid_t pid;
    while (in >> pid)
        pids.push_back(pid);
    return pids;
}

TEST_F(QalLongPathTest, AChildEndedBySignalIsAFailedCall)
{
    // Opening a fifo holds the child until it is killed.
    std::string fifo = dir_ + "/fifo";
    // Opening a fifo for reading blocks until a writer appears, which gives the test time to find
    // the child and kill it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<pid_t> tid{0};
    int rc = 0;
    // The call blocks until its child ends, so it runs in a thread of its own. That thread
    // publishes its id through the atomic, where 0 means not yet known; rc needs no atomic because
    // it is read only after the join.
    std::thread caller([&] {
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        CParamStructHelper<call_flags_arg_t> arg;
        arg.Head()->flags = O_RDONLY;
        CParamStructHelper<call_base_ret_t> result;
        rc = QalCallAt(QAL_CALLAT_OPEN, fifo.c_str(), &arg, &result);
    });
    std::vector<pid_t> children;
    // Waits up to 3000 times 10 ms, about 30 seconds, for the child to show up.
    for (int i = 0; i < 3000 && children.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (tid != 0)
            children = ChildrenOf(tid);
    }
    EXPECT_EQ(children.size(), 1u);
    // Opening the write end lets the child's blocked open complete, and O_NONBLOCK keeps this
    // thread from blocking in turn if no reader is waiting. The writer is closed only after the
    // join.
    if (children.size() != 1) {
        // Let the child go rather than hang.
        int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        caller.join();
        close(writer);
        return;
    }
    // SIGKILL cannot be caught, so the child has no chance to send a result and the caller must
    // notice its end by itself.
    kill(children[0], SIGKILL);
    caller.join();
    EXPECT_EQ(rc, QAL_CALLAT_CHILD_FAILED);
}

TEST_F(QalLongPathTest, PathsFrom1025CharactersGoThroughTheChild)
{
    // One component after the root: the system refuses 1,023 characters
    // itself; at 1,025 the child finds no place to cut.
    std::string direct = "/" + std::string(1023, 'z');
    // With the leading slash these paths have 1,024 and 1,025 characters, one on each side of the
    // limit. The errno shows which route was taken: ENAMETOOLONG comes from the direct call,
    // EACCES from a child that could not walk.
    std::string walked = "/" + std::string(1024, 'z');
    EXPECT_EQ(QalFileOpen(direct.c_str(), nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING), nullptr);
    EXPECT_EQ(LastErrno(), ENAMETOOLONG);
    EXPECT_EQ(QalFileOpen(walked.c_str(), nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING), nullptr);
    EXPECT_EQ(LastErrno(), EACCES);
}

TEST_F(QalLongPathTest, RenameTimesRawInfoAndFreeSpace)
{
    Write(file_, "abc");
    std::string other = dir_ + "/other";
    ASSERT_EQ(QalFileRename(file_.c_str(), nullptr, other.c_str(), nullptr, 0), 0);
    EXPECT_EQ(Read(other), "abc");
    Write(file_, "new");
    // Without QAL_RENAME_REPLACE an existing destination is refused and keeps its contents; the
    // same call with the flag succeeds below.
    EXPECT_EQ(QalFileRename(file_.c_str(), nullptr, other.c_str(), nullptr, 0), -1);
    EXPECT_EQ(LastErrno(), EEXIST);
    EXPECT_EQ(Read(other), "abc");
    ASSERT_EQ(QalFileRename(file_.c_str(), nullptr, other.c_str(), nullptr, QAL_RENAME_REPLACE), 0);
    EXPECT_EQ(Read(other), "new");

    // A relative destination is the caller's, not the child's.
    char cwd[4096];
    // The working directory belongs to the whole process. It is saved first and restored before rc
    // is checked, so a failed rename does not leave later tests in the wrong folder.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(root_.c_str()), 0);
    int rc = QalFileRename(other.c_str(), nullptr, "moved", nullptr, 0);
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(Read(Path("moved")), "new");
    // This goes from a short source to a long destination, so a long path on either side alone
    // must work.
    ASSERT_EQ(QalFileRename(Path("moved").c_str(), nullptr, file_.c_str(), nullptr, 0), 0);
    EXPECT_EQ(Read(file_), "new");

    // Seconds and nanoseconds alternate, access time first. The times are stored in whole
    // microseconds, cut and not rounded: 123456789 ns becomes 123456000 and 987654321 becomes
    // 987654000.
    QalFileTimes times = {1000000000, 123456789, 1200000000, 987654321};
    EXPECT_EQ(QalSetFileTimes(-1, file_.c_str(), &times), 0);
    struct stat st;
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_atim.tv_nsec, 123456000);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 987654000);

    QalRawFileInfo raw;
    uint32_t size = sizeof raw;
    ASSERT_EQ(QalPathGetRawInfo(file_.c_str(), nullptr, &raw, &size), 0);
    // The braces make a copy of the field, so EXPECT_EQ binds its reference to a temporary and not
    // to the member itself.
    EXPECT_EQ(uint32_t{raw.magic}, kQalRawInfoMagic);
    EXPECT_EQ(uint32_t{raw.mode}, st.st_mode);
    EXPECT_EQ(int64_t{raw.times.modifySec}, 1200000000);
    raw.mode = S_IFREG | 0640;
    raw.times.modifySec = 1300000000;
    ASSERT_EQ(QalPathSetRawInfo(file_.c_str(), nullptr, &raw, sizeof raw), 0);
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1300000000);
    // A record without the right magic must be refused even though its size is correct.
    raw.magic = 0;
    EXPECT_EQ(QalPathSetRawInfo(file_.c_str(), nullptr, &raw, sizeof raw), -1);

    uint64_t free = QalPathFreeSpace(dir_.c_str());
    struct statvfs sv;
    ASSERT_EQ(statvfs(dir_.c_str(), &sv), 0);
    uint64_t direct = uint64_t{sv.f_frsize} * sv.f_bavail;
    ASSERT_NE(free, UINT64_MAX);
    // The two readings are taken at different moments while other processes may use the disk, so
    // they may differ by up to 1 GiB. The larger value comes first in the subtraction because
    // unsigned values would wrap below zero.
    EXPECT_LT(free > direct ? free - direct : direct - free, uint64_t{1} << 30);
}

TEST_F(QalLongPathTest, ExtendedAttributesThroughTheChild)
{
    QALTEST_NEED_XATTRS();
    Write(file_, "");
    ASSERT_EQ(QalPathSetXattr(file_.c_str(), "tag", "0123456789", 10, 0), 0);
    char value[32];
    // The plain call shows that the name \"tag\" is stored as \"user.tag\".
    ASSERT_EQ(getxattr(file_.c_str(), "user.tag", value, sizeof value), 10);

    char buffer[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
    EXPECT_EQ(QalPathGetXattr(file_.c_str(), "tag", nullptr, 0, 0), 10);
    // A size of 0 asks for the length even when a buffer is given; the marks in the buffer prove
    // that it stays untouched.
    EXPECT_EQ(QalPathGetXattr(file_.c_str(), "tag", buffer, 0, 0), 10);
    EXPECT_EQ(std::string(buffer, 8), "########") << "a length request writes nothing";
    char whole[16];
    EXPECT_EQ(QalPathGetXattr(file_.c_str(), "tag", whole, sizeof whole, 0), 10);
    EXPECT_EQ(std::string(whole, 10), "0123456789");
    // Four bytes cannot hold the ten of the value. The call fails and does not hand out a cut
    // value.
    EXPECT_EQ(QalPathGetXattr(file_.c_str(), "tag", buffer, 4, 0), -1);
    EXPECT_EQ(LastErrno(), ERANGE);

    uint64_t size = 0;
    auto list = qaltest::XattrList("tag");
    // The file itself is empty, so a size of 10 can only come from the listed attribute.
    ASSERT_EQ(QalPathStat(file_.c_str(), qaltest::List(list), nullptr, &size, nullptr), 0);
    EXPECT_EQ(size, 10u);

    ASSERT_EQ(QalPathRemoveXattr(file_.c_str(), "tag"), 0);
    EXPECT_EQ(QalPathGetXattr(file_.c_str(), "tag", nullptr, 0, 0), -1);
    EXPECT_EQ(LastErrno(), ENODATA);
    EXPECT_EQ(QalPathRemoveXattr(file_.c_str(), "tag"), -1);
    EXPECT_EQ(LastErrno(), ENODATA);
}

} // namespace
