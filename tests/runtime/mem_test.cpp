/*
 * Checks the allocation helpers that stop the program instead of returning failure. Ordinary
 * results are compared in the test process, while failing calls run in a child whose exit and
 * error output are examined. What is printed on failure depends on whether EventLogInit ran
 * before.
 */
#include "runtime/mem.h"

#include "event_log_child.h"
#include "runtime/event_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/oom_child.h"

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using eventlog_test::ChildOutput;
using eventlog_test::RunChild;
using testing::HasSubstr;

// Takes over a malloc'd result: copies it, then frees it. The text must not be null.
std::string Take(char* text)
{
    std::string s = text;
    std::free(text);
    return s;
}

TEST(XFunctions, Concatenate)
{
    EXPECT_EQ(Take(xstrcat("ab", "cde")), "abcde");
    EXPECT_EQ(Take(xstrcat("", "")), "");
}

TEST(XFunctions, MemDup)
{
    EXPECT_EQ(xmemdup(nullptr, 10), nullptr);
    // The zero in the middle shows that the copy goes by length and does not stop at a NUL.
    const unsigned char bytes[] = {1, 0, 2, 0xFF};
    auto* copy = static_cast<unsigned char*>(xmemdup(bytes, sizeof bytes));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy, bytes, sizeof bytes), 0);
    std::free(copy);
    // A zero size still gives a block to free, unlike a null source.
    void* empty = xmemdup(bytes, 0);
    EXPECT_NE(empty, nullptr);
    std::free(empty);
}

TEST(XFunctions, StrNDupStopsAtTheNulOrTheBound)
{
    EXPECT_EQ(Take(xstrndup("abc", 10)), "abc");
    const char unterminated[4] = {'w', 'x', 'y', 'z'};
    EXPECT_EQ(Take(xstrndup(unterminated, 3)), "wxy");
    EXPECT_EQ(Take(xstrndup("abc", 0)), "");
}

TEST(XFunctions, Asprintf)
{
    char* out = nullptr;
    EXPECT_EQ(xasprintf(&out, "%s-%d", "n", 42), 4);
    EXPECT_EQ(Take(out), "n-42");
}

TEST(XFunctions, FailedFormattingReportsAndExits71)
{
    ChildOutput out = RunChild([] {
        std::setlocale(LC_ALL, "C");
        char* text = nullptr;
        // The C locale cannot convert this wide character, so formatting fails; the return below
        // is reached only if it did not.
        xasprintf(&text, "%ls", L"\x263A");
        return 0;
    });
    EXPECT_TRUE(out.Exited(71));
    EXPECT_EQ(out.err, "error[00000000]: Cannot localize text (0x14100002): Cannot load module Translator\n"
                       "[_EXIT: Src/lib/mem/xvasprintf : 13]\n");
}

TEST(XFunctions, OutOfMemoryWithoutEventLogOnlyReportsTheCheck)
{
    OomChild child;
    // No allocator can serve half the address space, so the failure is certain.
    EXPECT_DEATH(xmemdup("x", SIZE_MAX / 2), testing::AllOf(HasSubstr("[ABORT: Src/lib/mem/mem : 34]\n"),
                                                            testing::Not(HasSubstr("error["))));
}

TEST(XFunctions, OutOfMemoryGoesThroughTheEventLog)
{
    OomChild child;
    // EventLogInit runs in the child, leaving the parent's state alone.
    EXPECT_DEATH(
        {
            EventLogInit();
            xmemdup("x", SIZE_MAX / 2);
        },
        testing::ContainsRegex(
            "error\\[[0-9a-f]{8}\\]: Cannot localize text \\(0x14100002\\): Cannot load module "
            "Translator\n\\[ABORT: Src/lib/mem/mem : 34\\]"));
}

} // namespace
