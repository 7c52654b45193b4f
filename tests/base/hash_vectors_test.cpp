// The standards' test vectors for every hash core, each run one-shot where a
// one-shot form exists and streamed in pieces of several sizes.
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/md2.h"
#include "base/md5.h"
#include "base/sha1.h"
#include "base/sha2.h"
#include "support/hex.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Streams message through a core in pieces of `piece` bytes (0: one update).
using Streamer = std::function<std::string(const Bytes& message, size_t piece)>;

// Wraps an init, update and final triple whose final reports a status. Ctx appears in no
// parameter, so callers name it, while the function types are deduced. The returned function
// copies the pointers and the digest size, as it outlives this call, and starts a fresh context
// each time it runs.
template <class Ctx, class Init, class Update, class Final>
Streamer StatusCore(Init init, Update update, Final final, size_t digestSize)
{
    return [=](const Bytes& m, size_t piece) {
        Ctx ctx;
        init(&ctx);
        // For an empty message with piece 0 the step is 0 too, but the loop then never starts, so
        // it cannot spin and no update is made.
        size_t step = piece == 0 ? m.size() : piece;
        // The last piece may be short: 300 bytes in pieces of 129 go in as 129, 129 and 42.
        for (size_t at = 0; at < m.size(); at += step)
            update(&ctx, m.data() + at, static_cast<uint32_t>(std::min(step, m.size() - at)));
        // Large enough for the longest digest, 64 bytes. Shorter ones fill only the front, so only
        // digestSize bytes are turned into hex.
        uint8_t out[64];
        // A fatal ASSERT would not compile here, because it returns without a value from a
        // function that must return a string.
        EXPECT_EQ(final(&ctx, out, sizeof out), 0u);
        return Hex(out, digestSize);
    };
}

// SHA-1 needs its own wrapper because its digest is read with Sha1Digest after Sha1Final. That
// pointer leads into ctx, so the hex string has to be made before ctx goes out of scope.
Streamer Sha1Streamer()
{
    return [](const Bytes& m, size_t piece) {
        Sha1Context ctx;
        Sha1Init(&ctx);
        size_t step = piece == 0 ? m.size() : piece;
        for (size_t at = 0; at < m.size(); at += step)
            Sha1Update(&ctx, m.data() + at, static_cast<uint32_t>(std::min(step, m.size() - at)));
        Sha1Final(&ctx);
        return Hex(Sha1Digest(&ctx), 20);
    };
}

using OneShot = uint32_t (*)(const uint8_t*, uint32_t, uint8_t*, uint32_t);

struct Algorithm
{
    // The key that Find compares with the algorithm name of a vector; the two spellings must match
    // exactly.
    const char* name;
    Streamer stream;
    OneShot oneShot; // NULL where the core has none
    size_t digestSize;
};

const std::vector<Algorithm>& Algorithms()
{
    // Built on the first call and kept until the program ends, so references handed out by Find
    // stay valid. SHA-224 shares its context and update with SHA-256, and SHA-384 with SHA-512;
    // only their init and final functions differ.
    static const std::vector<Algorithm> all = {
        {"MD2", StatusCore<Md2Context>(Md2Init, Md2Update, Md2Final, 16), nullptr, 16},
        {"MD5", StatusCore<Md5Context>(Md5Init, Md5Update, Md5Final, 16), nullptr, 16},
        {"SHA-1", Sha1Streamer(), nullptr, 20},
        {"SHA-224", StatusCore<Sha256Context>(Sha224Init, Sha256Update, Sha224Final, 28), Sha224Hash, 28},
        {"SHA-256", StatusCore<Sha256Context>(Sha256Init, Sha256Update, Sha256Final, 32), Sha256Hash, 32},
        {"SHA-384", StatusCore<Sha512Context>(Sha384Init, Sha512Update, Sha384Final, 48), Sha384Hash, 48},
        {"SHA-512", StatusCore<Sha512Context>(Sha512Init, Sha512Update, Sha512Final, 64), Sha512Hash, 64},
    };
    return all;
}

// Throws for an unknown name, so a misspelt entry in the vector table fails the test instead of
// being passed over.
const Algorithm& Find(const std::string& name)
{
    for (const auto& a : Algorithms())
        if (name == a.name)
            return a;
    throw std::runtime_error(name);
}

struct Vector
{
    const char* algorithm;
    const char* message;
    // How often message is repeated to form the input: "1234567890" taken 8 times gives 80 bytes,
    // and "a" taken 1000000 times gives the long message without a huge literal.
    size_t repeat;
    // Lowercase hex, two characters per digest byte, since it is compared as text with the output
    // of Hex.
    const char* digest;
};

