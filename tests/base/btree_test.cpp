/*
 * Exercises the Btree functions by inserting records and comparing the tree with red-black rules,
 * ordered key lists and a std::set model. Records go in as raw pointers; the free callback logs a
 * record's key and tag in a global list before deleting it, and tests read that list to see which
 * record was dropped and in what order. The fixture empties the list before a test and destroys
 * its tree afterwards. Tests that need another name, comparator or free callback build and destroy
 * their own tree.
 */
#include "base/btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

struct Rec
{
    int key;
    // Tells records with equal keys apart; CompareRec ignores it, so it has no effect on order.
    int tag;
};

struct Freed
{
    int key;
    int tag;
    bool operator==(const Freed&) const = default;
};

// Entries are in release order and outlive a single test, so a test that counts them depends on
// the clear in SetUp or on its own.
std::vector<Freed> g_freed;

int CompareRec(const void* a, const void* b)
{
    int ka = static_cast<const Rec*>(a)->key;
    int kb = static_cast<const Rec*>(b)->key;
    // Comparing rather than subtracting avoids signed overflow, for example with INT_MIN and 1.
    return ka < kb ? -1 : ka > kb ? 1 : 0;
}

void FreeRec(void* data)
{
    auto* rec = static_cast<Rec*>(data);
    // Must come before the delete. The log holds copies, so it can still be read once the record
    // is gone.
    g_freed.push_back({rec->key, rec->tag});
    delete rec;
}

// Compares a stored record with a bare int key.
int CompareRecWithInt(const void* data, const void* key)
{
    // The record comes first and the key second, so a negative result means the record sorts
    // before the key, as in CompareRec.
    int kd = static_cast<const Rec*>(data)->key;
    int kk = *static_cast<const int*>(key);
    return kd < kk ? -1 : kd > kk ? 1 : 0;
}

void PrintRec(void* data, FILE* stream)
{
    std::fprintf(stream, "%d", static_cast<Rec*>(data)->key);
}

int KeyOf(const BtreeNode* node)
{
    return static_cast<const Rec*>(node->data)->key;
}

// Checks links, colours and order below node; returns the black height
// (counting the NULL leaves as one) or -1 after a failure was recorded.
int CheckSubtree(const BtreeNode* node, const BtreeNode* parent, std::vector<int>& keys)
{
    if (node == nullptr)
        return 1;
    // The caller passes down the node it came from, so the upward link is checked against the
    // downward one.
    EXPECT_EQ(node->parent, parent);
    EXPECT_TRUE(node->colour == BTREE_RED || node->colour == BTREE_BLACK);
    if (node->colour == BTREE_RED) {
        EXPECT_FALSE(node->left != nullptr && node->left->colour == BTREE_RED)
            << "red-red at " << KeyOf(node);
        EXPECT_FALSE(node->right != nullptr && node->right->colour == BTREE_RED)
            << "red-red at " << KeyOf(node);
    }
    // Visiting left, self, right makes keys come out ascending when the tree is in order.
    int left = CheckSubtree(node->left, node, keys);
    keys.push_back(KeyOf(node));
    int right = CheckSubtree(node->right, node, keys);
    EXPECT_EQ(left, right) << "black heights differ at " << KeyOf(node);
    // Two failed sides are equal and pass the check above, so the tests for negative values are
    // what carry the failure up to CheckTree.
    if (left < 0 || right < 0 || left != right)
        return -1;
    // A black node over two NULL leaves gives 1 + 1 = 2, a red one gives 1.
    return left + (node->colour == BTREE_BLACK ? 1 : 0);
}

int Height(const BtreeNode* node)
{
    if (node == nullptr)
        return 0;
    return 1 + std::max(Height(node->left), Height(node->right));
}

