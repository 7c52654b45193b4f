/*
 * Checks ByteArray, a value that holds an offset and a length into a ByteStorage shared with its
 * copies. Tests build values with Make, act on one of them and compare two readings: View gives
 * the bytes in a value's own slice, Whole those of the array behind it. A resize or reversal
 * through one value changes the bytes under the others, while their offset and length stay put.
 * Much of the code therefore deals with overlapping copies, a source and target on one array, and
 * views left past the end by a shrink.
 */
#include "base/byte_array.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<int>;

// Empty input skips Assign, which refuses a count of zero, so the result has no array at all.
ByteArray Make(const Bytes& bytes)
{
    ByteArray a;
    std::vector<unsigned char> raw(bytes.begin(), bytes.end());
    if (!raw.empty()) {
        // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile
        // in a function that returns one.
        EXPECT_TRUE(a.Assign(static_cast<long>(raw.size()), raw.data()));
    }
    return a;
}

// The bytes of the view.
Bytes View(const ByteArray& a)
{
    // Reads GetSize bytes from GetData, so it must not be given a view that reaches past the end
    // of its array. The size test also avoids arithmetic on a null pointer.
    return a.GetSize() == 0 ? Bytes{} : Bytes(a.GetData(), a.GetData() + a.GetSize());
}

// The bytes of the whole shared array.
Bytes Whole(const ByteArray& a)
{
    const ByteStorage* s = a.GetArray();
    return s == nullptr || s->GetSize() == 0 ? Bytes{} : Bytes(s->GetData(), s->GetData() + s->GetSize());
}

TEST(ByteArray, EmptyValueHasNoArray)
{
    ByteArray a;
    EXPECT_EQ(a.GetArray(), nullptr);
    EXPECT_EQ(a.GetData(), nullptr);
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.GetCount(), 0);
    EXPECT_EQ(a.GetUpperBound(), -1);
    EXPECT_EQ(a.GetOffset(), 0);
}

TEST(ByteArray, SharersSeeReverseAndResizeOfEachOther)
{
    ByteArray a = Make({1, 2, 3, 4});
    ByteArray b(a);
    EXPECT_EQ(b.GetArray(), a.GetArray());
    EXPECT_EQ(a.GetArray()->GetSize(), 4);
    b.Reverse();
    EXPECT_EQ(View(a), (Bytes{4, 3, 2, 1}));
    ByteArray c;
    c = a;
    // Growing through c adds two zero bytes to the common array. The length of a stays 4, so only
    // Whole(a) shows them.
    ASSERT_TRUE(c.SetSize(6));
    EXPECT_EQ(Whole(a), (Bytes{4, 3, 2, 1, 0, 0}));
    EXPECT_EQ(a.GetSize(), 4);
    EXPECT_EQ(c.GetSize(), 6);
}

