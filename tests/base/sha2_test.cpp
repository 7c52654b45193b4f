/*
 * Checks SHA-2 hashing through one-shot calls, streaming contexts and direct block compression,
 * looking at statuses, digest bytes and the counters and buffer a context holds afterwards. A
 * streamed hash runs Init, then Update, then Final on one context. SHA-224 shares Sha256Context
 * and SHA-384 shares Sha512Context, so the Init and Final chosen decide the variant. Several
 * output buffers start filled with 0xEE, which makes a stray write past the digest visible.
 */
#include "base/sha2.h"

#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Statuses of the one-shot forms, for each variant's output size.
TEST(Sha2, OneShotStatuses)
{
    // The four one-shot functions share one signature, so a function pointer and a digest length
    // are enough to run the same checks on each.
    struct Case
    {
        uint32_t (*hash)(const uint8_t*, uint32_t, uint8_t*, uint32_t);
        uint32_t size;
    };
    const uint8_t data[3] = {'a', 'b', 'c'};
    for (const Case& c :
         {Case{Sha224Hash, 28}, Case{Sha256Hash, 32}, Case{Sha384Hash, 48}, Case{Sha512Hash, 64}}) {
        std::array<uint8_t, 80> out;
        out.fill(0xEE);
        EXPECT_EQ(c.hash(data, 3, out.data(), c.size - 1), kShaOutputTooSmall) << c.size;
        for (uint8_t b : out)
            ASSERT_EQ(b, 0xEE) << "a refused output was written";
        // A null data pointer is refused even with length 0. An empty message therefore needs a
        // real pointer, as the call with data and length 0 below shows.
        EXPECT_EQ(c.hash(nullptr, 0, out.data(), c.size), kShaNullArgument);
        EXPECT_EQ(c.hash(data, 3, nullptr, c.size), kShaNullArgument);
        // 80 exceeds the largest digest, so a tail must keep its 0xEE fill: 52 bytes after
        // SHA-224, 16 after SHA-512.
        EXPECT_EQ(c.hash(data, 0, out.data(), 80), kShaOk);
        // Exactly the digest is written into a larger buffer.
        for (size_t i = c.size; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xEE) << c.size;
    }
}

TEST(Sha2, NullContextsAndData)
{
    uint8_t out[64];
    const uint8_t b = 0;
    EXPECT_EQ(Sha256Init(nullptr), kShaNullArgument);
    EXPECT_EQ(Sha512Init(nullptr), kShaNullArgument);
    EXPECT_EQ(Sha256Update(nullptr, &b, 1), kShaNullArgument);
    EXPECT_EQ(Sha512Final(nullptr, out, 64), kShaNullArgument);
    EXPECT_EQ(Sha256Compress(nullptr, &b, 1), kShaNullArgument);
    Sha256Context c256;
    Sha512Context c512;
    // Both contexts are initialised first, so the refusals below can only come from the data
    // pointer, output pointer or output size.
    Sha256Init(&c256);
    Sha512Init(&c512);
    EXPECT_EQ(Sha256Update(&c256, nullptr, 0), kShaNullArgument);
    EXPECT_EQ(Sha512Update(&c512, nullptr, 0), kShaNullArgument);
    EXPECT_EQ(Sha256Final(&c256, nullptr, 32), kShaNullArgument);
    // The required size follows the Final that is called, not the Init: this context came from
    // Sha256Init, yet 27 is measured against SHA-224's 28 bytes.
    EXPECT_EQ(Sha224Final(&c256, out, 27), kShaOutputTooSmall);
    EXPECT_EQ(Sha384Final(&c512, out, 47), kShaOutputTooSmall);
}