// With 56 bytes, the 0x80 marker and the 8-byte length no longer fit in a 64-byte block (56 + 1 +
// 8 = 65), so padding needs a second one.
const char kAbc56[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// The same case for 128-byte blocks with a 16-byte length: 112 + 1 + 16 = 129.
const char kAbc112[] = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
                       "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
const char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

const Vector kVectors[] = {
    // RFC 1319, appendix A.5
    {"MD2", "", 1, "8350e5a3e24c153df2275c9f80692773"},
    {"MD2", "a", 1, "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
    {"MD2", "abc", 1, "da853b0d3f88d99b30283a69e6ded6bb"},
    {"MD2", "message digest", 1, "ab4f496bfb2a530b219ff33031fe06b0"},
    {"MD2", "abcdefghijklmnopqrstuvwxyz", 1, "4e8ddff3650292ab5a4108c3aa47940b"},
    {"MD2", kAlnum, 1, "da33def2a42df13975352846c30338cd"},
    {"MD2", "1234567890", 8, "d5976f79d83d3a0dc9806c3c66f3efd8"},
    // RFC 1321, appendix A.5
    {"MD5", "", 1, "d41d8cd98f00b204e9800998ecf8427e"},
    {"MD5", "a", 1, "0cc175b9c0f1b6a831c399e269772661"},
    {"MD5", "abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
    {"MD5", "message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
    {"MD5", "abcdefghijklmnopqrstuvwxyz", 1, "c3fcd3d76192e4007dfb496cca67e13b"},
    {"MD5", kAlnum, 1, "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"MD5", "1234567890", 8, "57edf4a22be3c955ac49da2e2107b67a"},
    // FIPS 180 examples
    {"SHA-1", "", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"SHA-1", "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"SHA-1", kAbc56, 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"SHA-1", "a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {"SHA-224", "", 1, "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
    {"SHA-224", "abc", 1, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {"SHA-224", kAbc56, 1, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
    {"SHA-224", "a", 1000000, "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
    {"SHA-256", "", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"SHA-256", "abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"SHA-256", kAbc56, 1, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"SHA-256", "a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {"SHA-384", "", 1,
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    {"SHA-384", "abc", 1,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {"SHA-384", kAbc112, 1,
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
    {"SHA-384", "a", 1000000,
     "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
    {"SHA-512", "", 1,
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
     "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {"SHA-512", "abc", 1,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {"SHA-512", kAbc112, 1,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
     "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    {"SHA-512", "a", 1000000,
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
     "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
};

Bytes Message(const Vector& v)
{
    std::string m;
    for (size_t i = 0; i < v.repeat; ++i)
        m += v.message;
    return Bytes(m.begin(), m.end());
}

TEST(HashVectors, EveryVectorOneUpdateAndInPieces)
{
    for (const Vector& v : kVectors) {
        const Algorithm& a = Find(v.algorithm);
        Bytes m = Message(v);
        // Names the algorithm and length in a failure message, as the assertions below show only
        // digests.
        SCOPED_TRACE(std::string(v.algorithm) + " of " + std::to_string(m.size()) + " bytes");
        EXPECT_EQ(a.stream(m, 0), v.digest);
        // The sizes lie on and next to the block sizes in use: 16 for MD2, 64 for MD5, SHA-1 and
        // SHA-256, 128 for SHA-512. Messages of 4096 bytes or more skip the pieces below 63, which
        // would otherwise mean a million updates at size 1.
        for (size_t piece : {1, 15, 16, 17, 63, 64, 65, 127, 128, 129})
            if (m.size() < 4096 || piece >= 63) {
                EXPECT_EQ(a.stream(m, piece), v.digest) << "pieces of " << piece;
            }
        if (a.oneShot != nullptr) {
            uint8_t out[64];
            // An empty vector's data() may be NULL, which the one-shot forms refuse.
            m.reserve(1);
            // out is offered at its full 64 bytes whatever the digest length, so the size check
            // passes for each algorithm.
            ASSERT_EQ(a.oneShot(m.data(), static_cast<uint32_t>(m.size()), out, sizeof out), 0u);
            EXPECT_EQ(Hex(out, a.digestSize), v.digest);
        }
    }
}

// Every length across the one- and two-block padding boundaries, streamed
// byte by byte against one update.
TEST(HashVectors, PaddingBoundariesAgreeAcrossFeeds)
{
    Bytes m(300);
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = static_cast<uint8_t>(i * 7 + 3);
    // The two feeds are compared with each other, so the 261 lengths need no known digests. The
    // longest, 260, lies just past two 128-byte blocks.
    for (const Algorithm& a : Algorithms())
        for (size_t n = 0; n <= 260; ++n) {
            Bytes part(m.begin(), m.begin() + static_cast<long>(n));
            ASSERT_EQ(a.stream(part, 1), a.stream(part, 0)) << a.name << " " << n;
        }
}

} // namespace
