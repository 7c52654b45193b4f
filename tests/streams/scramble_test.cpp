/*
 * Checks the two byte transformations against values worked out independently of them.
 * ScrambleXorWheels mixes in a key that depends on the offset of a byte, so a second call at the
 * same offset undoes the first. The file transformation treats a byte the same wherever it stands
 * and has a separate inverse. Fixed hex strings pin the results, while the other tests recompute
 * them with WheelKey or with the mask and subtrahend.
 */
#include "streams/scramble.h"
#include "stream_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using streamtest::WheelKey;

std::string Hex(const uint8_t* bytes, size_t length)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

std::vector<uint8_t> Pattern(size_t length)
{
    std::vector<uint8_t> bytes(length);
    // 37 is odd, so 256 bytes in a row hold 256 different values before the pattern repeats.
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    return bytes;
}

// Stored files rely on these values: a change of the table or constants
// makes every scrambled file unreadable.
TEST(ScrambleGoldenTest, KeyStreamAndFileBytesArePinned)
{
    std::vector<uint8_t> zeros(24, 0);
    // XOR with zero leaves the key itself, so the pinned string is the key stream from offset 0.
    ScrambleXorWheels(zeros.data(), 0, 24);
    EXPECT_EQ(Hex(zeros.data(), 24), "6461b54f44d83b3fcdd31fbe781b139375821c2188d1a15e");

    std::vector<uint8_t> high(12, 0);
    // Six bytes in, the position passes 4294967295; the pinned values cover the key on both sides
    // of that 32-bit limit.
    ScrambleXorWheels(high.data(), 4294967290u, 12);
    EXPECT_EQ(Hex(high.data(), 12), "aed85c152b61711f9df43b31");

    std::string text = "Plain text!";
    ScrambledFileScramble(reinterpret_cast<uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
    // Both letters t come out as 30: position plays no part in this rule.
    EXPECT_EQ(Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size()), "5428232b26e4301f3c30e3");
}

TEST(ScrambleXorWheelsTest, MatchesTheRuleAtEveryLengthAndOffset)
{
    const uint32_t offsets[] = {0, 1, 10, 142, 143, 390, 899, 100000, 4294967295u, 4294967280u};
    for (uint32_t offset : offsets) {
        for (uint32_t length : {0u, 1u, 15u, 16u, 17u, 33u, 1000u}) {
            SCOPED_TRACE(testing::Message() << offset << "/" << length);
            std::vector<uint8_t> data = Pattern(length);
            std::vector<uint8_t> expected = data;
            // The position is summed in 64 bits, so offset 4294967295 is followed by 4294967296
            // and not by 0.
            for (uint32_t i = 0; i < length; ++i)
                expected[i] ^= WheelKey(uint64_t{offset} + i);
            ScrambleXorWheels(data.data(), offset, length);
            EXPECT_EQ(data, expected);
            ScrambleXorWheels(data.data(), offset, length);
            EXPECT_EQ(data, Pattern(length));
        }
    }
}

TEST(ScrambleXorWheelsTest, APieceAtItsOffsetEqualsThatPieceOfTheWhole)
{
    std::vector<uint8_t> whole = Pattern(300);
    std::vector<uint8_t> piece(whole.begin() + 100, whole.begin() + 200);
    ScrambleXorWheels(whole.data(), 0, 300);
    ScrambleXorWheels(piece.data(), 100, 100);
    EXPECT_EQ(piece, std::vector<uint8_t>(whole.begin() + 100, whole.begin() + 200));
}

TEST(ScrambleXorWheelsTest, LengthZeroTouchesNothing)
{
    uint8_t byte = 0x42;
    ScrambleXorWheels(&byte, 5, 0);
    EXPECT_EQ(byte, 0x42);
}

TEST(FileScramblerTest, MatchesTheByteRuleAtAnyAlignment)
{
    std::vector<uint8_t> storage = Pattern(300);
    for (uint32_t start : {0u, 1u, 3u}) {
        for (uint32_t length : {0u, 7u, 16u, 31u, 257u}) {
            SCOPED_TRACE(testing::Message() << start << "/" << length);
            std::vector<uint8_t> data = storage;
            uint8_t* p = data.data() + start;
            EXPECT_EQ(ScrambledFileScramble(p, length), length);
            // The whole buffer is compared, not just the range: start + length is at most 260 of
            // 300 bytes, so a write outside the range shows up.
            for (uint32_t i = 0; i < data.size(); ++i) {
                bool inside = i >= start && i < start + length;
                uint8_t want = inside ? static_cast<uint8_t>((storage[i] ^ kFileScrambleMask) + kFileScrambleSubtrahend)
                                      : storage[i];
                ASSERT_EQ(data[i], want) << i;
            }
            EXPECT_EQ(ScrambledFileDescramble(p, length), length);
            EXPECT_EQ(data, storage);
        }
    }
}

TEST(FileScramblerTest, EveryByteValueRoundTrips)
{
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> data = all;
    ScrambledFileScramble(data.data(), 256);
    // 256 different results mean that no two inputs collide, without which descrambling could not
    // restore them.
    std::vector<bool> seen(256, false);
    for (uint8_t b : data)
        seen[b] = true;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);
    ScrambledFileDescramble(data.data(), 256);
    EXPECT_EQ(data, all);
}

} // namespace
