/*
 * Waits in one kernel queue for descriptors and two internal pipes, and calls back watches and
 * timers from the thread in Run. A pass takes a batch of events, runs their callbacks, applies
 * posted change records and then fires due timers. A watch's own state changes at once under its
 * mutex; the queue follows when the posted record is read. The loop holds a started watch until
 * its stop markers have been read, and a timer until it leaves the list. The loop's mutex may be
 * held while taking a timer's, not the reverse.
 */
#include "platform/run_loop.h"

#include "base/abort.h"
#include "base/struct_list.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

const char kLoopSource[] = "Shared/Library/Platform/Unix/loop/ERunLoop";
const char kLoopHeader[] = "Shared/Library/Platform/Unix/loop/ERunLoop.h";
const char kKeventSource[] = "Shared/Library/Platform/Unix/loop/ERunLoopKevent";

constexpr qal_resid_t kIdPipeFailed = 0x151000b7;
constexpr qal_resid_t kIdKeventCtl = 0x1510002b;
constexpr qal_resid_t kIdWaitFailed = 0x151000cb;
constexpr qal_resid_t kIdInvalidArgument = 0x1410000a;
constexpr uint16_t kReadWriteOn = EV_ADD | EV_ENABLE;
// 1,048,576 bytes, room for about 52,000 records of 20 bytes.
constexpr int kChangePipeSize = 1 << 20;

// A function rather than an assert macro: the argument is evaluated in every build, so lock,
// unlock and destroy calls may stand inside it.
void Check(bool ok, const char* source, int line)
{
    if (!ok)
        AbortCheck(source, line);
}

void LogEvent(uint32_t severity, qal_resid_t id, const EventLogArgBase& a1, const EventLogArgBase& a2)
{
    // Without a log instance the event is dropped; the abort paths that log first still end the
    // process.
    if (EventLogInstance == nullptr)
        return;
    EventLogArgNull none;
    EventLogInstance->Log(severity, id, a1, a2, none, none, none, none, none);
}

// The loop's pipes are non-blocking on the read side only: a full pipe makes
// a writer wait for the loop rather than lose a wake or a change.
bool MakePipe(int fds[2])
{
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    int flags = fcntl(fds[0], F_GETFL);
    return flags != -1 && fcntl(fds[0], F_SETFL, flags | O_NONBLOCK) == 0;
}

void InitMutex(pthread_mutex_t* mutex, int line)
{
    if (pthread_mutex_init(mutex, nullptr) != 0)
        EventLogExitOutOfMemory(kLoopSource, line);
}

void InitCond(pthread_cond_t* cond, int line)
{
    if (pthread_cond_init(cond, nullptr) != 0)
        EventLogExitOutOfMemory(kLoopSource, line);
}

// A filter record holds kReadWriteOn, EV_DELETE or, once its watch was removed, 0. Only the first
// has EV_ENABLE, so this tells on from both kinds of off.
bool Enabled(const struct kevent& record)
{
    return (record.flags & EV_ENABLE) != 0;
}

pthread_mutex_t g_instanceMutex = PTHREAD_MUTEX_INITIALIZER;
ERunLoop* g_instance = nullptr;
pid_t g_instancePid = 0;
pthread_once_t g_instanceOnce = PTHREAD_ONCE_INIT;

void RememberPid()
{
    g_instancePid = getpid();
}

class MutexHold
{
public:
    MutexHold(pthread_mutex_t* mutex, const char* source, int lockLine, int unlockLine)
        : mutex_(mutex), source_(source), unlockLine_(unlockLine)
    {
        Check(pthread_mutex_lock(mutex_) == 0, source_, lockLine);
    }
    ~MutexHold() { Check(pthread_mutex_unlock(mutex_) == 0, source_, unlockLine_); }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

private:
    pthread_mutex_t* mutex_;
    const char* source_;
    int unlockLine_;
};

