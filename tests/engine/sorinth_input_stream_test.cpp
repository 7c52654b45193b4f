/*
 * Walks one stream over a ten-byte file through its detached, attached and closed states, checking
 * the status of the calls on the way. The stream works at the file's own position, so the order of
 * reads and seeks fixes the expected values, and the test, which opened the file, also closes it.
 */
#include "engine/runtime_files.h"
#include "engine/sorinth_input_stream.h"
#include "module_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(SorinthInputStream, ReadsTheBorrowedFileAtItsPosition)
{
    TempModuleDir dir("sorinth_stream");
    std::ofstream(dir.Path("f")) << "0123456789";
    auto path = U16(dir.Path("f"));
    QalFile* file = nullptr;
    ASSERT_EQ(RuntimeFileOpen(path.data(), nullptr, 1, 3, 0, &file), 0u);

    SorinthInputStream stream;
    char buffer[8] = {};
    uint32_t got = 99;
    uint64_t value = 0;
    // Detached.
    EXPECT_EQ(stream.Read(buffer, 4, &got), INSTREAM_OK);
    // got starts at 99, so zero shows that a detached Read still writes the count.
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(stream.Seek(0, 0), INSTREAM_NO_SOURCE);
    EXPECT_EQ(stream.Tell(&value), INSTREAM_NO_SOURCE);
    EXPECT_EQ(stream.GetRemaining(&value), INSTREAM_NO_SOURCE);
    EXPECT_EQ(stream.Attach(nullptr), INSTREAM_BAD_ARGUMENT);

    ASSERT_EQ(stream.Attach(file), INSTREAM_OK);
    EXPECT_EQ(stream.Attach(file), INSTREAM_ALREADY_ATTACHED);
    EXPECT_EQ(stream.Read(buffer, 3, &got), INSTREAM_OK);
    EXPECT_EQ(std::string(buffer, got), "012");
    ASSERT_EQ(stream.GetRemaining(&value), INSTREAM_OK);
    EXPECT_EQ(value, 7u);
    ASSERT_EQ(stream.Tell(&value), INSTREAM_OK);
    EXPECT_EQ(value, 3u);
    // Origin 2 counts from the end: 10 - 2 = 8, so the request for eight bytes yields two and
    // still answers OK.
    EXPECT_EQ(stream.Seek(-2, 2), INSTREAM_OK);
    EXPECT_EQ(stream.Read(buffer, 8, &got), INSTREAM_OK);
    EXPECT_EQ(std::string(buffer, got), "89");
    EXPECT_EQ(stream.ReadWithCallback(nullptr, nullptr, 1, nullptr), INSTREAM_NOT_SUPPORTED);
    EXPECT_EQ(stream.Seek(0, 3), INSTREAM_BAD_ARGUMENT);
    EXPECT_EQ(stream.Open(dir.Path("f").c_str(), nullptr, 1, 3), INSTREAM_NOT_SUPPORTED);

    // Closing only detaches, even after an attach that asked for ownership:
    // the file stays open for its owner.
    EXPECT_EQ(stream.Close(), INSTREAM_OK);
    EXPECT_EQ(static_cast<FileInputStream&>(stream).Attach(file, true), INSTREAM_OK);
    EXPECT_EQ(stream.Close(), INSTREAM_OK);
    EXPECT_EQ(stream.Tell(&value), INSTREAM_NO_SOURCE);
    uint64_t position = 0;
    // Moving by 0 from origin 1 reports the current position: 10, where the short read ended,
    // unchanged by both closes.
    EXPECT_EQ(RuntimeFileSeek(file, 0, 1, &position), 0u);
    EXPECT_EQ(position, 10u);
    EXPECT_EQ(RuntimeFileClose(file), 0u);
}

} // namespace
