/*
 * Exercises a circular doubly linked list of untyped data pointers, whose head is itself a node of
 * the ring. Elements are mostly heap ints, and the list's free callback logs each value before
 * deleting it, so a test can tell what was freed and in which order. The fixture creates a list
 * for each test and destroys it in TearDown, which means data still linked at the end is released
 * there, while data popped, taken or removed without freeing belongs to the test. Most tests then
 * compare the remaining values through a helper that also verifies the links and the count.
 */
#include "base/struct_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Values freed so far, in order. It is shared by all tests, so each one that reads it must start
// from a cleared log.
std::vector<int> g_freed;

int* NewInt(int v)
{
    return new int(v);
}

// The value is logged before the delete because it can't be read afterwards. The callback
// dereferences its argument, so it must not be given NULL.
void FreeInt(void* data)
{
    g_freed.push_back(*static_cast<int*>(data));
    delete static_cast<int*>(data);
}

// compare(element data, key) with an int key.
int CompareInt(const void* data, const void* key)
{
    return *static_cast<const int*>(data) - *static_cast<const int*>(key);
}

// Matches elements whose value has the key's parity.
int CompareParity(const void* data, const void* key)
{
    // Zero means a match. An even difference gives 0; an odd one gives 1 or -1, both non-zero, so
    // negative differences work too: 1 - 4 = -3 gives -1.
    return (*static_cast<const int*>(data) - *static_cast<const int*>(key)) % 2;
}

// Returns a new allocation, so source and copy each own their int and both lists can be destroyed.
void* CopyInt(void* data)
{
    return NewInt(*static_cast<int*>(data));
}

// Fails in the middle of a copy: for 1, 2, 3, 4 two copies already exist when NULL comes back.
void* CopyIntNullAtThree(void* data)
{
    return *static_cast<int*>(data) == 3 ? nullptr : CopyInt(data);
}

void* TenTimes(void* data)
{
    return NewInt(*static_cast<int*>(data) * 10);
}

// Maps different inputs to equal results, which gives the unique-adding test its duplicates.
void* ModTwo(void* data)
{
    return NewInt(*static_cast<int*>(data) % 2);
}

int IsEven(void* data)
{
    return *static_cast<int*>(data) % 2 == 0;
}

int Never(void*)
{
    return 0;
}

// The values front to back, checking that the ring is consistent both ways
// and that the count matches it.
std::vector<int> Values(const struct_list* list)
{
    std::vector<int> forward;
    for (list_item* it = ListFirst(list); it != nullptr; it = ListNext(it))
        forward.push_back(*static_cast<int*>(ListItemData(it)));
    // Inserting at the front while walking from the back restores front-to-back order, so the two
    // vectors can be compared directly.
    std::vector<int> backward;
    for (list_item* it = ListLast(list); it != nullptr; it = ListPrev(it))
        backward.insert(backward.begin(), *static_cast<int*>(ListItemData(it)));
    EXPECT_EQ(forward, backward);
    // The list head takes part in the ring, so a walk of size + 1 steps must end where it began:
    // three elements take four steps. An empty list takes one step, from the head to itself.
    const list_linkage* node = list;
    for (size_t i = 0; i <= forward.size(); ++i) {
        EXPECT_EQ(node->next->prev, node);
        node = node->next;
    }
    EXPECT_EQ(node, list);
    EXPECT_EQ(ListCount(list), forward.size());
    return forward;
}

// Tests that unlink data without freeing it must delete it themselves, because TearDown reaches
// only what is still in the list.
class StructListTest : public ::testing::Test
{
protected:
    // Clears what the previous test's TearDown logged when it destroyed its list.
    void SetUp() override { g_freed.clear(); }
    void TearDown() override { ListDestroy(list); }

    void Fill(std::initializer_list<int> values)
    {
        for (int v : values)
            ListPushBack(list, NewInt(v));
    }

    // The member initialiser runs anew for every test, since the framework builds a fresh fixture
    // object each time.
    struct_list* list = ListCreate("l", FreeInt);
};