// With mutex held: on another thread than the loop's, waits until no
// callback of the object is running (running counts them under mutex).
void WaitCallbacksIdle(const ERunLoop* loop, const uint32_t& running, pthread_cond_t* idle,
                       pthread_mutex_t* mutex)
{
    // The caller may itself be inside a counted callback here, so waiting for zero would wait for
    // itself.
    if (loop->OnLoopThread())
        return;
    // Tested again after each wake-up, since a condition wait may return without a signal.
    while (running != 0)
        pthread_cond_wait(idle, mutex);
}

} // namespace

// ---- ERunLoop ----

ERunLoop* ERunLoop::Instance(bool reset)
{
    // A forked child inherits both the pid and the spent once flag, so g_instancePid keeps naming
    // the process that called first.
    pthread_once(&g_instanceOnce, RememberPid);
    if (reset && g_instance != nullptr) {
        // After a fork the mutex may be a copy locked by a thread that does not exist in the
        // child; it is set up afresh rather than unlocked.
        g_instanceMutex = PTHREAD_MUTEX_INITIALIZER;
        if (getpid() == g_instancePid)
            g_instance->Unref();
        g_instance = nullptr;
    }
    MutexHold hold(&g_instanceMutex, kLoopSource, 113, 118);
    if (g_instance == nullptr)
        g_instance = new ERunLoopKevent();
    return g_instance;
}

ERunLoop::ERunLoop() : loopThread_(pthread_self())
{
    InitMutex(&mutex_, 126);
    if (!MakePipe(wakePipe_)) {
        LogEvent(kEventSeverityError, kIdPipeFailed, EventLogArgErrno("Reason", errno), EventLogArgNull());
        AbortCheck(kLoopSource, 129);
    }
    timers_ = ListCreate(nullptr, nullptr);
    Check(timers_ != nullptr, kLoopSource, 134);
}

ERunLoop::~ERunLoop()
{
    Check(pthread_mutex_destroy(&mutex_) == 0, kLoopSource, 143);
    close(wakePipe_[0]);
    close(wakePipe_[1]);
    for (list_item* item = ListFirst(timers_); item != nullptr; item = ListNext(item))
        static_cast<ETimerWatch*>(ListItemData(item))->Unref();
    ListDestroy(timers_);
}

bool ERunLoop::OnLoopThread() const
{
    return pthread_equal(pthread_self(), __atomic_load_n(&loopThread_, __ATOMIC_ACQUIRE)) != 0;
}

void ERunLoop::WriteWake(char byte)
{
    ssize_t n;
    while ((n = write(wakePipe_[1], &byte, 1)) < 0 && errno == EINTR) {
    }
    Check(n == 1, kLoopSource, 156);
}

void ERunLoop::Stop()
{
    // Cleared before the byte is written: in the other order the loop could consume the byte,
    // still see itself running and go back to sleep.
    __atomic_store_n(&running_, 0u, __ATOMIC_RELEASE);
    WriteWake('W');
}

void ERunLoop::Wake(bool force, bool timers)
{
    if (!force && OnLoopThread())
        return;
    WriteWake(timers ? 'T' : 'W');
}

void ERunLoop::AddTimer(ETimerWatch* timer)
{
    {
        MutexHold hold(&mutex_, kLoopHeader, 116, 117);
        Check(ListPushBack(timers_, timer) == 0, kLoopSource, 194);
        timer->Ref();
    }
    // Written with the mutex released. If the pipe were full, the loop would have to drain it, and
    // it could be waiting in ProcessTimers for this very mutex.
    WriteWake('T');
}

void ERunLoop::RemoveTimer(ETimerWatch* timer)
{
    // Only a call that found the timer gives back the list's reference, so removing it twice drops
    // nothing extra. The Unref waits until the mutex is released because it may run the
    // destructor.
    bool removed;
    {
        MutexHold hold(&mutex_, kLoopHeader, 116, 117);
        removed = false;
        for (list_item* item = ListFirst(timers_); item != nullptr; item = ListNext(item)) {
            if (ListItemData(item) == timer) {
                ListRemoveItem(timers_, item, false);
                removed = true;
                break;
            }
        }
    }
    if (removed)
        timer->Unref();
    Wake(false, false);
}