// Every red-black rule, strict order, and the count; returns the keys in order.
std::vector<int> CheckTree(const Btree* tree)
{
    std::vector<int> keys;
    if (tree->root != nullptr) {
        EXPECT_EQ(tree->root->colour, BTREE_BLACK);
    }
    int blackHeight = CheckSubtree(tree->root, nullptr, keys);
    EXPECT_GT(blackHeight, 0);
    // Starting at 1 skips empty and one-key trees; strict less-than also rejects duplicates.
    for (size_t i = 1; i < keys.size(); ++i)
        EXPECT_LT(keys[i - 1], keys[i]);
    EXPECT_EQ(BtreeCount(tree), keys.size());
    // Without the NULL leaf, blackHeight - 1 black nodes lie on a path, and reds can at most
    // alternate with them. A lone root has blackHeight 2 and a bound of 2; an empty tree gives 0
    // <= 0.
    EXPECT_LE(Height(tree->root), 2 * (blackHeight - 1));
    return keys;
}

// Uses the public iteration functions, whereas CheckTree recurses through the child links, so the
// two are independent readings of the order.
std::vector<int> Walk(const Btree* tree)
{
    std::vector<int> keys;
    for (BtreeNode* node = BtreeFirst(tree); node != nullptr; node = BtreeNext(node))
        keys.push_back(KeyOf(node));
    return keys;
}

std::string Printed(const Btree* tree, BtreePrintFn printer)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    BtreePrint(tree, printer, stream);
    // The stream sets text and size on flush or close, so they are read only after this. The
    // buffer is malloc'd and belongs to the caller, hence the free after the copy.
    std::fclose(stream);
    std::string result(text, size);
    std::free(text);
    return result;
}

class BtreeTest : public ::testing::Test
{
protected:
    void SetUp() override { g_freed.clear(); }
    // Also runs after a test has destroyed the tree itself; such a test must set tree to nullptr
    // first.
    void TearDown() override { BtreeDestroy(tree); }

    // Expected to return 0 for a new key and 1 for a key already stored. The record is handed over
    // either way, and on a duplicate it may be freed at once, so callers must not use it
    // afterwards.
    int Insert(int key, int tag = 0, bool replace = false)
    {
        return BtreeInsert(tree, new Rec{key, tag}, replace);
    }

    Btree* tree = BtreeCreate("t", CompareRec, FreeRec);
};

TEST_F(BtreeTest, AscendingInsertsStayBalancedAndWalkInOrder)
{
    std::vector<int> expected;
    // Sorted input would make an unbalanced tree 1000 levels deep, which the height bound in
    // CheckTree rejects.
    for (int key = 1; key <= 1000; ++key) {
        ASSERT_EQ(Insert(key), 0);
        expected.push_back(key);
    }
    EXPECT_EQ(CheckTree(tree), expected);
    EXPECT_EQ(Walk(tree), expected);
}

TEST_F(BtreeTest, DescendingInsertsStayBalanced)
{
    for (int key = 1000; key >= 1; --key)
        ASSERT_EQ(Insert(key), 0);
    EXPECT_EQ(CheckTree(tree).size(), 1000u);
}

class BtreeRandomTest : public BtreeTest, public ::testing::WithParamInterface<unsigned>
{
};

