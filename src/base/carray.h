// Growable arrays with one growth rule. CArray allocates with operator new[]
// and throws on failure; CArrayNoThrow uses malloc/realloc and reports
// failure in its result, leaving the array as it was.
//
// Elements are relocated bitwise when the block moves, and new slots are
// zero-filled before they are constructed: element types must tolerate both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

namespace carray_detail {

// Largest element count whose byte size fits both long and size_t.
template <class T> constexpr long MaxElements()
{
    constexpr size_t bySize = static_cast<size_t>(std::numeric_limits<ptrdiff_t>::max()) / sizeof(T);
    constexpr size_t byLong = static_cast<size_t>(std::numeric_limits<long>::max());
    return static_cast<long>(bySize < byLong ? bySize : byLong);
}

// Step by which a full array grows: the stored step, or one taken from the
// current size (4 below 32 elements, else size / 8 capped at 1024).
inline long GrowthStep(long size, long growBy)
{
    if (growBy != 0)
        return growBy;
    if (size < 32)
        return 4;
    long step = size / 8;
    return step > 1024 ? 1024 : step;
}

// Capacity for growing a full array to newSize, or -1 when it overflows or
// passes maxElements. A negative stored step just gives newSize.
inline long GrownCapacity(long size, long capacity, long growBy, long newSize, long maxElements)
{
    long step = GrowthStep(size, growBy);
    long grown;
    if (__builtin_add_overflow(capacity, step, &grown))
        return -1;
    if (grown < newSize)
        grown = newSize;
    return grown > maxElements ? -1 : grown;
}

// Zero-fills and default-constructs [first, first + count).
template <class T> void ConstructZeroed(T* first, long count)
{
    if (count <= 0)
        return;
    std::memset(static_cast<void*>(first), 0, static_cast<size_t>(count) * sizeof(T));
    if constexpr (!std::is_trivially_default_constructible_v<T>) {
        for (long i = 0; i < count; ++i)
            ::new (static_cast<void*>(first + i)) T;
    }
}

template <class T> void DestroyRange(T* first, long count)
{
    if constexpr (!std::is_trivially_destructible_v<T>) {
        for (long i = 0; i < count; ++i)
            first[i].~T();
    }
}

// The fields and element access of both arrays, which differ only in how
// the block is allocated and how failure is reported.
template <class T> class Storage
{
public:
    long GetSize() const { return size; }
    long GetCapacity() const { return capacity; }
    long GetGrowBy() const { return growBy; }
    T* GetData() { return data; }
    const T* GetData() const { return data; }
    T GetAt(long i) const { return data[i]; }
    T& ElementAt(long i) { return data[i]; }
    const T& ElementAt(long i) const { return data[i]; }
    T& operator[](long i) { return data[i]; }
    const T& operator[](long i) const { return data[i]; }

protected:
    Storage() = default;
    ~Storage() = default;

    // Within the current block: constructs the slots it gains, destroys
    // those it drops.
    void ResizeInPlace(long newSize)
    {
        if (newSize > size)
            ConstructZeroed(data + size, newSize - size);
        else
            DestroyRange(data + newSize, size - newSize);
        size = newSize;
    }

    T* data = nullptr;
    long size = 0;
    long capacity = 0;
    long growBy = 0;
};

} // namespace carray_detail

template <class T, class ARG = const T&> class CArray : public carray_detail::Storage<T>
{
public:
    CArray() = default;
    CArray(const CArray&) = delete;
    CArray& operator=(const CArray&) = delete;
    virtual ~CArray()
    {
        carray_detail::DestroyRange(data, size);
        ::operator delete[](static_cast<void*>(data));
    }

    // growBy -1 keeps the stored step. Throws std::bad_alloc when the block
    // cannot be allocated and std::bad_array_new_length for a negative or
    // unrepresentable size.
    void SetSize(long newSize, long newGrowBy = -1);

    // Appends a copy of element; returns its index.
    long Add(ARG element)
    {
        T value(element);
        long index = size;
        if (index == std::numeric_limits<long>::max())
            throw std::bad_array_new_length();
        SetSize(index + 1);
        data[index] = value;
        return index;
    }

private:
    using Base = carray_detail::Storage<T>;
    using Base::capacity;
    using Base::data;
    using Base::growBy;
    using Base::size;
};

