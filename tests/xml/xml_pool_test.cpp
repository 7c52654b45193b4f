/*
 * Checks how the element pool grows, reuses memory and recovers from a failed allocation. Each
 * test initialises a pool with an element size and a first block count, then judges it by the
 * returned pointers, lastBlockCount or the number of linked blocks.
 */
#include "xml/xml_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "xml_fixture.h"

namespace {

using Pool = CMemoryStoreTemplate<int, CMemoryStoreManager>;

// The list is a ring through the pool's own blockList head, so the walk stops on coming back to
// the head, which is not counted.
size_t Blocks(const CMemoryStoreManager& pool)
{
    size_t n = 0;
    for (const MemoryStoreLink* l = pool.blockList.next; l != &pool.blockList; l = l->next)
        ++n;
    return n;
}

TEST(XmlPool, BlocksDoubleFromTheFirstCount)
{
    Pool pool;
    MemoryStoreInit(&pool, 40, 8);
    // Allocations are running totals, not amounts per step. Blocks of 8, 16 and 32 hold 56
    // elements, so the 57th needs a fourth block, of 64.
    const struct
    {
        int allocations;
        uint32_t lastBlock;
        size_t blocks;
    } steps[] = {{1, 8, 1}, {8, 8, 1}, {9, 16, 2}, {24, 16, 2}, {25, 32, 3}, {56, 32, 3}, {57, 64, 4}};
    int done = 0;
    for (const auto& s : steps) {
        for (; done < s.allocations; ++done)
            ASSERT_NE(MemoryStoreAlloc(&pool), nullptr);
        EXPECT_EQ(pool.lastBlockCount, s.lastBlock) << s.allocations;
        EXPECT_EQ(Blocks(pool), s.blocks) << s.allocations;
    }
}

TEST(XmlPool, FreedElementsComeBackLastInFreeOrder)
{
    Pool pool;
    MemoryStoreInit(&pool, 16, 8);
    std::vector<void*> first;
    for (int i = 0; i < 3; ++i)
        first.push_back(MemoryStoreAlloc(&pool));
    MemoryStoreFree(&pool, first[0]);
    // Five never-used elements of the first block are free before it.
    std::set<void*> next;
    for (int i = 0; i < 5; ++i)
        next.insert(MemoryStoreAlloc(&pool));
    EXPECT_EQ(next.count(first[0]), 0u);
    // Element 0 is already waiting, so 2 and then 1 queue behind it and come back as 0, 2, 1.
    MemoryStoreFree(&pool, first[2]);
    MemoryStoreFree(&pool, first[1]);
    EXPECT_EQ(MemoryStoreAlloc(&pool), first[0]);
    EXPECT_EQ(MemoryStoreAlloc(&pool), first[2]);
    EXPECT_EQ(MemoryStoreAlloc(&pool), first[1]);
    EXPECT_EQ(Blocks(pool), 1u);
}

TEST(XmlPool, ElementsDoNotOverlapAndKeepTheirBytes)
{
    Pool pool;
    MemoryStoreInit(&pool, 24, 8);
    std::vector<unsigned char*> got;
    for (int i = 0; i < 100; ++i) {
        auto* p = static_cast<unsigned char*>(MemoryStoreAlloc(&pool));
        ASSERT_NE(p, nullptr);
        std::memset(p, i, 24);
        got.push_back(p);
    }
    for (int i = 0; i < 100; ++i)
        for (int k = 0; k < 24; ++k)
            ASSERT_EQ(got[i][k], i);
}

TEST(XmlPool, AFailedGrowthGivesNullAndTheNextCanSucceed)
{
    Pool pool;
    MemoryStoreInit(&pool, 8, 8);
    {
        FailingHeap heap(0);
        EXPECT_EQ(MemoryStoreAlloc(&pool), nullptr);
    }
    // A failed growth must not advance the count, or the doubling would include a block that does
    // not exist.
    EXPECT_EQ(pool.lastBlockCount, 0u);
    EXPECT_NE(MemoryStoreAlloc(&pool), nullptr);
}

} // namespace