EIOWatch* ERunLoop::CreateIOWatch(int fd, EIOWatchCallback callback, RefObj* arg)
{
    return new EIOWatchKevent(this, fd, callback, arg);
}

void ERunLoop::ReadWakePipe()
{
    char bytes[4096];
    ssize_t n = read(wakePipe_[0], bytes, sizeof bytes);
    if (n < 0) {
        Check(errno == EINTR || errno == EAGAIN, kLoopSource, 164);
        return;
    }
    // Collapses a backlog into little work: "WTWTW" gives one timer pass and one 'W' written back.
    // The next pass reads that single 'W' and writes none, so the echo ends there.
    int wakes = 0;
    bool timers = false;
    for (ssize_t i = 0; i < n; ++i) {
        timers = timers || bytes[i] == 'T';
        wakes += bytes[i] == 'W';
    }
    if (timers)
        ProcessTimers(true);
    if (wakes >= 2)
        WriteWake('W');
}

void ERunLoop::ProcessTimers(bool force)
{
    if (!IsRunning())
        return;
    // One reading of the clock serves the whole pass: it decides which timers are due and is the
    // base for their next deadlines.
    MachTime now = MachClockNow();
    // A forced pass skips this test because a timer was added or restarted, and nextDeadline_ may
    // not reflect it yet.
    if (!force && (!TimersPending() || MachTimeBefore(now, nextDeadline_)))
        return;
    // Callbacks may add or remove timers, which changes the list and takes the mutex. They
    // therefore run over this copy, whose references keep a timer removed meanwhile alive until
    // its turn is over.
    std::vector<ETimerWatch*> copy;
    {
        MutexHold hold(&mutex_, kLoopHeader, 116, 117);
        if (ListCount(timers_) == 0) {
            __atomic_store_n(&timersPending_, 0u, __ATOMIC_RELEASE);
            return;
        }
        for (list_item* item = ListFirst(timers_); item != nullptr; item = ListNext(item)) {
            auto* timer = static_cast<ETimerWatch*>(ListItemData(item));
            // Flags and Added take the timer's mutex inside the loop's. ETimerWatch releases its
            // own before calling AddTimer or RemoveTimer, which keeps the order one-way.
            if ((timer->Flags() & kTimerArmed) != 0 && timer->Added() != 0) {
                copy.push_back(timer);
                timer->Ref();
            }
        }
    }
    bool first = true;
    MachTime next = {0, 0};
    for (ETimerWatch* timer : copy) {
        // Strictly before: a timer due exactly at now stays unfired, its deadline becomes a
        // candidate for next, and a later pass fires it.
        if (MachTimeBefore(timer->Deadline(), now))
            timer->Fire(now);
        MachTime deadline = timer->Deadline();
        // The first flag is needed because the initial {0, 0} would otherwise count as the
        // earliest deadline.
        if (first || MachTimeBefore(deadline, next))
            next = deadline;
        first = false;
        timer->Unref();
    }
    nextDeadline_ = next;
    __atomic_store_n(&timersPending_, copy.empty() ? 0u : 1u, __ATOMIC_RELEASE);
}

// ---- ERunLoopKevent ----

ERunLoopKevent::ERunLoopKevent()
{
    kq_ = kqueue();
    // The address of the pipe field serves as udata, so Run can tell the loop's own pipes from
    // watch pointers.
    struct kevent wake = MakeKevent(wakePipe_[0], EVFILT_READ, kReadWriteOn, &wakePipe_[0]);
    ApplyChanges(&wake, 1);
    Check(MakePipe(changePipe_), kKeventSource, 38);
    // A roomy pipe keeps posters from waiting on a busy loop.
    fcntl(changePipe_[1], F_SETPIPE_SZ, kChangePipeSize);
    struct kevent changes = MakeKevent(changePipe_[0], EVFILT_READ, kReadWriteOn, &changePipe_[0]);
    ApplyChanges(&changes, 1);
}

