/*
 * Handles byte ranges as views: a ByteArray refers to a counted ByteStorage block and adds an
 * offset and a length, and assignment shares the block instead of copying bytes. Resizing acts on
 * the shared block but resets only the calling view, so other views may go stale; RangeIn tests a
 * view against the block's present size. Methods that may resize first note where their source
 * bytes lie. DeepCopy, CopyArray and CopyTail fill a new block and install it only once the copy
 * has succeeded.
 */
#include "base/byte_array.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>

namespace {

// Views are not kept inside their array; every copy checks its ranges here so
// that a stale view cannot read or write outside the block.
bool RangeIn(const ByteStorage* array, long position, long count)
{
    // A range may end exactly at the size: position 2 with count 3 fits a block of 5. A sum that
    // overflows counts as outside.
    long end;
    return array != nullptr && position >= 0 && count >= 0 &&
           !__builtin_add_overflow(position, count, &end) && end <= array->GetSize();
}

// The same for a range given relative to a view's offset.
bool RangeIn(const ByteStorage* array, long viewOffset, long position, long count)
{
    // Only the block's bounds are tested here; the view's own length is for the caller to compare.
    long start;
    return !__builtin_add_overflow(viewOffset, position, &start) && RangeIn(array, start, count);
}

// Position of p inside array's block, or -1: bytes handed in from the block
// itself must be found again after a resize moves it.
long PositionIn(const ByteStorage* array, const void* p)
{
    if (array == nullptr || array->GetData() == nullptr)
        return -1;
    auto* first = array->GetData();
    // Reaches to the capacity, not the size, so bytes past the current end are recognised too.
    auto* last = first + array->GetCapacity();
    auto* byte = static_cast<const unsigned char*>(p);
    // std::less orders pointers into different blocks consistently, which the built-in < does not
    // promise.
    std::less<const unsigned char*> before;
    if (before(byte, first) || !before(byte, last))
        return -1;
    return byte - first;
}

// Returns an empty pointer when no block can be made or sized. For count 0 the result is a block
// without bytes, and the source pointer is not read.
CountedPtr<ByteStorage> CopyOf(const unsigned char* bytes, long count)
{
    CountedPtr<ByteStorage> copy = MakeCounted<ByteStorage>();
    if (!copy || count == 0)
        return copy;
    if (!copy->SetSize(count))
        return {};
    std::memcpy(copy->GetData(), bytes, static_cast<size_t>(count));
    return copy;
}

// A view's bytes, one character each, and a terminator; 0 when they and the
// terminator do not fit or the view is stale.
template <class C>
uint32_t CopyViewToString(const ByteStorage* array, long offset, long length, C* buffer, uint32_t size)
{
    // The length must stay below size to leave room for the terminator: 4 bytes need a buffer of
    // 5. An empty view also returns 0, but with the terminator written.
    if (buffer == nullptr || length < 0 || static_cast<unsigned long>(length) >= size)
        return 0;
    if (length > 0) {
        if (!RangeIn(array, offset, length))
            return 0;
        std::copy(array->GetData() + offset, array->GetData() + offset + length, buffer);
    }
    buffer[length] = 0;
    return static_cast<uint32_t>(length);
}

} // namespace

// viewOffset counts from the start of the block, not from other's view as in SetView. Neither
// number is checked.
ByteArray::ByteArray(const ByteArray& other, long viewOffset, long viewLength)
    : array(other.array), offset(viewOffset), length(viewLength)
{
}

ByteArray::~ByteArray() = default;

ByteArray& ByteArray::operator=(const ByteArray& other)
{
    if (this != &other)
        Share(other);
    return *this;
}

void ByteArray::Share(const ByteArray& other)
{
    array = other.array;
    offset = other.offset;
    length = other.length;
}

bool ByteArray::SetView(const ByteArray& src, long viewOffset, long viewLength)
{
    long position;
    // Offsets add up: a source view at 4 with viewOffset 2 starts at 6. On overflow this view
    // stays unchanged, and the length is stored as given.
    if (__builtin_add_overflow(src.offset, viewOffset, &position))
        return false;
    array = src.array;
    offset = position;
    length = viewLength;
    return true;
}

void ByteArray::Reset()
{
    // Only this view lets go of the block; others that share it keep it.
    array.Reset();
    offset = 0;
    length = 0;
}

bool ByteArray::Attach(ByteStorage* adopted)
{
    CountedPtr<ByteStorage> owner = AdoptCounted(adopted);
    if (!owner)
        return false;
    array = std::move(owner);
    offset = 0;
    // array holds the block by now, so the raw pointer may still be read.
    length = adopted->GetSize();
    return true;
}

// Gives a view without a block a new one, and returns false when none can be made.
bool ByteArray::EnsureStorage()
{
    if (!array)
        array = MakeCounted<ByteStorage>();
    return static_cast<bool>(array);
}

bool ByteArray::SetSize(long size, long growBy)
{
    if (!EnsureStorage()) {
        Reset();
        return false;
    }
    // This resizes the block for all views that share it. On failure this view's offset and length
    // stay as they were.
    if (!array->SetSize(size, growBy))
        return false;
    // The view now spans the entire block, and an earlier offset is lost.
    offset = 0;
    length = size;
    return true;
}

