/*
 * Tests FileInputStream, an input stream over a QalFile that it either opens by name or is handed
 * through Attach. The tests follow one stream through its states: with no file, with a file
 * attached, and again with none after Close or a failed Reopen. They also check who closes an
 * attached file, and that a skip through a BinaryInputStream ends at the right byte of the file
 * below.
 */
#include "streams/file_input_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "qal/qal_file.h"
#include "streams/input_stream.h"
#include "temp_folder.h"

namespace {

class FileInputStreamTest : public streamtest::TempFolderTest
{
};

TEST_F(FileInputStreamTest, WithoutAFileReadsNothingAndRefusesPositions)
{
    FileInputStream stream;
    char buffer[4];
    // Starts nonzero, so the 0 expected below shows that Read stored it.
    uint32_t got = 9;
    EXPECT_EQ(stream.Read(buffer, 4, &got), INSTREAM_OK);
    EXPECT_EQ(got, 0u);
    uint64_t value = 0;
    EXPECT_EQ(stream.GetRemaining(&value), INSTREAM_NO_SOURCE);
    EXPECT_EQ(stream.Seek(0, 0), INSTREAM_NO_SOURCE);
    EXPECT_EQ(stream.Tell(&value), INSTREAM_NO_SOURCE);
    EXPECT_EQ(stream.Close(), INSTREAM_OK);
    EXPECT_EQ(stream.ReadWithCallback(nullptr, nullptr, 4, &got), INSTREAM_NOT_SUPPORTED);
}

TEST_F(FileInputStreamTest, OpenReadSeekAndRemaining)
{
    std::string path = Path("in");
    Write(path, "0123456789");
    FileInputStream stream;
    EXPECT_EQ(stream.Open(nullptr, nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING), INSTREAM_BAD_ARGUMENT);
    EXPECT_EQ(stream.Open(Path("missing").c_str(), nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING),
              INSTREAM_OPEN_FAILED);
    ASSERT_EQ(stream.Open(path.c_str(), nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING), INSTREAM_OK);
    EXPECT_EQ(stream.Open(path.c_str(), nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING),
              INSTREAM_ALREADY_ATTACHED);

    EXPECT_EQ(stream.Seek(3, 0), INSTREAM_OK);
    uint64_t remaining = 0;
    ASSERT_EQ(stream.GetRemaining(&remaining), INSTREAM_OK);
    // Ten bytes less the three skipped.
    EXPECT_EQ(remaining, 7u);
    char buffer[16];
    uint32_t got = 0;
    ASSERT_EQ(stream.Read(buffer, 4, &got), INSTREAM_OK);
    EXPECT_EQ(std::string(buffer, got), "3456");
    uint64_t position = 0;
    ASSERT_EQ(stream.Tell(&position), INSTREAM_OK);
    EXPECT_EQ(position, 7u);
    // One byte before the end. The read of 16 that follows gives that one byte and success, and
    // the read after it reports the end as zero bytes, also with success.
    EXPECT_EQ(stream.Seek(-1, 2), INSTREAM_OK);
    ASSERT_EQ(stream.Read(buffer, 16, &got), INSTREAM_OK);
    EXPECT_EQ(std::string(buffer, got), "9");
    ASSERT_EQ(stream.Read(buffer, 16, &got), INSTREAM_OK);
    EXPECT_EQ(got, 0u);
    // A target before the start and an unknown whence are told apart by different codes.
    EXPECT_EQ(stream.Seek(-1, 0), INSTREAM_SEEK_FAILED);
    EXPECT_EQ(stream.Seek(0, 3), INSTREAM_BAD_ARGUMENT);

    // Reopen works on a stream that already has a file, where Open is refused. Position 0 shows
    // that the earlier offset is not carried over.
    ASSERT_EQ(stream.Reopen(path.c_str(), nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING), INSTREAM_OK);
    ASSERT_EQ(stream.Tell(&position), INSTREAM_OK);
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(stream.Reopen(nullptr, nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING), INSTREAM_BAD_ARGUMENT);
    EXPECT_EQ(stream.Reopen(Path("missing").c_str(), nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING),
              INSTREAM_OPEN_FAILED);
    // After the failed calls the stream has no file at all; it does not fall back to the one it
    // had.
    EXPECT_EQ(stream.GetRemaining(&remaining), INSTREAM_NO_SOURCE);
}

TEST_F(FileInputStreamTest, AttachedFilesAreClosedOnlyWhenOwned)
{
    std::string path = Path("in");
    Write(path, "abc");
    QalFile* file = QalFileOpen(path.c_str(), nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING);
    ASSERT_NE(file, nullptr);
    {
        FileInputStream stream;
        EXPECT_EQ(stream.Attach(nullptr, false), INSTREAM_BAD_ARGUMENT);
        ASSERT_EQ(stream.Attach(file, false), INSTREAM_OK);
        EXPECT_EQ(stream.Attach(file, false), INSTREAM_ALREADY_ATTACHED);
        // Closing a borrowed file merely detaches it, so the same handle can be attached again.
        // The stream then leaves scope while still attached, which covers the destructor too.
        EXPECT_EQ(stream.Close(), INSTREAM_OK);
        EXPECT_EQ(stream.Attach(file, false), INSTREAM_OK);
    }
    // Still open after the borrowing stream went away.
    char buffer[3];
    EXPECT_EQ(QalFileRead(file, buffer, 3), 3);
    FileInputStream owner;
    // Ownership passes to the stream here, so the test must not close the file itself.
    ASSERT_EQ(owner.Attach(file, true), INSTREAM_OK);
    // The owner's destructor closes it (the leak checker would see it left).
}

TEST_F(FileInputStreamTest, SkipSeeksOverAFile)
{
    std::string path = Path("in");
    Write(path, std::string(9000, 'a') + "tail");
    FileInputStream stream;
    ASSERT_EQ(stream.Open(path.c_str(), nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING), INSTREAM_OK);
    BinaryInputStream binary;
    binary.SetStream(&stream);
    // The skip is asked of the wrapper, so the position has to move in the file stream underneath
    // for the next read to find "tail".
    ASSERT_EQ(InputStreamSkip(&binary, 9000), INSTREAM_OK);
    uint32_t word = 0;
    ASSERT_EQ(binary.ReadU32BE(&word), INSTREAM_OK);
    // The letters of "tail" are 74 61 69 6C in ASCII, read with the first byte as the highest.
    EXPECT_EQ(word, 0x7461696Cu);
    // All 9004 bytes are used up, so the end is reported even with a null destination.
    EXPECT_EQ(binary.ReadU8(nullptr), INSTREAM_TRUNCATED);
}

} // namespace
