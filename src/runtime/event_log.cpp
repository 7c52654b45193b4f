/*
 * Turns log calls into records or text lines and sends them to stderr, a hook, a daemon's message
 * queue, syslog and a callback. Calls with a message id build a record and calls with a format
 * build both text and record; both forms meet in EventLogWrite, which prints to stderr first and
 * then tries the queue, using syslog and the callback when the queue cannot be opened. The
 * settings in EventLogConfig are shared by the whole process, while a per-thread context holds the
 * log id and an active flag that stops a write from re-entering itself. EventLogInit must run
 * before anything beyond stderr output works, because without its thread key there is no context.
 */
#include "runtime/event_log.h"

#include "base/abort.h"
#include "base/text_cursor.h"
#include "base/tu_string.h"
#include "platform/event_record.h"
#include "platform/ipc_keys.h"
#include "runtime/translator.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

// The values are positional, so their order must follow the member order of EventLogSettings.
EventLogSettings EventLogConfig = {1, 0, 0, -1, 0, 0, nullptr, nullptr};

// A name may stand for several bits: "summall" is 0x004 plus 0x008, and "partall" is 0x010 plus
// 0x020. LogClassMask has no row count and stops at the null name, so that row must stay last.
const EventLogClassName EventLogClassNames[13] = {
    {"error", 0x001},      {"warning", 0x002},    {"summ", 0x004},       {"summall", 0x00C},
    {"part", 0x010},       {"partall", 0x030},    {"info", 0x040},       {"debug", 0x080},
    {"debug_comm", 0x100}, {"debug_conn", 0x200}, {"debug_tmpf", 0x400}, {"debug_kext", 0x800},
    {nullptr, 0},
};

// The syslog calls in this code go through these pointers, so replacing an entry redirects them
// all.
EventLogSyslogTable EventLogSyslogOps = {::openlog, ::syslog, ::closelog};

