/*
 * Follows object lifetimes through the counted pointer by comparing constructor and destructor
 * tallies with the reference count kept in the block. Helper types hold the tallies in static
 * members, so the fixture sets them back before each test. A pointer comes either from
 * MakeCounted, which builds the object inside its block, or from AdoptCounted, which takes over a
 * raw pointer. The tests then copy, move, convert, reset or share it between threads and check
 * when the object dies.
 */
#include "base/counted_ptr.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// The sum shows that both constructor arguments arrived, and it also tells instances apart after
// an assignment.
struct Probe
{
    static inline int constructed = 0;
    static inline int destroyed = 0;
    Probe(int a, int b) : sum(a + b) { ++constructed; }
    ~Probe() { ++destroyed; }
    int sum;
};

struct Throwing
{
    static inline int destroyed = 0;
    // When this throws, the object was never completed, so C++ does not run ~Throwing and the
    // tally stays at 0.
    explicit Throwing(bool fail)
    {
        if (fail)
            throw std::runtime_error("ctor");
    }
    ~Throwing() { ++destroyed; }
};

struct Shape
{
    // Virtual, so that destroying a Polygon through a Shape pointer would still run ~Polygon and
    // be counted.
    virtual ~Shape() = default;
    virtual int Sides() const = 0;
};

struct Polygon : Shape
{
    static inline int destroyed = 0;
    explicit Polygon(const int& n) : sides(n) {}
    ~Polygon() override { ++destroyed; }
    int Sides() const override { return sides; }
    int sides;
};

class CountedPtrTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Probe::constructed = Probe::destroyed = 0;
        Throwing::destroyed = 0;
        Polygon::destroyed = 0;
    }
};

TEST_F(CountedPtrTest, MakeCountedPlacesTheObjectInsideItsBlock)
{
    CountedPtr<Probe> p = MakeCounted<Probe>(2, 3);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->sum, 5);
    EXPECT_EQ(p.Block()->RefCount(), 1u);
    // The cast succeeds only if the block's dynamic type is the one that stores the object itself.
    // Object() must then give the same address as Get().
    auto* block = dynamic_cast<RefCountObj<Probe>*>(p.Block());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->constructed, 1);
    EXPECT_EQ(block->Object(), p.Get());
}

TEST_F(CountedPtrTest, LastReleaseDestroysTheObjectOnce)
{
    {
        CountedPtr<Probe> a = MakeCounted<Probe>(1, 1);
        {
            CountedPtr<Probe> b(a);
            CountedPtr<Probe> c;
            // The copy constructor and the copy assignment each add one reference, so a, b and c
            // make 3. Leaving the inner scope takes two away.
            c = b;
            EXPECT_EQ(a.Block()->RefCount(), 3u);
            EXPECT_EQ(c.Get(), a.Get());
        }
        EXPECT_EQ(a.Block()->RefCount(), 1u);
        EXPECT_EQ(Probe::destroyed, 0);
    }
    EXPECT_EQ(Probe::constructed, 1);
    EXPECT_EQ(Probe::destroyed, 1);
}

TEST_F(CountedPtrTest, AssignmentReleasesTheOldBlockFirst)
{
    CountedPtr<Probe> a = MakeCounted<Probe>(1, 0);
    CountedPtr<Probe> b = MakeCounted<Probe>(2, 0);
    // a held the only reference to the Probe with sum 1, so that object dies within this
    // statement. Both pointers then share the Probe with sum 2.
    a = b;
    EXPECT_EQ(Probe::destroyed, 1);
    EXPECT_EQ(a->sum, 2);
    EXPECT_EQ(b.Block()->RefCount(), 2u);
    // Self-assignment through an alias must be neutral: the count stays 2 and the object lives on.
    const CountedPtr<Probe>& same = a;
    a = same;
    EXPECT_EQ(b.Block()->RefCount(), 2u);
    a.Reset();
    EXPECT_FALSE(a);
    EXPECT_EQ(a.Block(), nullptr);
    EXPECT_EQ(b.Block()->RefCount(), 1u);
}

