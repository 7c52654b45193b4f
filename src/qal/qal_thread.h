// Threads started through process-wide context hooks, and thread-specific data.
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
QalThreadStart* QalThreadStartCreate(QalThreadRoutine start, void* argument);
uint32_t QalThreadEntry(QalThreadStart* record);

QalThread* QalThreadCreate(QalThreadRoutine start, void* argument);
int QalThreadCreateDetached(QalThreadRoutine start, void* argument);
void QalThreadJoin(QalThread* thread, uint32_t* result);
// NULL names the calling thread.
uint64_t QalThreadId(QalThread* thread);
int QalThreadKill(QalThread* thread, int signal);

QalTsdKey* QalTsdCreate(void);
void QalTsdDelete(QalTsdKey* key);
void* QalTsdGet(QalTsdKey* key);
int QalTsdSet(QalTsdKey* key, void* value);