namespace {

const char kLogSource[] = "Src/lib/log/qlog";
constexpr size_t kLineSize = 8192;
constexpr size_t kIdentSize = 64;

constexpr qal_resid_t kIdKeyFailed = 0x151000fd;
constexpr qal_resid_t kIdBadParam = 0x1510007f;
constexpr qal_resid_t kIdNoQueueKey = 0x15100079;
constexpr qal_resid_t kIdTooLong = 0x15100044;
constexpr qal_resid_t kIdSendFailed = 0x15100097;
constexpr qal_resid_t kIdQueueUnusable = 0x15100095;

EventLogUnix g_eventLogUnix;
// openlog may keep the pointer it is given instead of copying the text, so the ident needs storage
// that outlives the call.
char g_ident[kIdentSize];
// Held around the openlog, syslog and closelog calls, so that one thread's close cannot fall
// between another thread's message and its own close.
pthread_mutex_t g_syslogMutex = PTHREAD_MUTEX_INITIALIZER;
// Valid only once g_keyCreated is true; EventLogThreadContext tests that flag before using the
// key.
pthread_key_t g_contextKey;
bool g_keyCreated = false;
// Set while a context that could not be allocated is reported, so that the
// report's own write does not ask for one again.
thread_local bool t_contextReport = false;

// msgsnd requires the long type as the first member, and the size passed to it counts the text
// bytes alone.
struct QueueMessage
{
    long type;
    unsigned char text[kQueueTextMax];
};

// Reports the logger's own troubles through the normal path. Called from inside a write, it comes
// back to EventLogWrite with the thread's active flag at 0, so such a report can reach stderr but
// neither the queue nor syslog.
void Event(uint32_t sinks, uint32_t classBits, qal_resid_t id, const EventLogArgBase& a1 = EventLogArgNull(),
           const EventLogArgBase& a2 = EventLogArgNull())
{
    EventLogArgNull none;
    EventLogResource(sinks, classBits, id, a1, a2, none, none, none, none, none);
}

// The report carries the name of the parameter, not the value that was refused.
void ReportBadParam(uint32_t classBits, const char* name)
{
    EventLogArg param("Param", name);
    Event(kSinksEvent, classBits, kIdBadParam, param);
}

// The facility of a facility number, or -1.
int FacilityOfNumber(int number)
{
    // Numbers start at 1, so number 5 reads index 4, which is LOG_DAEMON. Failure has to be -1
    // because LOG_KERN is itself 0.
    static const int kFacilities[] = {LOG_KERN,   LOG_KERN,   LOG_USER,   LOG_MAIL,   LOG_DAEMON,
                                      LOG_AUTH,   LOG_SYSLOG, LOG_LPR,    LOG_NEWS,   LOG_UUCP,
                                      LOG_CRON,   LOG_LOCAL0, LOG_LOCAL1, LOG_LOCAL2, LOG_LOCAL3,
                                      LOG_LOCAL4, LOG_LOCAL5, LOG_LOCAL6, LOG_LOCAL7};
    if (number < 1 || number > 19)
        return -1;
    return kFacilities[number - 1];
}

// The match is exact and case-sensitive. As with numbers, 0 is a valid result (kern), so callers
// must test for a negative value.
int FacilityOfName(const char* name)
{
    static const struct
    {
        const char* name;
        int facility;
    } kNames[] = {
        {"kern", LOG_KERN},     {"user", LOG_USER},     {"mail", LOG_MAIL},     {"daemon", LOG_DAEMON},
        {"auth", LOG_AUTH},     {"syslog", LOG_SYSLOG}, {"lpr", LOG_LPR},       {"news", LOG_NEWS},
        {"uucp", LOG_UUCP},     {"cron", LOG_CRON},     {"local0", LOG_LOCAL0}, {"local1", LOG_LOCAL1},
        {"local2", LOG_LOCAL2}, {"local3", LOG_LOCAL3}, {"local4", LOG_LOCAL4}, {"local5", LOG_LOCAL5},
        {"local6", LOG_LOCAL6}, {"local7", LOG_LOCAL7},
    };
    for (const auto& row : kNames) {
        if (std::strcmp(row.name, name) == 0)
            return row.facility;
    }
    return -1;
}

void LockSyslog()
{
    pthread_mutex_lock(&g_syslogMutex);
}

void UnlockSyslog()
{
    pthread_mutex_unlock(&g_syslogMutex);
}

// Ident, openlog and the switch, shared by both set-up forms.
void OpenSyslog(const char* program, EventLogWriteHook hook)
{
    if (program != nullptr)
        TuStrPrintf(g_ident, sizeof g_ident, "pelks_%s", program);
    else
        TuStrCopy(g_ident, sizeof g_ident, "pelks");
    LockSyslog();
    // The facility is read here, so both set-up forms store it before they call this function.
    // LOG_NDELAY connects at once instead of at the first message.
    EventLogSyslogOps.openlog(g_ident, LOG_PID | LOG_CONS | LOG_NDELAY, EventLogConfig.facility);
    if (EventLogConfig.closeAfterUse != 0)
        EventLogSyslogOps.closelog();
    UnlockSyslog();
    EventLogConfig.syslogOn = 1;
    EventLogConfig.hook = hook;
}

// Copies the bytes because an offset taken from a block need not be aligned for a direct 32-bit
// read. The value is taken in the machine's own byte order.
uint32_t ReadU32(const unsigned char* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The UTF-16LE text at offset of a block of size bytes, when a 0 unit ends
// it inside the block.
bool TextAt(const unsigned char* block, uint32_t size, uint32_t offset, std::vector<uint16_t>* out)
{
    out->clear();
    // The 64-bit position keeps at + 2 from wrapping near the top of the 32-bit range. With size
    // 10 and offset 6, units at 6 and 8 are read; if neither is 0, the text is unterminated and
    // the result is false. The ending 0 is stored too, so out->data() can be passed on as a
    // terminated string.
    for (uint64_t at = offset; at + 2 <= size; at += 2) {
        uint16_t unit;
        std::memcpy(&unit, block + at, sizeof unit);
        out->push_back(unit);
        if (unit == 0)
            return true;
    }
    return false;
}

// Walks a decoded list: head words, then one 32-bit offset per entry, counted from the start of
// the list. Within an entry, the words at 4 and 8 give the name and value offsets, counted from
// the entry itself: an entry at 40 whose word at 4 is 12 has its name at 52.
void AppendList(uu_buffer* out, const unsigned char* list, bool names, bool values)
{
    // The later bounds are checked against the size the list states for itself, so the caller must
    // pass a block that is really that long.
    uint32_t size = ReadU32(list + 4 * kLogListSizeWord);
    if (size < 4 * kLogListHeadWords || ReadU32(list + 4 * kLogListVersionWord) < 2)
        return;
    uint32_t count = ReadU32(list + 4 * kLogListCountWord);
    std::vector<uint16_t> name;
    std::vector<uint16_t> value;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t slot = 4 * (kLogListHeadWords + i);
        // A count larger than the block can hold ends the walk here. Later slots lie further on
        // still, so there is nothing left to try.
        if (slot + 4 > size)
            return;
        uint32_t entry = ReadU32(list + slot);
        // The 12 bytes cover the entry's three words, including the two read below. A bad entry is
        // skipped and the walk goes on, since the other slots may still be good.
        if (static_cast<uint64_t>(entry) + 12 > size)
            continue;
        uint64_t nameAt = static_cast<uint64_t>(entry) + ReadU32(list + entry + 4);
        uint64_t valueAt = static_cast<uint64_t>(entry) + ReadU32(list + entry + 8);
        // The range tests come before the casts to 32 bits. Without them an offset of 0x100000010
        // would shrink to 0x10 and point at unrelated bytes.
        if (nameAt > size || valueAt > size || !TextAt(list, size, static_cast<uint32_t>(nameAt), &name) ||
            !TextAt(list, size, static_cast<uint32_t>(valueAt), &value))
            continue;
        if (names)
            uu_buffer_append_wcs(out, name.data());
        if (names && values)
            uu_buffer_append_str(out, ": ");
        if (values)
            uu_buffer_append_wcs(out, value.data());
        uu_buffer_append_str(out, "\n");
    }
}

// Whether the daemon's queue can take a message; errno-style reason when not.
bool OpenQueue(int* queue, int* reason)
{
    // Made once for the process, on first use. If making it fails, EventLogIpcKey logs an event
    // while this initialiser is still running; the thread's active flag is 0 by then, so the
    // nested write returns before it could get back here.
    static const key_t key = EventLogIpcKey(kIpcProjectEventQueue);
    if (key == -1) {
        // Reported once, when the key was made.
        *reason = ENOENT;
        return false;
    }
    // No creation flag is given, so a missing queue fails with ENOENT. The caller takes that
    // reason as normal and uses syslog without reporting a fault.
    int id = msgget(key, 0);
    if (id < 0) {
        *reason = errno;
        return false;
    }
    msqid_ds state;
    if (msgctl(id, IPC_STAT, &state) != 0) {
        *reason = errno;
        return false;
    }
    // Anyone may create a queue under the daemon's key; the daemon's is root's.
    if (state.msg_perm.uid != 0 || state.msg_perm.cuid != 0) {
        *reason = EPERM;
        return false;
    }
    // Signal 0 sends nothing and just tests whether the last receiver still exists. ESRCH means it
    // is gone and nobody may be reading; other errors, such as EPERM, show a living process. A pid
    // of 0 means nothing has been received yet, and the queue is accepted.
    if (state.msg_lrpid > 0 && kill(state.msg_lrpid, 0) != 0 && errno == ESRCH) {
        *reason = ESRCH;
        return false;
    }
    *queue = id;
    return true;
}

// Packs one record behind a fixed head and sends it without waiting. A message that fails here is
// not passed to syslog, because the caller chose the queue once it opened.
void SendToQueue(int queue, uint32_t sinks, uint32_t classBits, const void* record, uint32_t length,
                 const char* text)
{
    // The sum is made in 64 bits, so a length near the 32-bit limit cannot wrap and pass the test.
    // A record that is too long is dropped whole, not cut.
    if (kQueueHeadSize + static_cast<uint64_t>(length) > kQueueTextMax) {
        Event(kSinksEvent, kLogError, kIdTooLong);
        return;
    }
    QueueMessage message;
    message.type = kQueueMessageType;
    uint64_t logId = EventLogThreadId();
    uint32_t headSize = kQueueHeadSize;
    // Head layout by byte offset: sinks at 0, class bits at 4, the log id widened to 64 bits at 8,
    // and the head's size at 16. The record follows at kQueueHeadSize.
    std::memcpy(message.text, &sinks, 4);
    std::memcpy(message.text + 4, &classBits, 4);
    std::memcpy(message.text + 8, &logId, 8);
    std::memcpy(message.text + 16, &headSize, 4);
    // A record of length 0 arrives as a null pointer, which must not be given to memcpy.
    if (length > 0)
        std::memcpy(message.text + kQueueHeadSize, record, length);
    // IPC_NOWAIT makes a full queue fail with EAGAIN instead of blocking the thread that logs.
    if (msgsnd(queue, &message, kQueueHeadSize + length, IPC_NOWAIT) == 0)
        return;
    // Saved at once, because the calls below may overwrite errno.
    int err = errno;
    // The queue was removed after OpenQueue had looked at it; the message is dropped without a
    // report.
    if (err == EIDRM)
        return;
    uu_buffer* values = nullptr;
    const char* shown = text;
    // Records built from an id come without text, so their values are decoded to let the report
    // show which message was lost.
    if (shown == nullptr) {
        values = EventLogRecordValues(record, length);
        shown = values != nullptr ? uu_buffer_cdata(values) : "UNKNOWN";
    }
    EventLogArg msg("Msg", shown);
    EventLogArgErrno reason("Reason", err);
    Event(kSinksSelf, err == EAGAIN ? kLogWarning : kLogError, kIdSendFailed, msg, reason);
    // Freed after the report because shown may point into this buffer.
    uu_buffer_free(values);
}

} // namespace