// Random inserts (both replace modes), finds and deletes against a model.
TEST_P(BtreeRandomTest, MatchesModelAfterRandomInsertsAndDeletes)
{
    std::mt19937 rng(GetParam());
    // With only 401 possible keys over 20000 steps, duplicates, hits and misses all come up often.
    std::uniform_int_distribution<int> keyDist(0, 400);
    std::uniform_int_distribution<int> opDist(0, 9);
    std::set<int> model;
    for (int step = 0; step < 20000; ++step) {
        int key = keyDist(rng);
        int op = opDist(rng);
        g_freed.clear();
        // Ops 0 to 4 insert, with 0 alone replacing; 5 to 7 delete; 8 and 9 find.
        if (op < 5) {
            bool replace = op == 0;
            bool present = model.count(key) != 0;
            ASSERT_EQ(Insert(key, step, replace), present ? 1 : 0);
            model.insert(key);
            if (present) {
                ASSERT_EQ(g_freed.size(), 1u);
                EXPECT_EQ(g_freed[0].key, key);
                // The new record carries this step as its tag and a stored one carries an earlier
                // step, so the tags match exactly when the new record was the one freed.
                EXPECT_EQ(g_freed[0].tag == step, !replace);
            } else {
                EXPECT_TRUE(g_freed.empty());
            }
        } else if (op < 8) {
            bool present = model.erase(key) != 0;
            ASSERT_EQ(BtreeDelete(tree, &key, CompareRecWithInt), present ? 1 : 0);
            if (present) {
                ASSERT_EQ(g_freed.size(), 1u);
                EXPECT_EQ(g_freed[0].key, key);
            } else {
                EXPECT_TRUE(g_freed.empty());
            }
        } else {
            auto* found = static_cast<Rec*>(BtreeFind(tree, &key, CompareRecWithInt));
            EXPECT_EQ(found != nullptr, model.count(key) != 0);
            if (found != nullptr) {
                EXPECT_EQ(found->key, key);
            }
        }
        // The full check visits the whole tree, so it runs on steps 0, 251, 502 and so on.
        if (step % 251 == 0) {
            ASSERT_EQ(CheckTree(tree), std::vector<int>(model.begin(), model.end())) << "step " << step;
        }
    }
    EXPECT_EQ(CheckTree(tree), std::vector<int>(model.begin(), model.end()));
    // Drain in random order down to empty.
    std::vector<int> rest(model.begin(), model.end());
    std::shuffle(rest.begin(), rest.end(), rng);
    for (int key : rest) {
        ASSERT_EQ(BtreeDelete(tree, &key, CompareRecWithInt), 1);
        model.erase(key);
        ASSERT_EQ(Walk(tree), std::vector<int>(model.begin(), model.end()));
    }
    EXPECT_EQ(tree->root, nullptr);
    EXPECT_EQ(BtreeCount(tree), 0u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, BtreeRandomTest, ::testing::Values(1u, 7u, 42u, 2024u, 99991u));

struct DuplicateCase
{
    bool replace;
    // Tag 1 marks the first record inserted with key 5, tag 2 the second.
    int storedTag;
    int freedTag;
};

class BtreeDuplicateTest : public BtreeTest, public ::testing::WithParamInterface<DuplicateCase>
{
};

TEST_P(BtreeDuplicateTest, EqualKeyReturnsOneAndFreesTheLoser)
{
    const DuplicateCase& c = GetParam();
    ASSERT_EQ(Insert(5, 1), 0);
    ASSERT_EQ(Insert(9, 0), 0);
    EXPECT_EQ(Insert(5, 2, c.replace), 1);
    EXPECT_EQ(BtreeCount(tree), 2u);
    int key = 5;
    EXPECT_EQ(static_cast<Rec*>(BtreeFind(tree, &key, CompareRecWithInt))->tag, c.storedTag);
    EXPECT_EQ(g_freed, (std::vector<Freed>{{5, c.freedTag}}));
}

INSTANTIATE_TEST_SUITE_P(Modes, BtreeDuplicateTest,
                         ::testing::Values(DuplicateCase{false, 1, 2}, DuplicateCase{true, 2, 1}));

TEST_F(BtreeTest, ReinsertingTheStoredPointerFreesNothing)
{
    auto* rec = new Rec{3, 0};
    ASSERT_EQ(BtreeInsert(tree, rec, false), 0);
    // Old and new record are the same here, so freeing the loser would leave the tree with a
    // dangling pointer in either mode.
    for (bool replace : {false, true}) {
        EXPECT_EQ(BtreeInsert(tree, rec, replace), 1);
        EXPECT_TRUE(g_freed.empty());
        EXPECT_EQ(BtreeFind(tree, rec, nullptr), rec);
    }
}

TEST_F(BtreeTest, DeleteAbsentKeyCallsNoCallback)
{
    Insert(1);
    Insert(3);
    int key = 2;
    EXPECT_EQ(BtreeDelete(tree, &key, CompareRecWithInt), 0);
    EXPECT_TRUE(g_freed.empty());
    EXPECT_EQ(BtreeCount(tree), 2u);
}

TEST_F(BtreeTest, DeletingANodeWithTwoChildrenKeepsItHoldingTheSuccessor)
{
    // This order keeps 20 at the root: adding 25 below the red 30 only recolours, as 10 is red
    // too, and 35 then goes under a black 30.
    for (int key : {20, 10, 30, 25, 35})
        Insert(key);
    BtreeNode* node = tree->root;
    ASSERT_EQ(KeyOf(node), 20);
    ASSERT_NE(node->left, nullptr);
    ASSERT_NE(node->right, nullptr);
    EXPECT_EQ(KeyOf(BtreeMinOfRight(node)), 25);
    // The record of 20 is freed and 25 moves into this node, so a node pointer may stand for
    // another key after a delete.
    BtreeDeleteNode(tree, node);
    EXPECT_EQ(g_freed, (std::vector<Freed>{{20, 0}}));
    EXPECT_EQ(KeyOf(node), 25);
    EXPECT_EQ(CheckTree(tree), (std::vector<int>{10, 25, 30, 35}));
}

TEST_F(BtreeTest, SingleNodeTreeEmptiesOnDelete)
{
    Insert(7);
    BtreeDeleteNode(tree, tree->root);
    EXPECT_EQ(tree->root, nullptr);
    EXPECT_EQ(BtreeCount(tree), 0u);
    EXPECT_EQ(BtreeFirst(tree), nullptr);
}

TEST_F(BtreeTest, ClearFreesEverythingAndKeepsTheTreeUsable)
{
    for (int key = 0; key < 50; ++key)
        Insert(key);
    BtreeClear(tree);
    EXPECT_EQ(BtreeCount(tree), 0u);
    EXPECT_EQ(tree->root, nullptr);
    EXPECT_EQ(g_freed.size(), 50u);
    EXPECT_STREQ(BtreeName(tree), "t");
    EXPECT_EQ(Insert(4), 0);
    EXPECT_EQ(Insert(2), 0);
    EXPECT_EQ(CheckTree(tree), (std::vector<int>{2, 4}));
}

TEST_F(BtreeTest, DestroyFreesEveryElementChildrenFirst)
{
    // Inserting 2 first makes it the root with 1 and 3 as leaves, so children-first order is 1, 3,
    // 2.
    for (int key : {2, 1, 3})
        Insert(key);
    BtreeDestroy(tree);
    // Keeps TearDown from destroying the same tree twice.
    tree = nullptr;
    EXPECT_EQ(g_freed, (std::vector<Freed>{{1, 0}, {3, 0}, {2, 0}}));
}

TEST_F(BtreeTest, FindWithNullCompareUsesTheTreesOwn)
{
    for (int key : {4, 8, 15})
        Insert(key, key * 10);
    // CompareRec casts both arguments to Rec, so the probe must be a whole record, not a bare int.
    // Its tag of 0 shows that the stored record with tag 80 is returned.
    Rec probe{8, 0};
    auto* found = static_cast<Rec*>(BtreeFind(tree, &probe, nullptr));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->tag, 80);
    probe.key = 9;
    EXPECT_EQ(BtreeFind(tree, &probe, nullptr), nullptr);
    EXPECT_EQ(BtreeFindNode(tree, &probe, nullptr), nullptr);
}

