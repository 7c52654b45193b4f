/*
 * Adapts module calls to the OS layer: a handler checks the arguments it must, calls one Qal
 * function and turns the outcome into an engine result. Qal calls that report 0 for success mostly
 * go through Ok, which makes any failure ENGINE_FAILURE, while the record locks get a finer code
 * from RuntimeMappedResult. UTF-16 paths from modules are narrowed by RuntimeLocalePath, and paths
 * for modules are widened by HandOut. Nothing is remembered here between calls, so the caller
 * keeps the order of create, use and destroy.
 */
#include "engine/runtime_sync.h"

#include "base/tu_charset.h"
#include "base/tu_string.h"
#include "engine/runtime_files.h"
#include "qal/qal_dir.h"
#include "qal/qal_error.h"
#include "qal/qal_file.h"
#include "qal/qal_sync.h"
#include "qal/qal_thread.h"
#include "qal/qal_tempfile.h"
#include "qal/qal_time.h"
#include "qal/qal_util.h"

#include <climits>
#include <type_traits>

static_assert(std::is_same_v<EngineThreadRoutine, QalThreadRoutine>,
              "module thread routines are started by the OS layer as they are");

namespace {

uint32_t Ok(bool done)
{
    return done ? ENGINE_OK : ENGINE_FAILURE;
}

// The narrow text goes into the module's buffer cut and terminated; a text
// that fills it may have been cut, so a fit with no unit to spare is 7009.
uint32_t HandOut(const char* text, uint16_t* out, uint32_t size)
{
    // Size 0 leaves first: there is no room even for a terminator, and size - 1 below would wrap
    // to 0xFFFFFFFF.
    if (size == 0)
        return ENGINE_BUFFER_TOO_SMALL;
    TuLocaleToU16(text, out, size);
    // With size 8, seven units and the terminator fill the buffer, so 7 == size - 1 gives 7009
    // even if nothing was lost; six units give ENGINE_OK.
    return TuU16Length(out) == size - 1 ? ENGINE_BUFFER_TOO_SMALL : ENGINE_OK;
}

} // namespace

uint32_t RuntimeSemCreate(uint32_t initialCount, QalSemaphore** out)
{
    // Refused before anything is made, because an object whose handle cannot be handed out could
    // never be destroyed.
    if (out == nullptr)
        return ENGINE_BAD_ARGUMENT;
    // A count the OS layer's signed argument cannot hold would be its fatal
    // check; the most it can take serves instead.
    *out = QalSemCreate(initialCount > INT32_MAX ? INT32_MAX : static_cast<int32_t>(initialCount));
    return ENGINE_OK;
}

uint32_t RuntimeSemWait(QalSemaphore* sem, int32_t timeoutMs)
{
    // A time-out and any other failure come out alike as ENGINE_FAILURE, so the caller cannot tell
    // them apart by the result.
    return Ok(QalSemWait(sem, timeoutMs) == 0);
}

uint32_t RuntimeSemWaitForever(QalSemaphore* sem)
{
    return Ok(QalSemWaitForever(sem) == 0);
}

uint32_t RuntimeSemTryWait(QalSemaphore* sem)
{
    return Ok(QalSemTryWait(sem) == 0);
}

uint32_t RuntimeSemPost(QalSemaphore* sem)
{
    return Ok(QalSemPost(sem) == 0);
}

uint32_t RuntimeSemDestroy(QalSemaphore* sem)
{
    QalSemDestroy(sem);
    return ENGINE_OK;
}

uint32_t RuntimeMutexCreate(QalMutex** out)
{
    if (out == nullptr)
        return ENGINE_BAD_ARGUMENT;
    *out = QalMutexCreate();
    return ENGINE_OK;
}

uint32_t RuntimeMutexLock(QalMutex* mutex)
{
    QalMutexLock(mutex);
    return ENGINE_OK;
}

uint32_t RuntimeMutexTryLock(QalMutex* mutex)
{
    // Any non-zero answer is taken as the mutex being busy. RuntimeSemTryWait differs: its miss is
    // ENGINE_FAILURE.
    return QalMutexTryLock(mutex) == 0 ? ENGINE_OK : ENGINE_NOT_AVAILABLE_NOW;
}

uint32_t RuntimeMutexUnlock(QalMutex* mutex)
{
    QalMutexUnlock(mutex);
    return ENGINE_OK;
}

uint32_t RuntimeMutexDestroy(QalMutex* mutex)
{
    QalMutexDestroy(mutex);
    return ENGINE_OK;
}