// Every severity other than warning is logged in the error class.
void EventLogUnix::Log(uint32_t severity, qal_resid_t id, const EventLogArgBase& a1,
                       const EventLogArgBase& a2, const EventLogArgBase& a3, const EventLogArgBase& a4,
                       const EventLogArgBase& a5, const EventLogArgBase& a6, const EventLogArgBase& a7)
{
    EventLogResource(kSinksEvent, severity == kEventSeverityWarning ? kLogWarning : kLogError, id, a1, a2, a3,
                     a4, a5, a6, a7);
}

// Passes no text on, which tells EventLogWrite to decode the record's values for display. If the
// record cannot be built, the message is dropped.
void EventLogResource(uint32_t sinks, uint32_t classBits, qal_resid_t id, const EventLogArgBase& a1,
                      const EventLogArgBase& a2, const EventLogArgBase& a3, const EventLogArgBase& a4,
                      const EventLogArgBase& a5, const EventLogArgBase& a6, const EventLogArgBase& a7)
{
    EventRecordHelper record;
    if (event_record_build(&record, EventLogConfig.sourceId, EventLogClassSeverity(classBits), id, a1, a2, a3,
                           a4, a5, a6, a7) != 0)
        return;
    EventLogWrite(sinks, classBits, record.Length() != 0 ? record.Data() : nullptr,
                  static_cast<uint32_t>(record.Length()), nullptr);
}