TEST_F(StructListTest, NewListIsEmptyAndLinkedToItself)
{
    EXPECT_EQ(ListCount(list), 0u);
    EXPECT_EQ(ListFirst(list), nullptr);
    EXPECT_EQ(ListLast(list), nullptr);
    EXPECT_EQ(list->next, list);
    EXPECT_EQ(list->prev, list);
    EXPECT_STREQ(ListName(list), "l");
    // First and Last accept a null list and treat it like an empty one.
    EXPECT_EQ(ListFirst(nullptr), nullptr);
    EXPECT_EQ(ListLast(nullptr), nullptr);
}

TEST_F(StructListTest, PushFrontAndBackOrderBothWalks)
{
    EXPECT_EQ(ListPushBack(list, NewInt(1)), 0);
    EXPECT_EQ(ListPushBack(list, NewInt(2)), 0);
    EXPECT_EQ(ListPushFront(list, NewInt(3)), 0);
    EXPECT_EQ(Values(list), (std::vector<int>{3, 1, 2}));
}

TEST_F(StructListTest, PopOnAnEmptyListReturnsNull)
{
    EXPECT_EQ(ListPopFront(list), nullptr);
    EXPECT_EQ(ListPopBack(list), nullptr);
    EXPECT_EQ(Values(list), std::vector<int>{});
}

// Popping hands ownership to the caller: the callback is not run, so both ints are deleted by hand
// at the end.
TEST_F(StructListTest, PopsReturnDataWithoutFreeingIt)
{
    Fill({1, 2, 3});
    int* front = static_cast<int*>(ListPopFront(list));
    int* back = static_cast<int*>(ListPopBack(list));
    EXPECT_EQ(*front, 1);
    EXPECT_EQ(*back, 3);
    EXPECT_TRUE(g_freed.empty());
    EXPECT_EQ(Values(list), std::vector<int>{2});
    delete front;
    delete back;
}

// A removed item can't be asked for its successor, so the walk must continue from the return value
// and call ListNext only when the item was kept.
TEST_F(StructListTest, RemoveItemDuringAWalkReturnsTheElementToContinueWith)
{
    Fill({1, 2, 3, 4, 5, 6});
    list_item* it = ListFirst(list);
    while (it != nullptr) {
        if (*static_cast<int*>(ListItemData(it)) % 2 == 0)
            it = ListRemoveItem(list, it, true);
        else
            it = ListNext(it);
    }
    // Removing 6, the last element, has to return null for the loop to end here.
    EXPECT_EQ(Values(list), (std::vector<int>{1, 3, 5}));
    EXPECT_EQ(g_freed, (std::vector<int>{2, 4, 6}));
    // The data pointer is fetched before the item is removed, as it is the only way left to delete
    // the int.
    int* last = static_cast<int*>(ListItemData(ListLast(list)));
    EXPECT_EQ(ListRemoveItem(list, ListLast(list), false), nullptr);
    delete last;
}

TEST_F(StructListTest, RemoveItemWithoutFreeLeavesTheData)
{
    int* keep = NewInt(8);
    ListPushBack(list, keep);
    Fill({9});
    // The return value is the element after the removed one, here the 9 that moved to the front.
    list_item* next = ListRemoveItem(list, ListFirst(list), false);
    EXPECT_EQ(*static_cast<int*>(ListItemData(next)), 9);
    EXPECT_TRUE(g_freed.empty());
    delete keep;
}

// One row for each way of adding by key. The two differ in who owns a rejected duplicate: with
// offeredFreed the list frees it, otherwise the caller still has it.
struct AddCase
{
    const char* label;
    int (*add)(struct_list*, void*, ListCompareFn);
    int duplicateResult;
    bool offeredFreed;
};

class StructListAddTest : public StructListTest, public ::testing::WithParamInterface<AddCase>
{
};

TEST_P(StructListAddTest, DuplicateKeyKeepsOneElement)
{
    const AddCase& c = GetParam();
    EXPECT_EQ(c.add(list, NewInt(4), CompareInt), 0);
    EXPECT_EQ(c.add(list, NewInt(5), CompareInt), 0);
    // Equal in value to the stored 4 but a separate allocation, so keeping the old element and
    // rejecting the new one can be told apart.
    int* offered = NewInt(4);
    EXPECT_EQ(c.add(list, offered, CompareInt), c.duplicateResult);
    EXPECT_EQ(Values(list), (std::vector<int>{4, 5}));
    EXPECT_EQ(g_freed, c.offeredFreed ? std::vector<int>{4} : std::vector<int>{});
    // ListAddIfAbsent returned 1 and left the pointer alone, so it must be deleted here. After
    // ListAddUnique that would be a double delete.
    if (!c.offeredFreed)
        delete offered;
}

