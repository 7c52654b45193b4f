/*
 * Covers the MD5 core's refusal of bad arguments, its two-word length counter, empty updates and a
 * start state supplied by the caller. Some cases set or read context fields directly, which avoids
 * hashing huge inputs.
 */
#include "base/md5.h"

#include <array>
#include <gtest/gtest.h>

namespace {

TEST(Md5, FinalStatusesWriteNothingWhenRefused)
{
    Md5Context ctx;
    ASSERT_EQ(Md5Init(&ctx), kMd5Ok);
    // Four bytes longer than a digest, so the fill value also reveals a write past byte 15.
    std::array<uint8_t, 20> out;
    out.fill(0xEE);
    EXPECT_EQ(Md5Final(&ctx, out.data(), 15), kMd5OutputTooSmall);
    for (uint8_t b : out)
        ASSERT_EQ(b, 0xEE);
    EXPECT_EQ(Md5Final(&ctx, nullptr, 16), kMd5NullArgument);
    EXPECT_EQ(Md5Final(nullptr, out.data(), 16), kMd5NullArgument);
    EXPECT_EQ(Md5Init(nullptr), kMd5NullArgument);
    // No status is checked for this form; the unchanged fill and the correct digest below show
    // that null arguments did nothing.
    Md5FinalUnchecked(&ctx, nullptr);
    Md5FinalUnchecked(nullptr, out.data());
    for (uint8_t b : out)
        ASSERT_EQ(b, 0xEE);
    // The refused calls left the context untouched: the empty-message digest.
    ASSERT_EQ(Md5Final(&ctx, out.data(), 20), kMd5Ok);
    EXPECT_EQ(out[0], 0xd4);
    EXPECT_EQ(out[15], 0x7e);
    EXPECT_EQ(out[16], 0xEE);
}

TEST(Md5, BitLengthCarriesIntoTheHighWord)
{
    Md5Context ctx;
    Md5Init(&ctx);
    ctx.bits[0] = 0xFFFFFF00u; // as after 2^29 - 32 bytes, block-aligned
    uint8_t data[64] = {};
    // Adds 64 * 8 = 0x200 bits: 0xFFFFFF00 + 0x200 = 0x100000100, which leaves 0x100 in the low
    // word and carries 1 into the high one.
    Md5Update(&ctx, data, 64);
    EXPECT_EQ(ctx.bits[0], 0x100u);
    EXPECT_EQ(ctx.bits[1], 1u);
}

TEST(Md5, EmptyUpdateTakesNoPointer)
{
    Md5Context ctx;
    Md5Init(&ctx);
    Md5Update(&ctx, reinterpret_cast<const uint8_t*>("ab"), 2);
    Md5Update(&ctx, nullptr, 0);
    Md5Update(&ctx, reinterpret_cast<const uint8_t*>("c"), 1);
    uint8_t out[16];
    ASSERT_EQ(Md5Final(&ctx, out, 16), kMd5Ok);
    EXPECT_EQ(out[0], 0x90); // MD5("abc") = 900150983cd24fb0...
    EXPECT_EQ(out[15], 0x72);
}

TEST(Md5, InitWithTakesTheCallersState)
{
    const uint32_t state[4] = {1, 2, 3, 4};
    Md5Context ctx;
    ASSERT_EQ(Md5InitWith(&ctx, state), kMd5Ok);
    EXPECT_EQ(ctx.state[3], 4u);
    EXPECT_EQ(ctx.bits[0], 0u);
    EXPECT_EQ(Md5InitWith(&ctx, nullptr), kMd5NullArgument);
}

} // namespace
