/*
 * Checks how the SHA-1 core buffers input across updates, what its context holds after finishing,
 * and how far its block loop advances. Several cases look directly at the context's block,
 * buffered and blocks fields.
 */
#include "base/sha1.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Feeds the listed pieces in order, then whatever is left, which may be nothing. The pieces must
// not add up to more than the message, or the unsigned remainder would wrap around.
std::vector<uint8_t> Digest(const std::vector<uint8_t>& m, const std::vector<uint32_t>& pieces)
{
    Sha1Context ctx;
    Sha1Init(&ctx);
    size_t at = 0;
    for (uint32_t p : pieces) {
        Sha1Update(&ctx, m.data() + at, p);
        at += p;
    }
    Sha1Update(&ctx, m.data() + at, static_cast<uint32_t>(m.size() - at));
    Sha1Final(&ctx);
    const uint8_t* d = Sha1Digest(&ctx);
    return {d, d + 20};
}

TEST(Sha1, PiecesOfZeroOneAndBlockSizes)
{
    std::vector<uint8_t> m(300);
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = static_cast<uint8_t>(i);
    auto whole = Digest(m, {});
    // 1 + 63 fills a block exactly, the next 64 pass as a whole block, and 65 leaves one byte
    // over. The pieces total 194, so 106 bytes follow as the rest.
    EXPECT_EQ(Digest(m, {0, 1, 63, 64, 0, 65, 1}), whole);
    EXPECT_EQ(Digest(m, {64, 64, 64}), whole);
}

// 55 bytes pad inside one block, 56 into two; Final leaves the buffered
// bytes in place and the digest lands over the block's start.
TEST(Sha1, FinalKeepsTheBlockAndDigestOverwritesIt)
{
    std::vector<uint8_t> m(56, 'q');
    for (uint32_t n : {55u, 56u}) {
        Sha1Context ctx;
        Sha1Init(&ctx);
        Sha1Update(&ctx, m.data(), n);
        uint8_t before[64];
        std::memcpy(before, ctx.block, sizeof before);
        Sha1Final(&ctx);
        EXPECT_EQ(ctx.buffered, n);
        EXPECT_EQ(ctx.blocks, 0u) << "padding blocks are not counted";
        // This has to come before Sha1Digest, which writes the digest over the same bytes.
        EXPECT_EQ(std::memcmp(before, ctx.block, n), 0);
        uint8_t* d = Sha1Digest(&ctx);
        EXPECT_EQ(d, ctx.block);
        EXPECT_NE(std::memcmp(before, ctx.block, 20), 0);
    }
}

TEST(Sha1, CompressAdvancesWholeBlocksOnly)
{
    std::vector<uint8_t> m(200, 7);
    Sha1Context ctx;
    Sha1Init(&ctx);
    const uint8_t* p = m.data();
    uint32_t left = 200;
    // 200 = 3 * 64 + 8, so the pointer moves by 192 and the last 8 bytes are left to the caller,
    // not buffered.
    Sha1Compress(&ctx, &p, &left);
    EXPECT_EQ(p, m.data() + 192);
    EXPECT_EQ(left, 8u);
    EXPECT_EQ(ctx.blocks, 3u);
    EXPECT_EQ(ctx.buffered, 0u);
}

} // namespace
