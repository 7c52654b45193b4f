/*
 * Checks OsVersionFrom with a table of os-release texts and kernel releases, then OsVersion on the
 * machine that runs the tests. One parameterised body compares the text and the three numbers on
 * success, and looks for untouched outputs on failure. A VERSION_ID line decides the result by
 * itself: "rolling", "3." and a number too large fail even beside a usable kernel release, which
 * counts when the line or the file is missing.
 */
#include "runtime/os_version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <sys/utsname.h>

namespace {

struct VersionCase
{
    const char* label;
    const char* osRelease;
    const char* kernel;
    bool ok;
    const char* text;
};

void PrintTo(const VersionCase& c, std::ostream* os)
{
    *os << c.label;
}

class OsVersionTest : public testing::TestWithParam<VersionCase>
{
};

TEST_P(OsVersionTest, ParsesOrLeavesTheOutputAlone)
{
    const VersionCase& c = GetParam();
    // These sentinels show whether a failed call wrote anything.
    uint32_t out[3] = {77, 77, 77};
    char text[16] = "untouched";
    EXPECT_EQ(OsVersionFrom(c.osRelease, c.kernel, out, text, sizeof text), c.ok);
    EXPECT_STREQ(text, c.ok ? c.text : "untouched");
    if (c.ok) {
        char numbers[48];
        // Joining the numbers ties both outputs together: "22.04.3" must give 22, 4 and 3 and also
        // the text "22.4.3".
        std::snprintf(numbers, sizeof numbers, "%u.%u.%u", out[0], out[1], out[2]);
        EXPECT_STREQ(numbers, c.text);
    } else {
        EXPECT_EQ(out[0], 77u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OsVersionTest,
    testing::Values(VersionCase{"quoted", "NAME=\"D\"\nVERSION_ID=\"12\"\n", "6.1.0-18-amd64", true,
                                "12.0.0"},
                    VersionCase{"threeParts", "VERSION_ID=22.04.3", nullptr, true, "22.4.3"},
                    VersionCase{"kernel", "NAME=x\n", "6.1.0-18-amd64", true, "6.1.0"},
                    VersionCase{"noFile", nullptr, "5.10", true, "5.10.0"},
                    VersionCase{"rolling", "VERSION_ID=\"rolling\"\n", "6.1.0", false, nullptr},
                    VersionCase{"trailingDot", "VERSION_ID=3.\n", "6.1.0", false, nullptr},
                    VersionCase{"huge", "VERSION_ID=99999999999\n", "6.1.0", false, nullptr},
                    VersionCase{"nothing", nullptr, nullptr, false, nullptr},
                    VersionCase{"badKernel", nullptr, "x.1", false, nullptr}),
    [](const testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.label); });

TEST(OsVersion, AnswersForTheRunningSystem)
{
    uint32_t out[3];
    char text[64];
    // Room for three characters and the terminator; a cut text still counts as success.
    char cut[4];
    ASSERT_TRUE(OsVersion(out, text, sizeof text));
    EXPECT_TRUE(OsVersion(out, cut, sizeof cut));
    EXPECT_EQ(std::strlen(cut), 3u);
    // rfind from position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(std::string(text).rfind(std::to_string(out[0]) + ".", 0), 0u);
    EXPECT_TRUE(OsVersion(out, nullptr, 0));
}

TEST(OsVersion, NoOutputStopsTheProgram)
{
    EXPECT_DEATH(OsVersion(nullptr, nullptr, 0), "ABORT: Src/lib/misc/sysinfo_osx : 53");
}

} // namespace