void EventLogPrintf(uint32_t sinks, uint32_t classBits, const char* tag, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    EventLogVPrintf(sinks, classBits, tag, format, args);
    va_end(args);
}

// The tag is accepted but not used. The va_list still belongs to the caller, who ends it.
void EventLogVPrintf(uint32_t sinks, uint32_t classBits, const char*, const char* format, va_list args)
{
    EventLogTextRecord(sinks, classBits, format, args);
}

void EventLogTextRecord(uint32_t sinks, uint32_t classBits, const char* format, va_list args)
{
    char text[kLineSize];
    // Longer text is cut to 8191 characters and the terminator. A negative result means formatting
    // failed, and the message continues with empty text.
    if (std::vsnprintf(text, sizeof text, format, args) < 0)
        text[0] = 0;
    char* user = event_user_name();

    EventRecordHelper record;
    // Without a head the fields are left out, but the text itself is still written below.
    if (record.Head() != nullptr) {
        record.Head()->headerSize = kTextRecordHeaderSize;
        record.Head()->sourceId = EventLogConfig.sourceId;
        record.Head()->severity = EventLogClassSeverity(classBits);
        record.Head()->isEvent = 0;
        // Each offset goes into a local before Head() is called again, so the store stays right
        // even if adding a string moves the record.
        size_t textOffset = record.SetStringA(text);
        record.Head()->paramOffset = static_cast<uint32_t>(textOffset);
        size_t userOffset = record.SetStringA(user != nullptr ? user : "");
        record.Head()->userOffset = static_cast<uint32_t>(userOffset);
        size_t emptyOffset = record.SetStringA("");
        record.Head()->emptyOffset = static_cast<uint32_t>(emptyOffset);
    }
    EventLogWrite(sinks, classBits, record.Length() != 0 ? record.Data() : nullptr,
                  static_cast<uint32_t>(record.Length()), text);
    std::free(user);
}