TEST(ByteArray, ViewConstructorTakesArrayPositions)
{
    ByteArray whole = Make({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    ByteArray tail(whole, 4, 6);
    // The offset counts from the start of the array, not of tail: position 1 gives {1, 2}, where a
    // count from tail would give {5, 6}. SetView counts the other way.
    ByteArray slice(tail, 1, 2);
    EXPECT_EQ(View(slice), (Bytes{1, 2}));
    EXPECT_EQ(slice.GetOffset(), 1);
}

TEST(ByteArray, SetViewAddsToTheSourceOffset)
{
    ByteArray whole = Make({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    ByteArray tail(whole, 4, 6);
    ByteArray sub;
    // Offset 2 is added to tail's 4, so the view starts at array position 6.
    ASSERT_TRUE(sub.SetView(tail, 2, 3));
    EXPECT_EQ(sub.GetOffset(), 6);
    EXPECT_EQ(View(sub), (Bytes{6, 7, 8}));
    EXPECT_EQ(sub.GetAt(0), 6);
    EXPECT_EQ(*sub.ElementAt(2), 8);
}

TEST(ByteArray, SetViewRefusesAnOverflowingOffset)
{
    ByteArray whole = Make({1, 2, 3});
    // The constructor takes an offset far past the end, which makes LONG_MAX - 1 + 5 overflow in
    // SetView below. The refusal must leave v with its old bytes.
    ByteArray far(whole, LONG_MAX - 1, 0);
    ByteArray v = Make({7});
    EXPECT_FALSE(v.SetView(far, 5, 1));
    EXPECT_EQ(View(v), Bytes{7});
}

TEST(ByteArray, ResetAndShareDropTheReference)
{
    ByteArray a = Make({1, 2});
    ByteArray b = Make({3});
    b.Share(a);
    EXPECT_EQ(b.GetArray(), a.GetArray());
    // Drops only a's hold on the array; b still refers to it, so the bytes live on.
    a.Reset();
    EXPECT_EQ(a.GetArray(), nullptr);
    EXPECT_EQ(a.GetSize(), 0);
    EXPECT_EQ(View(b), (Bytes{1, 2}));
}

TEST(ByteArray, AttachAdoptsAHeapArray)
{
    // Allocated with new and not deleted here, because a takes ownership once Attach succeeds.
    auto* storage = new ByteStorage;
    ASSERT_TRUE(storage->SetSize(3));
    storage->ElementAt(1) = 5;
    ByteArray a = Make({9});
    ASSERT_TRUE(a.Attach(storage));
    EXPECT_EQ(a.GetArray(), storage);
    EXPECT_EQ(View(a), (Bytes{0, 5, 0}));
    EXPECT_FALSE(a.Attach(nullptr));
    EXPECT_EQ(a.GetArray(), storage);
}

TEST(ByteArray, SetSizeMakesStorageAndResetsTheView)
{
    ByteArray a;
    ASSERT_TRUE(a.SetSize(3, 8));
    EXPECT_EQ(View(a), (Bytes{0, 0, 0}));
    EXPECT_EQ(a.GetArray()->GetCapacity(), 8);
    EXPECT_FALSE(a.SetSize(-1));
    EXPECT_EQ(a.GetSize(), 3);
    ByteArray whole = Make({1, 2, 3, 4, 5});
    ByteArray mid(whole, 2, 2);
    // SetSize works from the front of the array, not from mid's offset: the array is cut to 4
    // bytes and mid becomes a view of all of them, no longer starting at 3.
    ASSERT_TRUE(mid.SetSize(4));
    EXPECT_EQ(mid.GetOffset(), 0);
    EXPECT_EQ(View(mid), (Bytes{1, 2, 3, 4}));
    // Size 0 empties the common array, so whole has no data either.
    EXPECT_TRUE(mid.SetSize(0));
    EXPECT_EQ(mid.GetData(), nullptr);
    EXPECT_EQ(whole.GetData(), nullptr);
}

struct InsertSpaceCase
{
    Bytes start;
    long count;
    bool ok;
    Bytes expected;
};

class ByteArrayInsertSpaceTest : public ::testing::TestWithParam<InsertSpaceCase>
{
};

TEST_P(ByteArrayInsertSpaceTest, MovesBytesUpAndLeavesTheFrontAsItWas)
{
    const InsertSpaceCase& c = GetParam();
    ByteArray a = Make(c.start);
    EXPECT_EQ(a.InsertSpace(c.count), c.ok);
    EXPECT_EQ(View(a), c.expected);
    // Holds even for the empty start, where the array is first made by the call.
    EXPECT_NE(a.GetArray(), nullptr);
}

// Old bytes move up by count and the front keeps its former content: {1, 2, 3} with 2 gives 1, 2,
// 1, 2, 3. With {1, 2} and 3 the third place held nothing before, so it is zero. Counts below 1
// are refused, as is LONG_MAX, which would overflow when added to the length of 1.
INSTANTIATE_TEST_SUITE_P(Cases, ByteArrayInsertSpaceTest,
                         ::testing::Values(InsertSpaceCase{{1, 2, 3}, 2, true, {1, 2, 1, 2, 3}},
                                           InsertSpaceCase{{1, 2}, 3, true, {1, 2, 0, 1, 2}},
                                           InsertSpaceCase{{}, 2, true, {0, 0}},
                                           InsertSpaceCase{{1}, 0, false, {1}},
                                           InsertSpaceCase{{1}, -1, false, {1}},
                                           InsertSpaceCase{{1}, LONG_MAX, false, {1}}));

TEST(ByteArray, AssignRefusesEmptyOrMissingBytes)
{
    ByteArray a = Make({1, 2});
    const unsigned char bytes[] = {7, 8, 9};
    EXPECT_FALSE(a.Assign(0, bytes));
    EXPECT_FALSE(a.Assign(-3, bytes));
    EXPECT_FALSE(a.Assign(3, nullptr));
    EXPECT_EQ(View(a), (Bytes{1, 2}));
    // The third argument must not show in the length, which stays at 3.
    EXPECT_TRUE(a.Assign(3, bytes, 16));
    EXPECT_EQ(View(a), (Bytes{7, 8, 9}));
}

struct AppendCase
{
    Bytes whole;
    long offset;
    long length;
    Bytes appended;
    bool ok;
    Bytes expectedView;
};

class ByteArrayAppendTest : public ::testing::TestWithParam<AppendCase>
{
};

TEST_P(ByteArrayAppendTest, ResizesToViewLengthPlusTheBytes)
{
    const AppendCase& c = GetParam();
    ByteArray whole = Make(c.whole);
    ByteArray a(whole, c.offset, c.length);
    std::vector<unsigned char> raw(c.appended.begin(), c.appended.end());
    EXPECT_EQ(a.Append(static_cast<long>(raw.size()), raw.data()), c.ok);
    EXPECT_EQ(View(a), c.expectedView);
}

// In the second case the view is {3, 4}, so the new size is 2 + 1 = 3: the array is cut to {1, 2,
// 3} and 9 then replaces the 3.
INSTANTIATE_TEST_SUITE_P(Cases, ByteArrayAppendTest,
                         ::testing::Values(AppendCase{{1, 2}, 0, 2, {3, 4}, true, {1, 2, 3, 4}},
                                           // The view's length counts, not its place: the bytes land at
                                           // array position 2 and the view becomes the array's front.
                                           AppendCase{{1, 2, 3, 4, 5, 6}, 2, 2, {9}, true, {1, 2, 9}},
                                           AppendCase{{1, 2}, 0, 2, {}, false, {1, 2}}));

TEST(ByteArray, AppendOfItselfSurvivesTheBlockMoving)
{
    ByteArray a = Make({1, 2, 3, 4, 5, 6, 7, 8});
    // The source lies in the very block that the resize may move, so its bytes must still be
    // reachable afterwards. The length goes from 8 to 16 here.
    ASSERT_TRUE(a.Append(a));
    // The same with a raw pointer, where the call gets no ByteArray to tell it that the bytes are
    // its own. The length goes from 16 to 32.
    ASSERT_TRUE(a.Append(a.GetSize(), a.GetData()));
    Bytes once = {1, 2, 3, 4, 5, 6, 7, 8};
    Bytes expected;
    for (int i = 0; i < 4; ++i)
        expected.insert(expected.end(), once.begin(), once.end());
    EXPECT_EQ(View(a), expected);
}

TEST(ByteArray, AppendOfAnotherValueNeedsItsBytes)
{
    ByteArray a = Make({1});
    EXPECT_FALSE(a.Append(ByteArray()));
    ByteArray whole = Make({5, 6});
    // The array has bytes but the view has length 0, which is refused like a value without an
    // array.
    EXPECT_FALSE(a.Append(ByteArray(whole, 1, 0)));
    EXPECT_TRUE(a.Append(ByteArray(whole, 1, 1)));
    EXPECT_EQ(View(a), (Bytes{1, 6}));
}

TEST(ByteArray, AppendArrayAddsTheOthersWholeArray)
{
    ByteArray whole = Make({1, 2, 3, 4});
    ByteArray a(whole, 1, 2);
    ByteArray other = Make({7, 8, 9});
    ByteArray otherView(other, 2, 1);
    // otherView covers only the 9, yet 7, 8, 9 are all added, after all four bytes of a's array.
    // The result 2 is the length a's view had before the call.
    EXPECT_EQ(a.AppendArray(otherView), 2);
    EXPECT_EQ(a.GetOffset(), 0);
    EXPECT_EQ(View(a), (Bytes{1, 2, 3, 4, 7, 8, 9}));
    // whole shares a's array, and appending an array to itself is refused.
    EXPECT_EQ(a.AppendArray(whole), -1);
    ByteArray none;
    // A value without an array returns 0 and does not gain one.
    EXPECT_EQ(none.AppendArray(other), 0);
    EXPECT_EQ(none.GetArray(), nullptr);
}

struct WriteAtCase
{
    long offset;
    Bytes src;
    bool ok;
    Bytes expected;
};

class ByteArrayWriteAtTest : public ::testing::TestWithParam<WriteAtCase>
{
};

TEST_P(ByteArrayWriteAtTest, CopiesIntoTheViewGrowingWhenNeeded)
{
    const WriteAtCase& c = GetParam();
    ByteArray a = Make({1, 2, 3, 4});
    ByteArray src = Make(c.src);
    EXPECT_EQ(a.WriteAt(c.offset, src), c.ok);
    EXPECT_EQ(View(a), c.expected);
}

// The size needed is offset plus source length: 3 + 2 = 5 adds one byte, and 6 + 1 = 7 leaves
// zeros at 4 and 5. Offset 0 is refused along with negative ones, and LONG_MAX + 1 would overflow.
INSTANTIATE_TEST_SUITE_P(Cases, ByteArrayWriteAtTest,
                         ::testing::Values(WriteAtCase{1, {8, 9}, true, {1, 8, 9, 4}},
                                           WriteAtCase{3, {8, 9}, true, {1, 2, 3, 8, 9}},
                                           WriteAtCase{6, {8}, true, {1, 2, 3, 4, 0, 0, 8}},
                                           WriteAtCase{0, {8, 9}, false, {1, 2, 3, 4}},
                                           WriteAtCase{-1, {8}, false, {1, 2, 3, 4}},
                                           WriteAtCase{LONG_MAX, {8}, false, {1, 2, 3, 4}}));

TEST(ByteArray, WriteAtFromASharerSurvivesTheBlockMoving)
{
    ByteArray a = Make({1, 2, 3, 4});
    ByteArray front(a, 0, 4);
    EXPECT_FALSE(a.WriteAt(1, nullptr));
    // Needs 3 + 4 = 7 bytes, so the block that front reads from may move before the copy.
    ASSERT_TRUE(a.WriteAt(3, &front));
    EXPECT_EQ(View(a), (Bytes{1, 2, 3, 1, 2, 3, 4}));
    ByteArray tail(a, 5, 2);
    // The source is {3, 4} at positions 5 and 6 and the target starts at 6. Copying front to back
    // would overwrite the 4 before reading it and give 3, 3.
    ASSERT_TRUE(a.WriteAt(6, tail));
    EXPECT_EQ(View(a), (Bytes{1, 2, 3, 1, 2, 3, 3, 4}));
}

TEST(ByteArray, WriteAtOfItselfReadsTheViewItHadBefore)
{
    ByteArray whole = Make({1, 2, 3, 4});
    ByteArray mid(whole, 1, 2);
    // mid sees {2, 3} at the call. The resize to 2 + 2 = 4 moves its view to offset 0, so a source
    // read after that would give {1, 2} instead.
    ASSERT_TRUE(mid.WriteAt(2, mid));
    EXPECT_EQ(mid.GetOffset(), 0);
    EXPECT_EQ(View(mid), (Bytes{1, 2, 2, 3}));
}

// The resize before the copy may shrink the array under src's view; the
// bytes src saw at the call are still copied.
TEST(ByteArray, WriteAtCopiesASharerTheResizeCutsOff)
{
    ByteArray a = Make({1, 2, 3, 4, 5, 6, 7, 8});
    ByteArray front(a, 0, 2);
    ByteArray tail(a, 5, 3);
    // The new size is 1 + 3 = 4, which cuts off positions 5 to 7, where tail's bytes are. They
    // have to be saved before the resize.
    ASSERT_TRUE(front.WriteAt(1, tail));
    EXPECT_EQ(View(front), (Bytes{1, 6, 7, 8}));
    EXPECT_EQ(Whole(a), (Bytes{1, 6, 7, 8}));
}

TEST(ByteArray, DeepCopyMakesAPrivateArrayWithTheSameSlice)
{
    ByteArray whole = Make({1, 2, 3, 4, 5});
    ByteArray slice(whole, 1, 3);
    ByteArray copy = Make({9});
    ASSERT_TRUE(copy.DeepCopy(slice));
    EXPECT_NE(copy.GetArray(), whole.GetArray());
    EXPECT_EQ(copy.GetOffset(), 1);
    // The whole array is copied and the offset kept, so the slice has the same place in the copy
    // as in the source.
    EXPECT_EQ(View(copy), (Bytes{2, 3, 4}));
    EXPECT_EQ(Whole(copy), (Bytes{1, 2, 3, 4, 5}));
    whole.Reverse();
    EXPECT_EQ(View(copy), (Bytes{2, 3, 4}));
    // Source and target are one value, so the old array must stay alive until its bytes are
    // copied. After the reversal it holds {5, 4, 3, 2, 1}, hence {4, 3, 2}.
    ASSERT_TRUE(slice.DeepCopy(slice));
    EXPECT_NE(slice.GetArray(), whole.GetArray());
    EXPECT_EQ(View(slice), (Bytes{4, 3, 2}));
}

TEST(ByteArray, CopyArrayViewsTheWholeCopy)
{
    // Lives on the stack, so it can be copied from but must not be given to Attach.
    ByteStorage storage;
    ASSERT_TRUE(storage.SetSize(3));
    storage[0] = 4;
    ByteArray a;
    ASSERT_TRUE(a.CopyArray(storage));
    EXPECT_NE(a.GetArray(), &storage);
    EXPECT_EQ(View(a), (Bytes{4, 0, 0}));
}

struct CopyTailCase
{
    Bytes src;
    long offset;
    bool ok;
    Bytes expected;
};

class ByteArrayCopyTailTest : public ::testing::TestWithParam<CopyTailCase>
{
};

TEST_P(ByteArrayCopyTailTest, CopiesFromOffsetToTheEnd)
{
    const CopyTailCase& c = GetParam();
    // Three leading zeros place src at array offset 3, so an offset wrongly counted from the
    // array's start would bring zeros into the result.
    ByteArray whole = Make({0, 0, 0});
    whole.Append(static_cast<long>(c.src.size()),
                 std::vector<unsigned char>(c.src.begin(), c.src.end()).data());
    ByteArray src(whole, 3, static_cast<long>(c.src.size()));
    ByteArray a = Make({7});
    EXPECT_EQ(a.CopyTail(src, c.offset), c.ok);
    EXPECT_EQ(View(a), c.expected);
}

// An offset equal to the length is refused when src has bytes. An empty src succeeds even with
// offset 4 and leaves the target as it was.
INSTANTIATE_TEST_SUITE_P(Cases, ByteArrayCopyTailTest,
                         ::testing::Values(CopyTailCase{{1, 2, 3, 4, 5}, 0, true, {1, 2, 3, 4, 5}},
                                           CopyTailCase{{1, 2, 3, 4, 5}, 3, true, {4, 5}},
                                           CopyTailCase{{1, 2, 3, 4, 5}, 5, false, {7}},
                                           CopyTailCase{{1, 2, 3, 4, 5}, -1, false, {7}},
                                           CopyTailCase{{}, 4, true, {7}}));

struct CopyToCase
{
    long srcOffset;
    long dstOffset;
    long count;
    bool ok;
    Bytes expectedDst;
};

class ByteArrayCopyToTest : public ::testing::TestWithParam<CopyToCase>
{
};

TEST_P(ByteArrayCopyToTest, NeedsARangeInsideBothViews)
{
    const CopyToCase& c = GetParam();
    ByteArray src = Make({1, 2, 3, 4});
    ByteArray dst = Make({9, 9, 9});
    EXPECT_EQ(src.CopyTo(c.srcOffset, dst, c.dstOffset, c.count), c.ok);
    EXPECT_EQ(View(dst), c.expectedDst);
}

TEST_P(ByteArrayCopyToTest, RawCopyFollowsTheSameRules)
{
    const CopyToCase& c = GetParam();
    ByteArray src = Make({1, 2, 3, 4});
    ByteArray dst = Make({9, 9, 9});
    // Both views cover their whole arrays, so array positions equal view positions and one table
    // serves both tests.
    EXPECT_EQ(ByteArray::CopyRaw(*src.GetArray(), c.srcOffset, *dst.GetArray(), c.dstOffset, c.count), c.ok);
    EXPECT_EQ(Whole(dst), c.expectedDst);
}

// The target may grow, but only from an offset inside it: 2 + 3 = 5 extends three bytes to five,
// while offset 3, equal to the length, is refused. The source range must fit as it is, so 3 + 2 >
// 4 fails. A count of 0 succeeds without a change.
INSTANTIATE_TEST_SUITE_P(
    Cases, ByteArrayCopyToTest,
    ::testing::Values(CopyToCase{0, 0, 2, true, {1, 2, 9}}, CopyToCase{1, 2, 3, true, {9, 9, 2, 3, 4}},
                      CopyToCase{0, 3, 1, false, {9, 9, 9}}, CopyToCase{3, 0, 2, false, {9, 9, 9}},
                      CopyToCase{0, 0, 0, true, {9, 9, 9}}, CopyToCase{0, 0, -1, false, {9, 9, 9}},
                      CopyToCase{-1, 0, 1, false, {9, 9, 9}}, CopyToCase{0, -1, 1, false, {9, 9, 9}}));

TEST(ByteArray, CopyToItselfMovesOverlappingBytes)
{
    ByteArray a = Make({1, 2, 3, 4});
    // The target range 2 to 5 overlaps the source range 0 to 3. Copying front to back would reread
    // bytes already written and give 1, 2, 1, 2, 1, 2.
    ASSERT_TRUE(a.CopyTo(0, a, 2, 4));
    EXPECT_EQ(View(a), (Bytes{1, 2, 1, 2, 3, 4}));
}

struct StringCase
{
    // Counted in characters, not bytes, since the same number is passed for the char and the
    // wchar_t buffer.
    uint32_t size;
    uint32_t result;
    std::string expected;
};

class ByteArrayCopyToStringTest : public ::testing::TestWithParam<StringCase>
{
};

TEST_P(ByteArrayCopyToStringTest, NeedsRoomForTheTerminator)
{
    const StringCase& c = GetParam();
    // The x lies before the view and must not reach the output.
    ByteArray whole = Make({'x', 'a', 'b', 'c'});
    ByteArray a(whole, 1, 3);
    char buffer[8];
    // The filler shows up writes beyond the terminator and writes made by a refused call.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(a.CopyToString(buffer, c.size), c.result);
    EXPECT_EQ(std::string(buffer, sizeof buffer), c.expected);

    wchar_t wide[8];
    std::wmemset(wide, L'#', 8);
    EXPECT_EQ(a.CopyToString(wide, c.size), c.result);
    std::wstring expectedWide(c.expected.begin(), c.expected.end());
    EXPECT_EQ(std::wstring(wide, 8), expectedWide);
}

// Three bytes and a terminator need size 4; with 3 nothing is written. The result leaves out the
// terminator. The explicit length 8 keeps the characters after the embedded zero.
INSTANTIATE_TEST_SUITE_P(Sizes, ByteArrayCopyToStringTest,
                         ::testing::Values(StringCase{3, 0, std::string(8, '#')},
                                           StringCase{4, 3, std::string("abc\0####", 8)},
                                           StringCase{8, 3, std::string("abc\0####", 8)},
                                           StringCase{0, 0, std::string(8, '#')}));

TEST(ByteArray, CopyToStringWidensBytesAndRefusesNull)
{
    ByteArray a = Make({0xE9, 'z'});
    wchar_t wide[3];
    EXPECT_EQ(a.CopyToString(wide, 3), 2u);
    // The byte must widen as unsigned; going through a signed char would extend the sign and give
    // another value.
    EXPECT_EQ(wide[0], static_cast<wchar_t>(0xE9));
    EXPECT_EQ(wide[2], L'\0');
    EXPECT_EQ(a.CopyToString(static_cast<char*>(nullptr), 16), 0u);
    EXPECT_EQ(a.CopyToString(static_cast<wchar_t*>(nullptr), 16), 0u);
    ByteArray empty;
    char text[1] = {'#'};
    // Success on an empty value also returns 0, like a refusal; only the written terminator tells
    // them apart.
    EXPECT_EQ(empty.CopyToString(text, 1), 0u);
    EXPECT_EQ(text[0], '\0');
}

struct CompareCase
{
    Bytes a;
    Bytes b;
    // Used only for equal lengths. Otherwise the expected result is worked out from the sizes, and
    // the 0 in the table has no meaning.
    int sign;
};

class ByteArrayCompareTest : public ::testing::TestWithParam<CompareCase>
{
};

TEST_P(ByteArrayCompareTest, OrdersByLengthThenBytes)
{
    const CompareCase& c = GetParam();
    ByteArray a = Make(c.a);
    ByteArray b = Make(c.b);
    int result = ByteArray::Compare(&a, &b);
    if (c.a.size() != c.b.size()) {
        EXPECT_EQ(result, static_cast<int>(c.a.size()) - static_cast<int>(c.b.size()));
    } else {
        // Only the sign is fixed for equal lengths, so the result is reduced to -1, 0 or 1 first.
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
    EXPECT_EQ(a == b, c.sign == 0 && c.a.size() == c.b.size());
    std::vector<unsigned char> raw(c.b.begin(), c.b.end());
    EXPECT_EQ(a.Equals(static_cast<long>(raw.size()), raw.data()), a == b);
}

INSTANTIATE_TEST_SUITE_P(Cases, ByteArrayCompareTest,
                         ::testing::Values(CompareCase{{1, 2, 3}, {1, 2, 3, 4, 5}, 0},
                                           CompareCase{{1, 2, 3}, {1}, 0},
                                           CompareCase{{1, 2, 3}, {1, 2, 3}, 0},
                                           CompareCase{{1, 2, 3}, {1, 3, 0}, -1}, CompareCase{{2}, {1}, 1},
                                           CompareCase{{}, {}, 0}));

TEST(ByteArray, CompareWithNullGivesMinusTwo)
{
    ByteArray a = Make({1});
    // Lengths 3 and 5 also compare as -2, so the number alone does not prove that an argument was
    // null.
    EXPECT_EQ(ByteArray::Compare(&a, nullptr), -2);
    EXPECT_EQ(ByteArray::Compare(nullptr, &a), -2);
    EXPECT_FALSE(a.Equals(1, nullptr));
    EXPECT_TRUE(ByteArray().Equals(0, nullptr));
}

// Lengths are compared before any byte is read, so the views need no bytes.
TEST(ByteArray, CompareClampsALengthDifferenceBeyondInt)
{
    ByteArray whole = Make({1});
    ByteArray huge(whole, 0, LONG_MAX);
    ByteArray negative(whole, 0, -2);
    // Needs a long of more than 40 bits; the difference from one is then 2^40 - 1, far beyond int.
    ByteArray wide(whole, 0, 1L << 40);
    ByteArray one(whole, 0, 1);
    // LONG_MAX - (-2) overflows long itself, so the clamp cannot rely on subtracting first and
    // checking afterwards.
    EXPECT_EQ(ByteArray::Compare(&huge, &negative), INT_MAX);
    EXPECT_EQ(ByteArray::Compare(&negative, &huge), INT_MIN);
    EXPECT_EQ(ByteArray::Compare(&wide, &one), INT_MAX);
    EXPECT_EQ(ByteArray::Compare(&one, &wide), INT_MIN);
}

// A sharer that shrinks the array leaves other views pointing past its end:
// nothing may then read or write outside the array.
TEST(ByteArray, StaleViewsAreNotCopied)
{
    ByteArray a = Make({1, 2, 3, 4, 5, 6, 7, 8});
    ByteArray stale(a, 5, 3);
    // stale covers positions 5 to 7, and the array now ends at 4.
    ASSERT_TRUE(a.SetSize(4));
    char text[8] = {'#'};
    EXPECT_EQ(stale.CopyToString(text, sizeof text), 0u);
    EXPECT_EQ(text[0], '#');
    ByteArray dst = Make({0, 0, 0});
    EXPECT_FALSE(stale.CopyTo(0, dst, 0, 2));
    // A stale view is refused as a target too, not only as a source.
    EXPECT_FALSE(ByteArray(a, 0, 4).CopyTo(0, stale, 0, 1));
    EXPECT_FALSE(dst.Append(stale));
    ByteArray copy;
    EXPECT_FALSE(copy.CopyTail(stale, 0));
    // Has the same length as stale, so the lengths alone cannot settle the comparison.
    ByteArray other = Make({1, 2, 3});
    EXPECT_FALSE(other == stale);
    stale.Reverse();
    EXPECT_EQ(Whole(a), (Bytes{1, 2, 3, 4}));
    // With the array emptied, stale still has its offset and length but there is no block to point
    // into, so GetData must give null rather than an offset from null.
    ASSERT_TRUE(a.SetSize(0));
    EXPECT_EQ(stale.GetData(), nullptr);
    EXPECT_EQ(stale.CopyToString(text, sizeof text), 0u);
    EXPECT_FALSE(dst.WriteAt(1, stale));
}

} // namespace
