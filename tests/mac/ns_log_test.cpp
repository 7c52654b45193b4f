/*
 * Captures what NSLog writes to stderr and checks the prefix and the line ends.
 */
#include "mac/ns_log.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

TEST(NSLogTest, LinesCarryDateProgramAndIds)
{
    testing::internal::CaptureStderr();
    NSLog("Local uninstaller path: '%s'\n", "NULL");
    NSLog("no line end %d", 7);
    std::string out = testing::internal::GetCapturedStderr();
    int y, mo, d, h, mi, s, ms, pid, tid, end = 0;
    char name[64];
    // The 10 counts seven time fields, the name and two ids; %n stores the offset of the message
    // but is not counted. The width 63 leaves room for the terminator in name.
    ASSERT_EQ(sscanf(out.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d %63[^[][%d:%d] %n", &y, &mo, &d, &h, &mi, &s,
                     &ms, name, &pid, &tid, &end),
              10)
        << out;
    EXPECT_EQ(pid, getpid());
    EXPECT_EQ(out.compare(static_cast<size_t>(end), 6, "Local "), 0) << out;
    EXPECT_NE(out.find("] Local uninstaller path: 'NULL'\n"), std::string::npos) << out;
    EXPECT_NE(out.find("] no line end 7\n"), std::string::npos) << out;
    // One message brings its own line end and the other has none, yet both give exactly one line.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
}

} // namespace