// A non-null text is shown as it is, otherwise the record's values are decoded. Stderr is served
// before the class mask and the active flag are looked at, so masked classes and reports made
// during a write can still appear there.
void EventLogWrite(uint32_t sinks, uint32_t classBits, const void* record, uint32_t length, const char* text)
{
    uu_buffer* values = nullptr;
    if (text != nullptr) {
        EventLogStderrText(sinks, classBits, EventLogThreadId(), text);
    } else {
        values = EventLogRecordValues(record, length);
        if (values != nullptr)
            EventLogStderrBuffer(sinks, classBits, EventLogThreadId(), values);
    }

    // A class outside the mask gets no context and takes the same early exit as a thread that is
    // switched off.
    EventLogContext* context =
        (classBits & EventLogConfig.classMask) != 0 ? EventLogThreadContext() : nullptr;
    if (context == nullptr || context->active == 0) {
        uu_buffer_free(values);
        return;
    }
    // From here to the end, nested writes on this thread stop after stderr. Without this, a report
    // about a failing queue would try the queue again and recurse without end. A new exit below
    // this line must set the flag back to 1.
    context->active = 0;

    // The sinks that can really be served now, as told to the hook and the daemon. The callback
    // counts if one is set, syslog if it is switched on, and the source sink if a source id is
    // set.
    uint32_t effective = 0;
    if ((sinks & kSinkCallback) != 0 && EventLogConfig.callback != nullptr)
        effective |= kSinkCallback;
    effective |= sinks & kSinkDaemon;
    if ((sinks & kSinkSyslog) != 0 && EventLogConfig.syslogOn != 0 &&
        (classBits & EventLogConfig.classMask) != 0)
        effective |= kSinkSyslog;
    if ((sinks & kSinkDaemonWithSource) != 0 && EventLogConfig.sourceId != 0)
        effective |= kSinkDaemonWithSource;

    // Runs with the active flag at 0, so a hook that logs on the same thread does not call itself
    // again.
    if (EventLogConfig.hook != nullptr)
        EventLogConfig.hook(effective, classBits, record, length, text);

    int queue = -1;
    int reason = 0;
    if (OpenQueue(&queue, &reason)) {
        SendToQueue(queue, effective, classBits, record, length, text);
    } else {
        uint64_t logId = EventLogThreadId();
        if (text != nullptr)
            EventLogSyslogText(sinks, classBits, logId, text);
        else if (values != nullptr)
            EventLogSyslogBuffer(sinks, classBits, logId, values);
        // ENOENT covers both a missing queue and a missing key; the first is normal and the second
        // was already reported.
        if (reason != ENOENT) {
            EventLogArgErrno because("Reason", reason);
            Event(kSinksSelf, kLogError, kIdQueueUnusable, because);
        }
    }

    context->active = 1;
    uu_buffer_free(values);
}

void EventLogWriteRecord(uint32_t sinks, uint32_t classBits, const void* record, uint32_t length)
{
    EventLogWrite(sinks, classBits, record, length, nullptr);
}

// Only builds the record and writes it nowhere. The source id comes from the caller, not from
// EventLogConfig as in EventLogResource.
uu_buffer* EventLogBuildRecord(uint32_t sourceId, uint32_t classBits, qal_resid_t id,
                               const EventLogArgBase& a1, const EventLogArgBase& a2,
                               const EventLogArgBase& a3, const EventLogArgBase& a4,
                               const EventLogArgBase& a5, const EventLogArgBase& a6,
                               const EventLogArgBase& a7)
{
    return event_record_build_buffer(sourceId, EventLogClassSeverity(classBits), id, a1, a2, a3, a4, a5, a6,
                                     a7);
}

void EventLogStderrText(uint32_t sinks, uint32_t classBits, uint64_t logId, const char* text)
{
    if ((sinks & kSinkStderr) == 0 || EventLogConfig.stderrOn == 0 || text == nullptr || text[0] == 0)
        return;
    char line[kLineSize];
    // For example, log id 0x04D20000 in the error class gives "error[04d20000]: " and the text.
    // The line is put together first and written with one fputs, so lines from several threads do
    // not mix.
    TuStrPrintf(line, sizeof line, "%s[%.8llx]: %s\n", EventLogClassLineName(classBits),
                static_cast<unsigned long long>(logId), text);
    std::fputs(line, stderr);
}

