/*
 * Checks the attribute list, a run of records packed into a buffer that the caller supplies. A
 * record is a head of kind and length, 4 bytes each, followed by its data, and a head of zeros
 * ends the list. The AttrsList helper owns such a buffer with guard bytes behind it, so the tests
 * can compare raw bytes as well as lookups. Insertion either fits completely, terminator included,
 * or changes nothing.
 */
#include "qal/qal_file_attrs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Tells the library about `capacity` bytes but owns 16 more. All of them start as 0xEE, so a write
// past the capacity, or one that should not have happened at all, shows up in `bytes`.
class AttrsList
{
public:
    explicit AttrsList(uint32_t capacity) : bytes(capacity + 16, 0xEE), capacity(capacity)
    {
        QalAttrsInit(bytes.data(), capacity);
    }
    _qal_filename_attrs_t_* list() { return reinterpret_cast<_qal_filename_attrs_t_*>(bytes.data()); }
    // The length comes from strlen, so the closing NUL is not stored and "" makes a record without
    // data.
    uint32_t Insert(uint32_t kind, const char* data)
    {
        return QalAttrsInsert(list(), capacity, kind, data, static_cast<uint32_t>(strlen(data)));
    }
    std::string Get(uint32_t kind)
    {
        void* data = nullptr;
        uint32_t length = 0;
        if (QalAttrsGet(list(), kind, &data, &length) != QAL_ATTRS_OK)
            return "<none>";
        return std::string(static_cast<const char*>(data), length);
    }

    std::vector<uint8_t> bytes;
    uint32_t capacity;
};

TEST(QalAttrsTest, InitWritesTheTerminatorOnlyWhenItFits)
{
    // 8 bytes are exactly one head, the smallest room for an empty list.
    AttrsList eight(8);
    EXPECT_EQ(QalAttrsSize(eight.list()), 8u);
    EXPECT_EQ(std::vector<uint8_t>(eight.bytes.begin(), eight.bytes.begin() + 8), std::vector<uint8_t>(8, 0));

    // One byte too few: nothing is written, and all 7 + 16 = 23 bytes keep their fill.
    AttrsList seven(7);
    EXPECT_EQ(seven.bytes, std::vector<uint8_t>(23, 0xEE));
    EXPECT_EQ(QalAttrsSize(nullptr), 0u);
}

TEST(QalAttrsTest, InsertFitsExactlyOrLeavesTheListUnchanged)
{
    // 21 bytes are the exact need: 8 for the head, 5 for "abcde" and 8 for the terminator.
    AttrsList fits(21);
    EXPECT_EQ(fits.Insert(QAL_ATTR_XATTR_NAME, "abcde"), QAL_ATTRS_OK);
    EXPECT_EQ(QalAttrsSize(fits.list()), 21u);
    // Kind 22 and length 5 appear as little-endian 32-bit numbers, and the data is not padded
    // before the terminator.
    const uint8_t expected[] = {22, 0, 0, 0, 5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(fits.bytes.begin(), fits.bytes.begin() + 21),
              std::vector<uint8_t>(expected, expected + 21));
    EXPECT_EQ(fits.bytes[21], 0xEE);

    // One byte less than needed. The whole buffer is compared, so not even a partly written head
    // would pass.
    AttrsList tight(20);
    std::vector<uint8_t> before = tight.bytes;
    EXPECT_EQ(tight.Insert(QAL_ATTR_XATTR_NAME, "abcde"), QAL_ATTRS_BUFFER_TOO_SMALL);
    EXPECT_EQ(tight.bytes, before);
    EXPECT_EQ(QalAttrsInsert(nullptr, 64, 2, "x", 1), QAL_ATTRS_BAD_ARGUMENT);
}

TEST(QalAttrsTest, FirstRecordOfAKindCounts)
{
    AttrsList list(128);
    ASSERT_EQ(list.Insert(QAL_ATTR_XATTR_NAME, "second"), QAL_ATTRS_OK);
    ASSERT_EQ(list.Insert(QAL_ATTR_SCRAMBLED, ""), QAL_ATTRS_OK);
    ASSERT_EQ(list.Insert(QAL_ATTR_XATTR_NAME, "first"), QAL_ATTRS_OK);
    // "first" takes 8 + 5 = 13, the empty record 8, "second" 8 + 6 = 14 and the terminator 8,
    // together 43. The record inserted last is the one that a lookup finds.
    EXPECT_EQ(QalAttrsSize(list.list()), 13u + 8 + 14 + 8);
    EXPECT_EQ(list.Get(QAL_ATTR_XATTR_NAME), "first");
    EXPECT_EQ(QalAttrsHas(list.list(), QAL_ATTR_SCRAMBLED), 1);
    EXPECT_EQ(QalAttrsHas(list.list(), QAL_ATTR_DISK5), 0);

    // Removes one record only, which uncovers the older one of the same kind.
    EXPECT_EQ(QalAttrsRemove(list.list(), QAL_ATTR_XATTR_NAME), QAL_ATTRS_OK);
    EXPECT_EQ(list.Get(QAL_ATTR_XATTR_NAME), "second");
    EXPECT_EQ(list.Get(QAL_ATTR_SCRAMBLED), "");
    EXPECT_EQ(QalAttrsRemove(list.list(), QAL_ATTR_XATTR_NAME), QAL_ATTRS_OK);
    EXPECT_EQ(QalAttrsRemove(list.list(), QAL_ATTR_XATTR_NAME), QAL_ATTRS_NOT_FOUND);
    EXPECT_EQ(QalAttrsRemove(list.list(), QAL_ATTR_SCRAMBLED), QAL_ATTRS_OK);
    EXPECT_EQ(QalAttrsSize(list.list()), 8u);
}

TEST(QalAttrsTest, LookupsOfMissingKindsAndBadArguments)
{
    AttrsList list(64);
    ASSERT_EQ(list.Insert(QAL_ATTR_XATTR_NAME, "x"), QAL_ATTRS_OK);
    void* data = nullptr;
    uint32_t length = 0;
    // The end kind belongs to the terminator and is not a record: it cannot be looked up, and the
    // attempt to remove it below must not cost the list its end.
    EXPECT_EQ(QalAttrsGet(list.list(), QAL_ATTR_END, &data, &length), QAL_ATTRS_NOT_FOUND);
    EXPECT_EQ(QalAttrsGet(list.list(), 7, &data, &length), QAL_ATTRS_NOT_FOUND);
    EXPECT_EQ(QalAttrsGet(nullptr, 22, &data, &length), QAL_ATTRS_BAD_ARGUMENT);
    EXPECT_EQ(QalAttrsGet(list.list(), 22, nullptr, &length), QAL_ATTRS_BAD_ARGUMENT);
    EXPECT_EQ(QalAttrsGet(list.list(), 22, &data, nullptr), QAL_ATTRS_BAD_ARGUMENT);
    // Has answers only yes or no, so a null list reads as "no" and not as a bad argument.
    EXPECT_EQ(QalAttrsHas(nullptr, 22), 0);
    EXPECT_EQ(QalAttrsHas(list.list(), QAL_ATTR_END), 0);
    EXPECT_EQ(QalAttrsRemove(nullptr, 22), QAL_ATTRS_BAD_ARGUMENT);
    EXPECT_EQ(QalAttrsRemove(list.list(), QAL_ATTR_END), QAL_ATTRS_NOT_FOUND);
    EXPECT_EQ(QalAttrsSize(list.list()), 2 * kQalAttrsHeadSize + 1) << "the list is left whole";
}

} // namespace
