// The engine host's non-throwing UTF-16 string. Up to 7 units live inline;
// from capacity 8 on the units are in a heap block taken from the string's
// allocator. The text is always followed by a 0 unit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qstd {

// The string allocator's function table; strings use its second and third
// entries.
struct allocator_table
{
    void (*reserved)();
    void* (*allocate)(size_t bytes);
    void (*free)(void* block);
};

template <typename CharT> using _basic_string_iterator = CharT*;

template <typename CharT> class basic_string;

template <> class basic_string<unsigned short>
{
public:
    using iterator = _basic_string_iterator<unsigned short>;
    static constexpr uint32_t kInlineCapacity = 7;

    explicit basic_string(const allocator_table* allocator);
    ~basic_string();
    basic_string(const basic_string&) = delete;
    basic_string& operator=(const basic_string&) = delete;

    unsigned short* data() { return OnHeap() ? storage_.heap : storage_.units; }
    const unsigned short* data() const { return OnHeap() ? storage_.heap : storage_.units; }
    uint32_t size() const { return size_; }
    uint32_t capacity() const { return capacity_; }
    iterator begin() { return data(); }
    iterator end() { return data() + size_; }

    // Replaces [first, last) by count copies of unit. False (and nothing
    // changed) when the range is not within the string or memory runs out.
    bool replace_internal(iterator first, iterator last, unsigned short unit, uint32_t count);

private:
    bool OnHeap() const { return capacity_ > kInlineCapacity; }

    union Storage
    {
        unsigned short units[kInlineCapacity + 1];
        unsigned short* heap;
    } storage_;
    uint32_t size_ = 0;
    uint32_t capacity_ = kInlineCapacity;
    const allocator_table* allocator_;
};

static_assert(sizeof(basic_string<unsigned short>) == 16 + 4 + 4 + sizeof(void*));

} // namespace qstd