void EventLogStderrBuffer(uint32_t sinks, uint32_t classBits, uint64_t logId, uu_buffer* text)
{
    if (text != nullptr)
        EventLogStderrText(sinks, classBits, logId, uu_buffer_cdata(text));
}

void EventLogStderrRecord(uint32_t sinks, uint32_t classBits, uint64_t logId, const void* record,
                          uint32_t length)
{
    uu_buffer* values = EventLogRecordValues(record, length);
    EventLogStderrBuffer(sinks, classBits, logId, values);
    uu_buffer_free(values);
}

// Serves the syslog and callback sinks from one formatted line; either of them is enough to go on.
void EventLogSyslogText(uint32_t sinks, uint32_t classBits, uint64_t logId, const char* text)
{
    if ((sinks & (kSinkSyslog | kSinkCallback)) == 0 || text == nullptr || text[0] == 0)
        return;
    char line[kLineSize];
    char* cursor = line;
    size_t left = sizeof line;
    line[0] = 0;
    CursorPrintf(&cursor, &left, "%s", EventLogClassLineName(classBits));
    CursorPrintf(&cursor, &left, "[%.8llx]", static_cast<unsigned long long>(logId));
    CursorPrintf(&cursor, &left, ": ");
    // Marks where the message starts, so the callback gets it without the prefix.
    // "error[04d20000]: " is 17 characters, so there the callback's text begins at line + 17.
    const char* textPart = cursor;
    CursorPrintf(&cursor, &left, "%s", text);

    if ((sinks & kSinkSyslog) != 0) {
        // An unset facility is negative, and or-ing -1 into the priority would set all its bits; 0
        // leaves the priority unchanged.
        int facility = EventLogConfig.facility < 0 ? 0 : EventLogConfig.facility;
        LockSyslog();
        // The line goes in as an argument to "%s", so percent signs in a message are not read as
        // format directives.
        EventLogSyslogOps.syslog(static_cast<int>(EventLogClassPriority(classBits)) | facility, "%s", line);
        if (EventLogConfig.closeAfterUse != 0)
            EventLogSyslogOps.closelog();
        UnlockSyslog();
    }
    // Called after the mutex is released, so a callback that logs or sets up syslog does not
    // deadlock on it.
    if ((sinks & kSinkCallback) != 0 && EventLogConfig.callback != nullptr)
        EventLogConfig.callback(textPart);
}

void EventLogSyslogBuffer(uint32_t sinks, uint32_t classBits, uint64_t logId, uu_buffer* text)
{
    if (text != nullptr)
        EventLogSyslogText(sinks, classBits, logId, uu_buffer_cdata(text));
}

void EventLogSyslogRecord(uint32_t sinks, uint32_t classBits, uint64_t logId, const void* record,
                          uint32_t length)
{
    // Unlike the stderr form, which shows values alone, this one writes each entry as "name:
    // value".
    uu_buffer* text = EventLogRecordText(record, length, true, true);
    EventLogSyslogBuffer(sinks, classBits, logId, text);
    uu_buffer_free(text);
}

// Decodes the record into a list and appends one line per usable entry. A record that cannot be
// decoded gives an empty buffer; null means that the buffer itself could not be made. The caller
// frees the result with uu_buffer_free.
uu_buffer* EventLogRecordText(const void* record, uint32_t length, bool names, bool values)
{
    uu_buffer* out = uu_buffer_create(0);
    if (out == nullptr)
        return nullptr;
    auto* list = static_cast<unsigned char*>(RefTranslatorDecode(2, 1, record, length));
    if (list != nullptr) {
        AppendList(out, list, names, values);
        std::free(list);
    }
    return out;
}

uu_buffer* EventLogRecordValues(const void* record, uint32_t length)
{
    return EventLogRecordText(record, length, false, true);
}

