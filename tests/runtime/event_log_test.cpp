/*
 * Checks the log's sinks, its set-up calls, its class masks and its per-thread ids by what a
 * process leaves behind. The settings, the instance and the thread contexts belong to the whole
 * process, and some cases end it, so tests that touch them run in a child. The lambda's return
 * value becomes the child's exit status, often a number that tells which step failed. The parent
 * then compares standard error in out.err with out.lines, where syslog calls and the capturing
 * hook and callback appear in the order they happened. EventLogInit has to come before a write
 * whose line should carry a log id.
 */
#include "runtime/event_log.h"

#include "event_log_child.h"
#include "platform/event_log_args.h"
#include "platform/event_record.h"
#include "platform/ipc_keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ostream>
#include <pthread.h>
#include <string>
#include <sys/ipc.h>
#include <syslog.h>
#include <thread>
#include <vector>

namespace {

using eventlog_test::CaptureCallback;
using eventlog_test::CaptureHook;
using eventlog_test::ChildOutput;
using eventlog_test::Count;
using eventlog_test::RunChild;
using eventlog_test::TempFile;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// Options expected in the openlog calls; the captured lines show them as one decimal number.
// LOG_NDELAY opens the connection at once instead of at the first message.
constexpr int kSyslogOptions = LOG_PID | LOG_CONS | LOG_NDELAY;

// Without parameters the colon goes too: 0x15100079 alone gives "Cannot localize text
// (0x15100079)".
std::string Report(qal_resid_t id, const std::string& params = "")
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%x", id);
    return "Cannot localize text (" + std::string(text) + (params.empty() ? "" : ":" + params) + ")";
}

// The number after the equals sign is the resource id that stands for the error, in decimal, not
// the errno value itself.
std::string ErrnoParam(int err)
{
    return "#{Reason}=" + std::to_string(ErrnoToResId(err));
}

TEST(EventLogLine, PrintfAfterInitWritesOneLineOnStandardError)
{
    ChildOutput out = RunChild([] {
        EventLogInit();
        EventLogPrintf(kSinksEvent, kLogError, "error", "x=%d", 5);
        return 0;
    });
    ASSERT_TRUE(out.Exited(0));
    EXPECT_EQ(out.err, "error[" + out.Id() + "]: x=5\n");
    // Initialising does not switch syslog on; that takes one of the set-up calls or
    // EventLogRestoreDefaults.
    EXPECT_THAT(out.lines, IsEmpty());
}

TEST(EventLogLine, WithoutInitTheLineCarriesIdZero)
{
    ChildOutput out = RunChild([] {
        EventLogPrintf(kSinksEvent, kLogWarning, "warning", "%s", "plain");
        // Writing must not create the instance or a thread context as a side effect, so both are
        // still null here.
        return EventLogInstance == nullptr && EventLogThreadContext() == nullptr ? 0 : 1;
    });
    ASSERT_TRUE(out.Exited(0));
    EXPECT_EQ(out.err, "warning[00000000]: plain\n");
}

TEST(EventLogLine, RestoredDefaultsWriteThroughSyslogOnly)
{
    ChildOutput out = RunChild([] {
        EventLogInit();
        EventLogRestoreDefaults();
        EventLogPrintf(kSinksEvent, kLogError, "error", "x=%d", 5);
        return 0;
    });
    ASSERT_TRUE(out.Exited(0));
    EXPECT_EQ(out.err, "");
    // The closelog comes from restoring the defaults. No openlog follows, since syslog opens the
    // connection by itself when needed.
    EXPECT_THAT(out.lines, ElementsAre("closelog", "syslog|" + std::to_string(LOG_ERR | LOG_DAEMON) +
                                                       "|error[" + out.Id() + "]: x=5"));
}

