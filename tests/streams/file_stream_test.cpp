/*
 * Tests CFileStream against real files in a temporary folder. Create takes a name, an optional
 * attribute list and mode bits, and the tests follow what these lead to: which file is opened or
 * made, whether its contents are scrambled, and what is restored at close. Results are mostly
 * checked twice, through the stream and then through the file itself, so the stream has to be
 * flushed or closed before the second look. Some tests change the process or the file system
 * around the stream, such as the file size limit or TMPDIR, to make calls fail.
 */
#include "streams/file_stream.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vector>

#include "qal/qal_error.h"
#include "qal/qal_file_attrs.h"
#include "qal/qal_rawinfo.h"
#include "streams/scramble.h"
#include "stream_test_util.h"
#include "temp_folder.h"

namespace {

using streamtest::Numbered;
using streamtest::Scrambled;

const _qal_filename_attrs_t_* const kScrambled = streamtest::ScrambledList();

class CFileStreamTest : public streamtest::TempFolderTest
{
protected:
    // Reads from the current position to the end in pieces of up to 1000 bytes, so a caller that
    // has just written must seek back first. A failing read ends the loop like the end of the file
    // does and shows up as missing data.
    std::string ReadStream(CStream& stream)
    {
        std::string data;
        char chunk[1000];
        uint32_t n;
        // Both ends of the loop are needed: 0 is the end of the file, while kStreamNoCount is a
        // failure marker that must not be used as a length for append.
        while ((n = stream.Read(kStreamCurrent, chunk, sizeof chunk)) != 0 && n != kStreamNoCount)
            data.append(chunk, n);
        return data;
    }
};

TEST_F(CFileStreamTest, ModeBitsChooseAccessAndDisposition)
{
    // Each row gives the starting state, the mode and the expected outcome. The text "<missing>"
    // is what the fixture's Read is expected to return for a file that does not exist.
    struct Case
    {
        const char* what;
        bool exists;
        uint32_t mode;
        uint32_t result;
        const char* after; // file contents afterwards
    } cases[] = {
        {"read missing", false, 0x10, STREAM_NOT_FOUND, "<missing>"},
        {"write missing", false, 0x20, STREAM_NOT_FOUND, "<missing>"},
        {"read existing", true, 0x10, STREAM_OK, "old"},
        {"write existing", true, 0x20, STREAM_OK, "old"},
        {"create new", false, 0x60, STREAM_OK, ""},
        {"create new over a file", true, 0x60, STREAM_FAILURE, "old"},
        {"create always", true, 0xA0, STREAM_OK, ""},
        {"create always wins over nothing", false, 0x90, STREAM_OK, ""},
        {"hint with read", true, 0x1010, STREAM_OK, "old"},
        {"every hint with write", true, 0x10F020, STREAM_OK, "old"},
        {"hints alone", true, 0x1000, STREAM_BAD_ARGUMENT, "old"},
        {"last hint alone", true, 0x100000, STREAM_BAD_ARGUMENT, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = Path("mode");
        // The previous row may have left a file behind. The result is ignored because there may be
        // none.
        unlink(path.c_str());
        if (c.exists)
            Write(path, "old");
        CFileStream stream;
        EXPECT_EQ(stream.Create(path.c_str(), nullptr, c.mode, nullptr), c.result);
        EXPECT_EQ(stream.IsOpen(), c.result == STREAM_OK);
        // After a failed Create, Open gives the same code again, so the stream still knows its
        // name and can retry. "create new over a file", for example, fails twice in the same way
        // and leaves "old" in place.
        EXPECT_EQ(stream.Open(c.mode), c.result == STREAM_OK ? STREAM_ALREADY_OPEN : c.result);
        stream.Close();
        EXPECT_EQ(Read(path), c.after);
    }
}

// Mode 0 stores the name and opens no file, so calls that need an open file have to fail without
// creating one.
TEST_F(CFileStreamTest, ModeZeroOpensNothing)
{
    CFileStream stream;
    ASSERT_EQ(stream.Create(Path("none").c_str(), nullptr, 0, nullptr), STREAM_OK);
    EXPECT_FALSE(stream.IsOpen());
    char byte = 'x';
    EXPECT_EQ(stream.Read(kStreamCurrent, &byte, 1), kStreamNoCount);
    EXPECT_EQ(stream.Write(kStreamCurrent, &byte, 1), kStreamNoCount);
    // Cleared first, so the code checked below can only come from the seek.
    QalSetErrorCode(0);
    EXPECT_EQ(stream.LSeek(0, 0), kStreamNoPosition);
    EXPECT_EQ(QalGetErrorCode(), QAL_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(stream.GetLength(), kStreamNoPosition);
    EXPECT_FALSE(stream.Exist());
}

TEST_F(CFileStreamTest, ANamelessStreamMakesItsOwnFileThatDeleteRemoves)
{
    CFileStream stream;
    ASSERT_EQ(stream.Create(nullptr, nullptr, STREAM_MODE_READ | STREAM_MODE_WRITE, nullptr), STREAM_OK);
    std::string name = stream.name;
    // rfind with position 0 can match at the front alone, which makes this a test for a prefix.
    EXPECT_EQ(name.rfind(root_ + "/QAL.", 0), 0u) << name;
    EXPECT_EQ(Entries().size(), 1u);
    EXPECT_EQ(stream.Write(kStreamCurrent, "abc", 3), 3u);
    EXPECT_TRUE(stream.Exist());
    EXPECT_EQ(stream.Delete(0), STREAM_OK);
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_TRUE(Entries().empty());
    // Deleting again succeeds although the file is already gone.
    EXPECT_EQ(stream.Delete(0), STREAM_OK);

    // The stream's own file is made in the folder TMPDIR names, so a folder that does not exist
    // makes Create fail. The name must then stay null.
    setenv("TMPDIR", Path("missing").c_str(), 1);
    CFileStream failing;
    EXPECT_EQ(failing.Create(nullptr, nullptr, 0x30, nullptr), STREAM_NO_TEMP_FILE);
    EXPECT_EQ(failing.name, nullptr);
}

TEST_F(CFileStreamTest, ScrambledContentsNeverTouchTheCallersData)
{
    std::string text = Numbered(200000);
    // A separate copy, because text is the buffer handed to Write. Scrambling done in that buffer
    // would make the two differ.
    const std::string original = text;
    CFileStream stream;
    ASSERT_EQ(stream.Create(nullptr, nullptr, STREAM_MODE_WRITE | STREAM_MODE_READ | STREAM_MODE_SCRAMBLED, nullptr),
              STREAM_OK);
    // No list was passed; the mode bit alone makes the stream carry one with the scrambled record.
    ASSERT_NE(stream.attrs, nullptr);
    EXPECT_TRUE(QalAttrsHas(stream.attrs, QAL_ATTR_SCRAMBLED));
    EXPECT_EQ(stream.Write(kStreamCurrent, text.data(), static_cast<uint32_t>(text.size())), 200000u);
    EXPECT_EQ(text, original);
    // The stream stays open, so what it has buffered must reach the file before the file is read
    // by name.
    stream.Flush();
    EXPECT_EQ(Read(stream.name), Scrambled(original));
    // The write left the position at the end; without the seek ReadStream would return nothing.
    EXPECT_EQ(stream.LSeek(0, 0), 0u);
    EXPECT_EQ(ReadStream(stream), original);
    stream.Delete(0);

    // A named stream takes the flag from its list.
    std::string path = Path("named");
    Write(path, Scrambled("plain words"));
    CFileStream named;
    ASSERT_EQ(named.Create(path.c_str(), kScrambled, STREAM_MODE_READ, nullptr), STREAM_OK);
    EXPECT_EQ(ReadStream(named), "plain words");
}

TEST_F(CFileStreamTest, ReadsWritesAndSeeksAtOffsets)
{
    std::string path = Path("rw");
    Write(path, "0123456789");
    CFileStream stream;
    ASSERT_EQ(stream.Create(path.c_str(), nullptr, STREAM_MODE_READ | STREAM_MODE_WRITE, nullptr), STREAM_OK);
    char buffer[4];
    // An offset given to Read or Write moves the position as well: reading 4 at 6 leaves it at 10,
    // and writing 2 at 2 leaves it at 4.
    ASSERT_EQ(stream.Read(6, buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_EQ(stream.LSeek(0, 1), 10u);
    EXPECT_EQ(stream.Write(2, "ab", 2), 2u);
    EXPECT_EQ(stream.LSeek(0, 1), 4u);
    EXPECT_EQ(stream.LSeek(-3, 2), 7u);
    // Three refusals: a target before the start, an unknown whence and a negative read offset.
    // None of them changes the file.
    EXPECT_EQ(stream.LSeek(-1, 0), kStreamNoPosition);
    EXPECT_EQ(stream.LSeek(0, 3), kStreamNoPosition);
    EXPECT_EQ(stream.Read(-5, buffer, 1), kStreamNoCount);
    EXPECT_EQ(stream.GetLength(), 10u);
    // Length 0 cuts at the position.
    EXPECT_EQ(stream.Write(5, nullptr, 0), 0u);
    EXPECT_EQ(stream.GetLength(), 5u);
    stream.Close();
    // Writing "ab" at 2 made "01ab456789", and the cut at 5 keeps the first five bytes.
    EXPECT_EQ(Read(path), "01ab4");
    // The length is still available after Close, unlike in the mode 0 test, where no file exists
    // under the name.
    EXPECT_EQ(stream.GetLength(), 5u);
}

TEST_F(CFileStreamTest, AFailedWriteDropsTheCachedPosition)
{
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    // Half of what is written below, so the write gets part of the way and then fails.
    limited.rlim_cur = 100000;
    // Going over the limit raises SIGXFSZ, whose default action ends the process. Ignored, it lets
    // the write return an error instead.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

    std::string text = Numbered(200000);
    CFileStream stream;
    // From here until the limit is restored, results are only stored and nothing is asserted. A
    // failing ASSERT returns from the test at once and would leave the limit and the signal
    // setting in force for the tests that follow.
    uint32_t rc = stream.Create(Path("big").c_str(), nullptr, STREAM_MODE_WRITE | STREAM_MODE_CREATE_NEW, nullptr);
    uint32_t written = stream.Write(kStreamCurrent, text.data(), static_cast<uint32_t>(text.size()));
    uint64_t position = stream.LSeek(0, 1);
    stream.Close();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);

    ASSERT_EQ(rc, STREAM_OK);
    EXPECT_EQ(written, kStreamNoCount);
    // The file moved as far as the system let it; the stream says so.
    EXPECT_EQ(position, 100000u);
}

TEST_F(CFileStreamTest, ExistTakesTheNameLiterallyBeforeAsAPattern)
{
    // Read as a pattern, x[1] matches "x1" and not this file, so finding it proves that the
    // literal name is tried. "report-*.log" exists under no literal name and is found as a pattern
    // through report-7.log.
    Write(Path("x[1]"), "");
    Write(Path("report-7.log"), "");
    struct Case
    {
        const char* name;
        bool exists;
    } cases[] = {{"x[1]", true}, {"report-*.log", true}, {"report-?.txt", false}, {"nothing", false}};
    for (const Case& c : cases) {
        CFileStream stream;
        // Mode 0 sets the name without opening it, which is what allows a name that is really a
        // pattern.
        ASSERT_EQ(stream.Create(Path(c.name).c_str(), nullptr, 0, nullptr), STREAM_OK);
        EXPECT_EQ(stream.Exist(), c.exists) << c.name;
    }
}

TEST_F(CFileStreamTest, RenameKeepsTheOldNameWhenItFails)
{
    Write(Path("a"), "A");
    Write(Path("b"), "B");
    CFileStream stream;
    ASSERT_EQ(stream.Create(Path("a").c_str(), nullptr, STREAM_MODE_READ, nullptr), STREAM_OK);
    EXPECT_EQ(stream.Rename(nullptr, nullptr, 0), STREAM_BAD_ARGUMENT);
    // With 0 as the last argument an existing target is not replaced.
    EXPECT_NE(stream.Rename(Path("b").c_str(), nullptr, 0), STREAM_OK);
    EXPECT_EQ(std::string(stream.name), Path("a"));
    // The stream was open before the call; even a rename that fails leaves it closed, though still
    // holding its old name.
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(stream.Rename(Path("c").c_str(), nullptr, 0), STREAM_OK);
    EXPECT_EQ(std::string(stream.name), Path("c"));
    // With 1 as the last argument the existing "b" is replaced, so its contents become "A" and it
    // is the one entry left in the folder.
    EXPECT_EQ(stream.Rename(Path("b").c_str(), nullptr, 1), STREAM_OK);
    EXPECT_EQ(Read(Path("b")), "A");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"b"}));

    CFileStream nameless;
    EXPECT_EQ(nameless.Rename(Path("d").c_str(), nullptr, 0), STREAM_ACCESS_DENIED);
    // Cleared so that the access error checked below is known to come from Unlink.
    QalSetErrorCode(0);
    EXPECT_EQ(nameless.Unlink(), -1);
    EXPECT_EQ(QalGetErrorCode(), QAL_ERR_ACCESS_DENIED);
}

TEST_F(CFileStreamTest, InformationRecordsAndAttributeBits)
{
    std::string path = Path("info");
    Write(path, "data");
    // Set explicitly, since the permissions of a new file depend on the umask.
    chmod(path.c_str(), 0640);
    CFileStream stream;
    ASSERT_EQ(stream.Create(path.c_str(), nullptr, STREAM_MODE_READ, nullptr), STREAM_OK);

    uint64_t number = 0;
    uint32_t flag = 7;
    // A null pointer marks a value that is not wanted. Here asking for the number makes the call
    // fail, while asking for the flag alone succeeds and replaces the 7 it started with.
    EXPECT_FALSE(stream.GetInfo(&number, nullptr, nullptr, nullptr, &flag));
    EXPECT_TRUE(stream.GetInfo(nullptr, nullptr, nullptr, nullptr, &flag));
    EXPECT_EQ(flag, 0u);

    uint32_t size = 0;
    // The first call passes no buffer and just learns the size; the second passes a buffer of that
    // size.
    EXPECT_EQ(stream.GetInfo(nullptr, &size), STREAM_BUFFER_TOO_SMALL);
    ASSERT_EQ(size, 8 + sizeof(QalRawFileInfo));
    std::vector<uint8_t> list(size);
    ASSERT_EQ(stream.GetInfo(reinterpret_cast<SORINTH_RAW_ATTRIBUTE*>(list.data()), &size), STREAM_OK);
    SORINTH_RAW_ATTRIBUTE head;
    memcpy(&head, list.data(), sizeof head);
    EXPECT_EQ(head.id, RAW_ATTR_FILE_INFO);
    QalRawFileInfo info;
    // The payload follows the eight bytes of id and length. It is copied out because a byte buffer
    // does not promise the alignment the structure needs.
    memcpy(&info, list.data() + 8, sizeof info);
    EXPECT_EQ(info.magic, kQalRawInfoMagic);
    EXPECT_EQ(info.mode & 0777, 0640u);

    uint32_t bits = 0;
    EXPECT_TRUE(stream.GetAttrs(nullptr));
    ASSERT_TRUE(stream.GetAttrs(&bits));
    EXPECT_NE(bits & 64, 0u);
    // Refused while the stream is open; the same call succeeds after Close, when it works on the
    // file by name.
    EXPECT_FALSE(stream.SetAttrs(0));
    stream.Close();
    EXPECT_TRUE(stream.SetAttrs(0));

    // The record applied to the closed, named file.
    info.mode = (info.mode & ~0777u) | 0600;
    memcpy(list.data() + 8, &info, sizeof info);
    EXPECT_EQ(stream.SetInfo(nullptr, 0), STREAM_BAD_ARGUMENT);
    EXPECT_EQ(stream.SetInfo(reinterpret_cast<SORINTH_RAW_ATTRIBUTE*>(list.data()), size), STREAM_OK);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    CFileStream nameless;
    size = 64;
    // Without a name there is nothing to describe: the call succeeds and sets the size to 0.
    EXPECT_EQ(nameless.GetInfo(reinterpret_cast<SORINTH_RAW_ATTRIBUTE*>(list.data()), &size), STREAM_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(nameless.GetAttrs(&bits));
}

TEST_F(CFileStreamTest, TheExtendedAttributeCheckRunsAtOpen)
{
    std::string path = Path("xattr");
    Write(path, "");
    // Not every file system accepts attributes of the user namespace, so the test is skipped where
    // setting one fails.
    if (setxattr(path.c_str(), "user.mark", "1", 1, 0) != 0)
        GTEST_SKIP() << "user extended attributes are not supported under " << root_;
    CFileStream stream;
    ASSERT_EQ(stream.Create(path.c_str(), nullptr, STREAM_MODE_READ | STREAM_MODE_CHECK_XATTRS, nullptr), STREAM_OK);
    uint32_t flag = 0;
    ASSERT_TRUE(stream.GetInfo(nullptr, nullptr, nullptr, nullptr, &flag));
    EXPECT_EQ(flag, 1u);
    // The attribute is removed by path, without the stream taking part, so the flag found at open
    // has to be refreshed before it can read 0.
    removexattr(path.c_str(), "user.mark");
    stream.RefreshXattrFlag();
    ASSERT_TRUE(stream.GetInfo(nullptr, nullptr, nullptr, nullptr, &flag));
    EXPECT_EQ(flag, 0u);
}

TEST_F(CFileStreamTest, PreservedAccessTimeIsPutBackAtClose)
{
    std::string path = Path("times");
    Write(path, "contents");
    // The first entry is the access time, far in the past; the second sets the modification time
    // to now. An access time older than the modification time is one that a read updates even on a
    // relatime mount, so there is a change for the stream to undo.
    struct timespec times[2] = {{1000000000, 0}, {0, UTIME_NOW}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    CFileStream stream;
    ASSERT_EQ(stream.Create(path.c_str(), nullptr, STREAM_MODE_READ | STREAM_MODE_PRESERVE_TIMES, nullptr),
              STREAM_OK);
    EXPECT_EQ(ReadStream(stream), "contents");
    // The time is put back at this point, so stat has to come after it.
    stream.Close();
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
}

} // namespace