TEST_F(BtreeTest, NextOfTheLastNodeIsNull)
{
    for (int key : {5, 1, 9})
        Insert(key);
    BtreeNode* node = BtreeFirst(tree);
    node = BtreeNext(BtreeNext(node));
    EXPECT_EQ(KeyOf(node), 9);
    EXPECT_EQ(BtreeNext(node), nullptr);
    EXPECT_EQ(BtreeMinOfRight(node), nullptr);
}

struct PrintCase
{
    const char* name;
    std::vector<int> keys;
    const char* expected;
};

class BtreePrintTest : public ::testing::TestWithParam<PrintCase>
{
};

TEST_P(BtreePrintTest, WritesHeadAndElements)
{
    const PrintCase& c = GetParam();
    Btree* t = BtreeCreate(c.name, CompareRec, FreeRec);
    for (int key : c.keys)
        BtreeInsert(t, new Rec{key, 0}, false);
    EXPECT_EQ(Printed(t, PrintRec), c.expected);
    BtreeDestroy(t);
}

// Covers sorting on output, the text used for a null name, and the empty tree, whose head has no
// space after the colon.
INSTANTIATE_TEST_SUITE_P(Cases, BtreePrintTest,
                         ::testing::Values(PrintCase{"t", {2, 1}, "Btree t: 1, 2\n"},
                                           PrintCase{nullptr, {3}, "Btree [unnamed]: 3\n"},
                                           PrintCase{"e", {}, "Btree e:\n"}));