TEST(EventLogLine, StandardErrorNeedsTheSinkTheSwitchAndAText)
{
    // Of these four calls just the third prints: the first lacks the sink bit, the second has no
    // text, and the last comes after the switch is turned off.
    ChildOutput out = RunChild([] {
        EventLogStderrText(kSinkSyslog, kLogError, 1, "no sink bit");
        EventLogStderrText(kSinkStderr, kLogError, 2, "");
        // Eight digits are the minimum width of the id, not a limit, so a 64-bit id with nine
        // digits is printed whole.
        EventLogStderrText(kSinkStderr, kLogInfo, 0x123456789ULL, "wide id");
        EventLogConfig.stderrOn = 0;
        EventLogStderrText(kSinkStderr, kLogError, 3, "switched off");
        return 0;
    });
    ASSERT_TRUE(out.Exited(0));
    EXPECT_EQ(out.err, "info[123456789]: wide id\n");
}

TEST(EventLogLine, LongTextIsCutToTheLineBuffer)
{
    ChildOutput out = RunChild([] {
        std::string text(9000, 'a');
        EventLogStderrText(kSinkStderr, kLogError, 0, text.c_str());
        return 0;
    });
    ASSERT_TRUE(out.Exited(0));
    std::string head = "error[00000000]: ";
    // The line buffer holds 8191 characters and a terminator. The head takes 17 of them, which
    // leaves 8174 letters, and the newline is cut off along with the rest of the text.
    EXPECT_EQ(out.err, head + std::string(8191 - head.size(), 'a'));
}

// One class value with the three things derived from it: the name used in a line, the syslog
// priority and the severity stored in a record.
struct ClassCase
{
    uint32_t classBits;
    const char* lineName;
    uint32_t priority;
    uint32_t severity;
};

// Keeps test names and messages readable.
void PrintTo(const ClassCase& c, std::ostream* os)
{
    *os << c.classBits;
}

class EventLogClassTest : public testing::TestWithParam<ClassCase>
{
};

TEST_P(EventLogClassTest, NamePriorityAndSeverity)
{
    const ClassCase& c = GetParam();
    EXPECT_STREQ(EventLogClassLineName(c.classBits), c.lineName);
    EXPECT_EQ(EventLogClassPriority(c.classBits), c.priority);
    EXPECT_EQ(EventLogClassSeverity(c.classBits), c.severity);
}

// A value with several bits has no name of its own: 0x003 and 0x841 are "unknown" and rank as
// warnings. 0x1000, beyond the twelve known bits, is also "unknown" but gets priority 0, as does
// an empty class. 0x800 ranks as a warning too, although the other debug classes have priority 7.
INSTANTIATE_TEST_SUITE_P(
    Classes, EventLogClassTest,
    testing::Values(ClassCase{0x001, "error", 3, 0x80000000}, ClassCase{0x002, "warning", 4, 0x40000000},
                    ClassCase{0x003, "unknown", 4, 0x40000000}, ClassCase{0x004, "summ", 5, 0x10000000},
                    ClassCase{0x008, "summall", 5, 0x10000000}, ClassCase{0x010, "part", 5, 0x10000000},
                    ClassCase{0x020, "partall", 5, 0x10000000}, ClassCase{0x040, "info", 6, 0x10000000},
                    ClassCase{0x080, "debug", 7, 0}, ClassCase{0x100, "debug_comm", 7, 0},
                    ClassCase{0x200, "debug_con", 7, 0}, ClassCase{0x400, "debug_tmpf", 7, 0},
                    ClassCase{0x800, "debug_kext", 4, 0x40000000}, ClassCase{0x000, "none", 0, 0xC0000000},
                    ClassCase{0x841, "unknown", 4, 0x40000000}, ClassCase{0x1000, "unknown", 0, 0xC0000000}),
    [](const testing::TestParamInfo<EventLogClassTest::ParamType>& info) {
        // GoogleTest wants unique names, and "unknown" occurs more than once among the line names,
        // so the index is used.
        return "case" + std::to_string(info.index);
    });