ERunLoopKevent::~ERunLoopKevent()
{
    close(kq_);
    close(changePipe_[0]);
    close(changePipe_[1]);
}

void ERunLoopKevent::AddWatch(EIOWatch* watch)
{
    // One reference for each of the two markers that RemoveWatch posts and ApplyChanges answers
    // with an Unref.
    watch->Ref();
    watch->Ref();
}

void ERunLoopKevent::RemoveWatch(EIOWatch* base)
{
    auto* watch = static_cast<EIOWatchKevent*>(base);
    // Once the markers are posted, the loop thread may drop both its references while this thread
    // is still waiting below; this one keeps the mutex and condition alive.
    watch->Ref();
    watch->Lock();
    // A watch that was never started (or is stopped already) holds none of
    // the loop's references: nothing to give back.
    if (watch->active_ != 0) {
        watch->active_ = 0;
        if (Enabled(watch->read_)) {
            watch->read_.flags = EV_DELETE;
            PostChanges(&watch->read_, 1);
        }
        if (Enabled(watch->write_)) {
            watch->write_.flags = EV_DELETE;
            PostChanges(&watch->write_, 1);
        }
        // Zero flags turn the copies below into markers. They also leave both filters off, so a
        // later Start registers nothing unless EnableRead or EnableWrite is called first.
        watch->read_.flags = 0;
        watch->write_.flags = 0;
        struct kevent markers[2] = {watch->read_, watch->write_};
        // Posted after the deletions: the pipe keeps the order, so the kernel has dropped the
        // filters before the loop lets go of the watch.
        PostChanges(markers, 2);
    }
    watch->WaitIdleLocked();
    watch->Unlock();
    watch->Unref();
}

int ERunLoopKevent::Wait(struct kevent* events, int capacity)
{
    for (;;) {
        timespec timeout;
        const timespec* limit = nullptr;
        // Worked out anew on each retry, so signals do not stretch the wait: with 500 ms left and
        // an interruption after 200, the next try waits 300. With no timer pending the wait has no
        // limit.
        if (TimersPending()) {
            MachTime left = MachTimeDiff(nextDeadline_, MachClockNow());
            timeout.tv_sec = static_cast<time_t>(left.seconds);
            timeout.tv_nsec = left.nanoseconds;
            limit = &timeout;
        }
        int n = kevent(kq_, nullptr, 0, events, capacity, limit);
        if (n >= 0)
            return n;
        if (errno != EINTR) {
            LogEvent(kEventSeverityError, kIdWaitFailed, EventLogArgErrno("Reason", errno),
                     EventLogArgNull());
            AbortCheck(kKeventSource, 94);
        }
    }
}

void ERunLoopKevent::ApplyChanges(const struct kevent* records, int count)
{
    for (int i = 0; i < count; ++i) {
        const struct kevent& record = records[i];
        if (record.flags != 0 && kevent(kq_, &record, 1, nullptr, 0, nullptr) != 0 && errno != EINTR) {
            // A descriptor closed behind the loop's back: logged, and its
            // references are still given back below.
            Check(errno == ENOENT, kKeventSource, 62);
            LogEvent(kEventSeverityError, kIdKeventCtl, EventLogArg("Cmd", "kevent::ctl"),
                     EventLogArgErrno("Reason", ENOENT));
        }
        // For the loop's own pipes this is no watch at all. Their records carry kReadWriteOn, so
        // neither branch below touches the pointer.
        auto* watch = static_cast<EIOWatchKevent*>(record.udata);
        if (record.flags == 0)
            watch->Unref();
        else if (record.flags == EV_DELETE && record.filter == EVFILT_READ && watch->arg_ != nullptr)
            watch->arg_->Unref();
    }
}

