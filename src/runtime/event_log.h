// The event log: events (a class, a message id and seven named arguments)
// and ready texts become records that go to standard error, the daemon's
// message queue and, when the queue cannot be used, syslog and a text
// callback.
#pragma once

#include "platform/event_log_args.h"
#include "platform/uu_buffer.h"
#include "qal/qal_error.h"

#include <cstdarg>
#include <cstdint>
#include <sys/types.h>

// Classes; a value with several bits counts as its highest bit.
constexpr uint32_t kLogError = 0x001;
constexpr uint32_t kLogWarning = 0x002;
constexpr uint32_t kLogSumm = 0x004;
constexpr uint32_t kLogSummAll = 0x008;
constexpr uint32_t kLogPart = 0x010;
constexpr uint32_t kLogPartAll = 0x020;
constexpr uint32_t kLogInfo = 0x040;
constexpr uint32_t kLogDebug = 0x080;
constexpr uint32_t kLogDebugComm = 0x100;
constexpr uint32_t kLogDebugConn = 0x200;
constexpr uint32_t kLogDebugTmpf = 0x400;
constexpr uint32_t kLogDebugKext = 0x800;
constexpr uint32_t kLogClassBits = 0xFFF;

// Sinks.
constexpr uint32_t kSinkStderr = 1;
constexpr uint32_t kSinkDaemonWithSource = 2;
constexpr uint32_t kSinkSyslog = 4;
constexpr uint32_t kSinkCallback = 8;
constexpr uint32_t kSinkDaemon = 16;
// Ordinary events, and the log's reports on itself.
constexpr uint32_t kSinksEvent = kSinkStderr | kSinkDaemonWithSource | kSinkSyslog | kSinkCallback;
constexpr uint32_t kSinksSelf = kSinkStderr | kSinkSyslog | kSinkCallback;
static_assert(kSinksEvent == 15 && kSinksSelf == 13);

// The message text of the daemon's queue: this head, then the record.
constexpr uint32_t kQueueHeadSize = 20;
constexpr uint32_t kQueueTextMax = 8192;
constexpr long kQueueMessageType = 1;

using EventLogTextCallback = void (*)(const char* text);
using EventLogWriteHook = void (*)(uint32_t sinks, uint32_t classBits, const void* record, uint32_t length,
                                   const char* text);

struct EventLogSettings
{
    uint32_t stderrOn;
    uint32_t sourceId;
    uint32_t syslogOn;
    int32_t facility; // a LOG_* facility; -1 until set
    uint32_t classMask;
    uint32_t closeAfterUse;
    EventLogTextCallback callback;
    EventLogWriteHook hook;
};

// Changed only at start-up, before other threads write.
extern EventLogSettings EventLogConfig;

struct EventLogContext
{
    uint32_t logId;
    uint8_t active;
};

struct EventLogClassName
{
    const char* name;
    uint32_t mask;
};

// The twelve class names of class texts, ended by a NULL name.
extern const EventLogClassName EventLogClassNames[13];

// The system's syslog, replaceable so that tests can see what is logged.
struct EventLogSyslogTable
{
    void (*openlog)(const char* ident, int option, int facility);
    void (*syslog)(int priority, const char* format, ...);
    void (*closelog)();
};
extern EventLogSyslogTable EventLogSyslogOps;

class EventLogUnix : public EventLogBase
{
public:
    void Log(uint32_t severity, qal_resid_t id, const EventLogArgBase& a1, const EventLogArgBase& a2,
             const EventLogArgBase& a3, const EventLogArgBase& a4, const EventLogArgBase& a5,
             const EventLogArgBase& a6, const EventLogArgBase& a7) override;
};

// Writing.
void EventLogResource(uint32_t sinks, uint32_t classBits, qal_resid_t id, const EventLogArgBase& a1,
                      const EventLogArgBase& a2, const EventLogArgBase& a3, const EventLogArgBase& a4,
                      const EventLogArgBase& a5, const EventLogArgBase& a6, const EventLogArgBase& a7);
// The tag is not used.
void EventLogPrintf(uint32_t sinks, uint32_t classBits, const char* tag, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void EventLogVPrintf(uint32_t sinks, uint32_t classBits, const char* tag, const char* format, va_list args)
    __attribute__((format(printf, 4, 0)));
void EventLogTextRecord(uint32_t sinks, uint32_t classBits, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
// A text, when given, is the record's readable form.
void EventLogWrite(uint32_t sinks, uint32_t classBits, const void* record, uint32_t length, const char* text);
void EventLogWriteRecord(uint32_t sinks, uint32_t classBits, const void* record, uint32_t length);
uu_buffer* EventLogBuildRecord(uint32_t sourceId, uint32_t classBits, qal_resid_t id,
                               const EventLogArgBase& a1, const EventLogArgBase& a2,
                               const EventLogArgBase& a3, const EventLogArgBase& a4,
                               const EventLogArgBase& a5, const EventLogArgBase& a6,
                               const EventLogArgBase& a7);

// Sinks on their own.
void EventLogStderrText(uint32_t sinks, uint32_t classBits, uint64_t logId, const char* text);
void EventLogStderrBuffer(uint32_t sinks, uint32_t classBits, uint64_t logId, uu_buffer* text);
void EventLogStderrRecord(uint32_t sinks, uint32_t classBits, uint64_t logId, const void* record,
                          uint32_t length);
void EventLogSyslogText(uint32_t sinks, uint32_t classBits, uint64_t logId, const char* text);
void EventLogSyslogBuffer(uint32_t sinks, uint32_t classBits, uint64_t logId, uu_buffer* text);
void EventLogSyslogRecord(uint32_t sinks, uint32_t classBits, uint64_t logId, const void* record,
                          uint32_t length);

// Record text: a new buffer, NULL only when memory is exhausted.
uu_buffer* EventLogRecordText(const void* record, uint32_t length, bool names, bool values);
uu_buffer* EventLogRecordValues(const void* record, uint32_t length);
uint32_t EventLogClassSeverity(uint32_t classBits);
uint32_t EventLogPrioritySeverity(uint32_t priority);
// The syslog priority and the name in a line of a class value.
uint32_t EventLogClassPriority(uint32_t classBits);
const char* EventLogClassLineName(uint32_t classBits);

// Set-up.
void EventLogInit();
void EventLogRestoreDefaults();
void EventLogSetupSyslogNumber(const char* program, int facilityNumber, uint32_t classMask,
                               EventLogWriteHook hook);
void EventLogSetupSyslogDaemon(const char* program, uint32_t classMask, EventLogWriteHook hook);
void EventLogSetupSyslog(const char* program, const char* facilityName, const char* classText,
                         EventLogWriteHook hook);
uint32_t LogClassMask(const char* parameterName, const char* classText, const EventLogClassName* list);

// Thread context.
EventLogContext* EventLogThreadContext();
uint32_t EventLogThreadId();
void EventLogSetThreadId(uint32_t id);
void EventLogSetThreadActive(uint8_t active);
uint32_t EventLogMakeId(uint32_t high, uint32_t middle, uint8_t low);

// Queue.
key_t EventLogIpcKey(int projectId);
