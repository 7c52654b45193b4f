// Threads started through process-wide context hooks, and thread-specific data.
// Creation failures give NULL or -1 with the errno of the cause as the last
// error; a failing join or key deletion aborts.
#pragma once

#include <cstdint>

struct QalThread;
struct QalTsdKey;

using QalThreadRoutine = uint32_t (*)(void* argument);
using QalThreadCaptureHook = void* (*)(void);
using QalThreadApplyHook = void (*)(void* context);

// Handed from the creating thread to the new one, which frees it before the
// routine runs.
struct QalThreadStart
{
    QalThreadRoutine start;
    void* argument;
    void* context;
};

// Install once, before any thread is started; another pair later aborts.
void QalThreadSetContextHooks(QalThreadCaptureHook capture, QalThreadApplyHook apply);
// A record holding the captured context; NULL when memory runs out (no last error).
QalThreadStart* QalThreadStartCreate(QalThreadRoutine start, void* argument);
// Applies the context, frees the record, runs the routine: its result.
uint32_t QalThreadEntry(QalThreadStart* record);

QalThread* QalThreadCreate(QalThreadRoutine start, void* argument);
// 0, or -1.
int QalThreadCreateDetached(QalThreadRoutine start, void* argument);
// Waits, hands out the routine's result when asked, and frees the handle.
void QalThreadJoin(QalThread* thread, uint32_t* result);
// NULL names the calling thread.
uint64_t QalThreadId(QalThread* thread);
// 0, or -1.
int QalThreadKill(QalThread* thread, int signal);

QalTsdKey* QalTsdCreate(void);
void QalTsdDelete(QalTsdKey* key);
// NULL until the calling thread sets a value.
void* QalTsdGet(QalTsdKey* key);
// 0, or -1.
int QalTsdSet(QalTsdKey* key, void* value);
