/*
 * Checks how HostDispatch turns a callback id and its variable arguments into a handler call. The
 * HostDispatchTest cases put Record in HostDispatchHook, so they see the id and the words that
 * were read. The HostDispatchHandlers cases leave the hook empty and check real results, including
 * the codes that exceptions become. The hook and the application slots are process-wide, so the
 * tests that set them clear them again.
 */
#include "engine/host_dispatch.h"

#include "engine/engine_api.h"
#include "engine/host_callback_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Row
{
    uint32_t id;
    uint32_t words;
};

// One macro serves all three row kinds and drops everything after the word count.
#define ROW(id, words, ...) Row{id, words},
const std::vector<Row> kRows = {HOST_CALLBACK_TABLE(ROW, ROW, ROW)};
#undef ROW

struct Seen
{
    uint32_t id = 0;
    std::vector<EngineWord> words;
    int calls = 0;
};
Seen g_seen;

uint32_t Record(uint32_t id, const EngineWord* words, uint32_t count)
{
    g_seen.id = id;
    g_seen.words.assign(words, words + count);
    ++g_seen.calls;
    // The id in the low half ties the result to its call: id 13 returns 0xABCD000D.
    return 0xABCD0000u | id;
}

class HostDispatchTest : public testing::Test
{
protected:
    void SetUp() override
    {
        g_seen = Seen{};
        HostDispatchHook = Record;
    }
    // Left in place, the hook would also catch the calls of the HostDispatchHandlers tests.
    void TearDown() override { HostDispatchHook = nullptr; }
};

// Word i of a call: distinct in both halves.
EngineWord WordOf(uint32_t i)
{
    return (EngineWord{0xA0000000u + i} << 32) | (0x51000000u + i);
}

// The va_list form; *next receives the first word the dispatcher left.
uint32_t ThroughVaList(uint32_t id, EngineWord* next, ...)
{
    va_list args;
    va_start(args, next);
    // The address of args is passed, so the dispatcher's reads move this list on; the va_arg after
    // it yields the first unread word.
    uint32_t result = HostDispatch(EngineWord{id | ENGINE_CALLBACK_VA_LIST}, &args);
    *next = va_arg(args, EngineWord);
    va_end(args);
    return result;
}

// Twelve words leave one unread even for the 11-word row 2300, which the va_list test needs.
#define W12                                                                                                  \
    WordOf(0), WordOf(1), WordOf(2), WordOf(3), WordOf(4), WordOf(5), WordOf(6), WordOf(7), WordOf(8),       \
        WordOf(9), WordOf(10), WordOf(11)

// The table the other tests walk, held against word counts written out here
// from the contract, so that a wrong row shows.
TEST(HostCallbackTable, HoldsTheContractsIdsAndWordCounts)
{
    const Row expected[] = {{1, 3},   {6, 5},    {13, 4},   {23, 5},    {102, 3},  {204, 6},  {350, 3},
                            {600, 6}, {1200, 3}, {2017, 3}, {2300, 11}, {2820, 7}, {2821, 8}, {2886, 3}};
    for (const Row& want : expected) {
        auto row = std::find_if(kRows.begin(), kRows.end(), [&](const Row& r) { return r.id == want.id; });
        ASSERT_NE(row, kRows.end()) << want.id;
        EXPECT_EQ(row->words, want.words) << want.id;
    }
    for (uint32_t unknown : {213u, 214u, 2007u, 2009u, 2124u, 2129u, 2307u, 2311u, 2933u})
        EXPECT_EQ(std::count_if(kRows.begin(), kRows.end(), [&](const Row& r) { return r.id == unknown; }), 0)
            << unknown;
    // The total shows added or lost rows that neither list above names.
    EXPECT_EQ(kRows.size(), 207u);
}

