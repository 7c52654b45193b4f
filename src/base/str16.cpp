/*
 * Implements the string's storage: inline units up to capacity 7, a heap block above that, with
 * capacity_ alone telling which union member is live. Replacing a range edits in place when the
 * capacity suffices, and otherwise builds the new text in a fresh block before the old one is
 * released. The allocator table is borrowed and must outlive the string.
 */
#include "base/str16.h"

#include <algorithm>
#include <cstring>

namespace qstd {

namespace {

constexpr uint32_t kCapacityLimit = 0x7FFFFFFE;

} // namespace

basic_string<unsigned short>::basic_string(const allocator_table* allocator) : allocator_(allocator)
{
    storage_.units[0] = 0;
}

basic_string<unsigned short>::~basic_string()
{
    if (OnHeap())
        allocator_->free(storage_.heap);
}

bool basic_string<unsigned short>::replace_internal(iterator first, iterator last, unsigned short unit,
                                                    uint32_t count)
{
    unsigned short* units = data();
    if (first < units || last < first || last > units + size_)
        return false;
    const auto start = static_cast<uint32_t>(first - units);
    const auto replaced = static_cast<uint32_t>(last - first);
    const uint32_t tail = size_ - start - replaced;
    if (count > UINT32_MAX - size_)
        return false;
    // The replaced units are not subtracted, so a string can grow although the result would fit:
    // size 7 with 3 units replaced by 2 gives need 9 and moves to the heap.
    const uint32_t need = size_ + count;

    if (capacity_ >= need) {
        // The tail moves first because the fill may cover its old place; the ranges can overlap,
        // hence memmove.
        std::memmove(first + count, last, tail * sizeof(unsigned short));
        std::fill(first, first + count, unit);
    } else {
        uint32_t newCapacity = 0;
        unsigned short* block = nullptr;
        if ((need | 7) < 0x7FFFFFFF) {
            newCapacity = need | 7;
            // Grows by half when that clearly exceeds the need: capacity 31 and need 32 give 39,
            // and 15 > 13 selects 31 + 15 = 46.
            if (capacity_ / 2 > newCapacity / 3)
                newCapacity = std::min<uint32_t>(capacity_ + capacity_ / 2, kCapacityLimit);
            block = static_cast<unsigned short*>(allocator_->allocate(2 * size_t(newCapacity) + 2));
        }
        // The rounded size was too large or could not be allocated, so the exact need is tried
        // before giving up.
        if (block == nullptr) {
            if (need > kCapacityLimit)
                return false;
            newCapacity = need;
            block = static_cast<unsigned short*>(allocator_->allocate(2 * size_t(need) + 2));
            if (block == nullptr)
                return false;
        }
        std::memcpy(block, units, start * sizeof(unsigned short));
        std::fill(block + start, block + start + count, unit);
        std::memcpy(block + start + count, last, tail * sizeof(unsigned short));
        if (OnHeap())
            allocator_->free(storage_.heap);
        // The pointer shares its bytes with the inline units, so it may be stored only after both
        // copies have read them.
        storage_.heap = block;
        capacity_ = newCapacity;
    }
    size_ = size_ - replaced + count;
    data()[size_] = 0;
    return true;
}

} // namespace qstd
