/*
 * Checks a small owning text buffer whose size counts bytes of storage, not characters. Assign
 * reuses the block when the text fits and otherwise takes one of the exact size, while Reserve and
 * Allocate control the storage directly. Comparison stops at the buffer's size, so text without a
 * terminator is handled, and copies get their own block.
 */
#include "base/char_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(CharBuffer, StartsEmpty)
{
    CharBuffer b;
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.GetBuffer(), nullptr);
    EXPECT_EQ(b.GetSize(), 0u);
    // A buffer without a block equals no text, not even the empty one; a fresh block does equal
    // "".
    EXPECT_FALSE(b == "");
    EXPECT_FALSE(b == nullptr);
}

TEST(CharBuffer, AssignTakesExactlyWhatTheTextNeeds)
{
    CharBuffer b;
    EXPECT_FALSE(b.Assign(nullptr));
    EXPECT_TRUE(b.IsEmpty());

    ASSERT_TRUE(b.Assign("hello"));
    // Five characters and the terminator.
    EXPECT_EQ(b.GetSize(), 6u);
    EXPECT_STREQ(b.GetBuffer(), "hello");
    EXPECT_TRUE(b == "hello");
    EXPECT_FALSE(b == "hell");
    EXPECT_FALSE(b == "hello!");
    EXPECT_FALSE(b == nullptr);

    // A shorter text reuses the buffer; a longer one gets a new exact one.
    char* before = b.GetBuffer();
    ASSERT_TRUE(b.Assign("hi"));
    EXPECT_EQ(b.GetBuffer(), before);
    EXPECT_EQ(b.GetSize(), 6u);
    EXPECT_TRUE(b == "hi");
    ASSERT_TRUE(b.Assign("a longer text"));
    EXPECT_EQ(b.GetSize(), 14u);
    EXPECT_TRUE(b == "a longer text");

    // A null source is refused without touching the text already held.
    EXPECT_FALSE(b.Assign(nullptr));
    EXPECT_TRUE(b == "a longer text");
}

TEST(CharBuffer, AssignFromItsOwnText)
{
    CharBuffer b;
    ASSERT_TRUE(b.Assign("prefix-rest"));
    // Source and destination overlap: "rest" starts 7 bytes into the block that is reused, so it
    // must be moved in an overlap-aware way.
    ASSERT_TRUE(b.Assign(b.GetBuffer() + 7));
    EXPECT_TRUE(b == "rest");
}

TEST(CharBuffer, ReserveKeepsOrDropsTheText)
{
    struct Case
    {
        uint32_t reserve;
        uint32_t size;
        bool keepsText;
    };
    // "hello" occupies 6 bytes, so requests up to 6 change nothing. At 7 a new block replaces the
    // old one and the text is not carried over.
    const Case cases[] = {{0, 6, true}, {5, 6, true}, {6, 6, true}, {7, 7, false}, {100, 100, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reserve);
        CharBuffer b;
        ASSERT_TRUE(b.Assign("hello"));
        ASSERT_TRUE(b.Reserve(c.reserve));
        EXPECT_EQ(b.GetSize(), c.size);
        ASSERT_NE(b.GetBuffer(), nullptr);
        EXPECT_EQ(b == "hello", c.keepsText);
        if (!c.keepsText) {
            EXPECT_TRUE(b == ""); // a fresh block reads as an empty text
        }
    }
    CharBuffer empty;
    EXPECT_TRUE(empty.Reserve(0));
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(CharBuffer, AllocateAndFree)
{
    CharBuffer b;
    ASSERT_TRUE(b.Assign("old"));
    ASSERT_TRUE(b.Allocate(16));
    EXPECT_EQ(b.GetSize(), 16u);
    EXPECT_TRUE(b == "");
    // Allocating 0 bytes releases the block and leaves the buffer empty.
    ASSERT_TRUE(b.Allocate(0));
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.GetBuffer(), nullptr);

    ASSERT_TRUE(b.Assign("x"));
    b.Free();
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.GetBuffer(), nullptr);
    b.Free();
    EXPECT_TRUE(b.IsEmpty());
}

TEST(CharBuffer, ComparesOnlyWithinItsSize)
{
    // A buffer filled to its last byte has no NUL; its text is its size.
    CharBuffer b;
    ASSERT_TRUE(b.Allocate(4));
    std::memcpy(b.GetBuffer(), "abcd", 4);
    EXPECT_TRUE(b == "abcd");
    EXPECT_FALSE(b == "abcde");
    EXPECT_FALSE(b == "abc");
}

TEST(CharBuffer, CopiesAreIndependent)
{
    CharBuffer a;
    ASSERT_TRUE(a.Assign("text"));
    ASSERT_TRUE(a.Reserve(32));
    std::strcpy(a.GetBuffer(), "copied");

    CharBuffer b(a);
    // A copy takes the full 32 bytes of storage, not just the 7 that "copied" needs.
    EXPECT_EQ(b.GetSize(), 32u);
    EXPECT_NE(b.GetBuffer(), a.GetBuffer());
    EXPECT_TRUE(b == "copied");

    CharBuffer c;
    ASSERT_TRUE(c.Assign("something else"));
    c = a;
    EXPECT_EQ(c.GetSize(), 32u);
    EXPECT_TRUE(c == "copied");
    // Changing the source afterwards shows that neither copy shares its block.
    a.GetBuffer()[0] = 'C';
    EXPECT_TRUE(b == "copied");
    EXPECT_TRUE(c == "copied");

    CharBuffer& self = c;
    c = self;
    EXPECT_TRUE(c == "copied");

    CharBuffer empty;
    CharBuffer fromEmpty(empty);
    EXPECT_TRUE(fromEmpty.IsEmpty());
    c = empty;
    EXPECT_TRUE(c.IsEmpty());
    EXPECT_EQ(c.GetBuffer(), nullptr);
}

TEST(CharBuffer, CopyOfAFullBufferIsCutToItsSize)
{
    CharBuffer a;
    ASSERT_TRUE(a.Allocate(4));
    std::memcpy(a.GetBuffer(), "abcd", 4);
    CharBuffer b(a);
    EXPECT_EQ(b.GetSize(), 4u);
    // The copy keeps the size of 4 and ends with a terminator, so the last character gives way to
    // it.
    EXPECT_STREQ(b.GetBuffer(), "abc");
}

} // namespace
