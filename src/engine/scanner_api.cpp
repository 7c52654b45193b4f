/*
 * Gives callers access to a service of the core module and runs a worker thread that calls it at
 * intervals. ScannerApiStart opens the service with 11000 and sets ENGINE_FLAG_SCANNER_API, which
 * the other ScannerApi functions check before they do any work; the thread is started separately
 * by ScannerApiStartWorker. The module lock guards both the service calls and the stored settings.
 * Other threads steer the worker through four event flags, and it copies the settings again when
 * told that they changed. ScannerApiStop ends the worker first and closes the service with 11001
 * afterwards.
 */
#include "engine/scanner_api.h"

#include "base/tu_charset.h"
#include "engine/engine_api.h"
#include "engine/module_states.h"
#include "qal/qal_error.h"
#include "qal/qal_file_attrs.h"
#include "qal/qal_sync.h"
#include "qal/qal_thread.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Has to cover the stop, settings, wake and final events; a further event needs a larger array.
constexpr uint32_t kWorkerEvents = 4;
constexpr int64_t kMinuteMs = 60000;
constexpr uint32_t kPathUnits = 1024;
constexpr uint32_t kListNameSize = 81;
constexpr uint32_t kListTextUnits = 1025;
// An entry keeps 260 units and a terminator, fewer than the service may return, so ScannerApiList
// cuts longer texts.
constexpr uint32_t kEntryTextUnits = 261;
constexpr uint32_t kListRetries = 3;
constexpr uint32_t kEntryActive = 1;
// In this mode the worker calls Act for the final event alone; time-outs, wakes and settings
// changes do not lead to it.
constexpr uint32_t kModeTimeoutsIdle = 2;
constexpr uint32_t kModeGated = 3;
constexpr uint32_t kGateSkip0 = 0;
constexpr uint32_t kGateSkip2 = 2;
constexpr uint32_t kCall11017Last = 6;

// These values tell the service what each entry of an 11003 call holds, so they belong to its
// interface and cannot be renumbered here.
enum ScannerTag : uint32_t
{
    TAG_PATH = 0x49007,
    TAG_ATTRIBUTES = 0x41017,
    TAG_PATH2 = 0x89001,
    TAG_C = 0x42004,
    TAG_D = 0x42006,
    TAG_PATH3 = 0x8900D,
    TAG_A = 0x84018,
};

int DefaultWait(QalEventArray* events, int32_t timeoutMs)
{
    return QalEventArrayWait(events, 0, timeoutMs);
}

// Taking NULL here lets the entry points answer for a NULL context as they do for one that was not
// started.
bool Active(const EngineContext* context)
{
    return context != nullptr && (EngineFlagsOf(context) & ENGINE_FLAG_SCANNER_API) != 0;
}

int Fail(uint32_t errClass, uint32_t code)
{
    QalSetLastError(errClass, code);
    return -1;
}

int Inactive()
{
    return Fail(QAL_ERRCLASS_QAL, QAL_ERR_SCANNER_NOT_INITIALISED);
}

// One call into the service: context current, module lock held, a
// reference on the core state.
template <class... Words> uint32_t ServiceCall(EngineContext* context, uint32_t apiId, Words... words)
{
    return CoreCallUnderLock(context, ScannerModuleLock(context), apiId, words...);
}

// The engine code survives as the last error, while the function's own answer shrinks to 0 or -1.
int Checked(uint32_t result)
{
    return result == ENGINE_OK ? 0 : Fail(QAL_ERRCLASS_ENGINE, result);
}

void ToUnits(const char* text, size_t textSize, uint16_t* out, size_t units)
{
    // The conversion reads this copy, so no more than kEngineDirectorySize bytes of the source
    // count, however large the output is.
    char bounded[kEngineDirectorySize];
    EngineCopyText(bounded, sizeof bounded, text, textSize);
    TuLocaleToU16(bounded, out, units);
}

