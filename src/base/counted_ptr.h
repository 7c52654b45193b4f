// Shared ownership through an atomically counted control block. Blocks are
// malloc'd: MakeCounted puts the object inside its block (RefCountObj), an
// adopted object gets a block of its own that points at it (RefCount_del).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

class RefCountBase
{
public:
    RefCountBase() = default;
    RefCountBase(const RefCountBase&) = delete;
    RefCountBase& operator=(const RefCountBase&) = delete;

    // Destroys the counted object.
    virtual void Destroy() noexcept = 0;
    // Frees the block itself (it came from malloc).
    virtual void DeleteThis() noexcept
    {
        this->~RefCountBase();
        std::free(this);
    }
    virtual ~RefCountBase() = default;

    void AddRef() noexcept { refs.fetch_add(1, std::memory_order_relaxed); }

    // Drops one reference; the last one destroys the object and frees the
    // block. noexcept: a throwing destructor here ends the process.
    void Release() noexcept
    {
        if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            Destroy();
            DeleteThis();
        }
    }

    uint32_t RefCount() const noexcept { return refs.load(std::memory_order_acquire); }

private:
    std::atomic<uint32_t> refs{1};
};

static_assert(std::atomic<uint32_t>::is_always_lock_free);

// Block and object in one allocation.
template <class T> class RefCountObj : public RefCountBase
{
public:
    RefCountObj() = default;

    void Destroy() noexcept override
    {
        if (constructed)
            Object()->~T();
    }

    T* Object() noexcept { return std::launder(reinterpret_cast<T*>(storage)); }

    uint8_t constructed = 0;
    alignas(T) unsigned char storage[sizeof(T)];
};

// Block for a separately allocated object, deleted when the count drops to 0.
template <class T> class RefCount_del : public RefCountBase
{
public:
    explicit RefCount_del(T* p) noexcept : object(p) {}

    void Destroy() noexcept override
    {
        if (object != nullptr)
            delete object;
    }

    T* object;
};

template <class T> class CountedPtr
{
public:
    CountedPtr() noexcept = default;
    // Takes over one reference the caller already holds on blk.
    CountedPtr(T* obj, RefCountBase* blk) noexcept : object(obj), block(blk) {}
    CountedPtr(const CountedPtr& other) noexcept : object(other.object), block(other.block)
    {
        if (block != nullptr)
            block->AddRef();
    }
    CountedPtr(CountedPtr&& other) noexcept : object(other.object), block(other.block)
    {
        other.object = nullptr;
        other.block = nullptr;
    }
    // From a pointer to a derived class (a concrete class held as its base).
    template <class U>
    requires std::is_convertible_v<U*, T*> CountedPtr(const CountedPtr<U>& other)
    noexcept : object(other.Get()), block(other.Block())
    {
        if (block != nullptr)
            block->AddRef();
    }
    ~CountedPtr() { Reset(); }

    // other may live inside the object the old reference keeps alive: read
    // it before releasing.
    CountedPtr& operator=(const CountedPtr& other) noexcept
    {
        T* obj = other.object;
        RefCountBase* blk = other.block;
        if (block != blk) {
            if (blk != nullptr)
                blk->AddRef();
            Reset();
            block = blk;
        }
        object = obj;
        return *this;
    }
    CountedPtr& operator=(CountedPtr&& other) noexcept
    {
        if (this != &other) {
            T* obj = std::exchange(other.object, nullptr);
            RefCountBase* blk = std::exchange(other.block, nullptr);
            Reset();
            object = obj;
            block = blk;
        }
        return *this;
    }

    // Releases the reference; the pointer becomes empty.
    void Reset() noexcept
    {
        RefCountBase* old = block;
        object = nullptr;
        block = nullptr;
        if (old != nullptr)
            old->Release();
    }

    T* Get() const noexcept { return object; }
    T* operator->() const noexcept { return object; }
    T& operator*() const noexcept { return *object; }
    explicit operator bool() const noexcept { return object != nullptr; }
    RefCountBase* Block() const noexcept { return block; }

private:
    T* object = nullptr;
    RefCountBase* block = nullptr;
};

// Constructs T inside a new block. Empty when the block cannot be allocated;
// an exception from T's constructor frees the block and goes on.
template <class T, class... Args> CountedPtr<T> MakeCounted(const Args&... args)
{
    static_assert(alignof(T) <= alignof(std::max_align_t), "malloc'd block cannot hold this alignment");
    void* mem = std::malloc(sizeof(RefCountObj<T>));
    if (mem == nullptr)
        return {};
    auto* blk = ::new (mem) RefCountObj<T>();
    try {
        ::new (static_cast<void*>(blk->storage)) T(args...);
    } catch (...) {
        blk->Release();
        throw;
    }
    blk->constructed = 1;
    return CountedPtr<T>(blk->Object(), blk);
}

// Takes ownership of a heap object made with new. Empty, and the object
// still the caller's, for NULL or when the block cannot be allocated.
template <class T> CountedPtr<T> AdoptCounted(T* object) noexcept
{
    if (object == nullptr)
        return {};
    void* mem = std::malloc(sizeof(RefCount_del<T>));
    if (mem == nullptr)
        return {};
    return CountedPtr<T>(object, ::new (mem) RefCount_del<T>(object));
}
