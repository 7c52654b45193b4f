/*
 * Checks the file handle API on ordinary files, on /dev/fd paths and on extended attributes opened
 * as streams. The tests set up files through the fixture or plain POSIX calls, act through a
 * QalFile, and confirm the outcome by another route such as Read, stat, fcntl or getxattr. Lock
 * contention is produced inside one process by a flock on a second descriptor. Waiting goes
 * through QalFileLockSleepHook, a global that one test replaces and TearDown restores.
 */
#include "qal/qal_file.h"
#include "qal/qal_time.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "qal_fs_fixture.h"

namespace {

using qaltest::LastClass;
using qaltest::LastCode;
using qaltest::LastErrno;
using qaltest::List;
using qaltest::XattrList;

class QalFileTest : public qaltest::FsTest
{
protected:
    // The hook is global, so it is put back here, where it also happens after a test that left
    // early on a failed ASSERT.
    void TearDown() override
    {
        QalFileLockSleepHook = QalSleepMs;
        FsTest::TearDown();
    }

    // Reads in pieces of up to 64 bytes until a read gives 0 or less. An error ends the loop just
    // as the end of the file does, so callers compare the returned content.
    std::string ReadAll(QalFile* file)
    {
        std::string data;
        char chunk[64];
        int64_t n;
        while ((n = QalFileRead(file, chunk, sizeof chunk)) > 0)
            data.append(chunk, static_cast<size_t>(n));
        return data;
    }
};

// Waits requested by the lock retry, in milliseconds and in order. It is at file scope because the
// hook is a plain function without context. RecordSleep returns at once, so long time-outs cost
// the test nothing.
std::vector<int32_t> sleeps;
void RecordSleep(int32_t ms)
{
    sleeps.push_back(ms);
}

TEST_F(QalFileTest, DispositionsOnAnExistingFile)
{
    // The content is what the file must hold after opening and closing without a write, so ""
    // means that the open itself emptied it.
    struct Case
    {
        uint32_t disposition;
        bool opens;
        const char* content;
    } cases[] = {
        {QAL_FILE_CREATE_NEW, false, "hello"},   {QAL_FILE_CREATE_ALWAYS, true, ""},
        {QAL_FILE_OPEN_EXISTING, true, "hello"}, {QAL_FILE_OPEN_ALWAYS, true, "hello"},
        {QAL_FILE_TRUNCATE_EXISTING, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disposition);
        std::string path = Path("existing");
        Write(path, "hello");
        QalFile* file = QalFileOpen(path.c_str(), nullptr, QAL_FILE_ACCESS_WRITE, c.disposition);
        EXPECT_EQ(file != nullptr, c.opens);
        if (file == nullptr) {
            EXPECT_EQ(LastErrno(), EEXIST);
        }
        // Closing null gives 0, so the case whose open fails needs no branch of its own.
        EXPECT_EQ(QalFileClose(file), 0);
        EXPECT_EQ(Read(path), c.content);
    }
}

TEST_F(QalFileTest, DispositionsOnAMissingFile)
{
    struct Case
    {
        uint32_t disposition;
        bool opens;
    } cases[] = {
        {QAL_FILE_CREATE_NEW, true},  {QAL_FILE_CREATE_ALWAYS, true},      {QAL_FILE_OPEN_EXISTING, false},
        {QAL_FILE_OPEN_ALWAYS, true}, {QAL_FILE_TRUNCATE_EXISTING, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disposition);
        // Each disposition gets its own name, since an earlier case may have created the file that
        // this one needs to be missing.
        std::string path = Path("missing" + std::to_string(c.disposition));
        QalFile* file = QalFileOpen(path.c_str(), nullptr, QAL_FILE_ACCESS_WRITE, c.disposition);
        EXPECT_EQ(file != nullptr, c.opens);
        if (file == nullptr) {
            EXPECT_EQ(LastErrno(), ENOENT);
        }
        // An open that is refused must not leave an empty file behind.
        EXPECT_EQ(Exists(path), c.opens);
        QalFileClose(file);
    }
}

TEST_F(QalFileTest, NewFilesGetMode0600AndCloseOnExec)
{
    // With the mask cleared, the mode found below is exactly the one the library asked for; a
    // usual mask such as 022 would hide extra group or other write bits. The old mask is restored
    // before any check can leave the test.
    mode_t old = umask(0);
    std::string path = Path("new");
    QalFile* file = QalFileOpen(path.c_str(), nullptr, QAL_FILE_ACCESS_READ_WRITE, QAL_FILE_CREATE_NEW);
    umask(old);
    ASSERT_NE(file, nullptr);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(fcntl(QalFileDescriptor(file), F_GETFD) & FD_CLOEXEC, 0);
    char last[1024];
    QalLastOpenedPathCopy(last, sizeof last);
    EXPECT_EQ(std::string(last), path);
    QalFileClose(file);
}

TEST_F(QalFileTest, SharingLockRetriesInStepsUntilTheTimeOut)
{
    std::string path = Path("locked");
    Write(path, "x");
    // A flock belongs to the open file description, not to the process, so this descriptor
    // competes with the library's own as another program would.
    int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    QalFileLockSleepHook = RecordSleep;
    struct Case
    {
        // The waits add up to the time-out. 2000 is spent as five waits of 400; 999 as four of 200
        // and a last one of the remaining 199. With 0 a single try is made and nothing sleeps.
        int32_t timeout;
        std::vector<int32_t> sleeps;
    } cases[] = {
        {2000, {400, 400, 400, 400, 400}},
        {999, {200, 200, 200, 200, 199}},
        {0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        sleeps.clear();
        QalFile* file =
            QalFileOpenEx(path.c_str(), nullptr, QAL_FILE_ACCESS_READ_WRITE | QAL_FILE_ACCESS_LOCK,
                          QAL_FILE_OPEN_EXISTING, c.timeout);
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(LastClass(), QAL_ERRCLASS_QAL);
        EXPECT_EQ(LastCode(), QAL_ERR_TIMEOUT);
        EXPECT_EQ(sleeps, c.sleeps);
    }
    // Closing the only descriptor of that open drops its lock, so the next open succeeds on its
    // first try even with a time-out of 0.
    close(holder);
    sleeps.clear();
    QalFile* file = QalFileOpenEx(path.c_str(), nullptr, QAL_FILE_ACCESS_READ_WRITE | QAL_FILE_ACCESS_LOCK,
                                  QAL_FILE_OPEN_EXISTING, 0);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(sleeps.empty());
    // The lock is held by the handle: another exclusive try fails.
    int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
    QalFileClose(file);
}

TEST_F(QalFileTest, LockedTruncatingOpenKeepsTheContentsUntilItHoldsTheLock)
{
    // Emptying the file has to come after the lock is taken. If it were part of the open call, as
    // with O_TRUNC, the holder's data would be gone although the open then times out.
    std::string path = Path("held");
    for (uint32_t disposition : {QAL_FILE_CREATE_ALWAYS, QAL_FILE_TRUNCATE_EXISTING}) {
        SCOPED_TRACE(disposition);
        // Written again in each round, because the successful open at the end of the previous one
        // emptied the file.
        Write(path, "kept");
        int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(flock(holder, LOCK_EX), 0);
        EXPECT_EQ(QalFileOpenEx(path.c_str(), nullptr, QAL_FILE_ACCESS_WRITE | QAL_FILE_ACCESS_LOCK,
                                disposition, 0),
                  nullptr);
        EXPECT_EQ(LastCode(), QAL_ERR_TIMEOUT);
        EXPECT_EQ(Read(path), "kept");
        close(holder);

        QalFile* file = QalFileOpenEx(path.c_str(), nullptr, QAL_FILE_ACCESS_WRITE | QAL_FILE_ACCESS_LOCK,
                                      disposition, 0);
        ASSERT_NE(file, nullptr);
        // Read while the handle is still open: the truncation has been done by the time the open
        // returns and does not wait for the close.
        EXPECT_EQ(Read(path), "");
        QalFileClose(file);
    }
}

TEST_F(QalFileTest, LockedTruncatingOpenForReadingStillTruncates)
{
    std::string path = Path("read_locked");
    for (uint32_t disposition : {QAL_FILE_CREATE_ALWAYS, QAL_FILE_TRUNCATE_EXISTING}) {
        SCOPED_TRACE(disposition);
        Write(path, "old");
        // ftruncate needs a descriptor that is open for writing, so asking for read access only,
        // together with a disposition that truncates, is a combination of its own.
        QalFile* file =
            QalFileOpenEx(path.c_str(), nullptr, QAL_FILE_ACCESS_READ | QAL_FILE_ACCESS_LOCK, disposition, 0);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(Read(path), "");
        QalFileClose(file);
    }
}

TEST_F(QalFileTest, LockedTruncatingOpenOfAnAttributeWaitsForTheLock)
{
    QALTEST_NEED_XATTRS();
    std::string path = Path("held_attr");
    Write(path, "");
    ASSERT_EQ(setxattr(path.c_str(), "user.kept", "abc", 3, 0), 0);
    std::vector<uint8_t> list = XattrList("user.kept");
    int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The lock is taken on the base file, which is also what an open of one of its attributes has
    // to wait for.
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    EXPECT_EQ(QalFileOpenEx(path.c_str(), List(list), QAL_FILE_ACCESS_WRITE | QAL_FILE_ACCESS_LOCK,
                            QAL_FILE_CREATE_ALWAYS, 0),
              nullptr);
    // With a size of 0 getxattr only reports the length, so 3 means that "abc" is still there.
    EXPECT_EQ(getxattr(path.c_str(), "user.kept", nullptr, 0), 3);
    close(holder);
}

TEST_F(QalFileTest, SharedLocksForReadingCoexist)
{
    std::string path = Path("shared");
    Write(path, "x");
    int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_SH), 0);
    // A locked open for reading asks for a shared lock, which is compatible with the holder's
    // LOCK_SH. An exclusive request would time out here.
    QalFile* file = QalFileOpenEx(path.c_str(), nullptr, QAL_FILE_ACCESS_READ | QAL_FILE_ACCESS_LOCK,
                                  QAL_FILE_OPEN_EXISTING, 0);
    EXPECT_NE(file, nullptr);
    QalFileClose(file);
    close(holder);
}