void ERunLoopKevent::PostChanges(const struct kevent* records, int count)
{
    const char* bytes = reinterpret_cast<const char*>(records);
    size_t total = static_cast<size_t>(count) * sizeof(struct kevent);
    // With 20-byte records, 204 make 4,080 bytes and go in one write; 205 make 4,100 and go as
    // 4,080 and 20. Both limits keep a record from being split between writes.
    size_t chunk = total <= kChangeOneWriteMax ? total : kChangeChunkBytes;
    size_t done = 0;
    while (done < total) {
        size_t part = total - done < chunk ? total - done : chunk;
        ssize_t n = write(changePipe_[1], bytes + done, part);
        if (n < 0) {
            Check(errno == EINTR, kKeventSource, 117);
            continue;
        }
        done += static_cast<size_t>(n);
    }
}

void ERunLoopKevent::ReadChanges()
{
    // Sized to whole records, so a full read ends on a record boundary. Anything left keeps the
    // pipe readable, and the next Wait reports it again.
    struct kevent records[kChangeChunkBytes / sizeof(struct kevent)];
    ssize_t n;
    while ((n = read(changePipe_[0], records, sizeof records)) < 0 && errno == EINTR) {
    }
    if (n < 0) {
        Check(errno == EAGAIN, kKeventSource, 132);
        return;
    }
    // A record is written whole by one write of at most 4,096 bytes, and a
    // pipe keeps such writes together.
    Check(n % static_cast<ssize_t>(sizeof(struct kevent)) == 0, kKeventSource, 137);
    ApplyChanges(records, static_cast<int>(n / static_cast<ssize_t>(sizeof(struct kevent))));
}

void ERunLoopKevent::Run()
{
    __atomic_store_n(&loopThread_, pthread_self(), __ATOMIC_RELEASE);
    // Set here and not in the constructor, so Run can be entered again after a Stop.
    __atomic_store_n(&running_, 1u, __ATOMIC_RELEASE);
    struct kevent events[kRunLoopMaxEvents];
    do {
        int n = Wait(events, kRunLoopMaxEvents);
        bool changes = false;
        for (int i = 0; i < n; ++i) {
            void* udata = events[i].udata;
            if (udata == &wakePipe_[0]) {
                ReadWakePipe();
                continue;
            }
            if (udata == &changePipe_[0]) {
                // Only noted, because later entries of this batch may point to watches whose stop
                // markers are already in the pipe. With the batch {change pipe, A readable} and A
                // just stopped, reading now could free A before its entry is handled.
                changes = true;
                continue;
            }
            auto* watch = static_cast<EIOWatchKevent*>(udata);
            watch->Lock();
            // The event was fetched earlier; another thread or a previous callback may have turned
            // the filter off since. The test and the count in CallbackBegin share one lock, so a
            // disabling thread either prevents the callback or waits for it.
            if (events[i].filter == EVFILT_READ && watch->active_ != 0 && Enabled(watch->read_)) {
                watch->CallbackBegin();
                // The mutex is not recursive, and the callback may call the watch's own methods.
                watch->Unlock();
                watch->callback_(0, watch->arg_);
                // The watch still exists even if the callback stopped and released it: the loop's
                // references go back only in ReadChanges, after the batch.
                watch->CallbackEnd();
            } else if (events[i].filter == EVFILT_WRITE && watch->active_ != 0 && Enabled(watch->write_)) {
                watch->CallbackBegin();
                watch->Unlock();
                // Makes each EnableWrite good for one callback, since a descriptor with room would
                // be reported on every pass. It comes before the callback so that an EnableWrite
                // made inside it stays in force.
                watch->DisableWrite();
                watch->callback_(1, watch->arg_);
                watch->CallbackEnd();
            } else {
                watch->Unlock();
            }
        }
        if (changes)
            ReadChanges();
        ProcessTimers(false);
    } while (IsRunning());
}