TEST(BtreePrint, NullTreeAndDefaultPrinter)
{
    EXPECT_EQ(Printed(nullptr, nullptr), "NULL BTREE\n");
    // No free callback, because rec lives on the stack and must not be deleted.
    Btree* t = BtreeCreate("p", CompareRec, nullptr);
    Rec rec{1, 0};
    BtreeInsert(t, &rec, false);
    char expected[64];
    // The text %p produces depends on the platform, so the expectation is built with the same
    // format.
    std::snprintf(expected, sizeof expected, "Btree p: %p\n", static_cast<void*>(&rec));
    EXPECT_EQ(Printed(t, nullptr), expected);
    BtreeDestroy(t);
}

TEST(BtreeCreate, CopiesTheNameAndRefusesANullCompare)
{
    // A writable array, so that changing it after the call shows whether the tree kept its own
    // copy.
    char name[] = "cache";
    Btree* t = BtreeCreate(name, CompareRec, nullptr);
    ASSERT_NE(t, nullptr);
    name[0] = 'X';
    EXPECT_STREQ(BtreeName(t), "cache");
    EXPECT_EQ(BtreeCount(t), 0u);
    EXPECT_EQ(BtreeFirst(t), nullptr);
    BtreeDestroy(t);

    Btree* unnamed = BtreeCreate(nullptr, CompareRec, nullptr);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(BtreeName(unnamed), nullptr);
    BtreeDestroy(unnamed);

    EXPECT_EQ(BtreeCreate("x", nullptr, nullptr), nullptr);
    BtreeDestroy(nullptr);
    BtreeClear(nullptr);
}

struct Named
{
    // Must stay the first field: BtreeCompareNames receives plain void pointers and finds the name
    // at the start of the record.
    const char* name;
    int value;
};

TEST(BtreeCompareNames, OrdersRecordsByTheirFirstField)
{
    Named a{"alpha", 1}, b{"beta", 2}, c{"gamma", 3};
    Btree* t = BtreeCreate("names", BtreeCompareNames, nullptr);
    // Inserted as gamma, alpha, beta, so the expected order cannot come from insertion order.
    for (Named* n : {&c, &a, &b})
        ASSERT_EQ(BtreeInsert(t, n, false), 0);
    std::vector<std::string> order;
    for (BtreeNode* node = BtreeFirst(t); node != nullptr; node = BtreeNext(node))
        order.push_back(static_cast<Named*>(BtreeNodeData(node))->name);
    EXPECT_EQ(order, (std::vector<std::string>{"alpha", "beta", "gamma"}));
    Named key{"beta", 0};
    EXPECT_EQ(BtreeFind(t, &key, nullptr), &b);
    EXPECT_LT(BtreeCompareNames(&a, &b), 0);
    EXPECT_EQ(BtreeCompareNames(&b, &key), 0);
    BtreeDestroy(t);
}

} // namespace
