/*
 * Drives file handles that scramble bytes on the way to disk and restore them on the way back,
 * then reads the disk contents by path to see what was really stored. The attribute list given at
 * open sets the handle's scrambled field, and reads, writes and in-place conversions follow it.
 * Expected disk bytes come from Scrambled. Since the byte rule ignores position, pieces written
 * one after another equal the scrambled whole, and data can be moved without being converted.
 */
#include "streams/scrambled_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qal/qal_file.h"
#include "qal/qal_file_attrs.h"
#include "streams/scramble.h"
#include "stream_test_util.h"
#include "temp_folder.h"

namespace {

using streamtest::Numbered;
using streamtest::Scrambled;

const _qal_filename_attrs_t_* const kScrambled = streamtest::ScrambledList();

class ScrambledFileTest : public streamtest::TempFolderTest
{
protected:
    ScrambledFile* OpenRw(const std::string& path, bool scrambled)
    {
        // No truncation happens here: several tests open a file they filled beforehand and expect
        // its contents to be there.
        return ScrambledFileOpen(path.c_str(), scrambled ? kScrambled : nullptr, QAL_FILE_ACCESS_READ_WRITE,
                                 QAL_FILE_OPEN_ALWAYS);
    }

    // Starts at the handle's current position, so a caller that has just written must seek back
    // first. A negative result ends the loop just as the end of the file does, so an error shows
    // up as short data.
    std::string ReadThrough(ScrambledFile* file)
    {
        std::string data;
        char chunk[100];
        int64_t n;
        while ((n = ScrambledFileRead(file, chunk, sizeof chunk)) > 0)
            data.append(chunk, static_cast<size_t>(n));
        return data;
    }
};

TEST_F(ScrambledFileTest, ScrambledHandlesStoreScrambledBytesAndReadPlainOnes)
{
    std::string path = Path("f");
    ScrambledFile* file = OpenRw(path, true);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->scrambled, 1u);
    std::string text = "hello, world";
    EXPECT_EQ(ScrambledFileWrite(file, text.data(), static_cast<uint32_t>(text.size()), false), 12);
    EXPECT_EQ(text, "hello, world");
    ASSERT_EQ(ScrambledFileFlush(file), 0);
    EXPECT_EQ(Read(path), Scrambled("hello, world"));
    EXPECT_EQ(ScrambledFileSeek(file, 0, 0), 0u);
    EXPECT_EQ(ReadThrough(file), "hello, world");
    EXPECT_EQ(ScrambledFileSize(file), 12u);
    EXPECT_EQ(ScrambledFileClose(file), 0);

    // Opened without the list, the same file gives its stored bytes: the handle carries the mode,
    // and nothing is detected from the contents.
    file = OpenRw(path, false);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->scrambled, 0u);
    EXPECT_EQ(ReadThrough(file), Scrambled("hello, world"));
    ScrambledFileClose(file);
}

TEST_F(ScrambledFileTest, OpenExReportsTheFlagEvenWhenTheOpenFails)
{
    // 7 is neither of the two answers, so the checks prove that the flag is written even when no
    // handle comes back.
    uint8_t flag = 7;
    EXPECT_EQ(ScrambledFileOpenEx(Path("missing").c_str(), kScrambled, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING,
                                  &flag),
              nullptr);
    EXPECT_EQ(flag, 1);
    Write(Path("there"), "x");
    ScrambledFile* file =
        ScrambledFileOpenEx(Path("there").c_str(), nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING, &flag);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(flag, 0);
    ScrambledFileClose(file);
}

