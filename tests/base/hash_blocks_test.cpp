/*
 * Compares two implementations of the SHA-1 and SHA-256 block functions by running both from equal
 * states over the same whole blocks; no padding or final step is involved.
 */
#include "base/hash_blocks.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

// The SHA-extension block functions against the portable ones, on random
// blocks from random chaining values.
TEST(HashBlocks, ExtensionsMatchThePortableCode)
{
    // Without this check the extension functions would execute instructions the CPU does not have.
    if (!hash_blocks::HasShaExtensions())
        GTEST_SKIP() << "this CPU has no SHA extensions";
    std::mt19937 rng(42);
    std::vector<uint8_t> data(64 * 40);
    for (int round = 0; round < 50; ++round) {
        for (auto& b : data)
            b = static_cast<uint8_t>(rng());
        // Gives 1 to 40 blocks, never more than the buffer holds.
        const size_t blocks = 1 + rng() % 40;
        // The functions update the state in place, so each implementation needs its own copy.
        uint32_t a1[5], b1[5], a256[8], b256[8];
        for (int i = 0; i < 8; ++i)
            a256[i] = b256[i] = static_cast<uint32_t>(rng());
        for (int i = 0; i < 5; ++i)
            a1[i] = b1[i] = static_cast<uint32_t>(rng());
        hash_blocks::Sha1Portable(a1, data.data(), blocks);
        hash_blocks::Sha1Extensions(b1, data.data(), blocks);
        hash_blocks::Sha256Portable(a256, data.data(), blocks);
        hash_blocks::Sha256Extensions(b256, data.data(), blocks);
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(a1[i], b1[i]) << round;
        for (int i = 0; i < 8; ++i)
            ASSERT_EQ(a256[i], b256[i]) << round;
    }
}

} // namespace