bool ByteArray::InsertSpace(long count)
{
    if (!EnsureStorage() || count <= 0)
        return false;
    long oldSize = array->GetSize();
    long newSize;
    if (__builtin_add_overflow(oldSize, count, &newSize) || !SetSize(newSize))
        return false;
    // Shifts the old bytes back to open a gap at the front: 5 bytes with count 2 move to positions
    // 2 to 6. The gap itself is not filled here.
    std::memmove(array->GetData() + count, array->GetData(), static_cast<size_t>(oldSize));
    return true;
}

bool ByteArray::Assign(long count, const void* bytes, long growBy)
{
    if (count <= 0 || bytes == nullptr)
        return false;
    long inside = PositionIn(array.Get(), bytes);
    if (!SetSize(count, growBy))
        return false;
    const void* from = inside >= 0 ? array->GetData() + inside : bytes;
    // Source and target may overlap when bytes came from this block, hence memmove.
    std::memmove(array->GetData(), from, static_cast<size_t>(count));
    return true;
}

bool ByteArray::Append(long count, const void* bytes, long growBy)
{
    if (count < 1 || bytes == nullptr)
        return false;
    long position = length;
    long newSize;
    if (__builtin_add_overflow(position, count, &newSize))
        return false;
    long inside = PositionIn(array.Get(), bytes);
    if (!SetSize(newSize, growBy))
        return false;
    const void* from = inside >= 0 ? array->GetData() + inside : bytes;
    // With length 3 and count 2 the block becomes 5 long, and bytes 3 and 4 are written.
    std::memmove(array->GetData() + position, from, static_cast<size_t>(count));
    return true;
}

bool ByteArray::Append(const ByteArray& other)
{
    // An empty or stale view is refused before its pointer is taken, since the raw Append cannot
    // tell how far its source reaches.
    if (!other.array || other.length <= 0 || !RangeIn(other.array.Get(), other.offset, other.length))
        return false;
    return Append(other.length, other.GetData(), -1);
}

long ByteArray::AppendArray(const ByteArray& other)
{
    if (!array)
        return length;
    // Refusing a shared block also keeps the ranges of the memcpy below apart.
    if (array.Get() == other.array.Get())
        return -1;
    long before = length;
    long oldSize = array->GetSize();
    // Takes the other's whole block, whatever part its view covers.
    long extra = other.array ? other.array->GetSize() : 0;
    long newSize;
    if (__builtin_add_overflow(oldSize, extra, &newSize) || !SetSize(newSize))
        return -1;
    if (extra > 0)
        std::memcpy(array->GetData() + oldSize, other.array->GetData(), static_cast<size_t>(extra));
    return before;
}

bool ByteArray::WriteAt(long position, const ByteArray& src)
{
    if (position <= 0)
        return false;
    long count = src.length;
    long end;
    if (count < 0 || __builtin_add_overflow(position, count, &end))
        return false;
    // src may be this value or share its array: keep where its bytes lie,
    // since the resize resets this view and may move the block. Its range is
    // checked first: a shrinking resize keeps the block, so the bytes stay.
    const ByteStorage* srcArray = src.array.Get();
    long srcOffset = src.offset;
    if (count > 0 && !RangeIn(srcArray, srcOffset, count))
        return false;
    // Grows only when the write passes the view's end: length 4, position 3 and count 2 need 5.
    if (end > length && !SetSize(end))
        return false;
    if (count == 0)
        return true;
    // Tested after the resize, which may have changed both offset and block size.
    if (!RangeIn(array.Get(), offset, position, count))
        return false;
    std::memmove(GetData() + position, srcArray->GetData() + srcOffset, static_cast<size_t>(count));
    return true;
}

bool ByteArray::WriteAt(long position, const ByteArray* src)
{
    return src != nullptr && WriteAt(position, *src);
}

void ByteArray::Reverse()
{
    // Works in place, so other views of the block see the reversed bytes too. A stale view is left
    // alone.
    if (length < 2 || !RangeIn(array.Get(), offset, length))
        return;
    std::reverse(GetData(), GetData() + length);
}

bool ByteArray::DeepCopy(const ByteArray& other)
{
    long viewOffset = other.offset;
    long viewLength = other.length;
    if (!other.array) {
        array.Reset();
    } else {
        // The whole block is copied, not just the viewed part, so other's offset and length fit
        // the copy unchanged.
        CountedPtr<ByteStorage> copy = CopyOf(other.array->GetData(), other.array->GetSize());
        if (!copy)
            return false;
        array = std::move(copy);
    }
    offset = viewOffset;
    length = viewLength;
    return true;
}

bool ByteArray::CopyArray(const ByteStorage& source)
{
    CountedPtr<ByteStorage> copy = CopyOf(source.GetData(), source.GetSize());
    if (!copy)
        return false;
    // source may be this value's own block; it is let go only now, when the copy exists.
    array = std::move(copy);
    offset = 0;
    length = array->GetSize();
    return true;
}