// 55/56 bytes (SHA-256 core) and 111/112 (SHA-512 core) pad into one and two
// blocks: the counters tell which.
TEST(Sha2, PaddingUsesOneOrTwoBlocks)
{
    std::vector<uint8_t> m(112, 'x');
    // Padding adds one 0x80 byte and an 8-byte length: 55 + 1 + 8 = 64 fills one block exactly,
    // while 56 needs 65 bytes and spills into a second.
    for (uint32_t n : {55u, 56u}) {
        Sha256Context ctx;
        Sha256Init(&ctx);
        Sha256Update(&ctx, m.data(), n);
        // Less than a whole block is only stored, so Final does all the compressing here.
        EXPECT_EQ(ctx.buffered, n);
        uint8_t out[32];
        ASSERT_EQ(Sha256Final(&ctx, out, 32), kShaOk);
        EXPECT_EQ(ctx.completedBytes, uint64_t{n} * 8) << "the bit length is kept in the first field";
        // The length sits at the end of the last block that was compressed.
        uint32_t last = n == 55 ? 64 : 128;
        // The length is big-endian: 55 bytes are 440 bits, 0x1B8, so the block ends 01 B8; 56
        // bytes are 448 bits, 0x1C0, ending 01 C0.
        EXPECT_EQ(ctx.buffer[last - 1], static_cast<uint8_t>(n * 8));
        EXPECT_EQ(ctx.buffer[last - 2], static_cast<uint8_t>((n * 8) >> 8));
        EXPECT_EQ(ctx.buffer[n], 0x80);
    }
    // The length field takes 16 bytes in this core: 111 + 1 + 16 = 128 fits one block, 112 makes
    // 129 and needs two.
    for (uint32_t n : {111u, 112u}) {
        Sha512Context ctx;
        Sha512Init(&ctx);
        Sha512Update(&ctx, m.data(), n);
        uint8_t out[64];
        ASSERT_EQ(Sha512Final(&ctx, out, 64), kShaOk);
        uint32_t last = n == 111 ? 128 : 256;
        EXPECT_EQ(ctx.buffer[last - 1], static_cast<uint8_t>(n * 8));
        EXPECT_EQ(ctx.buffer[last - 2], static_cast<uint8_t>((n * 8) >> 8));
        for (uint32_t i = last - 16; i < last - 8; ++i)
            EXPECT_EQ(ctx.buffer[i], 0) << "the upper half of the length field stays zero";
    }
}

// Update keeps the counters as described: whole blocks counted, the rest
// buffered.
TEST(Sha2, UpdateCounters)
{
    std::vector<uint8_t> m(1000, 1);
    Sha512Context ctx;
    Sha384Init(&ctx);
    Sha512Update(&ctx, m.data(), 100);
    EXPECT_EQ(ctx.completedBytes, 0u);
    EXPECT_EQ(ctx.buffered, 100u);
    // The 100 buffered bytes count towards the next block: 100 + 500 = 600, which is four blocks
    // of 128 (512) plus 88 left over.
    Sha512Update(&ctx, m.data(), 500);
    EXPECT_EQ(ctx.completedBytes, 512u);
    EXPECT_EQ(ctx.buffered, 88u);
}

// Custom chaining values and direct block compression: InitWith the SHA-256
// initial values gives SHA-256, and compressing a padded block by hand
// leaves the chaining values at the digest.
TEST(Sha2, InitWithAndCompress)
{
    const uint32_t h256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    Sha256Context a, b;
    Sha256InitWith(&a, h256);
    Sha256Init(&b);
    uint8_t da[32], db[32];
    Sha256Update(&a, reinterpret_cast<const uint8_t*>("abc"), 3);
    Sha256Update(&b, reinterpret_cast<const uint8_t*>("abc"), 3);
    Sha256Final(&a, da, 32);
    Sha256Final(&b, db, 32);
    EXPECT_EQ(std::memcmp(da, db, 32), 0);

    // The aggregate initialiser zeroes the rest of the block, so only the 0x80 marker and the bit
    // length, 3 * 8 = 24, need setting.
    uint8_t block[64] = {'a', 'b', 'c', 0x80};
    block[63] = 24;
    Sha256Context c;
    Sha256Init(&c);
    ASSERT_EQ(Sha256Compress(&c, block, 1), kShaOk);
    EXPECT_EQ(c.h[0], 0xba7816bfu);
    EXPECT_EQ(c.h[7], 0xf20015adu);
    EXPECT_EQ(Sha256Compress(&c, block, 0), kShaOk);
    EXPECT_EQ(c.h[0], 0xba7816bfu) << "a count of 0 compresses nothing";

    const uint64_t h512[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
                              0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
    Sha512Context s;
    Sha512InitWith(&s, h512);
    uint8_t d384[64];
    Sha512Update(&s, reinterpret_cast<const uint8_t*>("abc"), 3);
    // The SHA-384 initial values were loaded by hand, so Sha384Final must give the SHA-384 digest
    // of "abc", cut to 48 bytes.
    ASSERT_EQ(Sha384Final(&s, d384, 48), kShaOk);
    EXPECT_EQ(d384[0], 0xcb);
    EXPECT_EQ(d384[47], 0xa7);
}

TEST(Sha2, Sha224FinalIntoLargerBufferWrites28Bytes)
{
    Sha256Context ctx;
    Sha224Init(&ctx);
    uint8_t out[32];
    std::memset(out, 0xEE, sizeof out);
    // Final directly after Init, with no Update, hashes the empty message.
    ASSERT_EQ(Sha224Final(&ctx, out, 32), kShaOk);
    EXPECT_EQ(out[0], 0xd1); // SHA-224 of the empty message starts d14a...
    EXPECT_EQ(out[27], 0x2f);
    for (int i = 28; i < 32; ++i)
        EXPECT_EQ(out[i], 0xEE);
}

} // namespace
