// Runtime default handlers for semaphores, recursive mutexes, read/write
// locks, event-flag arrays, conditions, threads, thread-specific data,
// byte-range locks, the temporary directory and names, directories, the
// process id, clocks, sleeping and the last OS-layer error. Handles are the
// OS layer's objects, passed through unchanged; the create handlers that
// answer 0 hand out whatever the OS layer made, NULL included.
#pragma once

#include "engine/engine_abi.h"

#include <cstdint>

struct QalCond;
struct QalEventArray;
struct QalFile;
struct QalMutex;
struct QalRwLock;
struct QalSemaphore;
struct QalThread;
struct QalTsdKey;

uint32_t RuntimeSemCreate(uint32_t initialCount, QalSemaphore** out);
// timeout > 0 waits that long, < 0 without limit, 0 tries once; 5000 when no
// unit was taken.
uint32_t RuntimeSemWait(QalSemaphore* sem, int32_t timeoutMs);
uint32_t RuntimeSemWaitForever(QalSemaphore* sem);
uint32_t RuntimeSemTryWait(QalSemaphore* sem);
uint32_t RuntimeSemPost(QalSemaphore* sem);
uint32_t RuntimeSemDestroy(QalSemaphore* sem);

uint32_t RuntimeMutexCreate(QalMutex** out);
uint32_t RuntimeMutexLock(QalMutex* mutex);
// 7013 when another thread holds it; the holder itself locks again.
uint32_t RuntimeMutexTryLock(QalMutex* mutex);
uint32_t RuntimeMutexUnlock(QalMutex* mutex);
uint32_t RuntimeMutexDestroy(QalMutex* mutex);

// 5000 when no lock was made.
uint32_t RuntimeRwLockCreate(QalRwLock** out);
uint32_t RuntimeRwLockDestroy(QalRwLock* lock);
uint32_t RuntimeRwLockRead(QalRwLock* lock);
uint32_t RuntimeRwLockWrite(QalRwLock* lock);
uint32_t RuntimeRwLockUnlock(QalRwLock* lock);

// Auto-reset flags; out is optional.
uint32_t RuntimeEventsCreate(uint32_t count, QalEventArray** out);
uint32_t RuntimeEventSet(QalEventArray* events, uint32_t index);
// outcome (optional): the position in the list of the flag that fired, 0
// when all were waited for, -1 on time-out; the result is always 0.
uint32_t RuntimeEventsWait(QalEventArray* events, uint32_t n, uint32_t* indices, uint32_t waitAll,
                           int32_t timeoutMs, int32_t* outcome);
uint32_t RuntimeEventsDestroy(QalEventArray* events);

uint32_t RuntimeCondCreate(QalCond** out);
uint32_t RuntimeCondDestroy(QalCond* cond);
uint32_t RuntimeCondSignal(QalCond* cond, uint32_t broadcast);
// A time-out is not reported: callers re-check their condition.
uint32_t RuntimeCondWait(QalCond* cond, QalMutex* mutex, int32_t timeoutMs);

// The new thread starts with the creator's current engine context.
uint32_t RuntimeThreadCreate(EngineThreadRoutine start, void* argument, QalThread** out);
uint32_t RuntimeThreadCreateDetached(EngineThreadRoutine start, void* argument);
// Waits and frees the handle; result is optional.
uint32_t RuntimeThreadJoin(QalThread* thread, uint32_t* result);
// NULL names the calling thread.
uint32_t RuntimeThreadId(QalThread* thread, uint64_t* out);

uint32_t RuntimeTsdCreate(QalTsdKey** out);
uint32_t RuntimeTsdGet(QalTsdKey* key, void** value);
uint32_t RuntimeTsdSet(QalTsdKey* key, void* value);
uint32_t RuntimeTsdDelete(QalTsdKey* key);

// Modes 1-6 of the OS layer's record locks; files opened unbuffered only.
uint32_t RuntimeFileLockRange(QalFile* file, uint32_t mode, uint64_t offset, uint64_t length);
uint32_t RuntimeFileUnlockRange(QalFile* file, uint64_t offset, uint64_t length);

// 7009 when the text fills the buffer (it may have been cut); the text stays
// in the buffer either way.
uint32_t RuntimeTempDir(uint16_t* out, uint32_t size);
// Creates a unique empty file and hands out its path; prefix and directory
// may be NULL.
uint32_t RuntimeTempFileName(const uint16_t* prefix, uint16_t* out, uint32_t size, const uint16_t* directory);
// Creates missing parents; an existing directory is success.
uint32_t RuntimeMakeDir(const uint16_t* path);
uint32_t RuntimeRemoveDir(const uint16_t* path);
uint32_t RuntimeProcessId(uint32_t* out);
// Milliseconds since 1970; out is optional.
uint32_t RuntimeTimeMs(uint64_t* out);
// 100-nanosecond units since 1601-01-01; out is optional.
uint32_t RuntimeFileTimeNow(uint64_t* out);
uint32_t RuntimeSleepMs(uint32_t ms);
uint32_t RuntimeLastErrorCode(uint32_t* out);