TEST_F(HostDispatchTest, EveryIdReadsExactlyItsWordsInBothForms)
{
    ASSERT_EQ(kRows.size(), 207u);
    for (const Row& row : kRows) {
        SCOPED_TRACE("id " + std::to_string(row.id));
        std::vector<EngineWord> expected;
        for (uint32_t i = 0; i < row.words; ++i)
            expected.push_back(WordOf(i));

        g_seen = Seen{};
        EXPECT_EQ(HostDispatch(EngineWord{row.id}, W12), 0xABCD0000u | row.id);
        EXPECT_EQ(g_seen.id, row.id);
        EXPECT_EQ(g_seen.words, expected);

        g_seen = Seen{};
        EngineWord next = 0;
        EXPECT_EQ(ThroughVaList(row.id, &next, W12), 0xABCD0000u | row.id);
        EXPECT_EQ(g_seen.words, expected);
        // A row of 4 words must leave WordOf(4); reading one word too few would leave WordOf(3).
        EXPECT_EQ(next, WordOf(row.words));
        EXPECT_EQ(HostCallbackWords(row.id), static_cast<int>(row.words));
    }
}

TEST_F(HostDispatchTest, UnknownIdsAnswer7000WithoutReadingAnything)
{
    for (uint32_t id : {0u, 24u, 213u, 214u, 2007u, 2009u, 2124u, 2129u, 2307u, 2311u, 2933u, 99999u}) {
        SCOPED_TRACE("id " + std::to_string(id));
        // No words follow the id here, so a read would go past the arguments.
        EXPECT_EQ(HostDispatch(EngineWord{id}), 7000u);
        // The va_list pointer is not even read: a NULL one is never followed.
        EXPECT_EQ(HostDispatch(EngineWord{id | ENGINE_CALLBACK_VA_LIST}, nullptr), 7000u);
        EXPECT_EQ(HostCallbackWords(id), -1);
    }
    EXPECT_EQ(g_seen.calls, 0);
}

TEST(HostDispatchHandlers, SixtyFourBitValuesJoinTheirTwoWordsLowFirst)
{
    uint64_t out = 0;
    // 0x00000002_00000010 to 0x00000005_00000001
    EXPECT_EQ(HostDispatch(EngineWord{2046}, EngineWord{0x10}, EngineWord{0x2}, EngineWord{0x1},
                           EngineWord{0x5}, &out),
              0u);
    // The difference is 0x2FFFFFFF1, with a borrow across the halves, so joining the words the
    // other way round gives another value.
    EXPECT_EQ(out, 0x00000005'00000001ull - 0x00000002'00000010ull);
    // Only the low 32 bits of each word count.
    EXPECT_EQ(HostDispatch(EngineWord{2046}, EngineWord{0xFFFFFFFF00000000u}, EngineWord{0xFFFFFFFF00000000u},
                           EngineWord{0x7}, EngineWord{0}, &out),
              0u);
    // Start is 0 and end is 7; the set upper halves would change the result if they were used.
    EXPECT_EQ(out, 7u);
}

TEST(HostDispatchHandlers, AResultOtherThanZeroComesBackUnchanged)
{
    EXPECT_EQ(
        HostDispatch(EngineWord{2046}, EngineWord{0}, EngineWord{0}, EngineWord{0}, EngineWord{0}, nullptr),
        7010u);
    EXPECT_EQ(HostDispatch(EngineWord{2302}), 7000u);
}

struct ThrowCase
{
    const char* label;
    uint32_t (*fn)(uintptr_t, uintptr_t);
    uint32_t expected;
};

TEST(HostDispatchHandlers, NoExceptionReachesModuleCode)
{
    // Each function runs in the slot of id 1701. bad_alloc has a code of its own, the
    // runtime_error becomes 5000, and the plain sum 3 + 4 = 7 passes through.
    const ThrowCase cases[] = {
        {"badAlloc", [](uintptr_t, uintptr_t) -> uint32_t { throw std::bad_alloc(); }, 7002},
        {"other", [](uintptr_t, uintptr_t) -> uint32_t { throw std::runtime_error("x"); }, 5000},
        {"result", [](uintptr_t a, uintptr_t b) -> uint32_t { return static_cast<uint32_t>(a + b); }, 7},
    };
    for (const ThrowCase& c : cases) {
        SCOPED_TRACE(c.label);
        EngineApplicationSlots.function1701 = c.fn;
        EXPECT_EQ(HostDispatch(EngineWord{1701}, EngineWord{3}, EngineWord{4}), c.expected);
    }
    // Emptying the slot cleans up for later tests and also shows the answer for a missing
    // function.
    EngineApplicationSlots.function1701 = nullptr;
    EXPECT_EQ(HostDispatch(EngineWord{1701}, EngineWord{3}, EngineWord{4}), 7000u);
}

} // namespace