TEST_F(ScrambledFileTest, WriteRestoresTheCallersBufferUnlessAskedToLeaveIt)
{
    Write(Path("ro"), "");
    // A read-only handle makes the write fail; the buffer must still hold the plain text
    // afterwards.
    ScrambledFile* readOnly =
        ScrambledFileOpen(Path("ro").c_str(), kScrambled, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING);
    ASSERT_NE(readOnly, nullptr);
    std::string text = "abc";
    EXPECT_EQ(ScrambledFileWrite(readOnly, text.data(), 3, false), -1);
    EXPECT_EQ(text, "abc");
    ScrambledFileClose(readOnly);

    ScrambledFile* file = OpenRw(Path("rw"), true);
    ASSERT_NE(file, nullptr);
    // With true the scrambled bytes stay in the buffer, so text can no longer be used as plain
    // data.
    EXPECT_EQ(ScrambledFileWrite(file, text.data(), 3, true), 3);
    EXPECT_EQ(text, Scrambled("abc"));
    const std::string constant = "def";
    EXPECT_EQ(ScrambledFileWriteCopy(file, constant.data(), 3), 3);
    EXPECT_EQ(ScrambledFileWriteCopy(file, constant.data(), 0), 0);
    EXPECT_EQ(constant, "def");
    ScrambledFileClose(file);
    EXPECT_EQ(Read(Path("rw")), Scrambled("abcdef"));
}

TEST_F(ScrambledFileTest, PrintfCutsAtTheBufferAndWritesNoTerminator)
{
    ScrambledFile* file = OpenRw(Path("p"), true);
    ASSERT_NE(file, nullptr);
    std::string longText(3000, 'q');
    // The result counts the bytes written after the cut, 2047 of 3000, and the final contents show
    // that no zero byte follows them.
    EXPECT_EQ(ScrambledFilePrintf(file, "%s", longText.c_str()), 2047);
    EXPECT_EQ(ScrambledFilePrintf(file, "<%d>", 42), 4);
    // 0x04 scrambles to 0: the length is taken from the plain text.
    EXPECT_EQ(ScrambledFilePrintf(file, "%s", "\x04x"), 2);
    ScrambledFileClose(file);
    // The x after \x04 is no hex digit, so the escape ends there and the literal is two characters
    // long.
    EXPECT_EQ(Read(Path("p")), Scrambled(std::string(2047, 'q') + "<42>\x04x"));
}

TEST_F(ScrambledFileTest, CopyConvertsBetweenScrambledAndPlainSides)
{
    std::string text = Numbered(70000);
    Write(Path("src"), Scrambled(text));
    EXPECT_EQ(ScrambledFileCopy(Path("src").c_str(), kScrambled, Path("plain").c_str(), nullptr), 0);
    EXPECT_EQ(Read(Path("plain")), text);
    EXPECT_EQ(ScrambledFileCopy(Path("plain").c_str(), nullptr, Path("again").c_str(), kScrambled), 0);
    EXPECT_EQ(Read(Path("again")), Scrambled(text));

    EXPECT_EQ(ScrambledFileCopy(Path("missing").c_str(), nullptr, Path("out").c_str(), nullptr), -1);
    // The parent folders of this target do not exist, so the source opens but the destination
    // cannot.
    EXPECT_EQ(ScrambledFileCopy(Path("src").c_str(), nullptr, Path("no/such/dir").c_str(), nullptr), -1);
}

TEST_F(ScrambledFileTest, CopyHandlesNeedsTheSourceAtItsStart)
{
    Write(Path("src"), "0123456789");
    ScrambledFile* src = ScrambledFileOpen(Path("src").c_str(), nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING);
    ScrambledFile* dst = OpenRw(Path("dst"), false);
    ASSERT_NE(src, nullptr);
    ASSERT_NE(dst, nullptr);
    EXPECT_EQ(ScrambledFileCopyHandles(src, nullptr), -1);
    // From position 4 a copy would lose the first four bytes, so it is refused.
    ScrambledFileSeek(src, 4, 0);
    EXPECT_EQ(ScrambledFileCopyHandles(src, dst), -1);
    ScrambledFileClose(src);
    ScrambledFileClose(dst);
}