int32_t WaitMs(int32_t minutes)
{
    // Multiplied in 64 bits and then clamped: 35791 minutes are 2147460000 ms and still fit, but
    // 35792 give 2147520000, which is past INT32_MAX.
    int64_t ms = int64_t{minutes} * kMinuteMs;
    if (ms > INT32_MAX)
        return INT32_MAX;
    if (ms < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(ms);
}

void ApplySettings(ScannerWorker* worker)
{
    EngineContext* context = worker->context;
    ScannerSettings settings;
    QalMutex* lock = ScannerModuleLock(context);
    // The settings are copied as a whole under the lock, so a ScannerApiSetSettings on another
    // thread cannot leave a mixture of old and new values.
    QalMutexLock(lock);
    settings = context->scannerSettings;
    QalMutexUnlock(lock);
    // Exactly 1 means on; a 2 or any other value is taken as off.
    worker->switch1 = settings.switch1 == 1 ? 1 : 0;
    worker->switch2 = settings.switch2 == 1 ? 1 : 0;
    worker->switch3 = settings.switch3 == 1 ? 1 : 0;
    worker->mode = settings.mode;

    // Zeroed memory, so fields that are not filled in below reach the service as 0.
    auto* request = static_cast<ScannerRequest*>(calloc(1, sizeof(ScannerRequest)));
    if (request == nullptr)
        return;
    request->one = 1;
    // The two arrays are copied whole into the request, so they must not grow past its text and
    // name fields.
    uint16_t text[2049];
    uint16_t name[81];
    ToUnits(settings.text, sizeof settings.text, text, 2049);
    ToUnits(settings.name, sizeof settings.name, name, 81);
    memcpy(reinterpret_cast<uint8_t*>(request) + offsetof(ScannerRequest, text), text, sizeof text);
    memcpy(reinterpret_cast<uint8_t*>(request) + offsetof(ScannerRequest, name), name, sizeof name);
    request->switch1 = worker->switch1;
    request->switch2 = worker->switch2;
    ServiceCall(context, 11012, request);
    free(request);
}

// Makes the calls 11014 and 11002 under a single hold of the lock, so that no other locked call
// gets between them; two ServiceCall uses would let go in between. The service may change value,
// which becomes the caller's new minutes. Without a core module, minutes stays as it was.
void Act(ScannerWorker* worker, uint32_t final, uint32_t kind, int32_t* minutes)
{
    EngineContext* context = worker->context;
    QalMutex* lock = ScannerModuleLock(context);
    QalMutexLock(lock);
    uint32_t value = static_cast<uint32_t>(*minutes);
    ModuleState* core = BorrowCoreModule(context, nullptr);
    if (core != nullptr) {
        ModuleCall(context, core, 11014);
        ModuleCall(context, core, 11002, final, &value, kind);
        ReturnCoreModule(core);
    }
    QalMutexUnlock(lock);
    *minutes = static_cast<int32_t>(value);
}

// Runs on the worker thread after a final event, or on the caller's thread when ScannerWorkerFinal
// finds no events. The callback must not call ScannerApiStop from the worker thread, which would
// then wait for itself.
void WorkerCallback(ScannerWorker* worker)
{
    EngineContext* context = worker->context;
    if (context->workerCallback != nullptr)
        context->workerCallback(context->workerArgument);
}

uint32_t WorkerThread(void* argument)
{
    auto* worker = static_cast<ScannerWorker*>(argument);
    EngineCurrentScope current(worker->context);
    // Done before the first wait, so that the first round already works with the stored switches
    // and mode.
    ApplySettings(worker);
    int32_t minutes = 0;
    for (;;) {
        // A count of 0 becomes one minute. A negative count also rises by one but can stay
        // negative: -5 becomes -4, a time-out of -240000 ms.
        if (minutes <= 0)
            minutes += 1;
        int event = ScannerWaitHook(worker->events, WaitMs(minutes));
        if (event == SCANNER_EVENT_STOP)
            break;
        // Forgetting the old count makes the next wait one minute unless Act supplies another: if
        // the service answers 30, the wait is 1800000 ms.
        minutes = 0;
        // This does not end the round: the tests below use the fresh settings, and the worker may
        // act at once.
        if (event == SCANNER_EVENT_SETTINGS)
            ApplySettings(worker);
        // With both switches off the service is not called, but whoever raised the final event
        // still gets the callback.
        if (worker->switch1 == 0 && worker->switch2 == 0) {
            if (event == SCANNER_EVENT_FINAL)
                WorkerCallback(worker);
            continue;
        }
        // Handled ahead of the mode tests, so that neither the idle mode nor the gate can hold it
        // back. The callback follows Act and so tells that the attempt is over; the thread itself
        // runs on until the stop event.
        if (event == SCANNER_EVENT_FINAL) {
            Act(worker, 1, 2, &minutes);
            WorkerCallback(worker);
            continue;
        }
        if (worker->mode == kModeTimeoutsIdle)
            continue;
        if (worker->mode == kModeGated) {
            auto gate = EngineApplicationSlots.workerGate;
            if (gate != nullptr) {
                // Answers 0 and 2 skip this round, and any other answer goes on to Act, as does a
                // missing gate.
                uint32_t answer = gate();
                if (answer == kGateSkip0 || answer == kGateSkip2)
                    continue;
            }
        }
        Act(worker, 0, 1, &minutes);
    }
    return 0;
}

void FreeWorker(ScannerWorker* worker)
{
    if (worker == nullptr)
        return;
    // The thread waits on the events and reads the worker, so it has to be joined before either is
    // released.
    ScannerWorkerStop(worker);
    if (worker->events != nullptr)
        QalEventArrayDestroy(worker->events);
    free(worker);
}

// A copy of text as UTF-16 for a parameter: the units, and the length in
// bytes without the terminator.
struct Units
{
    explicit Units(const char* text)
    {
        ToUnits(text, kPathUnits, units, kPathUnits);
        // Relies on the conversion having terminated the text within the array. For "abc" count
        // ends at 3 and Bytes gives 6.
        while (units[count] != 0)
            ++count;
    }
    uint16_t units[kPathUnits];
    uint32_t count = 0;
    uint32_t Bytes() const { return count * 2; }
};

} // namespace

