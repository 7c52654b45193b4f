// Recursive mutexes, conditions, read/write locks, counting semaphores and
// arrays of event flags. Only creation reports failure (NULL, with the errno
// of the cause as the last error); a failing lock, wait, signal or destroy is a
// programming error and aborts, as does an event index outside the array or a
// negative initial count. Timed waits run on the monotonic clock. Every
// handle may be used from any thread; destroying one that a thread still
// waits on is the caller's error. Destroy functions accept NULL, except those
// of read/write locks and event arrays.
#pragma once

#include <cstdint>

struct QalMutex;
struct QalCond;
struct QalRwLock;
struct QalSemaphore;
struct QalEventArray;

// Phase 0 before a mutex is destroyed, phase 1 with the error when that failed.
using QalMutexTraceHookFn = void (*)(int phase, QalMutex* mutex, int error);
extern QalMutexTraceHookFn QalMutexTraceHook;

QalMutex* QalMutexCreate(void);
void QalMutexLock(QalMutex* mutex);
// 0 when locked (also by the holder itself), 1 when another thread holds it.
int QalMutexTryLock(QalMutex* mutex);
void QalMutexUnlock(QalMutex* mutex);
void QalMutexDestroy(QalMutex* mutex);

QalCond* QalCondCreate(void);
void QalCondDestroy(QalCond* cond);
void QalCondSignal(QalCond* cond, uint8_t broadcast);
// A negative time-out waits without limit. Returns after a signal, a time-out
// or an interruption alike: callers re-check their condition.
void QalCondWait(QalCond* cond, QalMutex* mutex, int32_t timeoutMs);

QalRwLock* QalRwLockCreate(void);
void QalRwLockDestroy(QalRwLock* lock);
// Always 0: failures abort.
int QalRwLockReadLock(QalRwLock* lock);
int QalRwLockWriteLock(QalRwLock* lock);
int QalRwLockUnlock(QalRwLock* lock);

QalSemaphore* QalSemCreate(int32_t initialCount);
// 0 when a unit was taken, -1 when none could be; 0 ms tries once, a negative
// time-out waits without limit.
int QalSemWait(QalSemaphore* sem, int32_t timeoutMs);
// QalSemWait without limit, and once without waiting.
int QalSemWaitForever(QalSemaphore* sem);
int QalSemTryWait(QalSemaphore* sem);
// Always 0.
int QalSemPost(QalSemaphore* sem);
void QalSemDestroy(QalSemaphore* sem);

// Flags start clear; with manual 0 a satisfied wait clears what it consumed.
QalEventArray* QalEventArrayCreate(uint32_t count, uint32_t manual);
void QalEventArraySet(QalEventArray* events, int32_t index);
void QalEventArrayClear(QalEventArray* events, int32_t index);
// 0 when all listed flags are set (waitAll), else the position in the list of
// the first set flag; -1 on time-out.
int QalEventArrayWaitList(QalEventArray* events, uint32_t n, const uint32_t* indices, uint32_t waitAll,
                          int32_t timeoutMs);
// QalEventArrayWaitList over every flag of the array, in index order.
int QalEventArrayWait(QalEventArray* events, uint32_t waitAll, int32_t timeoutMs);
void QalEventArrayDestroy(QalEventArray* events);

namespace QalOsApi {

// A recursive mutex as an object: the constructor throws std::runtime_error
// (empty message) when no handle can be made, for objects built at start-up.
class Mutex
{
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void Lock();
    void Unlock();

    QalMutex* handle;
};

} // namespace QalOsApi
