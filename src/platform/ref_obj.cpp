/*
 * Counts references inside objects and lets threads share one such object through a slot guarded
 * by a read-write lock. An object starts with its creator's reference, and the Unref that brings
 * the count to 0 destroys it. The slot owns a reference: Get adds one for its caller, while Set
 * swaps the pointer through Exchange and then releases the old object.
 */
#include "platform/ref_obj.h"

#include "base/abort.h"

#include <cstdlib>
#include <execinfo.h>

namespace {

const char kRefObjSource[] = "Shared/Library/Platform/Unix/loop/RefObj";
const char kRefCounterSource[] = "Shared/Library/Platform/Unix/loop/RefCounter";
constexpr int kMaxFrames = 32;

[[noreturn]] void UnrefAbort(const RefObj* obj)
{
    void* frames[kMaxFrames];
    int count = backtrace(frames, kMaxFrames);
    char** lines = backtrace_symbols(frames, count);
    if (QalLogHook != nullptr) {
        for (int i = 0; lines != nullptr && i < count; ++i)
            QalLogHook(1, "%s", lines[i]);
        QalLogHook(1, "RefObj::Unref abort [%p]", static_cast<const void*>(obj));
    }
    // backtrace_symbols returns one malloc'd block or null, so a single free covers the lines.
    std::free(lines);
    AbortCheck(kRefObjSource, 80);
}

} // namespace

void* RefObj::operator new(size_t size)
{
    void* block = std::calloc(1, size);
    if (block == nullptr) {
        EventLogReportOutOfMemory();
        AbortCheck(kRefObjSource, 21);
    }
    return block;
}

void RefObj::operator delete(void* ptr)
{
    std::free(ptr);
}

RefObj::~RefObj() = default;

bool RefObj::Unref()
{
    // Acquire-release order makes writes done through other references visible to the thread that
    // deletes.
    int32_t now = __atomic_sub_fetch(&refCount_, 1, __ATOMIC_ACQ_REL);
    if (now > 0)
        return false;
    if (now < 0)
        UnrefAbort(this);
    delete this;
    return true;
}

void RefObj::Log(uint32_t severity, qal_resid_t id, const EventLogArgBase& a1, const EventLogArgBase& a2,
                 const EventLogArgBase& a3, const EventLogArgBase& a4, const EventLogArgBase& a5,
                 const EventLogArgBase& a6, const EventLogArgBase& a7)
{
    if (EventLogInstance != nullptr)
        EventLogInstance->Log(severity, id, a1, a2, a3, a4, a5, a6, a7);
}

RefCounter::RefCounter()
{
    if (pthread_rwlock_init(&lock_, nullptr) != 0)
        AbortCheck(kRefCounterSource, 30);
}

RefObj* RefCounter::Get()
{
    if (pthread_rwlock_rdlock(&lock_) != 0)
        AbortCheck(kRefCounterSource, 36);
    RefObj* obj = held_;
    // Counted before the unlock; otherwise a Set elsewhere could release the last reference first.
    if (obj != nullptr)
        obj->Ref();
    if (pthread_rwlock_unlock(&lock_) != 0)
        AbortCheck(kRefCounterSource, 40);
    return obj;
}

RefCounter::~RefCounter()
{
    if (held_ != nullptr)
        held_->Unref();
    if (pthread_rwlock_destroy(&lock_) != 0)
        AbortCheck(kRefCounterSource, 48);
}

RefObj* RefCounter::Exchange(RefObj* obj)
{
    if (pthread_rwlock_wrlock(&lock_) != 0)
        AbortCheck(kRefCounterSource, 15);
    RefObj* previous = held_;
    held_ = obj;
    if (pthread_rwlock_unlock(&lock_) != 0)
        AbortCheck(kRefCounterSource, 18);
    return previous;
}

void RefCounter::Set(RefObj* obj)
{
    // Exchange has dropped the lock again, so a destructor run by Unref may use this slot.
    RefObj* previous = Exchange(obj);
    if (previous != nullptr && previous != obj)
        previous->Unref();
}