// A replacement must return the number of the event that fired, and on a time-out a value that is
// none of the SCANNER_EVENT_ numbers.
ScannerWaitHookFn ScannerWaitHook = DefaultWait;

QalMutex* ScannerModuleLock(EngineContext* context)
{
    // Pairs with the release store in ScannerApiStart: a thread that sees the pointer also sees
    // the finished mutex behind it.
    return std::atomic_ref<QalMutex*>(context->moduleLock).load(std::memory_order_acquire);
}

void ScannerSettingsInit(ScannerSettings* settings)
{
    memset(settings, 0, sizeof *settings);
    settings->switch1 = 1;
    settings->switch2 = 1;
    settings->switch3 = 0;
    // This is kModeGated, so by default the worker asks the application's gate before a round that
    // is not final.
    settings->mode = 3;
}

int ScannerApiStart(EngineContext* context)
{
    if (context == nullptr)
        return Inactive();
    if (Active(context))
        return Fail(QAL_ERRCLASS_QAL, QAL_ERR_NOTHING_TO_DO);
    if ((EngineFlagsOf(context) & ENGINE_FLAG_CORE) == 0)
        return Inactive();
    // Borrowed just to learn whether the core module is there; ServiceCall takes a reference of
    // its own later.
    ModuleState* core = BorrowCoreModule(context, nullptr);
    if (core == nullptr)
        return Inactive();
    ReturnCoreModule(core);
    // The lock outlives ScannerApiStop and a failed start, so a later start finds it here and
    // makes no second one.
    if (ScannerModuleLock(context) == nullptr) {
        QalMutex* lock = QalMutexCreate();
        if (lock == nullptr)
            return Fail(QAL_ERRCLASS_QAL, QAL_ERR_NO_MEMORY);
        std::atomic_ref<QalMutex*>(context->moduleLock).store(lock, std::memory_order_release);
    }
    auto* worker = static_cast<ScannerWorker*>(calloc(1, sizeof(ScannerWorker)));
    if (worker == nullptr)
        return Fail(QAL_ERRCLASS_QAL, QAL_ERR_NO_MEMORY);
    worker->context = context;
    uint16_t work[kPathUnits];
    ToUnits(context->directories[ENGINE_DIR_WORK], kEngineDirectorySize, work, kPathUnits);
    uint32_t result = ServiceCall(context, 11000, work);
    // The context does not know the worker yet and it has no thread or events, so a plain free
    // undoes everything.
    if (result != ENGINE_OK) {
        free(worker);
        return Fail(QAL_ERRCLASS_ENGINE, result);
    }
    // Stored ahead of the flag, because the flag opens the functions that go on to use the worker.
    context->worker = worker;
    EngineFlagsAdd(context, ENGINE_FLAG_SCANNER_API);
    return 0;
}

void ScannerApiStartWorker(EngineContext* context)
{
    if (!Active(context) || context->worker == nullptr) {
        Inactive();
        return;
    }
    ScannerWorkerStart(context->worker);
}

int ScannerApiStop(EngineContext* context)
{
    if (!Active(context))
        return Inactive();
    if (context->worker == nullptr)
        return Inactive();
    {
        // FreeWorker joins the thread, so no round of the worker can reach the service once 11001
        // has closed it.
        EngineCurrentScope current(context);
        FreeWorker(context->worker);
    }
    context->worker = nullptr;
    uint32_t result = ServiceCall(context, 11001);
    if (result != ENGINE_OK)
        return Fail(QAL_ERRCLASS_ENGINE, result);
    EngineFlagsRemove(context, ENGINE_FLAG_SCANNER_API);
    return 0;
}