// The order of the tests decides when several bits are set: error with warning gives LOG_WARNING,
// and error with debug gives LOG_DEBUG. The kext bit is tested first because it maps to a warning,
// unlike the other debug bits.
uint32_t EventLogClassPriority(uint32_t classBits)
{
    if ((classBits & kLogDebugKext) != 0)
        return LOG_WARNING;
    if ((classBits & (kLogDebugTmpf | kLogDebugConn | kLogDebugComm | kLogDebug)) != 0)
        return LOG_DEBUG;
    if ((classBits & kLogInfo) != 0)
        return LOG_INFO;
    if ((classBits & (kLogPartAll | kLogPart | kLogSummAll | kLogSumm)) != 0)
        return LOG_NOTICE;
    if ((classBits & kLogWarning) != 0)
        return LOG_WARNING;
    if ((classBits & kLogError) != 0)
        return LOG_ERR;
    return 0;
}

// Compares the whole value, not single bits, so a mix such as error with warning yields "unknown".
// The result is a literal and must not be freed.
const char* EventLogClassLineName(uint32_t classBits)
{
    switch (classBits) {
    case 0:
        return "none";
    case kLogError:
        return "error";
    case kLogWarning:
        return "warning";
    case kLogSumm:
        return "summ";
    case kLogSummAll:
        return "summall";
    case kLogPart:
        return "part";
    case kLogPartAll:
        return "partall";
    case kLogInfo:
        return "info";
    case kLogDebug:
        return "debug";
    case kLogDebugComm:
        return "debug_comm";
    case kLogDebugConn:
        return "debug_con";
    case kLogDebugTmpf:
        return "debug_tmpf";
    case kLogDebugKext:
        return "debug_kext";
    default:
        return "unknown";
    }
}

// Syslog priorities grow less severe as they rise. Those below LOG_ERR (3) share the top severity,
// notice (5) and info (6) share 0x10000000, and debug (7) gives 0.
uint32_t EventLogPrioritySeverity(uint32_t priority)
{
    if (priority < LOG_ERR)
        return 0xC0000000u;
    if (priority == LOG_ERR)
        return kEventSeverityError;
    if (priority == LOG_WARNING)
        return kEventSeverityWarning;
    if (priority == LOG_NOTICE || priority == LOG_INFO)
        return 0x10000000u;
    return 0;
}

uint32_t EventLogClassSeverity(uint32_t classBits)
{
    return EventLogPrioritySeverity(EventLogClassPriority(classBits));
}

// Later calls do nothing. Until the first one succeeds, EventLogWrite gets no context and serves
// stderr alone.
void EventLogInit()
{
    if (g_keyCreated)
        return;
    // std::free runs on a thread's context when that thread exits, which is why contexts are
    // allocated with calloc.
    int rc = pthread_key_create(&g_contextKey, std::free);
    if (rc != 0) {
        EventLogArgErrno reason("Reason", rc);
        Event(kSinksEvent, kLogError, kIdKeyFailed, reason);
        ExitCheck_(kLogSource, 58, 71);
    }
    g_keyCreated = true;
    // Published last, once the key exists, so users of the instance find a working context.
    EventLogInstance = &g_eventLogUnix;
}

// Leaves syslog switched on although the log was just closed; syslog opens its connection again at
// the next message.
void EventLogRestoreDefaults()
{
    LockSyslog();
    EventLogSyslogOps.closelog();
    UnlockSyslog();
    EventLogConfig.stderrOn = 0;
    EventLogConfig.syslogOn = 1;
    EventLogConfig.facility = LOG_DAEMON;
    EventLogConfig.classMask = kLogError | kLogWarning;
    EventLogConfig.closeAfterUse = 0;
    EventLogConfig.callback = nullptr;
    EventLogConfig.hook = nullptr;
}

void EventLogSetupSyslogNumber(const char* program, int facilityNumber, uint32_t classMask,
                               EventLogWriteHook hook)
{
    int facility = FacilityOfNumber(facilityNumber);
    // A refused number returns before anything is stored, so the earlier settings stay in force.
    if (facility < 0) {
        ReportBadParam(kLogError, "syslog_facility");
        return;
    }
    EventLogConfig.facility = facility;
    EventLogConfig.classMask = classMask & kLogClassBits;
    OpenSyslog(program, hook);
}

void EventLogSetupSyslogDaemon(const char* program, uint32_t classMask, EventLogWriteHook hook)
{
    // Facility number 5 selects LOG_DAEMON in FacilityOfNumber.
    EventLogSetupSyslogNumber(program, 5, classMask, hook);
}

