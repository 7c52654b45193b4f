/*
 * Wraps pthread objects in heap-allocated handles. Creation undoes its finished steps when a later
 * one fails and records the error, while later pthread failures end in AbortCheck, mostly through
 * Check. Semaphores and event arrays pair a mutex and a condition with state of their own: it is
 * changed under the mutex before waiters are woken, and waiters test it under the same mutex, so
 * no wake-up is lost. Both event waits run through WaitFlags, which asks Satisfied on each round.
 * Mutexes share one recursive attribute, which must be initialised before the first is created.
 */
#include "qal/qal_sync.h"

#include "base/abort.h"
#include "qal/qal_error.h"
#include "qal/qal_internal.h"
#include "qal/qal_time.h"

#include <cerrno>
#include <cstdlib>
#include <pthread.h>
#include <stdexcept>

struct QalMutex
{
    pthread_mutex_t mutex;
};

struct QalCond
{
    pthread_cond_t cond;
};

struct QalRwLock
{
    pthread_rwlock_t lock;
};

// The mutex guards count, the number of free units; the condition is signalled when a unit is
// added.
struct QalSemaphore
{
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    uint32_t count;
};

// The mutex guards the flags. The fields count and autoReset are fixed at creation and may be read
// without it.
struct QalEventArray
{
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    uint32_t count;
    // One byte per flag, 0 or 1, owned by the array.
    uint8_t* flags;
    uint32_t autoReset;
};

QalMutexTraceHookFn QalMutexTraceHook = nullptr;