TEST_F(CountedPtrTest, DerivedObjectIsHeldThroughItsBase)
{
    int five = 5;
    // The temporary CountedPtr<Polygon> converts to a pointer to the base. A count of 1 afterwards
    // shows that the conversion left no extra reference behind.
    CountedPtr<Shape> shape = MakeCounted<Polygon, int>(five);
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->Sides(), 5);
    EXPECT_EQ(shape.Block()->RefCount(), 1u);
    {
        CountedPtr<Polygon> square = MakeCounted<Polygon>(4);
        // Drops the last reference to the five-sided Polygon and shares the four-sided one. Once
        // square leaves its scope, shape alone keeps that one alive.
        shape = square;
        EXPECT_EQ(Polygon::destroyed, 1);
        EXPECT_EQ(square.Block()->RefCount(), 2u);
    }
    EXPECT_EQ(shape->Sides(), 4);
    shape.Reset();
    EXPECT_EQ(Polygon::destroyed, 2);
}

TEST_F(CountedPtrTest, MoveTransfersTheReference)
{
    CountedPtr<Probe> a = MakeCounted<Probe>(4, 0);
    CountedPtr<Probe> b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.Block()->RefCount(), 1u);
    CountedPtr<Probe> c = MakeCounted<Probe>(5, 0);
    // c's own Probe with sum 5 is destroyed, and b's reference to the one with sum 4 moves over.
    c = std::move(b);
    EXPECT_EQ(Probe::destroyed, 1);
    EXPECT_EQ(c->sum, 4);
}

// Each node owns the next, so destroying a node also releases its reference to the rest of the
// chain.
struct Link
{
    CountedPtr<Link> next;
    int value = 0;
};

// Stepping along a chain: the source lives inside the object that the
// assignment releases.
TEST_F(CountedPtrTest, AssigningFromAMemberOfTheReleasedObject)
{
    CountedPtr<Link> head = MakeCounted<Link>();
    head->next = MakeCounted<Link>();
    head->next->value = 2;
    head->next->next = MakeCounted<Link>();
    head->next->next->value = 3;
    // The second node must gain its new reference before the first is released, since that release
    // destroys the very member being read. The count then falls back from 2 to 1.
    head = head->next;
    ASSERT_TRUE(head);
    EXPECT_EQ(head->value, 2);
    EXPECT_EQ(head.Block()->RefCount(), 1u);
    // The same hazard with a move: the pointer has to be taken out of next before the old head is
    // destroyed.
    head = std::move(head->next);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->value, 3);
    EXPECT_EQ(head.Block()->RefCount(), 1u);
}

TEST_F(CountedPtrTest, ThrowingConstructorFreesTheBlockAndPropagates)
{
    EXPECT_THROW(MakeCounted<Throwing>(true), std::runtime_error);
    EXPECT_EQ(Throwing::destroyed, 0);
    {
        CountedPtr<Throwing> ok = MakeCounted<Throwing>(false);
    }
    EXPECT_EQ(Throwing::destroyed, 1);
}

TEST_F(CountedPtrTest, AdoptedObjectIsDeletedWithTheLastReference)
{
    auto* raw = new Probe(1, 2);
    // From here the counted pointer owns raw, so the test must not delete it.
    CountedPtr<Probe> a = AdoptCounted(raw);
    ASSERT_TRUE(a);
    EXPECT_EQ(a.Get(), raw);
    auto* block = dynamic_cast<RefCount_del<Probe>*>(a.Block());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->object, raw);
    CountedPtr<Probe> b = a;
    a.Reset();
    EXPECT_EQ(Probe::destroyed, 0);
    b.Reset();
    EXPECT_EQ(Probe::destroyed, 1);
    EXPECT_FALSE(AdoptCounted<Probe>(nullptr));
}

TEST_F(CountedPtrTest, CopiesOnManyThreadsLeaveOneReference)
{
    CountedPtr<Probe> shared = MakeCounted<Probe>(0, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Capturing by reference adds no count of its own; shared outlives the threads because
        // they are joined below.
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; ++i) {
                CountedPtr<Probe> copy(shared);
                CountedPtr<Probe> other;
                other = copy;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    // Each of the 160000 rounds takes and drops two references. A lost update would leave a count
    // other than 1 or destroy the Probe early.
    EXPECT_EQ(shared.Block()->RefCount(), 1u);
    EXPECT_EQ(Probe::destroyed, 0);
    shared.Reset();
    EXPECT_EQ(Probe::destroyed, 1);
}

} // namespace
