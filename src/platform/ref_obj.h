// Intrusively reference-counted objects and a thread-safe slot that holds
// one reference.
#pragma once

#include "platform/event_log_args.h"
#include "qal/qal_error.h"

#include <cstddef>
#include <cstdint>
#include <pthread.h>

class RefObj
{
public:
    // Zeroed memory: fields that a constructor leaves alone read as 0.
    static void* operator new(size_t size);
    static void operator delete(void* ptr);

    RefObj() = default;
    RefObj(const RefObj&) = delete;
    RefObj& operator=(const RefObj&) = delete;
    virtual ~RefObj();

    void Ref() { __atomic_add_fetch(&refCount_, 1, __ATOMIC_RELAXED); }
    // True when this released the last reference and destroyed the object.
    bool Unref();

    // Reports through the installed event log; nothing without one.
    virtual void Log(uint32_t severity, qal_resid_t id, const EventLogArgBase& a1, const EventLogArgBase& a2,
                     const EventLogArgBase& a3, const EventLogArgBase& a4, const EventLogArgBase& a5,
                     const EventLogArgBase& a6, const EventLogArgBase& a7);

    int32_t RefCount() const { return __atomic_load_n(&refCount_, __ATOMIC_RELAXED); }

protected:
    // The creator holds the first reference.
    int32_t refCount_ = 1;
};

class RefCounter
{
public:
    RefCounter();
    RefCounter(const RefCounter&) = delete;
    RefCounter& operator=(const RefCounter&) = delete;

    // A new reference to the held object (the caller releases it), or NULL.
    virtual RefObj* Get();
    virtual ~RefCounter();

    // Stores obj and hands back the previous pointer; no count changes.
    RefObj* Exchange(RefObj* obj);
    // Takes over the caller's reference to obj and releases the previous one.
    void Set(RefObj* obj);

private:
    pthread_rwlock_t lock_;
    RefObj* held_ = nullptr;
};
