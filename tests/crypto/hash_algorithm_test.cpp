/*
 * Checks the hash classes behind hash_create against fixed empty-message digests and against
 * OpenSSL. The kIds table supplies the ids, sizes and expected values, and Peer computes the
 * OpenSSL digest for rows that have one. The tests move from creation and argument handling to
 * piecewise input, padding lengths and a very long message. A hash object takes Update calls, then
 * Final, then GetDigest, and is reset with Initialize before Update or Final feeds it again.
 */
#include "crypto/hash_algorithm.h"

#include <cstring>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <random>
#include <string>
#include <vector>

#include "support/hex.h"

namespace {

struct IdCase
{
    int id;
    int size;
    const char* emptyDigest;
    const EVP_MD* (*peer)(); // NULL: no peer (MD2)
};

// Rows stand in id order from 1 without gaps, because MessagesPastFourGigabits finds a row as
// kIds[id - 1]. A new row must keep this.
const IdCase kIds[] = {
    {1, 16, "8350e5a3e24c153df2275c9f80692773", nullptr},
    {2, 16, "d41d8cd98f00b204e9800998ecf8427e", EVP_md5},
    {3, 20, "da39a3ee5e6b4b0d3255bfef95601890afd80709", EVP_sha1},
    {4, 28, "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f", EVP_sha224},
    {5, 32, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", EVP_sha256},
    {6, 48,
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b",
     EVP_sha384},
    {7, 64,
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931b"
     "d47417a81a538327af927da3e",
     EVP_sha512},
};

// The row must have a peer, so callers skip those without one. A failed digest call is recorded by
// EXPECT_EQ, and the function still returns.
std::string Peer(const IdCase& c, const uint8_t* p, size_t n)
{
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EXPECT_EQ(EVP_Digest(p, n, out, &len, c.peer(), nullptr), 1);
    return Hex(out, len);
}

TEST(HashCreate, IdsSizesAndEmptyMessage)
{
    EXPECT_FALSE(hash_create(0));
    EXPECT_FALSE(hash_create(8));
    EXPECT_FALSE(hash_create(-1));
    EXPECT_EQ(HashDigestSize(0), 0);
    EXPECT_EQ(HashDigestSize(8), 0);
    EXPECT_EQ(HashDigestSize(-5), 0);
    for (const IdCase& c : kIds) {
        SCOPED_TRACE(c.id);
        CountedPtr<HashAlgorithm> h = hash_create(c.id);
        ASSERT_TRUE(h);
        EXPECT_EQ(h.Block()->RefCount(), 1u);
        EXPECT_EQ(h->GetAlgorithmId(), c.id);
        EXPECT_EQ(h->GetDigestSize(), c.size);
        EXPECT_EQ(HashDigestSize(c.id), c.size);
        // Ready for Update straight after construction, and again after
        // Initialize.
        h->Final(nullptr, 0, 0);
        EXPECT_EQ(Hex(h->GetDigest(), c.size), c.emptyDigest);
        // The stray byte goes in after Final, and Initialize must discard it, or the digest below
        // would not be the empty one.
        h->Update(reinterpret_cast<const uint8_t*>("x"), 0, 1);
        h->Initialize();
        h->Final(nullptr, 0, 0);
        EXPECT_EQ(Hex(h->GetDigest(), c.size), c.emptyDigest);
    }
}

TEST(HashAlgorithmClasses, OffsetAndLengthSelectTheBytes)
{
    const uint8_t data[] = "0123456789";
    for (const IdCase& c : kIds) {
        SCOPED_TRACE(c.id);
        auto h = hash_create(c.id);
        auto ref = hash_create(c.id);
        // Offset 3 and length 2 pick the digits 3 and 4, which the reference object hashes on its
        // own as "34".
        h->Update(data, 3, 2);
        h->Final(nullptr, 0, 0);
        ref->Final(reinterpret_cast<const uint8_t*>("34"), 0, 2);
        EXPECT_EQ(Hex(h->GetDigest(), c.size), Hex(ref->GetDigest(), c.size));
        // Final's own piece and ComputeHash select the same bytes.
        h->Initialize();
        h->Final(data, 3, 2);
        EXPECT_EQ(Hex(h->GetDigest(), c.size), Hex(ref->GetDigest(), c.size));
        const uint8_t* d = h->ComputeHash(data, 3, 2);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(Hex(d, c.size), Hex(ref->GetDigest(), c.size));
    }
}

// A NULL pointer, a negative offset or a negative length hashes nothing.
TEST(HashAlgorithmClasses, RefusedPiecesHashNothing)
{
    const uint8_t data[] = "abcdef";
    for (const IdCase& c : kIds) {
        SCOPED_TRACE(c.id);
        auto h = hash_create(c.id);
        EXPECT_EQ(h->ComputeHash(nullptr, 0, 3), nullptr);
        // The pointer is moved forward so that the bytes lie inside the array even with the
        // negative offset: data + 3 - 1 is 'c'. The null result is then a matter of the sign
        // alone.
        EXPECT_EQ(h->ComputeHash(data + 3, -1, 2), nullptr);
        EXPECT_EQ(h->ComputeHash(data, 0, -2), nullptr);
        h->Initialize();
        h->Update(nullptr, 0, 5);
        h->Update(data + 2, -2, 4);
        h->Update(data, 1, -1);
        h->Final(data, 0, -3);
        EXPECT_EQ(Hex(h->GetDigest(), c.size), c.emptyDigest);
    }
}

TEST(HashAlgorithmClasses, ComputeHashOfByteArrays)
{
    for (const IdCase& c : kIds) {
        SCOPED_TRACE(c.id);
        auto h = hash_create(c.id);
        ByteArray none;
        ByteArray digest;
        // An array without storage is refused and leaves the output unset, while the array of size
        // 0 below has storage and hashes as the empty message.
        EXPECT_FALSE(h->ComputeHash(none, digest));
        EXPECT_EQ(digest.GetArray(), nullptr);

        ByteArray empty;
        ASSERT_TRUE(empty.SetSize(0));
        ASSERT_NE(empty.GetArray(), nullptr);
        ASSERT_TRUE(h->ComputeHash(empty, digest));
        EXPECT_EQ(Hex(digest.GetData(), static_cast<size_t>(digest.GetSize())), c.emptyDigest);

        ByteArray whole;
        ASSERT_TRUE(whole.Assign(10, "0123456789"));
        ByteArray view(whole, 3, 2);
        ASSERT_TRUE(h->ComputeHash(view, digest));
        EXPECT_EQ(digest.GetSize(), c.size);
        EXPECT_EQ(Hex(digest.GetData(), static_cast<size_t>(c.size)),
                  Hex(h->ComputeHash(reinterpret_cast<const uint8_t*>("34"), 0, 2), c.size));
    }
}

// Random lengths fed in random pieces against OpenSSL's one-shot digest.
TEST(HashAlgorithmClasses, RandomPiecesMatchThePeer)
{
    std::mt19937 rng(1234);
    std::vector<uint8_t> data(20000);
    for (auto& b : data)
        b = static_cast<uint8_t>(rng());
    for (const IdCase& c : kIds) {
        if (c.peer == nullptr)
            continue;
        SCOPED_TRACE(c.id);
        auto h = hash_create(c.id);
        for (int round = 0; round < 60; ++round) {
            // The first 30 rounds stay below 300 bytes, the later ones reach up to 19999. The + 1
            // on the next line keeps the modulus above zero and lets a message end exactly where
            // data ends.
            size_t n = rng() % (round < 30 ? 300 : data.size());
            size_t start = rng() % (data.size() - n + 1);
            h->Initialize();
            size_t at = 0;
            while (at < n) {
                // Pieces run from 0 to 149 bytes, so some updates are empty and some are longer
                // than a 64- or 128-byte block.
                size_t piece = std::min<size_t>(n - at, rng() % 150);
                h->Update(data.data() + start, static_cast<int>(at), static_cast<int>(piece));
                at += piece;
            }
            h->Final(nullptr, 0, 0);
            ASSERT_EQ(Hex(h->GetDigest(), c.size), Peer(c, data.data() + start, n)) << n;
        }
    }
}

// Every length across the one- and two-block paddings of both block sizes
// against the peer.
TEST(HashAlgorithmClasses, EveryLengthUpToThreeBlocksMatchesThePeer)
{
    std::vector<uint8_t> data(400);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 31 + 7);
    for (const IdCase& c : kIds) {
        if (c.peer == nullptr)
            continue;
        auto h = hash_create(c.id);
        // 385 is one byte past three blocks of 128 bytes, the block size of SHA-384 and SHA-512.
        for (int n = 0; n <= 385; ++n)
            ASSERT_EQ(Hex(h->ComputeHash(data.data(), 0, n), c.size), Peer(c, data.data(), n))
                << c.id << " " << n;
    }
}

// 512 MiB through MD5 and SHA-1: the bit count passes 32 bits.
TEST(HashAlgorithmClasses, MessagesPastFourGigabits)
{
    std::vector<uint8_t> chunk(1u << 20);
    std::mt19937 rng(77);
    for (auto& b : chunk)
        b = static_cast<uint8_t>(rng());
    for (int id : {kHashMD5, kHashSHA1}) {
        const IdCase& c = kIds[id - 1];
        auto h = hash_create(id);
        EVP_MD_CTX* peer = EVP_MD_CTX_new();
        ASSERT_EQ(EVP_DigestInit_ex(peer, c.peer(), nullptr), 1);
        // 512 chunks of 2^20 bytes are 2^29 bytes, or 2^32 bits. With the 3 bytes below the length
        // is 2^32 + 24 bits, which a 32-bit counter would hold as 24.
        for (int i = 0; i < 512; ++i) {
            h->Update(chunk.data(), 0, static_cast<int>(chunk.size()));
            EVP_DigestUpdate(peer, chunk.data(), chunk.size());
        }
        h->Update(chunk.data(), 5, 3); // not a whole block at the end
        EVP_DigestUpdate(peer, chunk.data() + 5, 3);
        h->Final(nullptr, 0, 0);
        uint8_t out[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        EVP_DigestFinal_ex(peer, out, &len);
        EVP_MD_CTX_free(peer);
        EXPECT_EQ(Hex(h->GetDigest(), c.size), Hex(out, len)) << id;
    }
}

} // namespace
