#include "base/str16.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using U16String = qstd::basic_string<unsigned short>;

// An allocator that records every request, can refuse chosen ones, and never
// really allocates the huge blocks the limit tests ask for.
struct TestAllocator
{
    static std::vector<size_t> requests;
    static std::vector<bool> refuse; // by request index; missing means grant
    static int live;

    static void* Allocate(size_t bytes)
    {
        size_t index = requests.size();
        requests.push_back(bytes);
        if ((index < refuse.size() && refuse[index]) || bytes > (1u << 20))
            return nullptr;
        ++live;
        return std::malloc(bytes);
    }
    static void Free(void* block)
    {
        --live;
        std::free(block);
    }
    static void Reset()
    {
        requests.clear();
        refuse.clear();
        live = 0;
    }
};
std::vector<size_t> TestAllocator::requests;
std::vector<bool> TestAllocator::refuse;
int TestAllocator::live = 0;

const qstd::allocator_table kTable = {nullptr, TestAllocator::Allocate, TestAllocator::Free};

std::u16string Text(U16String& s)
{
    return std::u16string(reinterpret_cast<const char16_t*>(s.data()), s.size());
}

// Builds a string holding text (ASCII) through appends at the end.
void Fill(U16String& s, const char* text)
{
    for (const char* p = text; *p != 0; ++p)
        ASSERT_TRUE(s.replace_internal(s.end(), s.end(), static_cast<unsigned short>(*p), 1));
}

class Str16 : public testing::Test
{
protected:
    void SetUp() override { TestAllocator::Reset(); }
    void TearDown() override { EXPECT_EQ(TestAllocator::live, 0); }
};

TEST_F(Str16, StartsEmptyAndInline)
{
    U16String s(&kTable);
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.capacity(), 7u);
    EXPECT_EQ(s.data()[0], 0);
    EXPECT_EQ(s.begin(), s.end());
}

struct ReplaceCase
{
    const char* initial;
    uint32_t first;
    uint32_t last;
    char unit;
    uint32_t count;
    const char* expected;
    uint32_t capacity;
};

const ReplaceCase kReplaceCases[] = {
    {"abcde", 5, 5, 'x', 1, "abcdex", 7},    // append one unit
    {"abcde", 5, 5, 'x', 2, "abcdexx", 7},   // fills the inline storage
    {"abcde", 5, 5, 'x', 3, "abcdexxx", 15}, // needs 8: moves to the heap
    {"abcde", 1, 3, 'x', 1, "axde", 7},      // shrinks in place
    {"abcde", 1, 2, 'x', 2, "axxcde", 7},    // grows in place
    {"abcde", 0, 5, 'x', 3, "xxx", 15},      // the replaced units do not count against the need
    {"abcde", 0, 0, 'x', 2, "xxabcde", 7},   // insert at the front
    {"abcde", 2, 2, 'x', 0, "abcde", 7},     // nothing to do
    {"abcde", 0, 5, 'x', 0, "", 7},          // erase all
    {"abc", 1, 1, 'x', 10, "axxxxxxxxxxbc", 15},
    {"abcdefghijklmno", 15, 15, 'x', 40, "abcdefghijklmnoxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 55},
};

TEST_F(Str16, ReplaceTable)
{
    for (const auto& c : kReplaceCases) {
        SCOPED_TRACE(testing::Message() << c.initial << " [" << c.first << "," << c.last << ") x" << c.count);
        U16String s(&kTable);
        Fill(s, c.initial);
        ASSERT_TRUE(s.replace_internal(s.begin() + c.first, s.begin() + c.last, c.unit, c.count));
        EXPECT_EQ(Text(s), std::u16string(c.expected, c.expected + std::strlen(c.expected)));
        EXPECT_EQ(s.capacity(), c.capacity);
        EXPECT_EQ(s.data()[s.size()], 0);
    }
}

TEST_F(Str16, MovingToTheHeapAsksForCapacityPlusOneUnits)
{
    U16String s(&kTable);
    Fill(s, "abcde");
    ASSERT_TRUE(TestAllocator::requests.empty());
    ASSERT_TRUE(s.replace_internal(s.end(), s.end(), 'x', 3));
    ASSERT_EQ(TestAllocator::requests.size(), 1u);
    EXPECT_EQ(TestAllocator::requests[0], 2u * 15 + 2);
    EXPECT_EQ(TestAllocator::live, 1);
}

TEST_F(Str16, GrowthRule)
{
    // Walk one string through its growth steps: each append of one unit to a
    // full string.
    U16String s(&kTable);
    std::vector<uint32_t> capacities;
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(s.replace_internal(s.end(), s.end(), 'a', 1));
        if (capacities.empty() || capacities.back() != s.capacity())
            capacities.push_back(s.capacity());
    }
    EXPECT_EQ(capacities, (std::vector<uint32_t>{7, 15, 23, 34, 51, 76, 114, 171, 256}));
    EXPECT_EQ(s.size(), 200u);
    for (uint32_t i = 0; i < s.size(); ++i)
        ASSERT_EQ(s.data()[i], 'a');
    EXPECT_EQ(TestAllocator::live, 1); // every old block was released
}