// ---- EIOWatch ----

EIOWatch::EIOWatch(ERunLoop* loop, int fd, EIOWatchCallback callback, RefObj* arg)
    : fd_(fd), callback_(callback), arg_(arg), loop_(loop)
{
    InitMutex(&mutex_, 265);
    InitCond(&idle_, 265);
    loop_->Ref();
}

EIOWatch::~EIOWatch()
{
    // The last reference of a started and stopped watch cannot go before its filters are deleted,
    // so the descriptor number is not free for reuse while still registered.
    if (fd_ != -1)
        close(fd_);
    Check(pthread_mutex_destroy(&mutex_) == 0, kLoopSource, 271);
    pthread_cond_destroy(&idle_);
    loop_->Unref();
}

void EIOWatch::Lock()
{
    Check(pthread_mutex_lock(&mutex_) == 0, kLoopHeader, 46);
}

void EIOWatch::Unlock()
{
    Check(pthread_mutex_unlock(&mutex_) == 0, kLoopHeader, 47);
}

void EIOWatch::CallbackBegin()
{
    ++running_;
}

void EIOWatch::CallbackEnd()
{
    Lock();
    // Broadcast, as several threads may be waiting for the same callback to end.
    if (--running_ == 0)
        pthread_cond_broadcast(&idle_);
    Unlock();
}

void EIOWatch::WaitIdleLocked()
{
    // The caller must hold no other lock that the callback needs, or neither can proceed.
    WaitCallbacksIdle(loop_, running_, &idle_, &mutex_);
}

void EIOWatch::Start()
{
    loop_->AddWatch(this);
    Lock();
    active_ = 1;
    Unlock();
}

void EIOWatch::Stop()
{
    loop_->RemoveWatch(this);
}

void EIOWatch::Unsupported1()
{
    EIOWatch::Unsupported2();
}

// Both unsupported operations only log the warning of an invalid argument.
void EIOWatch::Unsupported2()
{
    LogEvent(kEventSeverityWarning, kIdInvalidArgument, EventLogArgNull(), EventLogArgNull());
}

void EIOWatch::Notify(uint32_t kind)
{
    // Runs on the caller's thread without looking at active_ or counting in running_, so Stop does
    // not wait for it.
    callback_(kind, arg_);
}

bool EIOWatch::IsActive()
{
    Lock();
    bool active = active_ != 0;
    Unlock();
    return active;
}

// A second call returns -1. The filter records keep the number given at construction, so a later
// Stop still names the same descriptor.
int EIOWatch::TakeFd()
{
    Lock();
    int fd = fd_;
    fd_ = -1;
    Unlock();
    return fd;
}

// ---- EIOWatchKevent ----

EIOWatchKevent::EIOWatchKevent(ERunLoop* loop, int fd, EIOWatchCallback callback, RefObj* arg)
    : EIOWatch(loop, fd, callback, arg), read_(MakeKevent(fd, EVFILT_READ, kReadWriteOn, this)),
      write_(MakeKevent(fd, EVFILT_WRITE, EV_DELETE, this))
{
}

ERunLoopKevent* EIOWatchKevent::Loop() const
{
    // Valid while the loop behind every such watch is an ERunLoopKevent; another loop class would
    // need its own watch type.
    return static_cast<ERunLoopKevent*>(loop_);
}

void EIOWatchKevent::Post(const struct kevent& record)
{
    Loop()->PostChanges(&record, 1);
}

void EIOWatchKevent::Start()
{
    // Each Start takes two references, and only a Stop that finds active_ set returns them, so the
    // two must alternate.
    loop_->AddWatch(this);
    Lock();
    active_ = 1;
    // The constructor leaves reading on and writing off, so this posts just the read filter unless
    // the owner changed them before starting.
    if (Enabled(read_)) {
        if (arg_ != nullptr)
            arg_->Ref();
        Post(read_);
    }
    if (Enabled(write_))
        Post(write_);
    Unlock();
}