void EventLogSetupSyslog(const char* program, const char* facilityName, const char* classText,
                         EventLogWriteHook hook)
{
    if (facilityName == nullptr || classText == nullptr)
        AbortCheck(kLogSource, 187);
    // "none" just clears the syslog switch. Facility, class mask and hook keep their values, and
    // the class text is not parsed.
    if (std::strcmp(facilityName, "none") == 0) {
        EventLogConfig.syslogOn = 0;
        return;
    }
    int facility = FacilityOfName(facilityName);
    if (facility < 0) {
        ReportBadParam(kLogError, "syslog_facility");
        return;
    }
    EventLogConfig.facility = facility;
    EventLogConfig.classMask = LogClassMask("syslog_class", classText, EventLogClassNames);
    OpenSyslog(program, hook);
}

// Joins the masks of colon-separated names: "error:warning" gives 0x001 | 0x002 = 0x003. Empty
// pieces, as in "error::warning", are skipped. An unknown name is reported under parameterName and
// adds nothing, while the others still count.
uint32_t LogClassMask(const char* parameterName, const char* classText, const EventLogClassName* list)
{
    uint32_t mask = 0;
    if (classText == nullptr)
        return 0;
    const char* piece = classText;
    while (true) {
        const char* colon = std::strchr(piece, ':');
        size_t n = colon != nullptr ? static_cast<size_t>(colon - piece) : std::strlen(piece);
        if (n > 0) {
            const EventLogClassName* row = list;
            // The piece is not terminated at the colon, so lengths are compared first. This keeps
            // "debug" from matching "debug_comm" and memcmp from reading past a shorter name.
            while (row->name != nullptr &&
                   (std::strlen(row->name) != n || std::memcmp(row->name, piece, n) != 0))
                ++row;
            if (row->name != nullptr)
                mask |= row->mask;
            else
                ReportBadParam(kLogWarning, parameterName);
        }
        if (colon == nullptr)
            break;
        piece = colon + 1;
    }
    return mask;
}

EventLogContext* EventLogThreadContext()
{
    // Callers must accept null: it is returned before EventLogInit and while this thread reports
    // that memory ran out.
    if (!g_keyCreated || t_contextReport)
        return nullptr;
    auto* context = static_cast<EventLogContext*>(pthread_getspecific(g_contextKey));
    if (context != nullptr)
        return context;
    context = static_cast<EventLogContext*>(std::calloc(1, sizeof(EventLogContext)));
    if (context == nullptr) {
        t_contextReport = true;
        EventLogReportOutOfMemory();
        // AbortCheck must not return here, because the lines below write through the null context.
        AbortCheck(kLogSource, 70);
    }
    // The id keeps the low 32 bits of the shifted pid: 1234 (0x4D2) gives 0x04D20000, and 70000
    // (0x11170) gives 0x11700000. Threads of one process therefore start with the same id until
    // EventLogSetThreadId changes it.
    context->logId = static_cast<uint32_t>(static_cast<uint64_t>(getpid()) << 16);
    context->active = 1;
    if (pthread_setspecific(g_contextKey, context) != 0)
        AbortCheck(kLogSource, 74);
    return context;
}

uint32_t EventLogThreadId()
{
    EventLogContext* context = EventLogThreadContext();
    return context != nullptr ? context->logId : 0;
}

void EventLogSetThreadId(uint32_t id)
{
    EventLogContext* context = EventLogThreadContext();
    if (context != nullptr)
        context->logId = id;
}

// Setting 0 limits this thread to stderr output until it is set again. Unlike EventLogSetThreadId,
// which ignores a missing context, this aborts, so EventLogInit must have run.
void EventLogSetThreadActive(uint8_t active)
{
    EventLogContext* context = EventLogThreadContext();
    if (context == nullptr)
        AbortCheck(kLogSource, 83);
    context->active = active;
}

// For example, 0x1510, 0 and 0x7f give 0x1510007f, the value of kIdBadParam. Only the low 16 bits
// of high and the low 8 of middle survive.
uint32_t EventLogMakeId(uint32_t high, uint32_t middle, uint8_t low)
{
    return (high << 16) | ((middle << 8) & 0xFF00u) | low;
}

// Returns -1 on failure after logging it, so callers need not report it again.
key_t EventLogIpcKey(int projectId)
{
    key_t key = IpcKey(projectId);
    if (key == -1)
        Event(kSinksSelf, kLogError, kIdNoQueueKey);
    return key;
}
