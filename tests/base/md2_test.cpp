#include "base/md2.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

TEST(Md2, Statuses)
{
    Md2Context ctx;
    uint8_t out[16];
    EXPECT_EQ(Md2Init(nullptr), kMd2NullArgument);
    ASSERT_EQ(Md2Init(&ctx), kMd2Ok);
    EXPECT_EQ(Md2Final(&ctx, out, 15), kMd2OutputTooSmall);
    EXPECT_EQ(Md2Final(&ctx, nullptr, 16), kMd2NullArgument);
    EXPECT_EQ(Md2Final(nullptr, out, 16), kMd2NullArgument);
}

// A 16-byte message gets a whole padding block of sixteen 16s: finishing it
// equals hashing the message and that block, then the checksum, by hand.
TEST(Md2, FullBlockMessageGetsAFullPaddingBlock)
{
    uint8_t message[16];
    for (int i = 0; i < 16; ++i)
        message[i] = static_cast<uint8_t>('A' + i);
    Md2Context ctx;
    Md2Init(&ctx);
    Md2Update(&ctx, message, 16);
    EXPECT_EQ(ctx.buffered, 0u);
    uint8_t digest[16];
    ASSERT_EQ(Md2Final(&ctx, digest, 16), kMd2Ok);

    Md2Context manual;
    Md2Init(&manual);
    Md2Transform(&manual, message);
    uint8_t pad[16];
    std::memset(pad, 16, sizeof pad);
    Md2Transform(&manual, pad);
    uint8_t checksum[16];
    std::memcpy(checksum, manual.checksum, 16);
    Md2Transform(&manual, checksum);
    EXPECT_EQ(std::memcmp(manual.state, digest, 16), 0);
}

} // namespace