INSTANTIATE_TEST_SUITE_P(Kinds, StructListAddTest,
                         ::testing::Values(AddCase{"Unique", ListAddUnique, 0, true},
                                           AddCase{"IfAbsent", ListAddIfAbsent, 1, false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(StructListTest, AddUniqueSkipsElementsWithNullData)
{
    ListPushBack(list, nullptr);
    // A compare that would match anything; the NULL element must not be asked.
    auto matchAll = [](const void* data, const void*) { return data == nullptr ? 99 : 0; };
    EXPECT_EQ(ListAddUnique(list, NewInt(1), matchAll), 0);
    EXPECT_EQ(ListCount(list), 2u);
    // Now the stored 1 is compared and matches, so the offered 2 is dropped and freed and the
    // count stays at 2.
    EXPECT_EQ(ListAddUnique(list, NewInt(2), matchAll), 0);
    EXPECT_EQ(ListCount(list), 2u);
    EXPECT_EQ(g_freed, std::vector<int>{2});
    // Takes the NULL element out before TearDown, because FreeInt would dereference it.
    ListPopFront(list);
}

// When the offered pointer is the very one stored, freeing it as a duplicate would leave the list
// with a dangling element.
TEST_F(StructListTest, AddUniqueOfTheStoredPointerFreesNothing)
{
    int* value = NewInt(3);
    ListPushBack(list, value);
    EXPECT_EQ(ListAddUnique(list, value, CompareInt), 0);
    EXPECT_TRUE(g_freed.empty());
    EXPECT_EQ(Values(list), std::vector<int>{3});
}

TEST_F(StructListTest, InsertAfterPlacesTheElementBehindThePosition)
{
    Fill({1, 3});
    EXPECT_EQ(ListInsertAfter(list, ListFirst(list), NewInt(2)), 0);
    // Inserting behind the last element makes the new one last, so the ring's end has to move as
    // well.
    EXPECT_EQ(ListInsertAfterOrAppend(list, ListLast(list), NewInt(4)), 0);
    // With no position given, the element goes to the end.
    EXPECT_EQ(ListInsertAfterOrAppend(list, nullptr, NewInt(5)), 0);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(StructListTest, InsertAfterOrAppendWithoutPositionAppendsToAnEmptyList)
{
    EXPECT_EQ(ListInsertAfterOrAppend(list, nullptr, NewInt(7)), 0);
    EXPECT_EQ(Values(list), std::vector<int>{7});
}

// The freed column lists what the callback must have logged by the time ListCopy returns, and
// values is checked only for a copy that succeeded.
struct CopyCase
{
    const char* label;
    ListMapFn copy;
    ListFilterFn filter;
    bool succeeds;
    std::vector<int> values;
    std::vector<int> freed;
};

class StructListCopyTest : public StructListTest, public ::testing::WithParamInterface<CopyCase>
{
};

// A copy either holds all the accepted elements or does not exist. A filter that accepts nothing
// still succeeds with an empty list, so null means failure alone.
TEST_P(StructListCopyTest, CopiesFilteredElementsOrNothing)
{
    const CopyCase& c = GetParam();
    Fill({1, 2, 3, 4});
    struct_list* copy = ListCopy(list, c.copy, c.filter);
    EXPECT_EQ(copy != nullptr, c.succeeds);
    EXPECT_EQ(g_freed, c.freed);
    if (copy != nullptr) {
        EXPECT_STREQ(ListName(copy), "l");
        // Equal text at a different address: each list holds its own name and can be destroyed
        // independently.
        EXPECT_NE(ListName(copy), ListName(list));
        EXPECT_EQ(copy->free, list->free);
        EXPECT_EQ(Values(copy), c.values);
    }
    EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3, 4}));
    // The failing case passes null here, which ListDestroy accepts. The log was compared earlier,
    // so the frees made now do not disturb it.
    ListDestroy(copy);
}

INSTANTIATE_TEST_SUITE_P(Cases, StructListCopyTest,
                         ::testing::Values(CopyCase{"All", CopyInt, nullptr, true, {1, 2, 3, 4}, {}},
                                           CopyCase{"Evens", CopyInt, IsEven, true, {2, 4}, {}},
                                           CopyCase{"NoneAccepted", CopyInt, Never, true, {}, {}},
                                           // The copies made before the failing one are freed.
                                           CopyCase{
                                               "CopyFails", CopyIntNullAtThree, nullptr, false, {}, {1, 2}}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ListDestroy, FreesRemainingDataOnlyWithACallback)
{
    g_freed.clear();
    struct_list* withFree = ListCreate(nullptr, FreeInt);
    ListPushBack(withFree, NewInt(1));
    ListPushBack(withFree, NewInt(2));
    ListDestroy(withFree);
    EXPECT_EQ(g_freed, (std::vector<int>{1, 2}));

    g_freed.clear();
    // These ints live on the stack, so a list without a callback must only unlink them; freeing
    // them would be undefined behaviour.
    int kept[2] = {3, 4};
    struct_list* without = ListCreate(nullptr, nullptr);
    EXPECT_EQ(ListName(without), nullptr);
    ListPushBack(without, &kept[0]);
    ListPushBack(without, &kept[1]);
    ListClear(without);
    ListPushBack(without, &kept[0]);
    ListDestroy(without);
    EXPECT_TRUE(g_freed.empty());
    ListDestroy(nullptr);
}

// Clear empties the ring but leaves the head and callback in place, so elements can be added
// again.
TEST_F(StructListTest, ClearFreesEveryElementAndKeepsTheListUsable)
{
    Fill({1, 2, 3});
    ListClear(list);
    EXPECT_EQ(g_freed, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(Values(list), std::vector<int>{});
    Fill({9});
    EXPECT_EQ(Values(list), std::vector<int>{9});
}

TEST_F(StructListTest, SetNameReplacesACopyAndKeepsTheOldOnNull)
{
    // A writable array rather than a literal, so that changing it afterwards proves the list took
    // a copy.
    char name[] = "sect";
    EXPECT_EQ(ListSetName(list, name), 0);
    name[0] = 'X';
    EXPECT_STREQ(ListName(list), "sect");
    EXPECT_EQ(ListSetName(list, nullptr), -1);
    EXPECT_STREQ(ListName(list), "sect");
}

TEST_F(StructListTest, FindPassesElementDataFirstAndTheFirstMatchWins)
{
    Fill({5, 8, 6});
    // Key 0 matches even values: 5 gives 1 and is passed over, 8 gives 0 and wins, and the later 6
    // is not reached.
    int even = 0;
    list_item* found = ListFindItem(list, &even, CompareParity);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*static_cast<int*>(ListItemData(found)), 8);
    // Element data minus key: 5 - 6 is negative, so only the order (data, key)
    // makes 6 the match for key 6.
    int six = 6;
    EXPECT_EQ(*static_cast<int*>(ListFindData(list, &six, CompareInt)), 6);
    int absent = 7;
    EXPECT_EQ(ListFindItem(list, &absent, CompareInt), nullptr);
    EXPECT_EQ(ListFindData(list, &absent, CompareInt), nullptr);
    EXPECT_EQ(ListFindData(nullptr, &absent, CompareInt), nullptr);
}

// The first and last elements are among the matches, so the removal has to cope with both ends and
// still carry on after each unlink.
TEST_F(StructListTest, RemoveIfFreesEveryMatch)
{
    Fill({1, 2, 3, 4, 5});
    int odd = 1;
    ListRemoveIf(list, &odd, CompareParity);
    EXPECT_EQ(Values(list), (std::vector<int>{2, 4}));
    EXPECT_EQ(g_freed, (std::vector<int>{1, 3, 5}));
    ListRemoveIf(nullptr, &odd, CompareParity);
}

// Only the first even value, 2, leaves the list; 4 matches too but stays. The caller owns what is
// returned.
TEST_F(StructListTest, TakeMatchUnlinksTheFirstMatchWithoutFreeing)
{
    Fill({1, 2, 4});
    int even = 0;
    int* taken = static_cast<int*>(ListTakeMatch(list, &even, CompareParity));
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(*taken, 2);
    EXPECT_TRUE(g_freed.empty());
    EXPECT_EQ(Values(list), (std::vector<int>{1, 4}));
    delete taken;
    int absent = 9;
    EXPECT_EQ(ListTakeMatch(list, &absent, CompareInt), nullptr);
    EXPECT_EQ(ListTakeMatch(nullptr, &absent, CompareInt), nullptr);
}

TEST_F(StructListTest, RemoveDataMatchesThePointerNotTheValue)
{
    Fill({1});
    int* target = NewInt(1);
    ListPushBack(list, target);
    Fill({2});
    int lookalike = 1;
    // An equal value at another address is no match, so nothing is removed or freed although
    // freeing was requested.
    EXPECT_EQ(ListRemoveData(list, &lookalike, true), nullptr);
    list_item* next = ListRemoveData(list, target, true);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(*static_cast<int*>(ListItemData(next)), 2);
    // Both elements hold 1, so the log alone can't say which was freed; the successor 2 checked
    // above shows it was the second.
    EXPECT_EQ(g_freed, std::vector<int>{1});
    EXPECT_EQ(Values(list), (std::vector<int>{1, 2}));
}

TEST_F(StructListTest, ReplaceDataFreesTheOldDataUnlessItIsTheSame)
{
    Fill({1});
    list_item* it = ListFirst(list);
    ListReplaceData(list, it, NewInt(2));
    EXPECT_EQ(g_freed, std::vector<int>{1});
    // Passing the stored pointer back must not free it, or the element would refer to deleted
    // memory. The log therefore still holds a single 1.
    ListReplaceData(list, it, ListItemData(it));
    EXPECT_EQ(g_freed, std::vector<int>{1});
    EXPECT_EQ(Values(list), std::vector<int>{2});
}

// Only the data pointers change places and the nodes stay linked as they were, so no neighbour
// needs relinking.
TEST_F(StructListTest, SwapDataExchangesTwoElements)
{
    Fill({1, 2, 3});
    ListSwapData(ListFirst(list), ListLast(list));
    EXPECT_EQ(Values(list), (std::vector<int>{3, 2, 1}));
}

TEST_F(StructListTest, AppendMappedAppendsInSourceOrder)
{
    Fill({1});
    struct_list* source = ListCreate("s", FreeInt);
    ListPushBack(source, NewInt(2));
    ListPushBack(source, NewInt(3));
    // The mapped values are new allocations owned by the target, so destroying the source below
    // leaves 20 and 30 intact.
    EXPECT_EQ(ListAppendMapped(list, source, TenTimes), 0);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 20, 30}));
    // A null source is reported as 1, distinct from the 0 of a successful append.
    EXPECT_EQ(ListAppendMapped(list, nullptr, TenTimes), 1);
    ListDestroy(source);
}