namespace {

// Labels that AbortCheck receives together with a number for the failing call. Conditions report
// under the mutex label.
const char kMutexSource[] = "Shared/Library/QalOsApi/unix/mutex";
const char kRwLockSource[] = "Shared/Library/QalOsApi/unix/rwlock";
const char kSemSource[] = "Shared/Library/QalOsApi/unix/semaphore";
const char kEventSource[] = "Shared/Library/QalOsApi/unix/eventa";

pthread_mutexattr_t g_recursiveAttr;

// Returns 0 on success and 1 on failure, leaving no half-made attribute behind.
int InitRecursiveAttr()
{
    if (pthread_mutexattr_init(&g_recursiveAttr) != 0)
        return 1;
    if (pthread_mutexattr_settype(&g_recursiveAttr, PTHREAD_MUTEX_RECURSIVE) != 0) {
        pthread_mutexattr_destroy(&g_recursiveAttr);
        return 1;
    }
    return 0;
}

void FiniRecursiveAttr()
{
    pthread_mutexattr_destroy(&g_recursiveAttr);
}

// Passed to QalInitModuleOnce by each QalMutexCreate, so the attribute is ready before
// pthread_mutex_init reads it.
QalInitModule g_recursiveAttrModule = {0, InitRecursiveAttr, FiniRecursiveAttr};

// Timed waits measure their deadlines on the monotonic clock, so a change of
// the wall clock neither cuts them short nor stretches them.
int InitMonotonicCond(pthread_cond_t* cond)
{
    pthread_condattr_t attr;
    int err = pthread_condattr_init(&attr);
    if (err != 0)
        return err;
    // Deadlines given to pthread_cond_timedwait on this condition must be readings of the same
    // clock.
    err = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (err == 0)
        err = pthread_cond_init(cond, &attr);
    // The attribute is needed only during the initialisation, so it goes on success and failure
    // alike; err keeps the earlier result.
    pthread_condattr_destroy(&attr);
    return err;
}

// Takes the value a pthread call returns, not errno, which those calls don't use for reporting.
void Check(int err, const char* source, int line)
{
    if (err != 0)
        AbortCheck(source, line);
}

// The 64-bit parameter holds both int32_t and uint32_t indices unchanged: -1 stays negative and
// 4000000000 stays too large, so neither can pass by conversion.
bool IndexValid(const QalEventArray* events, int64_t index)
{
    return index >= 0 && index < static_cast<int64_t>(events->count);
}

// The flag at position i of the list; a NULL list means every flag in order.
uint32_t ListedFlag(const uint32_t* indices, uint32_t i)
{
    return indices != nullptr ? indices[i] : i;
}

// The position in the list that satisfies the wait, or -1.
int Satisfied(QalEventArray* events, uint32_t n, const uint32_t* indices, uint32_t waitAll)
{
    // The caller holds the mutex. All flags are checked before any is cleared, so with flags 1 and
    // 0 the result is -1 and the first stays set. An empty list is satisfied at once.
    if (waitAll != 0) {
        for (uint32_t i = 0; i < n; ++i) {
            if (events->flags[ListedFlag(indices, i)] == 0)
                return -1;
        }
        if (events->autoReset != 0) {
            for (uint32_t i = 0; i < n; ++i)
                events->flags[ListedFlag(indices, i)] = 0;
        }
        return 0;
    }
    // The earliest list position wins and only its flag is consumed: for the list 5, 2 with both
    // set, the result is 0, flag 5 is cleared and flag 2 remains for a later wait. An empty list
    // never succeeds here.
    for (uint32_t i = 0; i < n; ++i) {
        if (events->flags[ListedFlag(indices, i)] != 0) {
            if (events->autoReset != 0)
                events->flags[ListedFlag(indices, i)] = 0;
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Common loop of both event waits. The indices must already be valid, because Satisfied uses them
// unchecked.
int WaitFlags(QalEventArray* events, uint32_t n, const uint32_t* indices, uint32_t waitAll, int32_t timeoutMs)
{
    timespec deadline;
    // Fixed once before the loop, so wake-ups for other flags don't extend the wait.
    if (timeoutMs > 0)
        QalDeadlineAfterMs(&deadline, timeoutMs);
    Check(pthread_mutex_lock(&events->mutex), kEventSource, 123);
    int result;
    for (;;) {
        result = Satisfied(events, n, indices, waitAll);
        // The flags are tested before any waiting, so a flag set earlier returns at once and a
        // time-out of 0 makes exactly one pass.
        if (result >= 0 || timeoutMs == 0)
            break;
        if (timeoutMs < 0) {
            // The wait releases the mutex and retakes it before returning. Waking proves nothing
            // by itself, as it may be spurious or meant for another flag, hence the new round.
            Check(pthread_cond_wait(&events->cond, &events->mutex), kEventSource, 131);
            continue;
        }
        int err = pthread_cond_timedwait(&events->cond, &events->mutex, &deadline);
        // Here result is still the -1 of the last check.
        if (err == ETIMEDOUT)
            break;
        Check(err, kEventSource, 148);
    }
    Check(pthread_mutex_unlock(&events->mutex), kEventSource, 154);
    return result;
}

} // namespace

QalMutex* QalMutexCreate(void)
{
    // Must succeed before g_recursiveAttr is used below; any failure is reported as ENOMEM.
    if (QalInitModuleOnce(&g_recursiveAttrModule) != 0) {
        QalSetErrnoError(ENOMEM);
        return nullptr;
    }
    auto* mutex = static_cast<QalMutex*>(calloc(1, sizeof(QalMutex)));
    if (mutex == nullptr) {
        QalSetErrnoError(ENOMEM);
        return nullptr;
    }
    int err = pthread_mutex_init(&mutex->mutex, &g_recursiveAttr);
    if (err != 0) {
        QalSetErrnoError(err);
        free(mutex);
        return nullptr;
    }
    return mutex;
}

// The holder may lock again, and each lock needs its own unlock before another thread gets in.
void QalMutexLock(QalMutex* mutex)
{
    Check(pthread_mutex_lock(&mutex->mutex), kMutexSource, 85);
}

int QalMutexTryLock(QalMutex* mutex)
{
    int err = pthread_mutex_trylock(&mutex->mutex);
    // EBUSY is the one expected failure; other errors abort.
    if (err == EBUSY)
        return 1;
    Check(err, kMutexSource, 98);
    return 0;
}

void QalMutexUnlock(QalMutex* mutex)
{
    Check(pthread_mutex_unlock(&mutex->mutex), kMutexSource, 107);
}

void QalMutexDestroy(QalMutex* mutex)
{
    if (mutex == nullptr)
        return;
    if (QalMutexTraceHook != nullptr)
        QalMutexTraceHook(0, mutex, 0);
    int err = pthread_mutex_destroy(&mutex->mutex);
    if (err != 0) {
        // The hook hears of the error before the abort, while the handle is still allocated.
        if (QalMutexTraceHook != nullptr)
            QalMutexTraceHook(1, mutex, err);
        AbortCheck(kMutexSource, 122);
    }
    free(mutex);
}

QalCond* QalCondCreate(void)
{
    auto* cond = static_cast<QalCond*>(calloc(1, sizeof(QalCond)));
    if (cond == nullptr) {
        QalSetErrnoError(ENOMEM);
        return nullptr;
    }
    int err = InitMonotonicCond(&cond->cond);
    if (err != 0) {
        QalSetErrnoError(err);
        free(cond);
        return nullptr;
    }
    return cond;
}

void QalCondDestroy(QalCond* cond)
{
    if (cond == nullptr)
        return;
    Check(pthread_cond_destroy(&cond->cond), kMutexSource, 149);
    free(cond);
}

// Nonzero wakes every waiter, 0 at least one if there are any.
void QalCondSignal(QalCond* cond, uint8_t broadcast)
{
    if (broadcast != 0)
        Check(pthread_cond_broadcast(&cond->cond), kMutexSource, 158);
    else
        Check(pthread_cond_signal(&cond->cond), kMutexSource, 161);
}

// The caller must hold the mutex locked exactly once. The wait gives up a single level of a
// recursive mutex, so a deeper hold would keep other threads out for its whole length.
void QalCondWait(QalCond* cond, QalMutex* mutex, int32_t timeoutMs)
{
    if (timeoutMs < 0) {
        Check(pthread_cond_wait(&cond->cond, &mutex->mutex), kMutexSource, 169);
        return;
    }
    timespec deadline;
    QalDeadlineAfterMs(&deadline, timeoutMs);
    int err = pthread_cond_timedwait(&cond->cond, &mutex->mutex, &deadline);
    if (err != 0 && err != ETIMEDOUT && err != EINTR)
        AbortCheck(kMutexSource, 175);
}

QalRwLock* QalRwLockCreate(void)
{
    auto* lock = static_cast<QalRwLock*>(calloc(1, sizeof(QalRwLock)));
    if (lock == nullptr) {
        QalSetErrnoError(ENOMEM);
        return nullptr;
    }
    int err = pthread_rwlock_init(&lock->lock, nullptr);
    if (err != 0) {
        QalSetErrnoError(err);
        free(lock);
        return nullptr;
    }
    return lock;
}

void QalRwLockDestroy(QalRwLock* lock)
{
    Check(pthread_rwlock_destroy(&lock->lock), kRwLockSource, 34);
    free(lock);
}

int QalRwLockReadLock(QalRwLock* lock)
{
    Check(pthread_rwlock_rdlock(&lock->lock), kRwLockSource, 41);
    return 0;
}

int QalRwLockWriteLock(QalRwLock* lock)
{
    Check(pthread_rwlock_wrlock(&lock->lock), kRwLockSource, 47);
    return 0;
}

// Releases a read or a write lock alike; pthread knows which one the thread holds.
int QalRwLockUnlock(QalRwLock* lock)
{
    Check(pthread_rwlock_unlock(&lock->lock), kRwLockSource, 53);
    return 0;
}

QalSemaphore* QalSemCreate(int32_t initialCount)
{
    if (initialCount < 0)
        AbortCheck(kSemSource, 27);
    auto* sem = static_cast<QalSemaphore*>(malloc(sizeof(QalSemaphore)));
    if (sem == nullptr) {
        QalSetErrnoError(ENOMEM);
        return nullptr;
    }
    int err = pthread_mutex_init(&sem->mutex, nullptr);
    if (err != 0) {
        QalSetErrnoError(err);
        free(sem);
        return nullptr;
    }
    err = InitMonotonicCond(&sem->cond);
    // The mutex already exists at this point and must be destroyed before its memory is freed.
    if (err != 0) {
        QalSetErrnoError(err);
        pthread_mutex_destroy(&sem->mutex);
        free(sem);
        return nullptr;
    }
    sem->count = static_cast<uint32_t>(initialCount);
    return sem;
}

int QalSemWait(QalSemaphore* sem, int32_t timeoutMs)
{
    timespec deadline;
    // Taken before the lock, so time spent getting the mutex counts towards the time-out.
    if (timeoutMs > 0)
        QalDeadlineAfterMs(&deadline, timeoutMs);
    Check(pthread_mutex_lock(&sem->mutex), kSemSource, 47);
    if (timeoutMs < 0) {
        // A loop, because another thread may take the new unit before this one wakes up with the
        // mutex.
        while (sem->count == 0)
            Check(pthread_cond_wait(&sem->cond, &sem->mutex), kSemSource, 60);
    } else if (timeoutMs > 0) {
        while (sem->count == 0) {
            int err = pthread_cond_timedwait(&sem->cond, &sem->mutex, &deadline);
            if (err == ETIMEDOUT)
                break;
            Check(err, kSemSource, 60);
        }
    }
    int result = -1;
    // Decides for all three kinds of wait. A time-out of 0 skips both loops and comes straight
    // here, and a unit posted just as the time ran out is still taken. With count 1, two tries
    // return 0 and then -1.
    if (sem->count > 0) {
        --sem->count;
        result = 0;
    }
    Check(pthread_mutex_unlock(&sem->mutex), kSemSource, 68);
    return result;
}

int QalSemWaitForever(QalSemaphore* sem)
{
    return QalSemWait(sem, -1);
}

int QalSemTryWait(QalSemaphore* sem)
{
    return QalSemWait(sem, 0);
}

int QalSemPost(QalSemaphore* sem)
{
    Check(pthread_mutex_lock(&sem->mutex), kSemSource, 75);
    ++sem->count;
    // One unit can satisfy one waiter, so a single signal is enough.
    Check(pthread_cond_signal(&sem->cond), kSemSource, 80);
    Check(pthread_mutex_unlock(&sem->mutex), kSemSource, 80);
    return 0;
}

void QalSemDestroy(QalSemaphore* sem)
{
    if (sem == nullptr)
        return;
    Check(pthread_cond_destroy(&sem->cond), kSemSource, 89);
    Check(pthread_mutex_destroy(&sem->mutex), kSemSource, 89);
    free(sem);
}

QalEventArray* QalEventArrayCreate(uint32_t count, uint32_t manual)
{
    auto* events = static_cast<QalEventArray*>(malloc(sizeof(QalEventArray)));
    if (events == nullptr) {
        QalSetErrnoError(ENOMEM);
        return nullptr;
    }
    // One byte even for no flags, so that an empty array is still a valid one.
    events->flags = static_cast<uint8_t*>(calloc(count != 0 ? count : 1, 1));
    if (events->flags == nullptr) {
        QalSetErrnoError(ENOMEM);
        free(events);
        return nullptr;
    }
    int err = pthread_mutex_init(&events->mutex, nullptr);
    if (err != 0) {
        QalSetErrnoError(err);
        free(events->flags);
        free(events);
        return nullptr;
    }
    err = InitMonotonicCond(&events->cond);
    // Undoes the mutex, the flags and the array, the reverse of the order they were made in.
    if (err != 0) {
        QalSetErrnoError(err);
        Check(pthread_mutex_destroy(&events->mutex), kEventSource, 37);
        free(events->flags);
        free(events);
        return nullptr;
    }
    events->count = count;
    // Inverts the parameter: manual 0 gives autoReset 1, so a satisfied wait consumes its flags.
    events->autoReset = manual == 0 ? 1 : 0;
    return events;
}

void QalEventArraySet(QalEventArray* events, int32_t index)
{
    // Checked ahead of the lock, which is fine because count never changes after creation.
    if (!IndexValid(events, index))
        AbortCheck(kEventSource, 48);
    Check(pthread_mutex_lock(&events->mutex), kEventSource, 48);
    events->flags[index] = 1;
    // Waiters may be listening for different flags, and a single signal could wake one that
    // doesn't care about this flag while the right one sleeps on.
    Check(pthread_cond_broadcast(&events->cond), kEventSource, 54);
    Check(pthread_mutex_unlock(&events->mutex), kEventSource, 54);
}

// Wakes nobody, since clearing a flag can't satisfy a wait.
void QalEventArrayClear(QalEventArray* events, int32_t index)
{
    if (!IndexValid(events, index))
        AbortCheck(kEventSource, 60);
    Check(pthread_mutex_lock(&events->mutex), kEventSource, 60);
    events->flags[index] = 0;
    Check(pthread_mutex_unlock(&events->mutex), kEventSource, 64);
}

int QalEventArrayWaitList(QalEventArray* events, uint32_t n, const uint32_t* indices, uint32_t waitAll,
                          int32_t timeoutMs)
{
    // Every listed index is checked before the wait starts, so a bad one aborts even if an earlier
    // flag would satisfy it. Duplicates are allowed.
    for (uint32_t i = 0; i < n; ++i) {
        if (!IndexValid(events, indices[i]))
            AbortCheck(kEventSource, 115);
    }
    return WaitFlags(events, n, indices, waitAll, timeoutMs);
}

int QalEventArrayWait(QalEventArray* events, uint32_t waitAll, int32_t timeoutMs)
{
    // The null list makes ListedFlag return the position itself, so the result is also the flag's
    // index.
    return WaitFlags(events, events->count, nullptr, waitAll, timeoutMs);
}

// No thread may be inside a wait or use the array afterwards; the condition and mutex go before
// the memory that holds them.
void QalEventArrayDestroy(QalEventArray* events)
{
    Check(pthread_cond_destroy(&events->cond), kEventSource, 161);
    Check(pthread_mutex_destroy(&events->mutex), kEventSource, 161);
    free(events->flags);
    free(events);
}

namespace QalOsApi {

Mutex::Mutex() : handle(QalMutexCreate())
{
    // Throwing here means that the destructor won't run, and with no handle there is nothing to
    // release.
    if (handle == nullptr)
        throw std::runtime_error("");
}

Mutex::~Mutex()
{
    if (handle != nullptr)
        QalMutexDestroy(handle);
}

void Mutex::Lock()
{
    QalMutexLock(handle);
}

void Mutex::Unlock()
{
    QalMutexUnlock(handle);
}

} // namespace QalOsApi