// Records change at once; the loop hears of them only while the watch is
// started (Start posts what is enabled then), so that every reference taken
// for a registered read filter is given back by exactly one deletion.
void EIOWatchKevent::EnableRead()
{
    Lock();
    if (!Enabled(read_)) {
        read_.flags = kReadWriteOn;
        if (active_ != 0) {
            if (arg_ != nullptr)
                arg_->Ref();
            Post(read_);
        }
    }
    Unlock();
}

void EIOWatchKevent::DisableRead()
{
    Lock();
    if (Enabled(read_)) {
        read_.flags = EV_DELETE;
        if (active_ != 0)
            Post(read_);
    }
    // Waits even if reading was already off, so a second caller gets the same assurance. Any
    // callback of the watch counts, a write callback included.
    WaitIdleLocked();
    Unlock();
}

// Takes no reference on arg_, unlike EnableRead: with writing alone enabled, the owner must keep
// arg_ alive.
void EIOWatchKevent::EnableWrite()
{
    Lock();
    if (!Enabled(write_)) {
        write_.flags = kReadWriteOn;
        if (active_ != 0)
            Post(write_);
    }
    Unlock();
}

void EIOWatchKevent::DisableWrite()
{
    Lock();
    if (Enabled(write_)) {
        write_.flags = EV_DELETE;
        if (active_ != 0)
            Post(write_);
    }
    WaitIdleLocked();
    Unlock();
}

uint16_t EIOWatchKevent::ReadFlags()
{
    Lock();
    uint16_t flags = read_.flags;
    Unlock();
    return flags;
}

uint16_t EIOWatchKevent::WriteFlags()
{
    Lock();
    uint16_t flags = write_.flags;
    Unlock();
    return flags;
}

// ---- ETimerWatch ----

ETimerWatch::ETimerWatch(ERunLoop* loop, uint64_t intervalMs, ETimerCallback callback, void* arg)
    : interval_(intervalMs), callback_(callback), arg_(arg), loop_(loop)
{
    InitMutex(&mutex_, 326);
    InitCond(&idle_, 326);
    loop_->Ref();
}

ETimerWatch::~ETimerWatch()
{
    Check(pthread_mutex_destroy(&mutex_) == 0, kLoopSource, 332);
    pthread_cond_destroy(&idle_);
    loop_->Unref();
}

void ETimerWatch::Lock()
{
    Check(pthread_mutex_lock(&mutex_) == 0, kLoopHeader, 79);
}

void ETimerWatch::Unlock()
{
    Check(pthread_mutex_unlock(&mutex_) == 0, kLoopHeader, 80);
}

void ETimerWatch::WaitIdleLocked()
{
    WaitCallbacksIdle(loop_, running_, &idle_, &mutex_);
}

void ETimerWatch::Start()
{
    Lock();
    // With interval 0 the timer is listed but not armed; it stays silent until Restart.
    if (interval_ != 0) {
        flags_ = kTimerArmed;
        deadline_ = MachTimeAddMs(MachClockNow(), interval_);
    }
    added_ = 1;
    Unlock();
    loop_->AddTimer(this);
}

void ETimerWatch::Remove()
{
    Lock();
    // Cleared before the timer leaves the list: a pass that already copied it finds 0 in Fire and
    // skips the callback.
    added_ = 0;
    WaitIdleLocked();
    Unlock();
    loop_->RemoveTimer(this);
}

void ETimerWatch::Stop()
{
    Lock();
    // The timer stays in the list and keeps the loop's reference; only Remove gives that back.
    flags_ &= ~kTimerArmed;
    WaitIdleLocked();
    Unlock();
    loop_->Wake(false, false);
}

