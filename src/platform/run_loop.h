// The run loop: one kernel event queue per process that waits for
// descriptor readiness and fires periodic timers. Watches and timers may be
// added, changed and removed from any thread; watch changes travel to the
// loop thread as change records through a pipe, timer-list changes are made
// under the loop's mutex and announced through the wake pipe. Callbacks run
// on the loop thread with no lock held.
//
// Once a watch's Stop or DisableRead/DisableWrite, or a timer's Stop or
// Remove, has returned on a thread other than the loop thread, the callback
// it turned off is not running and does not run again (until it is turned on
// again). On the loop thread itself, inside a callback, these calls never
// wait.
//
// Failures of the system calls the loop cannot do without end the process
// through the abort convention; every class is a RefObj whose creator holds
// the first reference.
#pragma once

#include "mac/kqueue.h"
#include "mac/mach_clock.h"
#include "platform/ref_obj.h"

#include <cstdint>
#include <pthread.h>

struct struct_list;
class EIOWatch;
class ETimerWatch;

// kind 0 readable, 1 writable, 2 closed (the loop itself never reports 2).
using EIOWatchCallback = void (*)(uint32_t kind, RefObj* arg);
using ETimerCallback = void (*)(void* arg);

// Change records of one post up to this many bytes go in one write; larger
// posts go in chunks of kChangeChunkBytes (204 records).
constexpr uint32_t kChangeOneWriteMax = 4096;
constexpr uint32_t kChangeChunkBytes = 4080;
constexpr int kRunLoopMaxEvents = 204;

class ERunLoop : public RefObj
{
public:
    // The process-wide loop, created on first use; the pointer is borrowed.
    // With reset the current loop is dropped first (released only in the
    // process that made it, so a forked child leaves its parent's alone).
    static ERunLoop* Instance(bool reset);

    virtual void AddWatch(EIOWatch* watch) = 0;
    virtual void RemoveWatch(EIOWatch* watch) = 0;
    // Runs on the calling thread until Stop.
    virtual void Run() = 0;

    void Stop();
    // "T" (timers changed) or "W"; without force nothing on the loop thread.
    void Wake(bool force, bool timers);
    void AddTimer(ETimerWatch* timer);
    void RemoveTimer(ETimerWatch* timer);
    // A new, not yet started watch (count 1).
    EIOWatch* CreateIOWatch(int fd, EIOWatchCallback callback, RefObj* arg);

    void ProcessTimers(bool force);
    void ReadWakePipe();

    // The thread inside Run, or the creating thread before Run.
    bool OnLoopThread() const;
    bool IsRunning() const { return __atomic_load_n(&running_, __ATOMIC_ACQUIRE) != 0; }
    bool TimersPending() const { return __atomic_load_n(&timersPending_, __ATOMIC_ACQUIRE) != 0; }

protected:
    ERunLoop();
    ~ERunLoop() override;
    void WriteWake(char byte);

    struct_list* timers_ = nullptr;
    pthread_mutex_t mutex_;
    pthread_t loopThread_;
    uint32_t running_ = 0;
    uint32_t timersPending_ = 0;
    MachTime nextDeadline_ = {0, 0};
    int wakePipe_[2] = {-1, -1};
};

class ERunLoopKevent : public ERunLoop
{
public:
    ERunLoopKevent();
    ~ERunLoopKevent() override;

    void AddWatch(EIOWatch* watch) override;
    void RemoveWatch(EIOWatch* watch) override;
    void Run() override;

    int Wait(struct kevent* events, int capacity);
    void ApplyChanges(const struct kevent* records, int count);
    // Any thread.
    void PostChanges(const struct kevent* records, int count);
    void ReadChanges();

private:
    int kq_ = -1;
    int changePipe_[2] = {-1, -1};
};

class EIOWatch : public RefObj
{
public:
    EIOWatch(ERunLoop* loop, int fd, EIOWatchCallback callback, RefObj* arg);
    // Closes the descriptor unless it is -1.
    ~EIOWatch() override;

    virtual void Start();
    virtual void Stop();
    // Not supported here: each only logs a warning.
    virtual void Unsupported1();
    virtual void Unsupported2();
    virtual void EnableWrite() = 0;
    virtual void DisableWrite() = 0;
    virtual void EnableRead() = 0;
    virtual void DisableRead() = 0;

    void Notify(uint32_t kind);
    bool IsActive();
    int GetFd() const { return fd_; }
    // Hands the descriptor to the caller: the watch no longer closes it.
    int TakeFd();

protected:
    friend class ERunLoopKevent;

    void Lock();
    void Unlock();
    // With the mutex held: on another thread than the loop's, waits until no
    // callback of this watch is running.
    void WaitIdleLocked();
    void CallbackBegin(); // mutex held
    void CallbackEnd();   // takes the mutex

    pthread_mutex_t mutex_;
    int fd_;
    EIOWatchCallback callback_;
    RefObj* arg_;
    uint32_t active_ = 0;
    ERunLoop* loop_;
    uint32_t running_ = 0; // callbacks in progress
    pthread_cond_t idle_;
};

class EIOWatchKevent : public EIOWatch
{
public:
    EIOWatchKevent(ERunLoop* loop, int fd, EIOWatchCallback callback, RefObj* arg);

    void Start() override;
    void EnableWrite() override;
    void DisableWrite() override;
    void EnableRead() override;
    void DisableRead() override;

    uint16_t ReadFlags();
    uint16_t WriteFlags();

private:
    friend class ERunLoopKevent;
    ERunLoopKevent* Loop() const;
    void Post(const struct kevent& record);

    struct kevent read_;
    struct kevent write_;
};

class ETimerWatch : public RefObj
{
public:
    ETimerWatch(ERunLoop* loop, uint64_t intervalMs, ETimerCallback callback, void* arg);
    ~ETimerWatch() override;

    void Start();
    void Remove();
    void Stop();
    void Restart();
    void SetInterval(uint64_t ms);
    void Rearm(MachTime now);
    // Calls back (unless stopped or removed meanwhile), then re-arms from now.
    void Fire(MachTime now);

    uint32_t Flags();
    uint32_t Added();
    MachTime Deadline();

private:
    friend class ERunLoop;
    void Lock();
    void Unlock();
    void WaitIdleLocked();

    pthread_mutex_t mutex_;
    uint64_t interval_;
    ETimerCallback callback_;
    void* arg_;
    uint32_t added_ = 0;
    ERunLoop* loop_;
    uint32_t flags_ = 0; // bit 0 armed
    MachTime deadline_ = {0, 0};
    uint32_t running_ = 0;
    pthread_cond_t idle_;
};

constexpr uint32_t kTimerArmed = 1;

class ELoopTimer : public RefObj
{
public:
    using Callback = void (*)(ELoopTimer* timer, RefObj* arg);

    ~ELoopTimer() override;
    // On the process-wide loop.
    void Start(uint64_t intervalMs, Callback callback, RefObj* arg);
    void Stop();
    void Restart();
    void SetInterval(uint64_t ms);
    void Fire();

private:
    static void OnTimer(void* timer);

    Callback callback_ = nullptr;
    RefObj* arg_ = nullptr;
    ETimerWatch* watch_ = nullptr;
};