uint32_t RuntimeRwLockCreate(QalRwLock** out)
{
    if (out == nullptr)
        return ENGINE_BAD_ARGUMENT;
    *out = QalRwLockCreate();
    // Unlike the mutex and semaphore handlers, this one tests the new handle, so a NULL is stored
    // and also reported.
    return Ok(*out != nullptr);
}

uint32_t RuntimeRwLockDestroy(QalRwLock* lock)
{
    if (lock == nullptr)
        return ENGINE_BAD_ARGUMENT;
    QalRwLockDestroy(lock);
    return ENGINE_OK;
}

uint32_t RuntimeRwLockRead(QalRwLock* lock)
{
    return lock == nullptr ? ENGINE_BAD_ARGUMENT : Ok(QalRwLockReadLock(lock) == 0);
}

uint32_t RuntimeRwLockWrite(QalRwLock* lock)
{
    return lock == nullptr ? ENGINE_BAD_ARGUMENT : Ok(QalRwLockWriteLock(lock) == 0);
}

uint32_t RuntimeRwLockUnlock(QalRwLock* lock)
{
    return lock == nullptr ? ENGINE_BAD_ARGUMENT : Ok(QalRwLockUnlock(lock) == 0);
}

uint32_t RuntimeEventsCreate(uint32_t count, QalEventArray** out)
{
    // Without an output nobody could use or destroy the array.
    if (out != nullptr)
        *out = QalEventArrayCreate(count, 0);
    return ENGINE_OK;
}

uint32_t RuntimeEventSet(QalEventArray* events, uint32_t index)
{
    QalEventArraySet(events, static_cast<int32_t>(index));
    return ENGINE_OK;
}

uint32_t RuntimeEventsWait(QalEventArray* events, uint32_t n, uint32_t* indices, uint32_t waitAll,
                           int32_t timeoutMs, int32_t* outcome)
{
    int fired = QalEventArrayWaitList(events, n, indices, waitAll, timeoutMs);
    // A caller may leave outcome out, but then a time-out looks the same to it as a fired flag.
    if (outcome != nullptr)
        *outcome = fired;
    return ENGINE_OK;
}

uint32_t RuntimeEventsDestroy(QalEventArray* events)
{
    // The create handler may have handed out NULL, which the OS layer's
    // destroy does not take.
    if (events != nullptr)
        QalEventArrayDestroy(events);
    return ENGINE_OK;
}

uint32_t RuntimeCondCreate(QalCond** out)
{
    if (out == nullptr)
        return ENGINE_BAD_ARGUMENT;
    *out = QalCondCreate();
    return ENGINE_OK;
}

uint32_t RuntimeCondDestroy(QalCond* cond)
{
    QalCondDestroy(cond);
    return ENGINE_OK;
}

uint32_t RuntimeCondSignal(QalCond* cond, uint32_t broadcast)
{
    QalCondSignal(cond, broadcast != 0 ? 1 : 0);
    return ENGINE_OK;
}

uint32_t RuntimeCondWait(QalCond* cond, QalMutex* mutex, int32_t timeoutMs)
{
    QalCondWait(cond, mutex, timeoutMs);
    return ENGINE_OK;
}

uint32_t RuntimeThreadCreate(EngineThreadRoutine start, void* argument, QalThread** out)
{
    if (out == nullptr)
        return ENGINE_BAD_ARGUMENT;
    // Held in a local first, so that on failure the caller's variable keeps its old value.
    QalThread* thread = QalThreadCreate(start, argument);
    if (thread == nullptr)
        return ENGINE_FAILURE;
    *out = thread;
    return ENGINE_OK;
}

uint32_t RuntimeThreadCreateDetached(EngineThreadRoutine start, void* argument)
{
    // No handle comes back and the thread cannot be joined, so what argument points to must stay
    // valid for as long as the routine uses it.
    return Ok(QalThreadCreateDetached(start, argument) == 0);
}

uint32_t RuntimeThreadJoin(QalThread* thread, uint32_t* result)
{
    QalThreadJoin(thread, result);
    return ENGINE_OK;
}

uint32_t RuntimeThreadId(QalThread* thread, uint64_t* out)
{
    if (out == nullptr)
        return ENGINE_BAD_ARGUMENT;
    *out = QalThreadId(thread);
    return ENGINE_OK;
}

uint32_t RuntimeTsdCreate(QalTsdKey** out)
{
    if (out == nullptr)
        return ENGINE_BAD_ARGUMENT;
    *out = QalTsdCreate();
    return ENGINE_OK;
}