bool ByteArray::CopyTail(const ByteArray& src, long position)
{
    // An empty source counts as success and leaves this value as it was.
    if (src.length == 0)
        return true;
    if (position < 0 || position >= src.length || !RangeIn(src.array.Get(), src.offset, src.length))
        return false;
    // From 5 bytes and position 2, the last 3 are copied. The new block holds only those, so the
    // view starts at 0.
    long count = src.length - position;
    CountedPtr<ByteStorage> copy = CopyOf(src.GetData() + position, count);
    if (!copy)
        return false;
    array = std::move(copy);
    offset = 0;
    length = count;
    return true;
}

bool ByteArray::CopyTo(long srcOffset, ByteArray& dst, long dstOffset, long count) const
{
    if (count == 0)
        return true;
    long srcEnd;
    long dstEnd;
    // The source range must lie within this view. The target must start inside dst but may run
    // past its end, which makes it grow: length 4, dstOffset 3 and count 2 give 5.
    if (count < 0 || srcOffset < 0 || dstOffset < 0 || __builtin_add_overflow(srcOffset, count, &srcEnd) ||
        srcEnd > length || dstOffset >= dst.length || __builtin_add_overflow(dstOffset, count, &dstEnd))
        return false;
    // dst may be this value or share its array: keep where the source bytes
    // lie, since the resize resets dst's view and may move the block.
    if (!RangeIn(array.Get(), offset, srcOffset, count))
        return false;
    const ByteStorage* srcArray = array.Get();
    long srcStart = offset + srcOffset;
    if (dstEnd > dst.length && !dst.SetSize(dstEnd))
        return false;
    if (!RangeIn(dst.array.Get(), dst.offset, dstOffset, count))
        return false;
    std::memmove(dst.GetData() + dstOffset, srcArray->GetData() + srcStart, static_cast<size_t>(count));
    return true;
}

bool ByteArray::CopyRaw(const ByteStorage& src, long srcOffset, ByteStorage& dst, long dstOffset, long count)
{
    if (count == 0)
        return true;
    long dstEnd;
    if (count < 0 || dstOffset < 0 || !RangeIn(&src, srcOffset, count) || dstOffset >= dst.GetSize() ||
        __builtin_add_overflow(dstOffset, count, &dstEnd))
        return false;
    if (dstEnd > dst.GetSize() && !dst.SetSize(dstEnd))
        return false;
    // Both pointers are fetched after the resize, since src and dst may be the same block and it
    // may have moved.
    std::memmove(dst.GetData() + dstOffset, src.GetData() + srcOffset, static_cast<size_t>(count));
    return true;
}

uint32_t ByteArray::CopyToString(char* buffer, uint32_t size) const
{
    return CopyViewToString(array.Get(), offset, length, buffer, size);
}

uint32_t ByteArray::CopyToString(wchar_t* buffer, uint32_t size) const
{
    return CopyViewToString(array.Get(), offset, length, buffer, size);
}

unsigned char* ByteArray::GetData()
{
    // The offset is added unchecked, so a range test has to come before the bytes are used.
    return array && array->GetData() != nullptr ? array->GetData() + offset : nullptr;
}

const unsigned char* ByteArray::GetData() const
{
    return array && array->GetData() != nullptr ? array->GetData() + offset : nullptr;
}

bool ByteArray::operator==(const ByteArray& other) const
{
    if (length != other.length)
        return false;
    if (length == 0)
        return true;
    // A stale view of nonzero length equals nothing, not even itself.
    return RangeIn(array.Get(), offset, length) && RangeIn(other.array.Get(), other.offset, other.length) &&
           std::memcmp(GetData(), other.GetData(), static_cast<size_t>(length)) == 0;
}

bool ByteArray::Equals(long count, const void* bytes) const
{
    if (count != length)
        return false;
    // For count 0 the pointer is not looked at and may be null.
    if (count == 0)
        return true;
    return bytes != nullptr && RangeIn(array.Get(), offset, length) &&
           std::memcmp(GetData(), bytes, static_cast<size_t>(length)) == 0;
}

int ByteArray::Compare(const ByteArray* a, const ByteArray* b)
{
    if (a == nullptr || b == nullptr)
        return -2;
    // Length decides before content, so a single byte 9 orders before the two bytes 1, 1.
    if (a->length != b->length) {
        long difference;
        if (__builtin_sub_overflow(a->length, b->length, &difference))
            return a->length < b->length ? INT_MIN : INT_MAX;
        // Clamping keeps the sign that a plain cast from long to int could lose.
        return static_cast<int>(std::clamp<long>(difference, INT_MIN, INT_MAX));
    }
    if (a->length == 0)
        return 0;
    // Views of equal length that are stale give -2, as null arguments do.
    if (!RangeIn(a->array.Get(), a->offset, a->length) || !RangeIn(b->array.Get(), b->offset, b->length))
        return -2;
    return std::memcmp(a->GetData(), b->GetData(), static_cast<size_t>(a->length));
}
