/*
 * Turns the named values of an event into entries of its parameter text, and reports running out
 * of memory. An argument settles its text or id when it is constructed and hands it over later,
 * when AddToCMacro is called with the macro builder. Numbers are formatted early, while plain
 * strings stay borrowed pointers. Error codes are mapped to message ids before they are stored.
 * The out-of-memory paths report through EventLogInstance first and then end the process.
 */
#include "platform/event_log_args.h"

#include "base/abort.h"
#include "platform/event_record.h"
#include "qal/qal_util.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

EventLogBase* EventLogInstance = nullptr;

namespace {

const char kArgSource[] = "Shared/Library/Platform/Unix/EventLogArg";
const char kFmtSource[] = "Shared/Library/Platform/Unix/EventLogArgFmt";
constexpr qal_resid_t kResIdNameTooLong = 0x15100118u;

} // namespace

void EventLogReportOutOfMemory()
{
    if (EventLogInstance == nullptr)
        return;
    // Log takes seven argument references, so one empty argument fills all the places.
    EventLogArgNull none;
    EventLogInstance->Log(kEventSeverityError, kEventIdOutOfMemory, none, none, none, none, none, none, none);
}

void EventLogExitOutOfMemory(const char* sourcePath, int line)
{
    // Comes first because ExitCheck_ does not return.
    EventLogReportOutOfMemory();
    ExitCheck_(sourcePath, line, kEventLogOutOfMemoryExit);
}

void EventLogAbortOutOfMemory(const char* sourcePath, int line)
{
    EventLogReportOutOfMemory();
    AbortCheck(sourcePath, line);
}

void EventLogArgNull::AddToCMacro(CMacroUtils::CCreateMacroStr&) const {}

EventLogArg::EventLogArg(const char* name, int value) : EventLogArgBase(name), kind_(kNumberText)
{
    std::snprintf(value_.text, sizeof value_.text, "%d", value);
}

EventLogArg::EventLogArg(const char* name, unsigned int value) : EventLogArgBase(name), kind_(kNumberText)
{
    std::snprintf(value_.text, sizeof value_.text, "%u", value);
}

EventLogArg::EventLogArg(const char* name, long long value) : EventLogArgBase(name), kind_(kNumberText)
{
    // The longest value, -9223372036854775808, takes 20 characters and a NUL, well inside the 128
    // bytes.
    std::snprintf(value_.text, sizeof value_.text, "%lld", value);
}

EventLogArg::EventLogArg(const char* name, unsigned long long value)
    : EventLogArgBase(name), kind_(kNumberText)
{
    std::snprintf(value_.text, sizeof value_.text, "%llu", value);
}

EventLogArg::EventLogArg(const char* name, const char* string) : EventLogArgBase(name), kind_(kString)
{
    value_.string = string;
}

EventLogArg::EventLogArg(const char* name, EventLogResId code) : EventLogArgBase(name), kind_(kCode)
{
    value_.code = code.id;
}

// Numbers and strings become '$' entries and ids become '#' entries, which keeps plain text apart
// from message ids. A kind outside the enum aborts.
void EventLogArg::AddToCMacro(CMacroUtils::CCreateMacroStr& macro) const
{
    switch (kind_) {
    case kNumberText:
        macro.AddString(name_, value_.text);
        return;
    case kString:
        macro.AddString(name_, value_.string);
        return;
    case kCode:
        macro.AddCode(name_, value_.code);
        return;
    default:
        AbortCheck(kArgSource, 59);
    }
}

EventLogArgQalError::EventLogArgQalError(const char* name, int error)
    : EventLogArg(name, EventLogResId{QalErrorToResId(static_cast<uint32_t>(error))})
{
}

EventLogArgErrno::EventLogArgErrno(const char* name, int errnoValue)
    : EventLogArg(name, EventLogResId{ErrnoToResId(errnoValue)})
{
}

qal_resid_t ErrnoToResId(int errnoValue)
{
    // Answered before the general mapping, so this errno gets its own id; other values go through
    // the OS-layer error code.
    if (errnoValue == ENAMETOOLONG)
        return kResIdNameTooLong;
    return QalErrorToResId(QalErrnoToErrorCode(errnoValue));
}

EventLogArgFmt::EventLogArgFmt(const char* name, const char* format, ...)
    : EventLogArgBase(name), text_(nullptr)
{
    va_list args;
    va_start(args, format);
    // Allocates the text that the destructor frees. A negative count aborts, so a constructed
    // argument has been formatted.
    int n = QalVasprintf(&text_, format, args);
    va_end(args);
    if (n < 0)
        AbortCheck(kFmtSource, 22);
}

EventLogArgFmt::~EventLogArgFmt()
{
    std::free(text_);
}

void EventLogArgFmt::AddToCMacro(CMacroUtils::CCreateMacroStr& macro) const
{
    macro.AddString(name_, text_);
}
