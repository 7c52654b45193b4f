/*
 * Pins down how two array templates, CArray and its non-throwing sibling CArrayNoThrow, size their
 * blocks, zero new slots, insert elements and refuse impossible sizes. Many checks follow one
 * path: SetSize builds an array, FillCounting writes 1, 2, 3 and so on, an operation runs, and
 * Contents reads the result back as a vector that can be compared whole. The growth and overflow
 * tables run through both templates, which report failure differently: one returns false, the
 * other throws std::bad_alloc. Tracked elements count their own constructions and destructions, so
 * lifetime errors show up as wrong totals.
 */
#include "base/carray.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <new>
#include <vector>

namespace {

// Widens each element to long, so that one expected vector type serves whatever the element type
// is. An empty array gives an empty vector.
template <class A> std::vector<long> Contents(const A& a)
{
    std::vector<long> values;
    for (long i = 0; i < a.GetSize(); ++i)
        values.push_back(static_cast<long>(a.GetAt(i)));
    return values;
}

// Writes index + 1, so no slot holds 0 and a stale value can be told from a slot that SetSize
// zeroed.
template <class A> void FillCounting(A& a)
{
    for (long i = 0; i < a.GetSize(); ++i)
        a[i] = static_cast<unsigned>(i + 1);
}

// A sized array, then one more SetSize: the capacities both reach.
struct GrowthCase
{
    long firstSize;
    long growBy;
    long nextSize;
    // The first capacities differ only where growBy exceeds firstSize: in {3, 16, 17} the no-throw
    // array starts with 16 slots and the throwing one with 3.
    long noThrowFirstCapacity;
    long throwingFirstCapacity;
    long noThrowNextCapacity;
    long throwingNextCapacity;
};

class CArrayGrowthTest : public ::testing::TestWithParam<GrowthCase>
{
};

TEST_P(CArrayGrowthTest, NoThrowArrayGrowsByTheRule)
{
    const GrowthCase& c = GetParam();
    CArrayNoThrow<unsigned> a;
    ASSERT_TRUE(a.SetSize(c.firstSize, c.growBy));
    EXPECT_EQ(a.GetCapacity(), c.noThrowFirstCapacity);
    // No step is passed here, so the one stored by the first call must still apply: with 5 stored,
    // a block of 10 becomes 15 for a need of 11.
    ASSERT_TRUE(a.SetSize(c.nextSize));
    EXPECT_EQ(a.GetSize(), c.nextSize);
    EXPECT_EQ(a.GetCapacity(), c.noThrowNextCapacity);
}

TEST_P(CArrayGrowthTest, ThrowingArrayGrowsByTheRule)
{
    const GrowthCase& c = GetParam();
    CArray<unsigned> a;
    a.SetSize(c.firstSize, c.growBy);
    EXPECT_EQ(a.GetCapacity(), c.throwingFirstCapacity);
    a.SetSize(c.nextSize);
    EXPECT_EQ(a.GetSize(), c.nextSize);
    EXPECT_EQ(a.GetCapacity(), c.throwingNextCapacity);
}

// With growBy 0 the expected step is an eighth of the array, held between 4 and 1024: 10 slots
// gain 4, 40 gain 5, 100 gain 12, and 20000 gain 1024 rather than 2500. A need beyond that step
// wins, so going from 10 to 30 gives exactly 30.
INSTANTIATE_TEST_SUITE_P(Rule, CArrayGrowthTest,
                         ::testing::Values(GrowthCase{10, 0, 11, 10, 10, 14, 14},
                                           GrowthCase{40, 0, 41, 40, 40, 45, 45},
                                           GrowthCase{100, 0, 101, 100, 100, 112, 112},
                                           GrowthCase{20000, 0, 20001, 20000, 20000, 21024, 21024},
                                           GrowthCase{31, 0, 32, 31, 31, 35, 35},
                                           GrowthCase{10, 0, 30, 10, 10, 30, 30},
                                           GrowthCase{10, 5, 11, 10, 10, 15, 15},
                                           // a negative stored step grows to exactly the new size
                                           GrowthCase{4, -3, 5, 4, 4, 5, 5},
                                           // only the first block of the no-throw array holds growBy
                                           GrowthCase{3, 16, 17, 16, 3, 32, 19}));

TEST(CArrayNoThrow, FirstBlockHoldsGrowByButZeroesOnlyTheSize)
{
    CArrayNoThrow<unsigned> a;
    ASSERT_TRUE(a.SetSize(3, 16));
    EXPECT_EQ(a.GetSize(), 3);
    EXPECT_EQ(a.GetCapacity(), 16);
    EXPECT_EQ(a.GetGrowBy(), 16);
    EXPECT_EQ(Contents(a), (std::vector<long>{0, 0, 0}));
    // -1 keeps the stored step.
    ASSERT_TRUE(a.SetSize(17, -1));
    // The block grows by one whole stored step, 16 + 16, although only 17 slots are needed.
    EXPECT_EQ(a.GetCapacity(), 32);
}

TEST(CArrayNoThrow, RegrowingWithinTheBlockZeroesTheReexposedSlots)
{
    CArrayNoThrow<unsigned> a;
    ASSERT_TRUE(a.SetSize(8));
    FillCounting(a);
    ASSERT_TRUE(a.SetSize(2));
    EXPECT_EQ(a.GetCapacity(), 8);
    // Slots 2 to 4 still held 3, 4 and 5 in the kept block, so they must be cleared when the size
    // covers them again.
    ASSERT_TRUE(a.SetSize(5));
    EXPECT_EQ(Contents(a), (std::vector<long>{1, 2, 0, 0, 0}));
    ASSERT_TRUE(a.SetSize(12));
    EXPECT_EQ(Contents(a), (std::vector<long>{1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(CArray, RegrowingZeroesNewSlotsAndKeepsOldOnes)
{
    CArray<unsigned> a;
    a.SetSize(4);
    FillCounting(a);
    a.SetSize(1);
    a.SetSize(6);
    EXPECT_EQ(Contents(a), (std::vector<long>{1, 0, 0, 0, 0, 0}));
    // Add returns the index of the new element, which is the size before the call.
    EXPECT_EQ(a.Add(7u), 6);
    EXPECT_EQ(Contents(a), (std::vector<long>{1, 0, 0, 0, 0, 0, 7}));
}

TEST(CArrayNoThrow, NegativeSizeIsRefusedAndZeroFreesTheBlock)
{
    CArrayNoThrow<unsigned> a;
    ASSERT_TRUE(a.SetSize(5));
    FillCounting(a);
    // The refusal has to come before any change, so the five values are still there afterwards.
    EXPECT_FALSE(a.SetSize(-1));
    EXPECT_EQ(Contents(a), (std::vector<long>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(a.SetSize(0));
    EXPECT_EQ(a.GetData(), nullptr);
    EXPECT_EQ(a.GetSize(), 0);
    EXPECT_EQ(a.GetCapacity(), 0);
}

TEST(CArray, ZeroFreesTheBlock)
{
    CArray<unsigned> a;
    a.SetSize(5);
    a.SetSize(0);
    EXPECT_EQ(a.GetData(), nullptr);
    EXPECT_EQ(a.GetSize(), 0);
    EXPECT_EQ(a.GetCapacity(), 0);
}

// Sizes whose byte count or growth cannot be represented.
struct OverflowCase
{
    long firstSize;
    long growBy;
    long newSize;
};

class CArrayOverflowTest : public ::testing::TestWithParam<OverflowCase>
{
};

TEST_P(CArrayOverflowTest, NoThrowArrayRefusesAndStaysUnchanged)
{
    const OverflowCase& c = GetParam();
    CArrayNoThrow<uint64_t> a;
    ASSERT_TRUE(a.SetSize(c.firstSize));
    // The address is kept to show that a refused call neither moved nor replaced the block.
    uint64_t* data = a.GetData();
    EXPECT_FALSE(a.SetSize(c.newSize, c.growBy));
    EXPECT_EQ(a.GetSize(), c.firstSize);
    EXPECT_EQ(a.GetData(), data);
}

TEST_P(CArrayOverflowTest, ThrowingArrayThrowsAndStaysUnchanged)
{
    const OverflowCase& c = GetParam();
    CArray<uint64_t> a;
    a.SetSize(c.firstSize);
    uint64_t* data = a.GetData();
    EXPECT_THROW(a.SetSize(c.newSize, c.growBy), std::bad_alloc);
    EXPECT_EQ(a.GetSize(), c.firstSize);
    EXPECT_EQ(a.GetData(), data);
}

// LONG_MAX / 8 + 1 is the smallest count of eight-byte elements whose bytes pass LONG_MAX. The
// rows starting from 4 elements also show that a live block survives the refusal.
INSTANTIATE_TEST_SUITE_P(Sizes, CArrayOverflowTest,
                         ::testing::Values(OverflowCase{0, -1, LONG_MAX}, OverflowCase{4, -1, LONG_MAX},
                                           OverflowCase{4, -1, LONG_MAX / 8 + 1},
                                           // capacity + step passes LONG_MAX
                                           OverflowCase{4, LONG_MAX, 5},
                                           // the step fits long, its bytes do not
                                           OverflowCase{4, LONG_MAX / 4, 5}));

TEST(CArray, NegativeSizeThrows)
{
    CArray<unsigned> a;
    a.SetSize(2);
    // A negative size is reported with the same exception as a size too large to allocate.
    EXPECT_THROW(a.SetSize(-1), std::bad_alloc);
    EXPECT_EQ(a.GetSize(), 2);
}

struct InsertCase
{
    long index;
    long count;
    bool ok;
    std::vector<long> expected;
};

class CArrayInsertAtTest : public ::testing::TestWithParam<InsertCase>
{
};

TEST_P(CArrayInsertAtTest, InsertsCopiesAndMovesTheTail)
{
    const InsertCase& c = GetParam();
    CArrayNoThrow<unsigned> a;
    ASSERT_TRUE(a.SetSize(4));
    FillCounting(a);
    EXPECT_EQ(a.InsertAt(c.index, 9u, c.count), c.ok);
    EXPECT_EQ(Contents(a), c.expected);
}

// Index 10 lies past the four elements, so slots 4 to 9 are filled with zeros and the size becomes
// 11, while index 4 is a plain append. A negative index, a count below 1, and an index and count
// whose sum passes LONG_MAX are refused with the contents kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, CArrayInsertAtTest,
    ::testing::Values(InsertCase{2, 3, true, {1, 2, 9, 9, 9, 3, 4}},
                      InsertCase{10, 1, true, {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 9}},
                      InsertCase{0, 1, true, {9, 1, 2, 3, 4}}, InsertCase{4, 2, true, {1, 2, 3, 4, 9, 9}},
                      InsertCase{3, 1, true, {1, 2, 3, 9, 4}}, InsertCase{-1, 1, false, {1, 2, 3, 4}},
                      InsertCase{1, 0, false, {1, 2, 3, 4}}, InsertCase{1, -2, false, {1, 2, 3, 4}},
                      InsertCase{LONG_MAX, 1, false, {1, 2, 3, 4}},
                      InsertCase{1, LONG_MAX, false, {1, 2, 3, 4}}));

TEST(CArrayNoThrow, InsertAtCopiesAnElementOfTheArrayItself)
{
    CArrayNoThrow<unsigned> a;
    ASSERT_TRUE(a.SetSize(4));
    FillCounting(a);
    // The element lives in the block that the insertion reallocates.
    ASSERT_TRUE(a.InsertAt(1, a[3], 40));
    // The value 4 fills slots 1 to 40 and the old tail 2, 3, 4 moves to slots 41 to 43. Reading
    // the argument after the block moved would put something else in the slots.
    EXPECT_EQ(a.GetSize(), 44);
    for (long i = 1; i <= 40; ++i)
        ASSERT_EQ(a[i], 4u) << i;
    EXPECT_EQ(a[0], 1u);
    EXPECT_EQ(a[43], 4u);
}

TEST(CArrayNoThrow, AddAppendsAndReturnsTheIndex)
{
    CArrayNoThrow<unsigned> a;
    EXPECT_EQ(a.Add(5u), 0);
    EXPECT_EQ(a.Add(6u), 1);
    EXPECT_EQ(Contents(a), (std::vector<long>{5, 6}));
    // The first Add makes a block of 1; the second needs 2 but gains the minimum step of 4, giving
    // 5.
    EXPECT_EQ(a.GetCapacity(), 5);
}

// Counts objects alive and constructor calls. The default value 7 marks an element that was really
// constructed, as zeroed memory would read 0.
struct Tracked
{
    static inline long live = 0;
    static inline long constructed = 0;
    Tracked() : value(7)
    {
        ++live;
        ++constructed;
    }
    Tracked(const Tracked& other) : value(other.value)
    {
        ++live;
        ++constructed;
    }
    // Assignment creates no object, so it leaves both counters alone.
    Tracked& operator=(const Tracked&) = default;
    ~Tracked() { --live; }
    long value;
};

class CArrayTrackedTest : public ::testing::Test
{
protected:
    // The counters are static and outlive a test, so each test has to start them from 0.
    void SetUp() override { Tracked::live = Tracked::constructed = 0; }
};

TEST_F(CArrayTrackedTest, ClassElementsAreConstructedAndDestroyedOnce)
{
    {
        CArrayNoThrow<Tracked> a;
        ASSERT_TRUE(a.SetSize(5));
        EXPECT_EQ(Tracked::live, 5);
        EXPECT_EQ(a[4].value, 7);
        ASSERT_TRUE(a.SetSize(2));
        EXPECT_EQ(Tracked::live, 2);
        // Growth relocates the two survivors without copying them.
        ASSERT_TRUE(a.SetSize(40));
        EXPECT_EQ(Tracked::live, 40);
        // 5 from the first SetSize plus 38 for slots 2 to 39. Copying the two survivors into the
        // new block would make it 45.
        EXPECT_EQ(Tracked::constructed, 43);
        Tracked x;
        x.value = 3;
        ASSERT_TRUE(a.InsertAt(1, x, 3));
        EXPECT_EQ(a[2].value, 3);
        EXPECT_EQ(a[4].value, 7);
        // 40 elements, 3 inserted copies and the local x.
        EXPECT_EQ(Tracked::live, 44);
    }
    EXPECT_EQ(Tracked::live, 0);
}

TEST_F(CArrayTrackedTest, ThrowingArrayDestroysItsElements)
{
    {
        CArray<Tracked> a;
        a.SetSize(3);
        a.SetSize(50);
        EXPECT_EQ(Tracked::live, 50);
        // 3 + 47: the three old elements are moved to the larger block without a constructor call.
        EXPECT_EQ(Tracked::constructed, 50);
        a.SetSize(10);
        EXPECT_EQ(Tracked::live, 10);
    }
    EXPECT_EQ(Tracked::live, 0);
    CArray<Tracked> b;
    b.SetSize(4);
    b.SetSize(0);
    EXPECT_EQ(Tracked::live, 0);
}

} // namespace