// Priorities fall as urgency rises, while severities grow with it. Priorities 5 and 6 share one
// severity, and a number past the syslog range, such as 99, counts like debug.
TEST(EventLogSeverity, OfPriorities)
{
    EXPECT_EQ(EventLogPrioritySeverity(0), 0xC0000000u);
    EXPECT_EQ(EventLogPrioritySeverity(2), 0xC0000000u);
    EXPECT_EQ(EventLogPrioritySeverity(3), 0x80000000u);
    EXPECT_EQ(EventLogPrioritySeverity(4), 0x40000000u);
    EXPECT_EQ(EventLogPrioritySeverity(5), 0x10000000u);
    EXPECT_EQ(EventLogPrioritySeverity(6), 0x10000000u);
    EXPECT_EQ(EventLogPrioritySeverity(7), 0u);
    EXPECT_EQ(EventLogPrioritySeverity(99), 0u);
}

TEST(EventLogSyslogSink, PriorityFacilityAndCallback)
{
    ChildOutput out = RunChild([] {
        // The facility is combined with the priority of the class in each syslog call. The
        // syslogOn switch is never set in this test: EventLogSyslogText goes by the sink bits
        // alone.
        EventLogConfig.facility = LOG_LOCAL0;
        EventLogSyslogText(kSinkSyslog, 0x003, 0x12, "mixed");
        EventLogSyslogText(kSinkSyslog, 0x800, 0x12, "kext");
        EventLogSyslogText(kSinkStderr, kLogError, 0x12, "not for syslog");
        EventLogSyslogText(kSinkSyslog, kLogError, 0x12, "");
        // A callback sink without a callback is passed over silently, so this text shows up
        // nowhere.
        EventLogSyslogText(kSinkCallback, kLogError, 0x12, "no callback set");
        EventLogConfig.callback = CaptureCallback;
        // The callback receives the bare text, without the class name and id that the syslog line
        // gets.
        EventLogSyslogText(kSinkCallback, kLogError, 0x12, "only the text");
        // From here on each syslog write is followed by closelog, which happens before the
        // callback runs, as the last three captured lines show.
        EventLogConfig.closeAfterUse = 1;
        EventLogSyslogText(kSinkSyslog | kSinkCallback, kLogInfo, 0x12, "both");
        return 0;
    });
    ASSERT_TRUE(out.Exited(0));
    EXPECT_EQ(out.err, "");
    EXPECT_THAT(
        out.lines,
        ElementsAre("syslog|" + std::to_string(LOG_WARNING | LOG_LOCAL0) + "|unknown[00000012]: mixed",
                    "syslog|" + std::to_string(LOG_WARNING | LOG_LOCAL0) + "|debug_kext[00000012]: kext",
                    "callback|only the text",
                    "syslog|" + std::to_string(LOG_INFO | LOG_LOCAL0) + "|info[00000012]: both", "closelog",
                    "callback|both"));
}

// A facility number as passed to EventLogSetupSyslogNumber and the syslog constant it has to
// select.
struct FacilityCase
{
    int number;
    int facility;
};

