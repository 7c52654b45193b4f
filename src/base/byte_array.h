// ByteArray: a view (offset, length) on a byte array that several values may
// share through one counted block. There is no copy-on-write: resizing,
// reversing or writing through one sharer is seen by all of them.
#pragma once

#include <cstdint>
#include <cwchar>

#include "base/carray.h"
#include "base/counted_ptr.h"

using ByteStorage = CArrayNoThrow<unsigned char>;

class ByteArray
{
public:
    ByteArray() = default;
    // Shares other's array with the same view.
    ByteArray(const ByteArray& other) = default;
    // Shares other's array; offset and length are positions in the array,
    // not relative to other's view.
    ByteArray(const ByteArray& other, long offset, long length);
    virtual ~ByteArray();

    ByteArray& operator=(const ByteArray& other);
    void Share(const ByteArray& other);
    // Shares src's array; the view starts at src's offset + offset. False,
    // with nothing changed, when that position overflows.
    bool SetView(const ByteArray& src, long offset, long length);
    void Reset();
    // Adopts a heap array made with new; the view becomes the whole array.
    // False for NULL or a failed block allocation (the array stays the
    // caller's then).
    bool Attach(ByteStorage* array);

    // Resizes the whole shared array (growBy -1 keeps the step); the view
    // becomes [0, size). Every sharer's array changes size.
    bool SetSize(long size, long growBy = -1);
    // Grows the array by count at its front; the view becomes the whole array.
    bool InsertSpace(long count);
    bool Assign(long length, const void* bytes, long growBy = -1);
    // Resizes to the view's length + length (view [0, n + length)) and copies
    // bytes to array position n.
    bool Append(long length, const void* bytes, long growBy = -1);
    bool Append(const ByteArray& other);
    // Appends other's whole array; the view becomes the whole array. Returns
    // the view length before the call, -1 when both share one array or the
    // growth fails.
    long AppendArray(const ByteArray& other);
    // Copies src's view to view position offset, growing when needed. False
    // for offset <= 0.
    bool WriteAt(long offset, const ByteArray& src);
    bool WriteAt(long offset, const ByteArray* src);
    void Reverse();

    // Private copies: the old reference is released only when the copy worked.
    bool DeepCopy(const ByteArray& other);
    bool CopyArray(const ByteStorage& array);
    bool CopyTail(const ByteArray& src, long offset);

    // Copies count bytes of this view from srcOffset into dst's view at
    // dstOffset (which must lie inside dst), growing dst when needed.
    bool CopyTo(long srcOffset, ByteArray& dst, long dstOffset, long count) const;
    static bool CopyRaw(const ByteStorage& src, long srcOffset, ByteStorage& dst, long dstOffset, long count);
    // The view and a NUL when the buffer holds length + 1 units: returns the
    // length, else 0. The wide form widens each byte to one character.
    uint32_t CopyToString(char* buffer, uint32_t size) const;
    uint32_t CopyToString(wchar_t* buffer, uint32_t size) const;

    long GetSize() const { return length; }
    long GetCount() const { return length; }
    long GetUpperBound() const { return length - 1; }
    bool IsEmpty() const { return length == 0; }
    long GetOffset() const { return offset; }
    unsigned char* GetData();
    const unsigned char* GetData() const;
    // Unchecked access by view index.
    unsigned char& GetAt(long i) { return GetData()[i]; }
    unsigned char GetAt(long i) const { return GetData()[i]; }
    unsigned char* ElementAt(long i) { return GetData() + i; }
    const unsigned char* ElementAt(long i) const { return GetData() + i; }
    ByteStorage* GetArray() const { return array.Get(); }

    bool operator==(const ByteArray& other) const;
    bool Equals(long length, const void* bytes) const;
    // -2 when either is NULL; the length difference when the lengths differ
    // (clamped to int); else memcmp of the views.
    static int Compare(const ByteArray* a, const ByteArray* b);

private:
    bool EnsureStorage();

    CountedPtr<ByteStorage> array;
    long offset = 0;
    long length = 0;
};