int ScannerApiSetSettings(EngineContext* context, const ScannerSettings* settings)
{
    if (!Active(context))
        return Inactive();
    if (settings == nullptr)
        return Fail(QAL_ERRCLASS_QAL, QAL_ERR_INVALID_ARGUMENT);
    QalMutex* lock = ScannerModuleLock(context);
    QalMutexLock(lock);
    context->scannerSettings = *settings;
    QalMutexUnlock(lock);
    EngineCurrentScope current(context);
    // Raised after the settings are stored and the lock is free, since the worker takes that lock
    // to copy them. Before the worker has events this does nothing, and its first ApplySettings
    // picks the values up.
    ScannerWorkerSettingsChanged(context->worker);
    return 0;
}

int ScannerApiSubmit(EngineContext* context, uint32_t a, const char* path,
                     const _qal_filename_attrs_t_* attrs, const char* path2, uint32_t c, uint32_t d,
                     const char* path3)
{
    if (!Active(context))
        return Inactive();
    if (path == nullptr)
        return Fail(QAL_ERRCLASS_QAL, QAL_ERR_INVALID_ARGUMENT);
    // The entries point into these objects, so they must live until the service call returns. One
    // built for an absent path is left out of the list.
    Units first(path);
    Units second(path2);
    Units third(path3);
    // Seven is the most there can be: four entries that are always sent and three optional ones.
    ScannerParameter entries[7];
    uint32_t n = 0;
    entries[n++] = {TAG_PATH, first.Bytes(), first.units};
    if (attrs != nullptr)
        entries[n++] = {TAG_ATTRIBUTES, QalAttrsSize(attrs), attrs};
    if (path2 != nullptr)
        entries[n++] = {TAG_PATH2, second.Bytes(), second.units};
    entries[n++] = {TAG_C, sizeof c, &c};
    entries[n++] = {TAG_D, sizeof d, &d};
    if (path3 != nullptr)
        entries[n++] = {TAG_PATH3, third.Bytes(), third.units};
    entries[n++] = {TAG_A, sizeof a, &a};
    return Checked(ServiceCall(context, 11003, entries, n, 0, 0, 0, 0));
}

int ScannerApiList(EngineContext* context, ScannerListEntry* entries, uint32_t* count)
{
    if (!Active(context))
        return Inactive();
    if (entries == nullptr || count == nullptr || *count == 0)
        return Fail(QAL_ERRCLASS_QAL, QAL_ERR_INVALID_ARGUMENT);
    uint32_t capacity = *count;
    *count = 0;
    uint32_t cursor = 0;
    uint32_t failures = 0;
    // A full array also ends with 0, so a count equal to the capacity may mean that more entries
    // follow.
    while (*count < capacity) {
        char name[kListNameSize] = {};
        uint16_t text[kListTextUnits] = {};
        // The sizes go out by address and may come back changed, so they are set again for each
        // call.
        uint32_t nameSize = kListNameSize;
        uint32_t textSize = kListTextUnits;
        uint32_t state = 0;
        uint32_t flag = 0;
        uint32_t result =
            ServiceCall(context, 11011, &cursor, name, &nameSize, text, &textSize, &state, &flag);
        if (result == ENGINE_END_OF_LISTING)
            return 0;
        if (result != ENGINE_OK) {
            // Three failures in a row are retried and the fourth ends the listing; a success
            // starts the count again. Entries stored by then remain, and *count includes them.
            if (++failures > kListRetries)
                return Fail(QAL_ERRCLASS_ENGINE, result);
            continue;
        }
        failures = 0;
        if (state != kEntryActive)
            continue;
        ScannerListEntry& entry = entries[*count];
        memset(&entry, 0, sizeof entry);
        EngineCopyText(entry.name, sizeof entry.name, name, sizeof name);
        uint16_t units[kEntryTextUnits] = {};
        // Stops at index 259 at the latest, which leaves the last unit 0 as the terminator.
        for (uint32_t i = 0; i + 1 < kEntryTextUnits && text[i] != 0; ++i)
            units[i] = text[i];
        memcpy(reinterpret_cast<uint8_t*>(&entry) + offsetof(ScannerListEntry, text), units, sizeof units);
        entry.flag = flag != 0 ? 1 : 0;
        entry.state = state;
        ++*count;
    }
    return 0;
}

