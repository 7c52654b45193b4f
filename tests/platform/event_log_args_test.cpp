/*
 * Checks what each kind of event log argument adds to a macro string. The parameterised cases
 * build one argument, add it to a fresh CCreateMacroStr and compare the joined text. Plain values
 * are expected as ${name}=value and codes as #{name}=number, while null strings and null arguments
 * add nothing. The remaining tests look at the kind a constructor picks, at null arguments mixed
 * with others, and at the abort when a text cannot be formatted.
 */
#include "platform/event_log_args.h"

#include "platform/event_record.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <functional>
#include <ostream>
#include <string>

namespace {

std::string TextOf(std::initializer_list<const EventLogArgBase*> args)
{
    CMacroUtils::CCreateMacroStr macro;
    for (const EventLogArgBase* arg : args)
        arg->AddToCMacro(macro);
    const char* text = macro.GetText();
    return text != nullptr ? text : "<none>";
}

struct ArgCase
{
    const char* label;
    // A function, so that the argument is built and rendered while the test runs and not when the
    // table is set up.
    std::function<std::string()> make;
    std::string expected;
};

// Keeps test names and messages readable.
void PrintTo(const ArgCase& c, std::ostream* os)
{
    *os << c.label;
}

class EventLogArgTest : public testing::TestWithParam<ArgCase>
{
};

TEST_P(EventLogArgTest, AddsItsEntry)
{
    EXPECT_EQ(GetParam().make(), GetParam().expected);
}

std::string One(const EventLogArgBase& arg)
{
    // A temporary passed as arg lives until the caller's full expression ends, so its address
    // stays valid throughout TextOf.
    return TextOf({&arg});
}

// The number cases sit at the ends of their types, where a wrong signedness or width would show:
// 4294967295u must not turn into -1, and LLONG_MIN must keep its sign and all 19 digits.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EventLogArgTest,
    testing::Values(
        ArgCase{"int", [] { return One(EventLogArg("Reason", -1)); }, "${Reason}=-1"},
        ArgCase{"unsigned", [] { return One(EventLogArg("Reason", 4294967295u)); }, "${Reason}=4294967295"},
        ArgCase{"longlong", [] { return One(EventLogArg("N", LLONG_MIN)); }, "${N}=-9223372036854775808"},
        ArgCase{"ulonglong", [] { return One(EventLogArg("N", ULLONG_MAX)); }, "${N}=18446744073709551615"},
        ArgCase{"string", [] { return One(EventLogArg("Cmd", "kevent::ctl")); }, "${Cmd}=kevent::ctl"},
        ArgCase{"nullString", [] { return One(EventLogArg("Cmd", static_cast<const char*>(nullptr))); },
                "<none>"},
        ArgCase{"code", [] { return One(EventLogArg("Reason", EventLogResId{353370155})); },
                "#{Reason}=353370155"},
        ArgCase{"errnoNameTooLong", [] { return One(EventLogArgErrno("Reason", ENAMETOOLONG)); },
                "#{Reason}=353370392"},
        ArgCase{"errnoNoEntry", [] { return One(EventLogArgErrno("Reason", ENOENT)); },
                "#{Reason}=" + std::to_string(QalErrorToResId(QalErrnoToErrorCode(ENOENT)))},
        ArgCase{"qalError", [] { return One(EventLogArgQalError("Reason", QAL_ERR_NO_MEMORY)); },
                "#{Reason}=" + std::to_string(0x14100002u)},
        ArgCase{"fmt", [] { return One(EventLogArgFmt("Path", "%s/%d", "/tmp", 7)); }, "${Path}=/tmp/7"},
        ArgCase{"null", [] { return One(EventLogArgNull()); }, "<none>"}),
    [](const testing::TestParamInfo<ArgCase>& info) { return std::string(info.param.label); });

TEST(EventLogArgKinds, ConstructorsPickTheKind)
{
    EXPECT_EQ(EventLogArg("a", 1).GetKind(), EventLogArg::kNumberText);
    EXPECT_EQ(EventLogArg("a", "x").GetKind(), EventLogArg::kString);
    EXPECT_EQ(EventLogArg("a", EventLogResId{1}).GetKind(), EventLogArg::kCode);
    EXPECT_EQ(EventLogArgErrno("a", EINVAL).GetKind(), EventLogArg::kCode);
    EXPECT_EQ(EventLogArgQalError("a", 5).GetKind(), EventLogArg::kCode);
}

TEST(EventLogArgKinds, NullStringLeavesTheOtherArguments)
{
    EventLogArg cmd("Cmd", static_cast<const char*>(nullptr));
    EventLogArgErrno reason("Reason", ENAMETOOLONG);
    EventLogArgNull none;
    // The null string and the null arguments leave no separator behind either: the one real entry
    // stands without any '|'.
    EXPECT_EQ(TextOf({&cmd, &reason, &none, &none, &none, &none, &none}), "#{Reason}=353370392");
}

TEST(EventLogArgKinds, SevenNullArgumentsGiveNoText)
{
    EventLogArgNull none;
    EXPECT_EQ(TextOf({&none, &none, &none, &none, &none, &none, &none}), "<none>");
}

TEST(EventLogArgKinds, TextThatCannotBeFormattedAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The "C" locale has no character for U+263A, so converting the %ls argument fails. The locale
    // is changed inside the statement and therefore only in the child that dies.
    EXPECT_DEATH(
        {
            std::setlocale(LC_ALL, "C");
            EventLogArgFmt arg("Path", "%ls", L"\x263A");
        },
        "\\[ABORT: Shared/Library/Platform/Unix/EventLogArgFmt : 22\\]");
}

} // namespace