TEST_F(ScrambledFileTest, ConversionsInPlaceKeepThePositionAndTheContents)
{
    std::string text = Numbered(40000);
    std::string path = Path("conv");
    Write(path, text);
    ScrambledFile* file = OpenRw(path, false);
    ASSERT_NE(file, nullptr);
    ScrambledFileSeek(file, 123, 0);

    EXPECT_EQ(ScrambledFileMakeScrambled(file), 0);
    EXPECT_EQ(file->scrambled, 1u);
    // A relative seek by 0 returns the position without moving it.
    EXPECT_EQ(ScrambledFileSeek(file, 0, 1), 123u);
    EXPECT_EQ(Read(path), Scrambled(text));

    // Already scrambled: nothing is scrambled a second time.
    EXPECT_EQ(ScrambledFileMakeScrambled(file), 0);
    EXPECT_EQ(Read(path), Scrambled(text));

    EXPECT_EQ(ScrambledFileMakePlain(file), 0);
    EXPECT_EQ(file->scrambled, 0u);
    EXPECT_EQ(ScrambledFileSeek(file, 0, 1), 123u);
    EXPECT_EQ(Read(path), text);
    EXPECT_EQ(ScrambledFileMakePlain(file), 0);
    EXPECT_EQ(Read(path), text);
    ScrambledFileClose(file);
}

TEST_F(ScrambledFileTest, CutHeadMovesTheRestUnchangedInEitherMode)
{
    for (bool scrambled : {false, true}) {
        SCOPED_TRACE(scrambled);
        std::string text = Numbered(10000);
        std::string path = Path(scrambled ? "cut_s" : "cut_p");
        Write(path, scrambled ? Scrambled(text) : text);
        ScrambledFile* file = OpenRw(path, scrambled);
        ASSERT_NE(file, nullptr);
        ScrambledFileSeek(file, 9000, 0);
        // The position is kept unless it lies past the new end. Cutting 1500 of 10000 bytes leaves
        // 8500, so 9000 becomes 8500, not 7500. The second cut leaves exactly 8000 bytes, and
        // position 8000 stays as it is.
        EXPECT_EQ(ScrambledFileCutHead(file, 1500), 0);
        EXPECT_EQ(ScrambledFileSeek(file, 0, 1), 8500u);
        std::string rest = text.substr(1500);
        EXPECT_EQ(Read(path), scrambled ? Scrambled(rest) : rest);

        ScrambledFileSeek(file, 8000, 0);
        EXPECT_EQ(ScrambledFileCutHead(file, 500), 0);
        EXPECT_EQ(ScrambledFileSeek(file, 0, 1), 8000u);
        rest = text.substr(2000);
        EXPECT_EQ(Read(path), scrambled ? Scrambled(rest) : rest);
        ScrambledFileClose(file);
    }
}

TEST_F(ScrambledFileTest, CutHeadRefusesWhatItCannotCut)
{
    std::string path = Path("small");
    Write(path, "abcdef");
    ScrambledFile* file = OpenRw(path, false);
    ASSERT_NE(file, nullptr);
    // A count of 0 gives 1, a result apart from success and failure. Counts of 6 and 100 fail
    // because a cut has to leave at least one of the six bytes.
    struct Case
    {
        ScrambledFile* handle;
        uint32_t count;
        int result;
    } cases[] = {{nullptr, 3, -1}, {file, 0, 1}, {file, 6, -1}, {file, 100, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(ScrambledFileCutHead(c.handle, c.count), c.result);
        EXPECT_EQ(Read(path), "abcdef");
    }
    ScrambledFileClose(file);
}

TEST_F(ScrambledFileTest, TruncateFlushCloseAndDelete)
{
    std::string path = Path("t");
    Write(path, "abcdef");
    ScrambledFile* file = OpenRw(path, false);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ScrambledFileTruncate(file, 2), 0);
    EXPECT_EQ(ScrambledFileSize(file), 2u);
    // Flush treats a null handle as an error, while Close accepts it and returns 0.
    EXPECT_EQ(ScrambledFileFlush(nullptr), -1);
    EXPECT_EQ(ScrambledFileClose(file), 0);
    EXPECT_EQ(ScrambledFileClose(nullptr), 0);
    EXPECT_EQ(Read(path), "ab");
    EXPECT_EQ(ScrambledFileDelete(path.c_str()), 0);
    EXPECT_EQ(Read(path), "<missing>");
    EXPECT_EQ(ScrambledFileDelete(path.c_str()), -1);
}

} // namespace