int ScannerApiListEmpty(EngineContext* context)
{
    ScannerListEntry entry;
    uint32_t count = 1;
    // One entry is enough to know. A failed listing also gives 1, so 1 does not prove that the
    // list is empty.
    return ScannerApiList(context, &entry, &count) != 0 || count == 0 ? 1 : 0;
}

int ScannerApiApply(EngineContext* context, const ScannerListEntry* entries, uint32_t count)
{
    if (!Active(context))
        return Inactive();
    if (entries == nullptr && count != 0)
        return Fail(QAL_ERRCLASS_QAL, QAL_ERR_INVALID_ARGUMENT);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t state = entries[i].state;
        // The first refusal ends the loop: earlier entries stay applied and later ones are not
        // sent.
        if (Checked(ServiceCall(context, 11006, &entries[i], 0, state)) != 0)
            return -1;
    }
    return 0;
}

int ScannerApiCall11016(EngineContext* context, uint32_t a)
{
    return Active(context) ? Checked(ServiceCall(context, 11016, a)) : Inactive();
}

int ScannerApiCall11009(EngineContext* context)
{
    return Active(context) ? Checked(ServiceCall(context, 11009)) : Inactive();
}

int ScannerApiCall11017(EngineContext* context, uint32_t a, uint32_t b)
{
    return Active(context) ? Checked(ServiceCall(context, 11017, a, b, kCall11017Last)) : Inactive();
}

uint32_t ScannerApiRequest(EngineContext* context, const void* request)
{
    // Returns engine codes directly and, unlike ScannerApiCall11016, records no last error here.
    if (!Active(context))
        return ENGINE_FUNCTION_UNAVAILABLE;
    return ServiceCall(context, 11012, request);
}

uint32_t ScannerApiMode(EngineContext* context)
{
    if (!Active(context))
        return 0;
    QalMutex* lock = ScannerModuleLock(context);
    if (lock == nullptr)
        return 0;
    QalMutexLock(lock);
    uint32_t mode = context->scannerSettings.mode;
    QalMutexUnlock(lock);
    return mode;
}

int ScannerApiWake(EngineContext* context)
{
    if (!Active(context) || context->worker == nullptr)
        return -1;
    ScannerWorkerWake(context->worker);
    return 0;
}

int ScannerApiFinal(EngineContext* context)
{
    if (!Active(context) || context->worker == nullptr)
        return -1;
    ScannerWorkerFinal(context->worker);
    return 0;
}

int ScannerWorkerStart(ScannerWorker* worker)
{
    // A second start leaves the running thread alone. The events are made before the thread
    // because it waits on them, and they are kept if thread creation fails, for a later try or for
    // FreeWorker.
    if (worker->thread != nullptr)
        return 0;
    if (worker->events == nullptr)
        worker->events = QalEventArrayCreate(kWorkerEvents, 0);
    if (worker->events == nullptr)
        return -1;
    worker->thread = QalThreadCreate(WorkerThread, worker);
    return worker->thread != nullptr ? 0 : -1;
}

void ScannerWorkerStop(ScannerWorker* worker)
{
    if (worker == nullptr || worker->thread == nullptr)
        return;
    QalEventArraySet(worker->events, SCANNER_EVENT_STOP);
    QalThreadJoin(worker->thread, nullptr);
    // Clearing the joined handle lets ScannerWorkerStart run a new thread on the same events.
    worker->thread = nullptr;
}

void ScannerWorkerSettingsChanged(ScannerWorker* worker)
{
    if (worker != nullptr && worker->events != nullptr)
        QalEventArraySet(worker->events, SCANNER_EVENT_SETTINGS);
}

void ScannerWorkerWake(ScannerWorker* worker)
{
    if (worker != nullptr && worker->events != nullptr)
        QalEventArraySet(worker->events, SCANNER_EVENT_WAKE);
}

void ScannerWorkerFinal(ScannerWorker* worker)
{
    if (worker == nullptr)
        return;
    if (worker->events != nullptr)
        QalEventArraySet(worker->events, SCANNER_EVENT_FINAL);
    else
        WorkerCallback(worker);
}

// Applies the settings on the calling thread without starting the worker. It returns 1 for success
// and 0 for failure, unlike ScannerWorkerStart with 0 and -1.
int ScannerWorkerPrepare(ScannerWorker* worker)
{
    if (worker->events == nullptr)
        worker->events = QalEventArrayCreate(kWorkerEvents, 0);
    if (worker->events == nullptr)
        return 0;
    ApplySettings(worker);
    return 1;
}

void ScannerWorkerNotify(ScannerWorker*, uint32_t) {}
