// The named arguments of an event: small objects built on the caller's stack
// that add themselves, one after the other, to the event's parameter text.
// Also the base of the process-wide event log that library code reports to.
#pragma once

#include "qal/qal_error.h"

#include <cstdint>

namespace CMacroUtils {
class CCreateMacroStr;
}

class EventLogArgBase
{
public:
    // The name is not copied: it must outlive the log call.
    explicit EventLogArgBase(const char* name) : name_(name) {}
    EventLogArgBase(const EventLogArgBase&) = delete;
    EventLogArgBase& operator=(const EventLogArgBase&) = delete;

    virtual void AddToCMacro(CMacroUtils::CCreateMacroStr& macro) const = 0;
    virtual ~EventLogArgBase() = default;

    const char* Name() const { return name_; }

protected:
    const char* name_;
};

// Fills an unused argument place; adds nothing.
class EventLogArgNull : public EventLogArgBase
{
public:
    EventLogArgNull() : EventLogArgBase(nullptr) {}
    void AddToCMacro(CMacroUtils::CCreateMacroStr& macro) const override;
};

// A message id given as an argument value. qal_resid_t is a plain unsigned
// int here, so ids are marked to keep them apart from numbers.
struct EventLogResId
{
    qal_resid_t id;
};

class EventLogArg : public EventLogArgBase
{
public:
    enum Kind : int
    {
        kNumberText = 0,
        kString = 1,
        kCode = 2,
    };

    EventLogArg(const char* name, int value);
    EventLogArg(const char* name, unsigned int value);
    EventLogArg(const char* name, long long value);
    EventLogArg(const char* name, unsigned long long value);
    // The string is not copied: it must outlive the log call. NULL adds nothing.
    EventLogArg(const char* name, const char* string);
    EventLogArg(const char* name, EventLogResId code);

    void AddToCMacro(CMacroUtils::CCreateMacroStr& macro) const override;

    int GetKind() const { return kind_; }

protected:
    union
    {
        char text[128];
        const char* string;
        qal_resid_t code;
    } value_;
    int kind_;
};

// The message id of an OS-layer error code.
class EventLogArgQalError : public EventLogArg
{
public:
    EventLogArgQalError(const char* name, int error);
};

// The message id of an errno value.
class EventLogArgErrno : public EventLogArg
{
public:
    EventLogArgErrno(const char* name, int errnoValue);
};

// A printf-formatted text, owned by the argument.
class EventLogArgFmt : public EventLogArgBase
{
public:
    EventLogArgFmt(const char* name, const char* format, ...) __attribute__((format(printf, 3, 4)));
    ~EventLogArgFmt() override;
    void AddToCMacro(CMacroUtils::CCreateMacroStr& macro) const override;

private:
    char* text_;
};

qal_resid_t ErrnoToResId(int errnoValue);

// The event log as library code sees it: severity 0x80000000 error,
// 0x40000000 warning.
class EventLogBase
{
public:
    virtual void Log(uint32_t severity, qal_resid_t id, const EventLogArgBase& a1, const EventLogArgBase& a2,
                     const EventLogArgBase& a3, const EventLogArgBase& a4, const EventLogArgBase& a5,
                     const EventLogArgBase& a6, const EventLogArgBase& a7) = 0;
    virtual ~EventLogBase() = default;
};

// The installed event log; NULL until the runtime installs one. Events
// reported through it while it is NULL are dropped.
extern EventLogBase* EventLogInstance;

constexpr uint32_t kEventSeverityError = 0x80000000u;
constexpr uint32_t kEventSeverityWarning = 0x40000000u;
constexpr qal_resid_t kEventIdOutOfMemory = 0x14100002u;
// The exit status of a process that runs out of memory.
constexpr int kEventLogOutOfMemoryExit = 71;

// The out-of-memory event through EventLogInstance, when one is installed.
void EventLogReportOutOfMemory();
// The event, then the end of the process: exit status 71 with the source
// position (ExitCheck_), or the abort report (AbortCheck).
[[noreturn]] void EventLogExitOutOfMemory(const char* sourcePath, int line);
[[noreturn]] void EventLogAbortOutOfMemory(const char* sourcePath, int line);
