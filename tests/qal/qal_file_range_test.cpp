/*
 * Checks inserting bytes into, and removing bytes from, the middle of an open file. Apply writes
 * the starting content, runs one operation on a fresh handle, closes it and returns what the file
 * then holds, so the result and the final bytes are judged together. Small tables cover the edges,
 * and a larger file covers a tail too long to move at once.
 */
#include "qal/qal_file_range.h"

#include "qal/qal_file.h"

#include <gtest/gtest.h>

#include "qal_fs_fixture.h"

namespace {

class QalFileRangeTest : public qaltest::FsTest
{
protected:
    // Runs op on a handle of a file holding `data`; the file's content after.
    template <class Op> std::string Apply(const std::string& data, Op op, int64_t expected)
    {
        std::string path = Path("range");
        Write(path, data);
        QalFile* file =
            QalFileOpen(path.c_str(), nullptr, QAL_FILE_ACCESS_READ_WRITE, QAL_FILE_OPEN_EXISTING);
        // ASSERT_NE cannot be used in a function that returns a value, so a failed open is
        // recorded here and then left through the early return.
        EXPECT_NE(file, nullptr);
        if (file == nullptr)
            return {};
        EXPECT_EQ(op(file), expected);
        // Closed before reading back, so that anything still buffered in the handle has reached
        // the file.
        QalFileClose(file);
        return Read(path);
    }
};

TEST_F(QalFileRangeTest, InsertMovesTheTailUp)
{
    // Offset 6 equals the file's size and appends; 7 lies past the end, so the call fails and the
    // file stays as it was.
    struct Case
    {
        uint64_t offset;
        int64_t result;
        const char* content;
    } cases[] = {
        {2, 3, "01XYZ2345"},
        {0, 3, "XYZ012345"},
        {6, 3, "012345XYZ"},
        {7, -1, "012345"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(
            Apply(
                "012345", [&](QalFile* f) { return QalFileInsertRange(f, c.offset, "XYZ", 3); }, c.result),
            c.content);
    }
    EXPECT_EQ(Apply(
                  "012345", [](QalFile* f) { return QalFileInsertRange(f, 1, "XYZ", 0); }, 0),
              "012345");
}

TEST_F(QalFileRangeTest, RemoveMovesTheTailDown)
{
    // The range has to lie inside the file: 4 + 2 = 6 just fits, while 5 + 2 = 7 fails as a whole
    // and does not remove the one byte that is there. Removing all 6 leaves an empty file.
    struct Case
    {
        uint64_t offset;
        uint32_t count;
        int64_t result;
        const char* content;
    } cases[] = {
        {1, 2, 2, "0345"}, {4, 2, 2, "0123"}, {5, 2, -1, "012345"}, {0, 6, 6, ""}, {3, 0, 0, "012345"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(
            Apply(
                "012345", [&](QalFile* f) { return QalFileRemoveRange(f, c.offset, c.count); }, c.result),
            c.content);
    }
}

TEST_F(QalFileRangeTest, LargeRangesMoveInManyChunks)
{
    // The pattern repeats every 26 bytes, so a chunk written slightly out of place changes the
    // content. The tail behind offset 1234 is 8766 bytes long and moves by only 3000, so its old
    // and new places overlap and an upward move must not overwrite bytes it has yet to copy.
    std::string data;
    for (int i = 0; i < 10000; ++i)
        data += static_cast<char>('a' + i % 26);
    std::string insert(3000, '#');
    std::string expected = data.substr(0, 1234) + insert + data.substr(1234);
    EXPECT_EQ(Apply(
                  data, [&](QalFile* f) { return QalFileInsertRange(f, 1234, insert.data(), 3000); }, 3000),
              expected);
    // Removing what was inserted must restore the original, with the overlapping tail now moving
    // down.
    EXPECT_EQ(Apply(
                  expected, [](QalFile* f) { return QalFileRemoveRange(f, 1234, 3000); }, 3000),
              data);
}

} // namespace