TEST_F(Str16, FallsBackToTheExactSizeWhenTheFirstRequestFails)
{
    U16String s(&kTable);
    Fill(s, "abcde");
    TestAllocator::refuse = {true};
    ASSERT_TRUE(s.replace_internal(s.end(), s.end(), 'x', 3));
    EXPECT_EQ(TestAllocator::requests, (std::vector<size_t>{2 * 15 + 2, 2 * 8 + 2}));
    EXPECT_EQ(s.capacity(), 8u);
    EXPECT_EQ(Text(s), u"abcdexxx");
}

TEST_F(Str16, FailureChangesNothing)
{
    U16String s(&kTable);
    Fill(s, "abcde");
    TestAllocator::refuse = {true, true};
    EXPECT_FALSE(s.replace_internal(s.begin() + 1, s.begin() + 2, 'x', 3));
    EXPECT_EQ(TestAllocator::requests.size(), 2u);
    EXPECT_EQ(Text(s), u"abcde");
    EXPECT_EQ(s.capacity(), 7u);
    EXPECT_EQ(s.data()[5], 0);

    // On the heap too.
    TestAllocator::refuse.clear();
    ASSERT_TRUE(s.replace_internal(s.end(), s.end(), 'y', 10));
    ASSERT_EQ(s.capacity(), 15u);
    TestAllocator::refuse.assign(TestAllocator::requests.size() + 2, true);
    EXPECT_FALSE(s.replace_internal(s.begin(), s.begin(), 'z', 1));
    EXPECT_EQ(Text(s), u"abcdeyyyyyyyyyy");
    EXPECT_EQ(s.capacity(), 15u);
}

TEST_F(Str16, SizeLimits)
{
    U16String s(&kTable);
    Fill(s, "ab");
    size_t before = TestAllocator::requests.size();

    // size + count overflows 32 bits: refused before any allocation.
    EXPECT_FALSE(s.replace_internal(s.end(), s.end(), 'x', UINT32_MAX - 1));
    // need above 0x7FFFFFFE: refused before any allocation.
    EXPECT_FALSE(s.replace_internal(s.end(), s.end(), 'x', 0x7FFFFFFF - 2));
    EXPECT_EQ(TestAllocator::requests.size(), before);

    // need | 7 reaches 0x7FFFFFFF but need does not pass the limit: only the
    // exact request is made (and refused here).
    EXPECT_FALSE(s.replace_internal(s.end(), s.end(), 'x', 0x7FFFFFF8 - 2));
    ASSERT_EQ(TestAllocator::requests.size(), before + 1);
    EXPECT_EQ(TestAllocator::requests.back(), 2 * size_t(0x7FFFFFF8) + 2);

    // Below that the rounded request comes first, then the exact one.
    EXPECT_FALSE(s.replace_internal(s.end(), s.end(), 'x', 0x7FFFFFF0 - 2));
    ASSERT_EQ(TestAllocator::requests.size(), before + 3);
    EXPECT_EQ(TestAllocator::requests[before + 1], 2 * size_t(0x7FFFFFF7) + 2);
    EXPECT_EQ(TestAllocator::requests[before + 2], 2 * size_t(0x7FFFFFF0) + 2);
    EXPECT_EQ(Text(s), u"ab");
}

TEST_F(Str16, RangeOutsideTheStringIsRefused)
{
    U16String s(&kTable);
    Fill(s, "abc");
    unsigned short* b = s.begin();
    EXPECT_FALSE(s.replace_internal(b + 2, b + 1, 'x', 1));
    EXPECT_FALSE(s.replace_internal(b + 1, b + 4, 'x', 1));
    EXPECT_FALSE(s.replace_internal(b - 1, b + 1, 'x', 1));
    EXPECT_EQ(Text(s), u"abc");
}

} // namespace