void ETimerWatch::Restart()
{
    Lock();
    flags_ |= kTimerArmed;
    deadline_ = MachTimeAddMs(MachClockNow(), interval_);
    Unlock();
    // Forced, even on the loop thread: the new deadline may be earlier than nextDeadline_, or no
    // timer may be pending, and the 'T' makes the loop recompute it.
    loop_->Wake(true, true);
}

void ETimerWatch::SetInterval(uint64_t ms)
{
    Lock();
    // The running deadline stays. Changing 500 ms to 100 after 200 ms still fires at 500, and the
    // 100 applies from then on.
    interval_ = ms;
    Unlock();
}

void ETimerWatch::Rearm(MachTime now)
{
    Lock();
    // Moves the deadline only: it neither arms the timer nor wakes the loop.
    deadline_ = MachTimeAddMs(now, interval_);
    Unlock();
}

void ETimerWatch::Fire(MachTime now)
{
    Lock();
    // Checked again because a timer fired earlier in the same pass, or another thread, may have
    // turned this one off since the copy was made.
    if ((flags_ & kTimerArmed) == 0 || added_ == 0) {
        Unlock();
        return;
    }
    ++running_;
    Unlock();
    callback_(arg_);
    Lock();
    if (--running_ == 0)
        pthread_cond_broadcast(&idle_);
    // Counted from the pass, not the old deadline: due at 9,998 ms and fired in a pass at 10,000,
    // a 500 ms timer is next due at 10,500. This overwrites a deadline set by Restart inside the
    // callback, but uses an interval set there.
    deadline_ = MachTimeAddMs(now, interval_);
    Unlock();
}

uint32_t ETimerWatch::Flags()
{
    Lock();
    uint32_t flags = flags_;
    Unlock();
    return flags;
}

uint32_t ETimerWatch::Added()
{
    Lock();
    uint32_t added = added_;
    Unlock();
    return added;
}

MachTime ETimerWatch::Deadline()
{
    Lock();
    // Copied under the mutex so that seconds and nanoseconds belong to the same deadline.
    MachTime deadline = deadline_;
    Unlock();
    return deadline;
}

// ---- ELoopTimer ----

ELoopTimer::~ELoopTimer()
{
    if (watch_ != nullptr) {
        // On another thread this waits for a running OnTimer, which uses this object through a
        // plain pointer. Inside the callback it returns at once, and the pass's own reference
        // keeps the watch alive.
        watch_->Remove();
        watch_->Unref();
    }
}

void ELoopTimer::Start(uint64_t intervalMs, Callback callback, RefObj* arg)
{
    // The callback, arg_ and watch_ are all set before the watch starts, as the loop thread may
    // call OnTimer right after that. arg_ is borrowed: a reference is held only during each
    // callback.
    callback_ = callback;
    if (arg != nullptr)
        arg_ = arg;
    watch_ = new ETimerWatch(ERunLoop::Instance(false), intervalMs, OnTimer, this);
    watch_->Start();
}

void ELoopTimer::OnTimer(void* self)
{
    auto* timer = static_cast<ELoopTimer*>(self);
    // The callback may end the timer's life: nothing of it is read afterwards.
    RefObj* arg = timer->arg_;
    if (arg != nullptr)
        arg->Ref();
    timer->callback_(timer, arg);
    if (arg != nullptr)
        arg->Unref();
}

void ELoopTimer::Stop()
{
    if (watch_ != nullptr)
        watch_->Stop();
}

void ELoopTimer::Restart()
{
    if (watch_ != nullptr)
        watch_->Restart();
}

void ELoopTimer::SetInterval(uint64_t ms)
{
    if (watch_ != nullptr)
        watch_->SetInterval(ms);
}

void ELoopTimer::Fire()
{
    // Calls back at once on the caller's thread, armed or not, and leaves the deadline alone.
    // Before Start there is no callback to run, so nothing happens.
    if (watch_ != nullptr)
        OnTimer(this);
}
