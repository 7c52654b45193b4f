/*
 * Starts threads so that a context captured on the creating thread is applied on the new one
 * before its routine runs. Both ways of creating a thread go through Start, which packs routine,
 * argument and context into a heap record; Trampoline hands that record to QalThreadEntry. A
 * joinable thread has a heap handle that QalThreadJoin frees, while a detached one has none. The
 * hooks are plain globals without a lock, hence the need to install them before threads exist.
 */
#include "qal/qal_thread.h"

#include "base/abort.h"
#include "qal/qal_error.h"
#include "qal/qal_internal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <pthread.h>

struct QalThread
{
    pthread_t thread;
};

struct QalTsdKey
{
    pthread_key_t key;
};

namespace {

const char kWrapperSource[] = "Shared/Library/QalOsApi/Common/thread_wrapper";
const char kThreadSource[] = "Shared/Library/QalOsApi/unix/thread";
const char kTsdSource[] = "Shared/Library/QalOsApi/unix/tsd";

QalThreadCaptureHook g_capture = nullptr;
QalThreadApplyHook g_apply = nullptr;

// Shared by the detached threads and set up through g_detachedAttrModule before its first use.
pthread_attr_t g_detachedAttr;

int InitDetachedAttr()
{
    if (pthread_attr_init(&g_detachedAttr) != 0)
        return 1;
    if (pthread_attr_setdetachstate(&g_detachedAttr, PTHREAD_CREATE_DETACHED) != 0) {
        pthread_attr_destroy(&g_detachedAttr);
        return 1;
    }
    return 0;
}

void FiniDetachedAttr()
{
    pthread_attr_destroy(&g_detachedAttr);
}

QalInitModule g_detachedAttrModule = {0, InitDetachedAttr, FiniDetachedAttr};

void* Trampoline(void* record)
{
    uint32_t result = QalThreadEntry(static_cast<QalThreadStart*>(record));
    // The 32-bit result travels inside the pointer itself, so nothing is allocated for it;
    // QalThreadJoin reverses the casts.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(result));
}

// 0, or the error of the failing step; the record is freed on failure.
int Start(pthread_t* thread, const pthread_attr_t* attr, QalThreadRoutine start, void* argument)
{
    QalThreadStart* record = QalThreadStartCreate(start, argument);
    if (record == nullptr)
        return ENOMEM;
    int err = pthread_create(thread, attr, Trampoline, record);
    // Only a failed start leaves the record here. After a successful one the new thread owns it
    // and may already have freed it, so it must not be touched.
    if (err != 0)
        free(record);
    return err;
}

} // namespace

void QalThreadSetContextHooks(QalThreadCaptureHook capture, QalThreadApplyHook apply)
{
    // Installing the same pair again is harmless, so repeated initialisation passes.
    if (capture == g_capture && apply == g_apply)
        return;
    if (g_capture != nullptr || g_apply != nullptr)
        AbortCheck(kWrapperSource, 30);
    g_capture = capture;
    g_apply = apply;
}

QalThreadStart* QalThreadStartCreate(QalThreadRoutine start, void* argument)
{
    auto* record = static_cast<QalThreadStart*>(malloc(sizeof(QalThreadStart)));
    if (record == nullptr)
        return nullptr;
    record->start = start;
    record->argument = argument;
    // The capture hook runs here, on the thread that asks for the new one; without a hook the
    // context is null.
    record->context = g_capture != nullptr ? g_capture() : nullptr;
    return record;
}

uint32_t QalThreadEntry(QalThreadStart* record)
{
    if (g_apply != nullptr)
        g_apply(record->context);
    // The fields are copied out first because the record is freed before the routine, which may
    // run for long or never return.
    QalThreadRoutine start = record->start;
    void* argument = record->argument;
    free(record);
    return start(argument);
}

QalThread* QalThreadCreate(QalThreadRoutine start, void* argument)
{
    auto* thread = static_cast<QalThread*>(malloc(sizeof(QalThread)));
    if (thread == nullptr) {
        QalSetErrnoError(ENOMEM);
        return nullptr;
    }
    int err = Start(&thread->thread, nullptr, start, argument);
    if (err != 0) {
        // The pthread calls return their error instead of setting errno, so the value is passed on
        // explicitly.
        QalSetErrnoError(err);
        free(thread);
        return nullptr;
    }
    return thread;
}

int QalThreadCreateDetached(QalThreadRoutine start, void* argument)
{
    if (QalInitModuleOnce(&g_detachedAttrModule) != 0) {
        QalSetErrnoError(ENOMEM);
        return -1;
    }
    // The id is dropped on return: a detached thread cannot be joined.
    pthread_t thread;
    int err = Start(&thread, &g_detachedAttr, start, argument);
    if (err != 0) {
        QalSetErrnoError(err);
        return -1;
    }
    return 0;
}

// Call once for each handle, which is invalid afterwards, also for QalThreadId and QalThreadKill.
void QalThreadJoin(QalThread* thread, uint32_t* result)
{
    void* value = nullptr;
    if (pthread_join(thread->thread, &value) != 0)
        AbortCheck(kThreadSource, 94);
    if (result != nullptr)
        *result = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
    free(thread);
}

uint64_t QalThreadId(QalThread* thread)
{
    return static_cast<uint64_t>(thread != nullptr ? thread->thread : pthread_self());
}

int QalThreadKill(QalThread* thread, int signal)
{
    int err = pthread_kill(thread->thread, signal);
    if (err != 0) {
        QalSetErrnoError(err);
        return -1;
    }
    return 0;
}

QalTsdKey* QalTsdCreate(void)
{
    pthread_key_t key;
    // No destructor is registered, so a value still set when its thread ends is not released by
    // the key.
    int err = pthread_key_create(&key, nullptr);
    if (err != 0) {
        QalSetErrnoError(err);
        return nullptr;
    }
    auto* handle = static_cast<QalTsdKey*>(malloc(sizeof(QalTsdKey)));
    if (handle == nullptr) {
        // The key is given back, as without a handle nobody could delete it later.
        if (pthread_key_delete(key) != 0)
            AbortCheck(kTsdSource, 31);
        QalSetErrnoError(ENOMEM);
        return nullptr;
    }
    handle->key = key;
    return handle;
}

// Frees the key and its handle, not the values threads have stored under it. Null is accepted
// here, but not by QalTsdGet and QalTsdSet.
void QalTsdDelete(QalTsdKey* key)
{
    if (key == nullptr)
        return;
    if (pthread_key_delete(key->key) != 0)
        AbortCheck(kTsdSource, 40);
    free(key);
}

void* QalTsdGet(QalTsdKey* key)
{
    return pthread_getspecific(key->key);
}

int QalTsdSet(QalTsdKey* key, void* value)
{
    int err = pthread_setspecific(key->key, value);
    if (err != 0) {
        QalSetErrnoError(err);
        return -1;
    }
    return 0;
}