TEST_F(QalFileTest, DescriptorPathNumbers)
{
    // The digits right after the exact prefix count and what follows them is ignored, so "12abc"
    // gives 12. No digit, a sign or another prefix gives -1. The largest int is still accepted,
    // and one more gives -1 instead of wrapping round.
    struct Case
    {
        const char* path;
        int number;
    } cases[] = {
        {"/dev/fd/5", 5},           {"/dev/fd/12abc", 12},
        {"/dev/fd/x5", -1},         {"/dev/fd/", -1},
        {"/dev/f/5", -1},           {"dev/fd/5", -1},
        {"/dev/fd/-1", -1},         {"/dev/fd/2147483647", 2147483647},
        {"/dev/fd/2147483648", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QalFdPathNumber(c.path), c.number) << c.path;
}

TEST_F(QalFileTest, DescriptorPathsCheckTheDescriptorsAccess)
{
    std::string path = Path("fd");
    Write(path, "content");
    // Three descriptors of one file, alike except for their access: read only, append only, and
    // read and write.
    int ro = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int ap = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    int rw = open(path.c_str(), O_RDWR | O_CLOEXEC);
    auto fdPath = [](int fd) { return "/dev/fd/" + std::to_string(fd); };

    EXPECT_EQ(QalFileOpen(fdPath(ro).c_str(), nullptr, QAL_FILE_ACCESS_WRITE, QAL_FILE_OPEN_EXISTING),
              nullptr);
    EXPECT_EQ(LastErrno(), EACCES);
    // This descriptor can be written to but is refused all the same. O_APPEND sends every write to
    // the end of the file, whatever position the handle has.
    EXPECT_EQ(QalFileOpen(fdPath(ap).c_str(), nullptr, QAL_FILE_ACCESS_WRITE, QAL_FILE_OPEN_EXISTING),
              nullptr);
    EXPECT_EQ(LastErrno(), EACCES);
    EXPECT_EQ(QalFileOpen(fdPath(ro).c_str(), nullptr, QAL_FILE_ACCESS_READ_WRITE, QAL_FILE_OPEN_EXISTING),
              nullptr);
    EXPECT_EQ(LastErrno(), EACCES);
    // A number with no open descriptor behind it also gives EACCES, not EBADF.
    EXPECT_EQ(QalFileOpen("/dev/fd/987654", nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING), nullptr);
    EXPECT_EQ(LastErrno(), EACCES);

    // Reading starts at 0 whatever the descriptor's position was.
    ASSERT_EQ(lseek(ro, 3, SEEK_SET), 3);
    QalFile* reader = QalFileOpen(fdPath(ro).c_str(), nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(ReadAll(reader), "content");
    // The handle works on a descriptor of its own, so closing it does not touch the caller's.
    EXPECT_NE(QalFileDescriptor(reader), ro);
    QalFileClose(reader);
    EXPECT_NE(fcntl(ro, F_GETFD), -1) << "the caller's descriptor stays open";

    QalFile* writer =
        QalFileOpen(fdPath(rw).c_str(), nullptr, QAL_FILE_ACCESS_READ_WRITE, QAL_FILE_TRUNCATE_EXISTING);
    ASSERT_NE(writer, nullptr);
    // A truncating disposition takes effect through a descriptor path too.
    EXPECT_EQ(Read(path), "");
    QalFileClose(writer);
    close(ro);
    close(ap);
    close(rw);

    // Not a descriptor path: an ordinary (missing) name.
    EXPECT_EQ(QalFileOpen("/dev/fd/x5", nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING), nullptr);
    EXPECT_EQ(LastErrno(), ENOENT);
}

TEST_F(QalFileTest, ReadsAndWritesFollowEachOtherAtTheCurrentPosition)
{
    std::string path = Path("rw");
    QalFile* file = QalFileOpen(path.c_str(), nullptr, QAL_FILE_ACCESS_READ_WRITE, QAL_FILE_CREATE_NEW);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(QalFileWrite(file, "abcdef", 6), 6);
    ASSERT_EQ(QalFileSeek(file, 0, 0), 0);
    char buf[8] = {};
    // Reading 2 bytes must leave the position at 2 even if more were buffered. "ZZ" then replaces
    // "cd", and the next read goes on at 4, where only "ef" is left although 8 bytes are asked
    // for.
    ASSERT_EQ(QalFileRead(file, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "ab");
    ASSERT_EQ(QalFileWrite(file, "ZZ", 2), 2);
    ASSERT_EQ(QalFileRead(file, buf, 8), 2);
    EXPECT_EQ(std::string(buf, 2), "ef");
    EXPECT_EQ(QalFileRead(file, buf, 8), 0);
    EXPECT_EQ(QalFileSize(file), 6u);
    EXPECT_EQ(QalFileClose(file), 0);
    EXPECT_EQ(Read(path), "abZZef");
}

TEST_F(QalFileTest, TruncateMovesToTheNewEnd)
{
    std::string path = Path("trunc");
    QalFile* file = QalFileOpen(path.c_str(), nullptr, QAL_FILE_ACCESS_READ_WRITE, QAL_FILE_CREATE_NEW);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(QalFileWrite(file, "0123456789", 10), 10);
    char buf[4];
    QalFileSeek(file, 0, 0);
    // The read stops at 4, but later bytes may already sit in the handle's buffer. After the cut
    // to 4 they must not reappear: the position is 4, the new end, and "XY" follows directly on
    // "0123".
    EXPECT_EQ(QalFileRead(file, buf, 4), 4);
    ASSERT_EQ(QalFileTruncate(file, 4), 0);
    EXPECT_EQ(QalFileSeek(file, 0, 1), 4);
    ASSERT_EQ(QalFileWrite(file, "XY", 2), 2);
    uint64_t size = 0, mtime = 0;
    uint32_t attributes = 0;
    ASSERT_EQ(QalFileStat(file, &mtime, &size, &attributes), 0);
    // 4 bytes kept plus 2 just written. They count although the handle has not been closed yet.
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(attributes, QAL_FILE_ATTR_REGULAR);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only whole seconds enter the expected value, so the reported time has no fraction.
    EXPECT_EQ(mtime, QalUnixToFileTime(st.st_mtim.tv_sec));
    uint64_t mtime2 = 0;
    ASSERT_EQ(QalFileGetMtime(file, &mtime2), 0);
    EXPECT_EQ(mtime2, mtime);
    QalFileClose(file);
    EXPECT_EQ(Read(path), "0123XY");
}

TEST_F(QalFileTest, GetDelimReadsLineByLine)
{
    std::string path = Path("lines");
    Write(path, "ab\ncd");
    QalFile* file = QalFileOpen(path.c_str(), nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING);
    ASSERT_NE(file, nullptr);
    char* buffer = nullptr;
    uint32_t size = 0;
    // A null buffer with size 0 is allocated by the call, 1024 bytes at first, then reused by the
    // later calls and released by the caller with free. The count includes the delimiter but not
    // the closing NUL.
    EXPECT_EQ(QalFileGetDelim(file, &buffer, &size, '\n'), 3);
    EXPECT_EQ(size, 1024u);
    EXPECT_STREQ(buffer, "ab\n");
    // The last line has no delimiter and is returned as it is. After it the call gives 0 and an
    // empty string, so 0 marks the end.
    EXPECT_EQ(QalFileGetDelim(file, &buffer, &size, '\n'), 2);
    EXPECT_STREQ(buffer, "cd");
    EXPECT_EQ(QalFileGetDelim(file, &buffer, &size, '\n'), 0);
    EXPECT_STREQ(buffer, "");
    free(buffer);
    QalFileClose(file);
}

TEST_F(QalFileTest, GetDelimGrowsTheBufferByDoubling)
{
    std::string path = Path("long");
    std::string line(3000, 'x');
    Write(path, line + "\n");
    QalFile* file = QalFileOpen(path.c_str(), nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING);
    ASSERT_NE(file, nullptr);
    char* buffer = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(QalFileGetDelim(file, &buffer, &size, '\n'), 3001);
    // 3001 characters and the NUL need 3002 bytes: 1024 doubles to 2048, which is too small, and
    // then to 4096.
    EXPECT_EQ(size, 4096u);
    EXPECT_EQ(std::string(buffer), line + "\n");
    free(buffer);
    QalFileClose(file);
}

TEST_F(QalFileTest, FromFdClosesTheDescriptorOnFailure)
{
    EXPECT_EQ(QalFileFromFd(-1, "r"), nullptr);
    EXPECT_EQ(LastErrno(), EBADF);
    std::string path = Path("adopt");
    Write(path, "data");
    // Opened without O_CLOEXEC, as is the second descriptor below, so the flag found there can
    // only have been set by QalFileFromFd.
    int fd = open(path.c_str(), O_RDONLY);
    // Writing does not match a read-only descriptor, so the call fails. It has taken ownership
    // anyway and closed the descriptor, and the caller must not close it again, since the number
    // may belong to another file by then.
    ASSERT_EQ(QalFileFromFd(fd, "w"), nullptr);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);

    fd = open(path.c_str(), O_RDONLY);
    QalFile* file = QalFileFromFd(fd, "r");
    ASSERT_NE(file, nullptr);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(ReadAll(file), "data");
    EXPECT_EQ(QalFileClose(file), 0);
    EXPECT_EQ(QalFileClose(nullptr), 0);
}

TEST_F(QalFileTest, SubstituteDescriptorIsHandedOutAndClosed)
{
    std::string path = Path("sub");
    Write(path, "data");
    QalFile* file = QalFileOpen(path.c_str(), nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING);
    ASSERT_NE(file, nullptr);
    int sub = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The handle owns the substitute from here on: it reports it as its descriptor and closes it
    // in QalFileClose, so the test does not close `sub` itself.
    QalFileSubstituteFd(file, sub);
    EXPECT_EQ(QalFileDescriptor(file), sub);
    EXPECT_EQ(QalFileClose(file), 0);
    EXPECT_EQ(fcntl(sub, F_GETFD), -1);
}

TEST_F(QalFileTest, ByteRangeLocksNeedAnUnbufferedHandle)
{
    std::string path = Path("ranges");
    Write(path, "0123456789");
    QalFile* buffered =
        QalFileOpen(path.c_str(), nullptr, QAL_FILE_ACCESS_READ_WRITE, QAL_FILE_OPEN_EXISTING);
    ASSERT_NE(buffered, nullptr);
    EXPECT_EQ(QalFileLockRange(buffered, QAL_LOCK_EXCLUSIVE_TRY, 0, 4), -1);
    EXPECT_EQ(LastErrno(), ENOTSUP);
    EXPECT_EQ(QalFileUnlockRange(buffered, 0, 4), -1);
    EXPECT_EQ(LastErrno(), ENOTSUP);
    QalFileClose(buffered);

    QalFile* file =
        QalFileOpen(path.c_str(), nullptr, QAL_FILE_ACCESS_READ_WRITE | QAL_FILE_ACCESS_UNBUFFERED,
                    QAL_FILE_OPEN_EXISTING);
    ASSERT_NE(file, nullptr);
    // 7 is not a known lock mode. The call is refused with EINVAL before the valid lock on bytes 0
    // to 3 is taken.
    EXPECT_EQ(QalFileLockRange(file, 7, 0, 4), -1);
    EXPECT_EQ(LastErrno(), EINVAL);
    ASSERT_EQ(QalFileLockRange(file, QAL_LOCK_EXCLUSIVE_TRY, 0, 4), 0);

    // Byte-range locks belong to the process: another one sees them.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // Checks that fail in a child would not reach the parent's test result, so each failed
    // expectation sets its own bit in the exit status, and 0 means that all of them held.
    if (child == 0) {
        QalFile* other =
            QalFileOpen(path.c_str(), nullptr, QAL_FILE_ACCESS_READ_WRITE | QAL_FILE_ACCESS_UNBUFFERED,
                        QAL_FILE_OPEN_EXISTING);
        int result = 0;
        if (other == nullptr)
            _exit(10);
        // Byte 2 lies inside the parent's range of 0 to 3, so this lock must be refused, and so
        // must the shared test on byte 0. Bytes 5 to 7 are free, so the two calls after that
        // succeed.
        if (QalFileLockRange(other, QAL_LOCK_EXCLUSIVE_TRY, 2, 1) != -1)
            result |= 1;
        if (QalFileLockRange(other, QAL_LOCK_TEST_SHARED, 0, 1) != -1 || LastErrno() != EAGAIN)
            result |= 2;
        if (QalFileLockRange(other, QAL_LOCK_TEST_EXCLUSIVE, 5, 3) != 0)
            result |= 4;
        if (QalFileLockRange(other, QAL_LOCK_SHARED_TRY, 6, 2) != 0)
            result |= 8;
        // _exit leaves without running exit handlers or flushing stdio buffers copied from the
        // parent, and the child does not return into the test framework and its TearDown.
        _exit(result);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(QalFileUnlockRange(file, 0, 4), 0);
    QalFileClose(file);
}

TEST_F(QalFileTest, LastOpenedPathIsWholeUnderConcurrentOpens)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) {
        // Each name repeats one letter and has its own length, 100, 150, 200 or 250, so a copy
        // mixed from two paths cannot equal any of the four. 250 stays below the usual limit of
        // 255 bytes for a name.
        paths.push_back(Path(std::string(100 + i * 50, static_cast<char>('a' + i))));
        Write(paths.back(), "x");
    }
    std::set<std::string> known(paths.begin(), paths.end());
    std::vector<std::thread> threads;
    // One counter per thread: the threads write to different elements, so no lock is needed, and
    // the totals are read only after the joins.
    std::vector<int> torn(paths.size(), 0);
    for (size_t t = 0; t < paths.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                QalFileClose(
                    QalFileOpen(paths[t].c_str(), nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING));
                char last[1024];
                QalLastOpenedPathCopy(last, sizeof last);
                // The last path may well come from another thread, so the check is only that it is
                // one of the four in full.
                if (known.count(last) == 0)
                    ++torn[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int count : torn)
        EXPECT_EQ(count, 0);
}

TEST_F(QalFileTest, AttributeStreamSeeksCountBackFromTheEnd)
{
    QALTEST_NEED_XATTRS();
    std::string path = Path("attr");
    auto list = XattrList("note");
    QalFile* file = QalFileOpen(path.c_str(), List(list), QAL_FILE_ACCESS_READ_WRITE, QAL_FILE_OPEN_ALWAYS);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(QalFileWrite(file, "01234", 5), 5);
    ASSERT_EQ(QalFileWrite(file, "56789", 5), 5);
    EXPECT_EQ(QalFileSize(file), 10u);
    // From the end, a positive offset counts backwards on an attribute stream: 10 - 3 = 7, which
    // leaves "789" to read.
    EXPECT_EQ(QalFileSeek(file, 3, 2), 7);
    char buf[16];
    ASSERT_EQ(QalFileRead(file, buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), "789");
    EXPECT_EQ(QalFileRead(file, buf, sizeof buf), 0);
    // A negative offset from the end gives position 0 here, and the relative seek after it
    // confirms that by arriving at 2. The plain file at the end of this test behaves differently:
    // there -3 means 3 bytes before the end, which is 7.
    EXPECT_EQ(QalFileSeek(file, -3, 2), 0);
    EXPECT_EQ(QalFileSeek(file, 2, 1), 2);
    // Overwrites positions 2 and 3 inside the value, so the length stays 10 and the result is
    // "01ab456789".
    ASSERT_EQ(QalFileWrite(file, "ab", 2), 2);
    uint64_t size = 0;
    ASSERT_EQ(QalFileStat(file, nullptr, &size, nullptr), 0);
    EXPECT_EQ(size, 10u);
    QalFileClose(file);

    char value[32];
    ssize_t n = getxattr(path.c_str(), "user.note", value, sizeof value);
    ASSERT_EQ(n, 10);
    EXPECT_EQ(std::string(value, 10), "01ab456789");
    EXPECT_EQ(Read(path), "") << "the file's data stays untouched";

    // Far beyond what an attribute can hold: refused, nothing written.
    QalFile* far = QalFileOpen(path.c_str(), List(list), QAL_FILE_ACCESS_READ_WRITE, QAL_FILE_OPEN_EXISTING);
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(QalFileSeek(far, -1, 0), -1);
    EXPECT_EQ(QalFileWrite(far, "x", 1), -1);
    EXPECT_EQ(LastErrno(), E2BIG);
    QalFileClose(far);
    EXPECT_EQ(getxattr(path.c_str(), "user.note", value, sizeof value), 10);

    Write(Path("plain"), "0123456789");
    QalFile* plain =
        QalFileOpen(Path("plain").c_str(), nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(QalFileSeek(plain, -3, 2), 7);
    QalFileClose(plain);
}

TEST_F(QalFileTest, AttributeStreamTruncateRemovesOnlyFromTheStart)
{
    QALTEST_NEED_XATTRS();
    std::string path = Path("attr");
    Write(path, "data");
    ASSERT_EQ(setxattr(path.c_str(), "user.note", "0123456789", 10, 0), 0);
    auto list = XattrList("note");
    QalFile* file = QalFileOpen(path.c_str(), List(list), QAL_FILE_ACCESS_READ_WRITE, QAL_FILE_OPEN_EXISTING);
    ASSERT_NE(file, nullptr);
    QalFileSeek(file, 4, 0);
    // Away from position 0 the call reports success but leaves the value whole, so a 0 does not
    // show that anything was cut. From position 0 it removes the attribute itself, and getxattr
    // then fails with ENODATA.
    EXPECT_EQ(QalFileTruncate(file, 0), 0);
    EXPECT_EQ(getxattr(path.c_str(), "user.note", nullptr, 0), 10);
    QalFileSeek(file, 0, 0);
    EXPECT_EQ(QalFileTruncate(file, 0), 0);
    EXPECT_EQ(getxattr(path.c_str(), "user.note", nullptr, 0), -1);
    EXPECT_EQ(errno, ENODATA);
    QalFileClose(file);
    EXPECT_EQ(Read(path), "data");
}

TEST_F(QalFileTest, TruncatingOpenOfAnAttributeStreamReplacesTheValue)
{
    QALTEST_NEED_XATTRS();
    std::string path = Path("attr");
    Write(path, "data");
    ASSERT_EQ(setxattr(path.c_str(), "user.note", "0123456789", 10, 0), 0);
    auto list = XattrList("note");
    // The disposition applies to the attribute's value. Had the old value been kept, writing "new"
    // would have left "new3456789".
    QalFile* file = QalFileOpen(path.c_str(), List(list), QAL_FILE_ACCESS_WRITE, QAL_FILE_CREATE_ALWAYS);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(QalFileWrite(file, "new", 3), 3);
    QalFileClose(file);
    char value[32];
    ASSERT_EQ(getxattr(path.c_str(), "user.note", value, sizeof value), 3);
    EXPECT_EQ(std::string(value, 3), "new");
    EXPECT_EQ(Read(path), "data") << "the base file is never emptied";

    // A missing attribute reads as an error, not as an empty stream.
    auto other = XattrList("absent");
    QalFile* reader = QalFileOpen(path.c_str(), List(other), QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING);
    // Opening succeeds even though the attribute does not exist; only the read reports it.
    ASSERT_NE(reader, nullptr);
    char buf[4];
    EXPECT_EQ(QalFileRead(reader, buf, sizeof buf), -1);
    EXPECT_EQ(LastErrno(), ENODATA);
    QalFileClose(reader);
}

using QalFileDeathTest = QalFileTest;

TEST_F(QalFileDeathTest, ProgrammingErrorsAbortWithTheirSourceLine)
{
    // In this style each death check starts the test program again and runs this test from its top
    // up to the check, so the set-up above it is repeated in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string path = Path("death");
    Write(path, "0123456789");
    EXPECT_DEATH(QalFileOpen(path.c_str(), nullptr, 4, QAL_FILE_OPEN_EXISTING),
                 "\\[ABORT: Shared/Library/QalOsApi/unix/files : 204\\]");
    // Dispositions 6 and 0 lie on either side of the accepted values and end in the same abort.
    EXPECT_DEATH(QalFileOpen(path.c_str(), nullptr, QAL_FILE_ACCESS_READ, 6),
                 "\\[ABORT: Shared/Library/QalOsApi/unix/files : 223\\]");
    EXPECT_DEATH(QalFileOpen(path.c_str(), nullptr, QAL_FILE_ACCESS_READ, 0),
                 "\\[ABORT: Shared/Library/QalOsApi/unix/files : 223\\]");
    QalFile* file = QalFileOpen(path.c_str(), nullptr, QAL_FILE_ACCESS_READ | 0x10 | 0x20 | 0x800000,
                                QAL_FILE_OPEN_EXISTING);
    ASSERT_NE(file, nullptr) << "hint bits are accepted";
    EXPECT_DEATH(QalFileSeek(file, 0, 3), "\\[ABORT: Shared/Library/QalOsApi/unix/files : 519\\]");
    EXPECT_DEATH(QalFileSubstituteFd(file, -1), "\\[ABORT: Shared/Library/QalOsApi/unix/files : 587\\]");
    // A duplicate is handed over because the handle closes its substitute, and standard input
    // itself has to stay open. The next check passes a valid descriptor, so it aborts because a
    // substitute is already set.
    QalFileSubstituteFd(file, dup(0));
    EXPECT_DEATH(QalFileSubstituteFd(file, 0), "\\[ABORT: Shared/Library/QalOsApi/unix/files : 587\\]");
    QalFileClose(file);
    // A condition rather than a skip, so the checks above still count where attributes are not
    // available. Attribute streams check the seek base separately, hence the different number in
    // the message.
    if (xattrs_) {
        auto list = XattrList("note");
        QalFile* attr = QalFileOpen(path.c_str(), List(list), QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING);
        ASSERT_NE(attr, nullptr);
        EXPECT_DEATH(QalFileSeek(attr, 0, 3), "\\[ABORT: Shared/Library/QalOsApi/unix/files : 502\\]");
        QalFileClose(attr);
    }
}

} // namespace