TEST(EventLogSetup, FacilityNumbers)
{
    // Numbers 1 and 2 both mean the kernel facility. From 12 on they follow the local facilities,
    // so 15 is LOG_LOCAL3 and 19, the highest valid number, is LOG_LOCAL7.
    const std::vector<FacilityCase> cases = {
        {1, LOG_KERN},  {2, LOG_KERN},    {3, LOG_USER},    {4, LOG_MAIL},   {5, LOG_DAEMON},
        {6, LOG_AUTH},  {7, LOG_SYSLOG},  {8, LOG_LPR},     {9, LOG_NEWS},   {10, LOG_UUCP},
        {11, LOG_CRON}, {12, LOG_LOCAL0}, {15, LOG_LOCAL3}, {19, LOG_LOCAL7}};
    ChildOutput out = RunChild([&] {
        for (const FacilityCase& c : cases) {
            // The mask is deliberately too wide: 0xFFFFF must be cut to 0xFFF, the twelve known
            // classes.
            EventLogSetupSyslogNumber("prog", c.number, 0xFFFFF, CaptureHook);
            if (EventLogConfig.facility != c.facility || EventLogConfig.classMask != 0xFFF ||
                EventLogConfig.syslogOn != 1 || EventLogConfig.hook != CaptureHook)
                return c.number;
        }
        return 0;
    });
    ASSERT_TRUE(out.Exited(0)) << "failed at facility number " << WEXITSTATUS(out.status);
    // One openlog per set-up and nothing else. The size has to be asserted before the loop indexes
    // out.lines.
    ASSERT_EQ(out.lines.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(out.lines[i], "openlog|pelks_prog|" + std::to_string(kSyslogOptions) + "|" +
                                    std::to_string(cases[i].facility));
}

TEST(EventLogSetup, UnknownFacilityNumbersChangeNothing)
{
    ChildOutput out = RunChild([] {
        // 0 and 20 lie just outside the valid range on either side. The settings must keep their
        // initial values, facility -1 included, and each call gives one report.
        EventLogSetupSyslogNumber(nullptr, 0, 3, CaptureHook);
        EventLogSetupSyslogNumber(nullptr, 20, 3, CaptureHook);
        const EventLogSettings& s = EventLogConfig;
        return s.facility == -1 && s.classMask == 0 && s.syslogOn == 0 && s.hook == nullptr ? 0 : 1;
    });
    ASSERT_TRUE(out.Exited(0));
    EXPECT_THAT(out.lines, IsEmpty());
    EXPECT_EQ(Count(out.err, Report(0x1510007f, "${Param}=syslog_facility")), 2u);
}

TEST(EventLogSetup, IdentIsCutAndCloseAfterUseCloses)
{
    ChildOutput out = RunChild([] {
        // Has to be set before the set-up calls, because they look at it right after openlog.
        EventLogConfig.closeAfterUse = 1;
        EventLogSetupSyslogDaemon(std::string(100, 'p').c_str(), 3, nullptr);
        EventLogSetupSyslogDaemon(nullptr, 3, nullptr);
        return EventLogConfig.facility == LOG_DAEMON ? 0 : 1;
    });
    ASSERT_TRUE(out.Exited(0));
    std::string options = std::to_string(kSyslogOptions) + "|" + std::to_string(LOG_DAEMON);
    // The ident holds 63 characters: "pelks_" takes 6, so 57 of the 100 letters remain. A null
    // program name gives plain "pelks", without the underscore.
    EXPECT_THAT(out.lines, ElementsAre("openlog|pelks_" + std::string(57, 'p') + "|" + options, "closelog",
                                       "openlog|pelks|" + options, "closelog"));
}

TEST(EventLogSetup, SyslogByNames)
{
    ChildOutput out = RunChild([] {
        EventLogSetupSyslog("uninstaller", "local3", "error:warning", CaptureHook);
        // A reference, so the checks below see the effect of the later calls as well.
        const EventLogSettings& s = EventLogConfig;
        if (s.facility != LOG_LOCAL3 || s.classMask != 3 || s.syslogOn != 1 || s.hook != CaptureHook)
            return 1;
        // "none" is a valid name that just turns syslog off. Mask, facility and hook keep their
        // values, although this call passes others.
        EventLogSetupSyslog("uninstaller", "none", "info", nullptr);
        if (s.syslogOn != 0 || s.classMask != 3 || s.facility != LOG_LOCAL3 || s.hook != CaptureHook)
            return 2;
        EventLogSetupSyslog("uninstaller", "bogus", "info", nullptr);
        if (s.syslogOn != 0 || s.classMask != 3 || s.facility != LOG_LOCAL3)
            return 3;
        return 0;
    });
    ASSERT_TRUE(out.Exited(0)) << WEXITSTATUS(out.status);
    EXPECT_THAT(out.lines, ElementsAre("openlog|pelks_uninstaller|" + std::to_string(kSyslogOptions) + "|" +
                                       std::to_string(LOG_LOCAL3)));
    // Only "bogus" is reported; "none" is not an error.
    EXPECT_EQ(Count(out.err, Report(0x1510007f, "${Param}=syslog_facility")), 1u);
}

TEST(EventLogSetup, MissingFacilityOrClassTextAborts)
{
    // The first round passes no facility, the second no class text. Both must stop in the same
    // abort, so the return below is reached only if the check is gone.
    for (int which = 0; which < 2; ++which) {
        ChildOutput out = RunChild([which] {
            EventLogSetupSyslog(nullptr, which == 0 ? nullptr : "daemon", which == 0 ? "error" : nullptr,
                                nullptr);
            return 0;
        });
        EXPECT_TRUE(WIFSIGNALED(out.status) && WTERMSIG(out.status) == SIGABRT);
        EXPECT_THAT(out.err, HasSubstr("[ABORT: Src/lib/log/qlog : 187]"));
    }
}

TEST(EventLogSetup, RestoreDefaultsKeepsTheSourceId)
{
    ChildOutput out = RunChild([] {
        // Each field gets a value unlike its default first, so that the restore has something to
        // undo. The source id is the one that must survive.
        EventLogConfig.sourceId = 77;
        EventLogConfig.callback = CaptureCallback;
        EventLogConfig.hook = CaptureHook;
        EventLogConfig.closeAfterUse = 1;
        EventLogRestoreDefaults();
        const EventLogSettings& s = EventLogConfig;
        // The mask of 3 is errors and warnings, so restored defaults do not log the other classes
        // to syslog.
        return s.sourceId == 77 && s.stderrOn == 0 && s.syslogOn == 1 && s.facility == LOG_DAEMON &&
                       s.classMask == 3 && s.closeAfterUse == 0 && s.callback == nullptr && s.hook == nullptr
                   ? 0
                   : 1;
    });
    EXPECT_TRUE(out.Exited(0));
}

// A colon-separated list of class names and the mask it stands for. A null text is allowed and
// gives 0, like an empty one.
struct MaskCase
{
    const char* text;
    uint32_t mask;
};

// Keeps test names and messages readable.
void PrintTo(const MaskCase& c, std::ostream* os)
{
    *os << (c.text != nullptr ? c.text : "NULL");
}

class LogClassMaskTest : public testing::TestWithParam<MaskCase>
{
};

TEST_P(LogClassMaskTest, OfKnownNames)
{
    EXPECT_EQ(LogClassMask("p", GetParam().text, EventLogClassNames), GetParam().mask);
}

// Some names cover more than one bit: "summall" is 0x04 and 0x08, together 0x0C, and
// "partall:info" is 0x10, 0x20 and 0x40, together 0x70. "debug_conn:debug_kext" adds 0x200 and
// 0x800 to 0xA00.
INSTANTIATE_TEST_SUITE_P(Texts, LogClassMaskTest,
                         testing::Values(MaskCase{"", 0}, MaskCase{nullptr, 0}, MaskCase{":::", 0},
                                         MaskCase{"error", 1}, MaskCase{"summall", 0x0C},
                                         MaskCase{"partall:info", 0x70},
                                         MaskCase{"debug_conn:debug_kext", 0xA00},
                                         MaskCase{"error:warning:summ", 7}),
                         [](const testing::TestParamInfo<LogClassMaskTest::ParamType>& info) {
                             return "case" + std::to_string(info.index);
                         });

TEST(LogClassMaskReport, UnknownNameGivesOneWarningEvent)
{
    ChildOutput out = RunChild([] {
        EventLogInit();
        EventLogConfig.classMask = kLogError | kLogWarning;
        EventLogConfig.hook = CaptureHook;
        // "error" gives 1 and "summall" 0x0C, together 0x0D. The empty part between the two colons
        // is skipped without a report, and the unknown name adds no bits but does not spoil the
        // others.
        return LogClassMask("syslog_class", "error::summall:bogus", EventLogClassNames) == 0x00D ? 0 : 1;
    });
    ASSERT_TRUE(out.Exited(0));
    std::vector<std::string> warnings;
    for (const std::string& line : out.lines) {
        if (line.rfind("hook|", 0) == 0 && line.find("|2|") != std::string::npos)
            warnings.push_back(line);
    }
    // The sinks are 0 because neither syslog nor a callback is set, yet the hook is called: it
    // depends on the class mask, not on a sink being left.
    EXPECT_THAT(warnings, ElementsAre("hook|0|2|0|-|event:40000000:1510007f:${Param}=syslog_class"));
}

TEST(LogClassMaskReport, LineNameIsNotAClassText)
{
    ChildOutput out =
        RunChild([] { return LogClassMask("syslog_class", "debug_con", EventLogClassNames) == 0 ? 0 : 1; });
    ASSERT_TRUE(out.Exited(0));
    EXPECT_EQ(Count(out.err, Report(0x1510007f, "${Param}=syslog_class")), 1u);
}

TEST(EventLogWriteHook, EffectiveSinks)
{
    ChildOutput out = RunChild([] {
        EventLogInit();
        // The hook sees the sinks left after the settings are applied, not those passed in. "a"
        // and "d" pass the same sinks but arrive with different ones, because syslog was turned
        // off and a callback set in between; likewise "b" and "c", around the setting of the
        // source id.
        EventLogSetupSyslogDaemon(nullptr, kLogError | kLogWarning, CaptureHook);
        EventLogPrintf(kSinksEvent, kLogError, "error", "a");
        EventLogPrintf(kSinkDaemonWithSource | kSinkDaemon, kLogError, "error", "b");
        EventLogConfig.sourceId = 7;
        EventLogPrintf(kSinkDaemonWithSource | kSinkDaemon, kLogWarning, "warning", "c");
        EventLogConfig.callback = CaptureCallback;
        EventLogConfig.syslogOn = 0;
        EventLogPrintf(kSinksEvent, kLogError, "error", "d");
        // Outside the mask, so the hook must not be called and no fifth line appears.
        EventLogPrintf(kSinksEvent, kLogInfo, "info", "not in the mask");
        return 0;
    });
    ASSERT_TRUE(out.Exited(0));
    std::vector<std::string> hooks;
    for (const std::string& line : out.lines) {
        if (line.rfind("hook|", 0) == 0)
            hooks.push_back(line);
    }
    EXPECT_THAT(hooks, ElementsAre("hook|4|1|0|a|text:80000000:a", "hook|16|1|0|b|text:80000000:b",
                                   "hook|18|2|0|c|text:40000000:c", "hook|10|1|0|d|text:80000000:d"));
}

// A write from inside the hook reaches standard error only.
void NestingHook(uint32_t sinks, uint32_t classBits, const void* record, uint32_t length, const char* text)
{
    CaptureHook(sinks, classBits, record, length, text);
    // If this write reached the hook again, the recursion would have no end.
    EventLogPrintf(kSinksEvent, kLogError, "error", "nested");
}

TEST(EventLogWriteHook, WritesInsideTheHookGoToStandardErrorOnly)
{
    ChildOutput out = RunChild([] {
        EventLogInit();
        EventLogSetupSyslogDaemon(nullptr, kLogError, NestingHook);
        EventLogPrintf(kSinksEvent, kLogError, "error", "outer");
        // A new context starts with active at 1, and the thread must be back at that value once
        // the outer write is done.
        return EventLogThreadContext()->active == 1 ? 0 : 1;
    });
    ASSERT_TRUE(out.Exited(0));
    // The outer line is printed before the hook runs. Matching just the start leaves room for
    // further output after the two lines.
    EXPECT_THAT(out.err,
                testing::StartsWith("error[" + out.Id() + "]: outer\nerror[" + out.Id() + "]: nested\n"));
    EXPECT_EQ(std::count_if(out.lines.begin(), out.lines.end(),
                            [](const std::string& l) { return l.rfind("hook|", 0) == 0; }),
              1);
}

TEST(EventLogUnixLog, SeverityPicksTheClass)
{
    ChildOutput out = RunChild([] {
        EventLogInit();
        EventLogConfig.classMask = kLogError | kLogWarning;
        EventLogConfig.hook = CaptureHook;
        EventLogArg cmd("Cmd", "ls");
        EventLogArgNull none;
        // The record carries the severity of the chosen class, not the one passed in: 0x10000000
        // becomes class 1 and is stored as 0x80000000. Of the three severities used here, only
        // 0x40000000 gives a warning. Unused argument places are filled with EventLogArgNull.
        EventLogInstance->Log(0x10000000, 0x15100001, cmd, none, none, none, none, none, none);
        EventLogInstance->Log(0x40000000, 0x15100002, none, none, none, none, none, none, none);
        EventLogInstance->Log(0x80000000, 0x15100003, none, none, none, none, none, none, none);
        return 0;
    });
    ASSERT_TRUE(out.Exited(0));
    std::vector<std::string> events;
    for (const std::string& line : out.lines) {
        if (line.find("|event:") != std::string::npos)
            events.push_back(line);
    }
    EXPECT_THAT(events, ElementsAre("hook|0|1|0|-|event:80000000:15100001:${Cmd}=ls",
                                    "hook|0|2|0|-|event:40000000:15100002:",
                                    "hook|0|1|0|-|event:80000000:15100003:"));
}

TEST(EventLogResourceWrite, EventRecordWithoutTranslatorReportsOnStandardError)
{
    ChildOutput out = RunChild([] {
        EventLogArg cmd("Cmd", "kevent::ctl");
        EventLogArg reason("Reason", EventLogResId{353370155});
        EventLogArgNull none;
        EventLogResource(kSinksEvent, kLogError, 0x15100001, cmd, reason, none, none, none, none, none);
        return 0;
    });
    ASSERT_TRUE(out.Exited(0));
    // When no text can be found, the line shows the id and all parameters, joined by a bar. A "${"
    // marks a text parameter and "#{" one that holds a resource id, printed in decimal. The log id
    // is zero because EventLogInit was not called.
    EXPECT_EQ(out.err, "error[00000000]: " + Report(0x15100001, "${Cmd}=kevent::ctl|#{Reason}=353370155") +
                           ": Cannot load module Translator\n");
}

TEST(EventLogBuild, RecordCarriesTheSeverityOfTheClass)
{
    EventLogArg cmd("Cmd", "rm");
    EventLogArgNull none;
    uu_buffer* record =
        EventLogBuildRecord(kSinkStderr | kSinkSyslog, kLogDebugKext, 0x15100009, cmd, none, none, none, none, none, none);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(
        eventlog_test::RecordSummary(uu_buffer_data(record), static_cast<uint32_t>(uu_buffer_length(record))),
        "event:40000000:15100009:${Cmd}=rm");
    EXPECT_EQ(eventlog_test::U32(reinterpret_cast<const uint8_t*>(uu_buffer_data(record)), 4), 5u);
    // The caller owns the record that EventLogBuildRecord returns and has to free it.
    uu_buffer_free(record);
}

TEST(EventLogThread, ContextPerThread)
{
    ChildOutput out = RunChild([] {
        if (EventLogThreadContext() != nullptr || EventLogThreadId() != 0)
            return 1;
        // Without a context there is nowhere to keep the id, so this 5 must be gone after
        // EventLogInit, which the check of logId below confirms.
        EventLogSetThreadId(5);
        EventLogInit();
        EventLogContext* main = EventLogThreadContext();
        // The starting id is the process id moved up 16 bits and cut to 32: process 0x12345 gives
        // 0x23450000.
        uint32_t expected = static_cast<uint32_t>(static_cast<uint64_t>(getpid()) << 16);
        if (main == nullptr || main->logId != expected || main->active != 1 ||
            EventLogThreadContext() != main)
            return 2;
        int rc = 0;
        std::thread other([&] {
            // The first use in a new thread creates that thread's own context, starting from the
            // same id as the main thread's.
            EventLogContext* mine = EventLogThreadContext();
            if (mine == main || mine->logId != expected)
                rc = 3;
            EventLogSetThreadId(0xABCD);
            EventLogSetThreadActive(0);
            if (EventLogThreadId() != 0xABCD || mine->active != 0)
                rc = 4;
        });
        // The join also makes rc safe to read, as the other thread writes it without a lock.
        other.join();
        if (rc != 0)
            return rc;
        // The other thread changed its own id and active flag, which must not show in the main
        // thread's context.
        return main->logId == expected && main->active == 1 ? 0 : 5;
    });
    EXPECT_TRUE(out.Exited(0)) << WEXITSTATUS(out.status);
}

TEST(EventLogThread, SetActiveWithoutContextAborts)
{
    // EventLogInit is left out on purpose: unlike setting the id, setting the active flag without
    // a context is fatal.
    ChildOutput out = RunChild([] {
        EventLogSetThreadActive(1);
        return 0;
    });
    EXPECT_TRUE(WIFSIGNALED(out.status) && WTERMSIG(out.status) == SIGABRT);
    EXPECT_THAT(out.err, HasSubstr("[ABORT: Src/lib/log/qlog : 83]"));
}

// The first number fills the upper 16 bits and the other two one byte each. What does not fit is
// dropped rather than carried over, so 0x1FF becomes 0xFF and 0x12345 becomes 0x2345.
TEST(EventLogThread, MakeId)
{
    EXPECT_EQ(EventLogMakeId(0x1234, 0x56, 0x78), 0x12345678u);
    EXPECT_EQ(EventLogMakeId(1, 0x1FF, 2), 0x0001FF02u);
    EXPECT_EQ(EventLogMakeId(0x12345, 0, 0), 0x23450000u);
}

TEST(EventLogInitFailure, NoKeyLeftEndsTheProcess)
{
    ChildOutput out = RunChild([] {
        pthread_key_t key;
        // Uses up the process's limited supply of thread keys, so that the one EventLogInit needs
        // fails with EAGAIN.
        while (pthread_key_create(&key, nullptr) == 0) {
        }
        EventLogInit();
        return 0;
    });
    EXPECT_TRUE(out.Exited(71));
    EXPECT_THAT(out.err, HasSubstr(Report(0x151000fd, ErrnoParam(EAGAIN))));
    EXPECT_THAT(out.err, HasSubstr("[_EXIT: Src/lib/log/qlog : 58]\n"));
}

TEST(EventLogQueueKey, NeedsTheDaemonPath)
{
    TempFile file;
    ASSERT_FALSE(file.path.empty());
    const std::string& path = file.path;
    ChildOutput out = RunChild([&] {
        // DaemonPath is not set yet, so there is no file to make a key from. This call gives the
        // single report counted below; the second one succeeds quietly.
        if (EventLogIpcKey(51) != -1)
            return 1;
        DaemonPath = path.c_str();
        return EventLogIpcKey(51) == ftok(path.c_str(), 51) ? 0 : 2;
    });
    EXPECT_TRUE(out.Exited(0));
    EXPECT_EQ(Count(out.err, Report(0x15100079)), 1u);
}

TEST(EventLogQueueKey, NoQueueFallsBackToSyslogWithoutAReport)
{
    // The file exists, so a key can be made, but no queue has been created under it. A missing
    // queue is a normal state: the exact comparison of out.err shows that, unlike a rejected
    // queue, it is not reported.
    TempFile file;
    ASSERT_FALSE(file.path.empty());
    const std::string& path = file.path;
    ChildOutput out = RunChild([&] {
        DaemonPath = path.c_str();
        EventLogInit();
        EventLogSetupSyslogDaemon("t", kLogError, nullptr);
        EventLogPrintf(kSinksEvent, kLogError, "error", "to syslog");
        return 0;
    });
    ASSERT_TRUE(out.Exited(0));
    EXPECT_EQ(out.err, "error[" + out.Id() + "]: to syslog\n");
    EXPECT_THAT(out.lines,
                ElementsAre(HasSubstr("openlog|pelks_t|"), "syslog|" + std::to_string(LOG_ERR | LOG_DAEMON) +
                                                               "|error[" + out.Id() + "]: to syslog"));
}

} // namespace