template <class T, class ARG> void CArray<T, ARG>::SetSize(long newSize, long newGrowBy)
{
    constexpr long maxElements = carray_detail::MaxElements<T>();
    if (newSize < 0 || newSize > maxElements)
        throw std::bad_array_new_length();
    if (newGrowBy != -1)
        growBy = newGrowBy;

    if (newSize == 0) {
        carray_detail::DestroyRange(data, size);
        ::operator delete[](static_cast<void*>(data));
        data = nullptr;
        size = capacity = 0;
        return;
    }
    if (data == nullptr) {
        data = static_cast<T*>(::operator new[](static_cast<size_t>(newSize) * sizeof(T)));
        carray_detail::ConstructZeroed(data, newSize);
        size = capacity = newSize;
        return;
    }
    if (newSize <= capacity) {
        this->ResizeInPlace(newSize);
        return;
    }
    long newCapacity = carray_detail::GrownCapacity(size, capacity, growBy, newSize, maxElements);
    if (newCapacity < 0)
        throw std::bad_array_new_length();
    T* block = static_cast<T*>(::operator new[](static_cast<size_t>(newCapacity) * sizeof(T)));
    std::memcpy(static_cast<void*>(block), static_cast<const void*>(data),
                static_cast<size_t>(size) * sizeof(T));
    carray_detail::ConstructZeroed(block + size, newSize - size);
    ::operator delete[](static_cast<void*>(data));
    data = block;
    size = newSize;
    capacity = newCapacity;
}

template <class T, class ARG = const T&> class CArrayNoThrow : public carray_detail::Storage<T>
{
public:
    CArrayNoThrow() = default;
    CArrayNoThrow(const CArrayNoThrow&) = delete;
    CArrayNoThrow& operator=(const CArrayNoThrow&) = delete;
    virtual ~CArrayNoThrow()
    {
        carray_detail::DestroyRange(data, size);
        std::free(data);
    }

    // growBy -1 keeps the stored step. False, with nothing changed, for a
    // negative size, a failed allocation or a size that overflows.
    bool SetSize(long newSize, long newGrowBy = -1);

    // Inserts count copies of element at index, moving later elements up;
    // past the end the gap is zero-filled.
    bool InsertAt(long index, ARG element, long count = 1);

    // Appends a copy of element; its index, or -1 when the array cannot grow.
    long Add(ARG element)
    {
        T value(element);
        long index = size;
        if (index == std::numeric_limits<long>::max() || !SetSize(index + 1))
            return -1;
        data[index] = value;
        return index;
    }

private:
    using Base = carray_detail::Storage<T>;
    using Base::capacity;
    using Base::data;
    using Base::growBy;
    using Base::size;
};

template <class T, class ARG> bool CArrayNoThrow<T, ARG>::SetSize(long newSize, long newGrowBy)
{
    constexpr long maxElements = carray_detail::MaxElements<T>();
    if (newSize < 0)
        return false;
    if (newGrowBy != -1)
        growBy = newGrowBy;

    if (newSize == 0) {
        carray_detail::DestroyRange(data, size);
        std::free(data);
        data = nullptr;
        size = capacity = 0;
        return true;
    }
    if (data == nullptr) {
        long n = growBy > newSize ? growBy : newSize;
        if (n > maxElements)
            return false;
        T* block = static_cast<T*>(std::malloc(static_cast<size_t>(n) * sizeof(T)));
        if (block == nullptr)
            return false;
        carray_detail::ConstructZeroed(block, newSize);
        data = block;
        capacity = n;
        size = newSize;
        return true;
    }
    if (newSize <= capacity) {
        this->ResizeInPlace(newSize);
        return true;
    }
    long newCapacity = carray_detail::GrownCapacity(size, capacity, growBy, newSize, maxElements);
    if (newCapacity < 0)
        return false;
    T* block =
        static_cast<T*>(std::realloc(static_cast<void*>(data), static_cast<size_t>(newCapacity) * sizeof(T)));
    if (block == nullptr)
        return false;
    carray_detail::ConstructZeroed(block + size, newSize - size);
    data = block;
    size = newSize;
    capacity = newCapacity;
    return true;
}

template <class T, class ARG> bool CArrayNoThrow<T, ARG>::InsertAt(long index, ARG element, long count)
{
    if (index < 0 || count < 1)
        return false;
    // A copy first: element may live in the block that is about to move.
    T value(element);
    long oldSize = size;
    long newSize;
    if (index < oldSize) {
        if (__builtin_add_overflow(oldSize, count, &newSize) || !SetSize(newSize))
            return false;
        // The tail slots SetSize just made are overwritten by the move.
        carray_detail::DestroyRange(data + oldSize, count);
        std::memmove(static_cast<void*>(data + index + count), static_cast<const void*>(data + index),
                     static_cast<size_t>(oldSize - index) * sizeof(T));
        carray_detail::ConstructZeroed(data + index, count);
    } else if (__builtin_add_overflow(index, count, &newSize) || !SetSize(newSize)) {
        return false;
    }
    for (long i = index; i < index + count; ++i)
        data[i] = value;
    return true;
}