uint32_t RuntimeTsdGet(QalTsdKey* key, void** value)
{
    if (key == nullptr || value == nullptr)
        return ENGINE_BAD_ARGUMENT;
    *value = QalTsdGet(key);
    return ENGINE_OK;
}

uint32_t RuntimeTsdSet(QalTsdKey* key, void* value)
{
    return key == nullptr ? ENGINE_BAD_ARGUMENT : Ok(QalTsdSet(key, value) == 0);
}

uint32_t RuntimeTsdDelete(QalTsdKey* key)
{
    if (key == nullptr)
        return ENGINE_BAD_ARGUMENT;
    QalTsdDelete(key);
    return ENGINE_OK;
}

uint32_t RuntimeFileLockRange(QalFile* file, uint32_t mode, uint64_t offset, uint64_t length)
{
    // RuntimeMappedResult takes no argument and so depends on state left by the failed call;
    // nothing may be put between the two.
    return QalFileLockRange(file, mode, offset, length) == 0 ? ENGINE_OK : RuntimeMappedResult();
}

uint32_t RuntimeFileUnlockRange(QalFile* file, uint64_t offset, uint64_t length)
{
    return QalFileUnlockRange(file, offset, length) == 0 ? ENGINE_OK : RuntimeMappedResult();
}

uint32_t RuntimeTempDir(uint16_t* out, uint32_t size)
{
    char path[1024];
    QalTempDir(path, sizeof path);
    return HandOut(path, out, size);
}

uint32_t RuntimeTempFileName(const uint16_t* prefix, uint16_t* out, uint32_t size, const uint16_t* directory)
{
    // An unusable output is refused before QalTempFileName runs, since that call creates a file
    // whose name would then be lost.
    if (out == nullptr || size == 0)
        return ENGINE_BAD_ARGUMENT;
    static const uint16_t kEmpty[1] = {0};
    // Both paths are built even for a NULL argument, from an empty text, so that the fits test
    // below needs no separate case.
    RuntimeLocalePath localPrefix(prefix != nullptr ? prefix : kEmpty);
    RuntimeLocalePath localDirectory(directory != nullptr ? directory : kEmpty);
    if (!localPrefix.fits || !localDirectory.fits)
        return RuntimePathTooLong();
    char path[1024];
    // A missing directory goes on as NULL and not as the empty text, so the OS layer can tell the
    // two apart.
    int made = QalTempFileName(localPrefix.bytes, path, sizeof path,
                               directory != nullptr ? localDirectory.bytes : nullptr);
    if (made != 0)
        return ENGINE_FAILURE;
    // The file exists by now, so a 7009 from HandOut does not mean that none was made.
    return HandOut(path, out, size);
}

uint32_t RuntimeMakeDir(const uint16_t* path)
{
    // The temporary RuntimeLocalePath lives until the whole expression is done, which covers the
    // call; its bytes pointer must not be kept any longer.
    return path == nullptr ? ENGINE_BAD_ARGUMENT : Ok(QalMkdirRecursive(RuntimeLocalePath(path).bytes) == 0);
}

uint32_t RuntimeRemoveDir(const uint16_t* path)
{
    return path == nullptr ? ENGINE_BAD_ARGUMENT : Ok(QalRmdir(RuntimeLocalePath(path).bytes) == 0);
}

uint32_t RuntimeProcessId(uint32_t* out)
{
    if (out == nullptr)
        return ENGINE_BAD_ARGUMENT;
    *out = static_cast<uint32_t>(QalGetPid());
    return ENGINE_OK;
}

uint32_t RuntimeTimeMs(uint64_t* out)
{
    if (out != nullptr)
        *out = QalTimeMs();
    return ENGINE_OK;
}

uint32_t RuntimeFileTimeNow(uint64_t* out)
{
    if (out != nullptr)
        *out = QalFileTimeNow();
    return ENGINE_OK;
}

uint32_t RuntimeSleepMs(uint32_t ms)
{
    // Longer sleeps are cut to INT32_MAX, about 24.8 days, because the plain cast would turn
    // 0xFFFFFFFF into -1.
    QalSleepMs(ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms));
    return ENGINE_OK;
}

uint32_t RuntimeLastErrorCode(uint32_t* out)
{
    if (out == nullptr)
        return ENGINE_BAD_ARGUMENT;
    *out = QalGetErrorCode();
    return ENGINE_OK;
}