TEST_F(StructListTest, AddUniqueMappedDropsMappedDuplicates)
{
    struct_list* source = ListCreate("s", FreeInt);
    for (int v : {1, 2, 3, 4})
        ListPushBack(source, NewInt(v));
    // The results are 1, 0, 1, 0 in turn. The first two are stored, while the other two find a
    // match and are freed, which explains the log of 1 and 0.
    EXPECT_EQ(ListAddUniqueMapped(list, source, ModTwo, CompareInt), 0);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 0}));
    EXPECT_EQ(g_freed, (std::vector<int>{1, 0}));
    EXPECT_EQ(ListAddUniqueMapped(list, nullptr, ModTwo, CompareInt), 1);
    ListDestroy(source);
}

TEST(ListCompareNames, ComparesTheNamesOfTwoLists)
{
    struct_list* a = ListCreate("alpha", nullptr);
    struct_list* b = ListCreate("beta", nullptr);
    // The elements of this list are lists themselves. It has no callback, so a and b stay owned by
    // the test and are destroyed separately.
    struct_list* sections = ListCreate("sections", nullptr);
    ListPushBack(sections, a);
    ListPushBack(sections, b);
    // A separate list with the same name as b, so finding b proves that names and not addresses
    // are compared.
    struct_list* key = ListCreate("beta", nullptr);
    EXPECT_EQ(ListFindData(sections, key, ListCompareNames), b);
    EXPECT_LT(ListCompareNames(a, b), 0);
    EXPECT_GT(ListCompareNames(b, a), 0);
    for (struct_list* l : {a, b, sections, key})
        ListDestroy(l);
}

} // namespace
