/*
 * Checks an RSA provider and its PKCS#1 v1.5 verification against OpenSSL, which acts as the
 * independent second party. OpenSSL makes a key and signs with it. The modulus and exponent then
 * go into a provider, and the signature goes either through the bare public operation or through
 * the full verification. Signatures from a text fixture take the same path with keys read from
 * that file. The encoding helpers are also tested alone, against blocks built by hand. A provider
 * needs its key size before it takes a key, and a key before it can compute.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <sstream>

#include "crypto/rsa.h"
#include "sig_fixtures.h"

namespace {

// Owns one OpenSSL key pair. Copying is deleted because the destructor frees the handle, and a
// copy would free it twice. If generation fails, pkey is null and the other methods must not be
// used.
struct PeerKey
{
    explicit PeerKey(unsigned bits) : pkey(EVP_RSA_gen(bits)) {}
    ~PeerKey() { EVP_PKEY_free(pkey); }
    PeerKey(const PeerKey&) = delete;
    PeerKey& operator=(const PeerKey&) = delete;

    // Gives the number as big-endian bytes without leading zeros, so the exponent 65537 comes out
    // as 01 00 01.
    ByteVec Number(const char* name) const
    {
        // Starting from null makes OpenSSL allocate the number, which is why it is freed here.
        BIGNUM* bn = nullptr;
        EVP_PKEY_get_bn_param(pkey, name, &bn);
        ByteVec out(static_cast<size_t>(BN_num_bytes(bn)));
        BN_bn2bin(bn, out.data());
        BN_free(bn);
        return out;
    }

    // PKCS#1 v1.5 over digest with md's DigestInfo, over the bare digest with
    // md NULL, or the raw operation on a whole block with raw set.
    ByteVec Sign(const ByteVec& in, const EVP_MD* md, bool raw = false) const
    {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
        EVP_PKEY_sign_init(ctx);
        // Without padding, the input must be exactly as long as the modulus and numerically below
        // it.
        EVP_PKEY_CTX_set_rsa_padding(ctx, raw ? RSA_NO_PADDING : RSA_PKCS1_PADDING);
        if (md != nullptr)
            EVP_PKEY_CTX_set_signature_md(ctx, md);
        // The first signing call has no output buffer and only reports the largest size needed.
        // The second one writes the signature and sets length to the bytes used.
        size_t length = 0;
        EVP_PKEY_sign(ctx, nullptr, &length, in.data(), in.size());
        ByteVec out(length);
        if (EVP_PKEY_sign(ctx, out.data(), &length, in.data(), in.size()) != 1)
            out.clear();
        out.resize(length);
        EVP_PKEY_CTX_free(ctx);
        return out;
    }

    EVP_PKEY* pkey;
};

// Returns an empty pointer if creation, sizing or import fails, so callers assert on the result
// before using it. Init has to precede ImportKey, which refuses a key while no size is set.
CountedPtr<RSAImpl> Provider(int bits, const ByteVec& n, const ByteVec& e)
{
    CountedPtr<RSAImpl> rsa = CreateRsaProvider();
    if (!rsa || !rsa->Init(bits))
        return {};
    RsaPublicKeyBytes key{ToArray(n), ToArray(e)};
    if (!rsa->ImportKey(key))
        return {};
    return rsa;
}

// The digest is passed on already computed; the id only says which hash made it.
bool Verify(AsymmetricAlgorithm* rsa, int id, const ByteVec& digest, const ByteVec& sig,
            uint8_t withDigestInfo)
{
    return RsaVerifyData(rsa, ToArray(digest), id, ToArray(sig), withDigestInfo);
}

ByteVec RandomBytes(size_t n)
{
    ByteVec out(n);
    RAND_bytes(out.data(), static_cast<int>(n));
    return out;
}

} // namespace

TEST(RsaKeys, KeySizes)
{
    CountedPtr<RSAImpl> rsa = CreateRsaProvider();
    ASSERT_TRUE(rsa);
    EXPECT_EQ(rsa->GetKeySize(), 0);
    // The accepted sizes run from 384 to 16384 in steps of 8. Below, 388 lies in range but off the
    // step, while 16392 is on the step but too large.
    for (int bits : {384, 392, 2048, 16384})
        EXPECT_TRUE(rsa->IsValidKeySize(bits)) << bits;
    for (int bits : {383, 388, 16385, 16392, 0, -8})
        EXPECT_FALSE(rsa->IsValidKeySize(bits)) << bits;
    ASSERT_TRUE(rsa->SetKeySize(2048));
    // 1001 is not a multiple of 8. The refusal must leave the earlier 2048 in place.
    EXPECT_FALSE(rsa->SetKeySize(1001));
    EXPECT_EQ(rsa->GetKeySize(), 2048);
}

TEST(RsaKeys, ImportNeedsAKeySizeAndBothNumbers)
{
    // No real key is needed, as only the import is checked. The first byte C3 has its top bit set,
    // so the modulus fills all 2048 bits.
    ByteVec n(256, 0xC3), e = {0x01, 0x00, 0x01};
    CountedPtr<RSAImpl> rsa = CreateRsaProvider();
    RsaPublicKeyBytes key{ToArray(n), ToArray(e)};
    // The same key is accepted further down, once Init has run, so the absent key size is the only
    // cause of this refusal.
    EXPECT_FALSE(rsa->ImportKey(key));
    ByteArray out;
    EXPECT_FALSE(rsa->PublicOperation(ToArray({2}), out));
    ASSERT_TRUE(rsa->Init(2048));
    EXPECT_FALSE(rsa->ImportKey(RsaPublicKeyBytes{ToArray(n), ByteArray()}));
    EXPECT_FALSE(rsa->ImportKey(RsaPublicKeyBytes{ByteArray(), ToArray(e)}));
    EXPECT_TRUE(rsa->ImportKey(key));
    EXPECT_FALSE(RsaPublicOperation(nullptr, ToArray({2}), out));
}

TEST(RsaKeys, PublicOperationGivesWholeBigEndianBlocks)
{
    PeerKey peer(2048);
    CountedPtr<RSAImpl> rsa =
        Provider(2048, peer.Number(OSSL_PKEY_PARAM_RSA_N), peer.Number(OSSL_PKEY_PARAM_RSA_E));
    ASSERT_TRUE(rsa);
    // 2^65537 mod n is large; 1^e = 1 shows the leading zeros.
    ByteArray out;
    ASSERT_TRUE(RsaPublicOperation(rsa.Get(), ToArray({1}), out));
    ByteVec one(256, 0);
    one[255] = 1;
    EXPECT_EQ(ToVec(out), one);
    ByteVec block = RandomBytes(256);
    // A 2048-bit modulus has a non-zero first byte, so a zero here keeps the random block below
    // it, as the raw private operation requires. It also checks that the recovered block keeps its
    // leading zero.
    block[0] = 0;
    ByteVec sig = peer.Sign(block, nullptr, true);
    ASSERT_EQ(sig.size(), 256u);
    ASSERT_TRUE(rsa->PublicOperation(ToArray(sig), out));
    EXPECT_EQ(ToVec(out), block);
    EXPECT_FALSE(rsa->PublicOperation(ByteArray(), out));
    // A value not below the modulus is no signature representative.
    ByteVec n = peer.Number(OSSL_PKEY_PARAM_RSA_N);
    EXPECT_FALSE(rsa->PublicOperation(ToArray(n), out));
    EXPECT_FALSE(rsa->PublicOperation(ToArray(ByteVec(256, 0xFF)), out));
    // The extra byte is not zero, so the value itself exceeds 2048 bits.
    EXPECT_FALSE(rsa->PublicOperation(ToArray(ByteVec(257, 0x01)), out));
}

// Every signature of the fixtures, made by openssl over DigestInfo||H and over
// H, verifies with either flag; a changed byte of signature or digest fails.
TEST(RsaPkcs1, FixtureSignaturesVerify)
{
    std::ifstream in(PgpFixturePath("rsa_sigs.txt"));
    // Keys are found by bit size, so a key line must come before the signatures that use it. A
    // second key of the same size would replace the first.
    std::map<int, std::pair<ByteVec, ByteVec>> keys;
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind, n, e, digest, sig;
        int bits = 0, id = 0, di = 0;
        fields >> kind;
        if (kind == "key") {
            fields >> bits >> n >> e;
            keys[bits] = {Hex(n), Hex(e)};
            continue;
        }
        if (kind != "sig")
            continue;
        fields >> bits >> id >> di >> digest >> sig;
        CountedPtr<RSAImpl> rsa = Provider(bits, keys[bits].first, keys[bits].second);
        ASSERT_TRUE(rsa) << bits;
        ByteVec h = Hex(digest), s = Hex(sig);
        SCOPED_TRACE(line.substr(0, 20));
        EXPECT_TRUE(Verify(rsa.Get(), id, h, s, 1));
        EXPECT_TRUE(Verify(rsa.Get(), id, h, s, 0));
        ByteVec badSig = s;
        // Flipping a bit with XOR changes the byte whatever it held, so the altered signature
        // can't equal the good one.
        badSig[badSig.size() / 2] ^= 0x10;
        EXPECT_FALSE(Verify(rsa.Get(), id, h, badSig, 1));
        ByteVec badDigest = h;
        badDigest[0] ^= 0x01;
        EXPECT_FALSE(Verify(rsa.Get(), id, badDigest, s, di));
        // Another hash of the same length states another DigestInfo.
        if (di == 1 && (id == 1 || id == 2)) {
            // 3 - id swaps 1 and 2, whose digests are both 16 bytes long, so only the DigestInfo
            // can cause the refusal. A signature over the bare digest doesn't name its hash, hence
            // the condition on di.
            EXPECT_FALSE(Verify(rsa.Get(), 3 - id, h, s, 1));
        }
        ++checked;
    }
    // A fixture file that is absent or cut short would otherwise pass with few or no checks made.
    EXPECT_EQ(checked, 22);
}

TEST(RsaPkcs1, RandomDigestsSignedByThePeer)
{
    PeerKey peer(2048);
    CountedPtr<RSAImpl> rsa =
        Provider(2048, peer.Number(OSSL_PKEY_PARAM_RSA_N), peer.Number(OSSL_PKEY_PARAM_RSA_E));
    ASSERT_TRUE(rsa);
    const struct
    {
        int id;
        const EVP_MD* md;
    } hashes[] = {{2, EVP_md5()},    {3, EVP_sha1()},   {4, EVP_sha224()},
                  {5, EVP_sha256()}, {6, EVP_sha384()}, {7, EVP_sha512()}};
    for (int round = 0; round < 4; ++round) {
        for (const auto& h : hashes) {
            ByteVec digest = RandomBytes(static_cast<size_t>(EVP_MD_get_size(h.md)));
            ByteVec withInfo = peer.Sign(digest, h.md);
            ByteVec bare = peer.Sign(digest, nullptr);
            EXPECT_TRUE(Verify(rsa.Get(), h.id, digest, withInfo, 1)) << h.id;
            // The flag is 1 although this signature has no DigestInfo: that setting accepts both
            // forms.
            EXPECT_TRUE(Verify(rsa.Get(), h.id, digest, bare, 1)) << h.id;
            EXPECT_FALSE(Verify(rsa.Get(), h.id, RandomBytes(digest.size()), withInfo, 1)) << h.id;
        }
    }
}

TEST(RsaPkcs1, EdgeCases)
{
    PeerKey peer(2048);
    ByteVec n = peer.Number(OSSL_PKEY_PARAM_RSA_N), e = peer.Number(OSSL_PKEY_PARAM_RSA_E);
    CountedPtr<RSAImpl> rsa = Provider(2048, n, e);
    ASSERT_TRUE(rsa);
    ByteVec digest = RandomBytes(20);
    ByteVec sig = peer.Sign(digest, EVP_sha1());

    // Two extra leading zero bytes.
    ByteVec padded = {0, 0};
    // The signature is now 258 bytes long, but its numeric value is unchanged.
    padded.insert(padded.end(), sig.begin(), sig.end());
    EXPECT_TRUE(Verify(rsa.Get(), 3, digest, padded, 1));
    // Hash id 0 means SHA-1; 9 is no hash.
    EXPECT_TRUE(Verify(rsa.Get(), 0, digest, sig, 1));
    EXPECT_FALSE(Verify(rsa.Get(), 9, digest, sig, 1));
    // A digest of the wrong length, an empty signature, an all-zero one.
    EXPECT_FALSE(Verify(rsa.Get(), 5, digest, sig, 1));
    EXPECT_FALSE(Verify(rsa.Get(), 3, digest, {}, 1));
    // Zero to any positive power is zero, so the recovered block has no 01 marker or FF bytes.
    EXPECT_FALSE(Verify(rsa.Get(), 3, digest, ByteVec(256, 0), 1));
    CountedPtr<HashAlgorithm> sha1 = hash_create(3);
    EXPECT_FALSE(pkcs1_v15_verify(nullptr, sha1.Get(), ToArray(digest), ToArray(sig), 1));
    EXPECT_FALSE(pkcs1_v15_verify(rsa.Get(), nullptr, ToArray(digest), ToArray(sig), 1));

    // A key size that is not a multiple of 32 never verifies: the public
    // operation yields 132 bytes for a 129-byte block.
    PeerKey peer1032(1032);
    // 1032 bits are 129 bytes, but they take 33 words of 32 bits, which makes 132 bytes.
    CountedPtr<RSAImpl> odd =
        Provider(1032, peer1032.Number(OSSL_PKEY_PARAM_RSA_N), peer1032.Number(OSSL_PKEY_PARAM_RSA_E));
    ASSERT_TRUE(odd);
    ByteVec oddSig = peer1032.Sign(digest, EVP_sha1());
    ASSERT_EQ(oddSig.size(), 129u);
    ByteArray recovered;
    // The arithmetic itself succeeds, so the refusal below comes from checking the block.
    ASSERT_TRUE(odd->PublicOperation(ToArray(oddSig), recovered));
    EXPECT_EQ(recovered.GetSize(), 132);
    EXPECT_FALSE(Verify(odd.Get(), 3, digest, oddSig, 1));
}

TEST(RsaPkcs1, FewerThanEightPaddingBytesNeverVerify)
{
    // 576 bits: a bare SHA-512 digest leaves room for five FF bytes only.
    PeerKey peer(576);
    // Number can't work on a null key, so a failed generation of this small key has to stop the
    // test here.
    ASSERT_NE(peer.pkey, nullptr);
    CountedPtr<RSAImpl> rsa =
        Provider(576, peer.Number(OSSL_PKEY_PARAM_RSA_N), peer.Number(OSSL_PKEY_PARAM_RSA_E));
    ASSERT_TRUE(rsa);
    ByteVec digest = RandomBytes(64);
    // These 8 bytes and the 64 of the digest fill the 72-byte block exactly. It is signed raw
    // because OpenSSL's own PKCS#1 padding would refuse so little room.
    ByteVec block = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    block.insert(block.end(), digest.begin(), digest.end());
    ByteVec sig = peer.Sign(block, nullptr, true);
    ASSERT_EQ(sig.size(), 72u);
    ByteArray recovered;
    ASSERT_TRUE(rsa->PublicOperation(ToArray(sig), recovered));
    // The block comes back intact, which leaves the short run of FF bytes as the reason for both
    // refusals.
    EXPECT_EQ(ToVec(recovered), block);
    EXPECT_FALSE(Verify(rsa.Get(), 7, digest, sig, 0));
    EXPECT_FALSE(Verify(rsa.Get(), 7, digest, sig, 1));
}

TEST(RsaPkcs1, EncodedBlocks)
{
    CountedPtr<HashAlgorithm> sha256 = hash_create(5);
    ByteVec digest(32, 0xAB);
    ByteArray out;
    ASSERT_TRUE(Pkcs1EncodeDigest(sha256.Get(), ToArray(digest), 128, out, 1));
    ByteVec expect = {0x00, 0x01};
    // 51 is the 19-byte DigestInfo prefix plus the 32-byte digest, and 3 covers 00 01 and the
    // closing 00. That leaves 74 FF bytes.
    expect.insert(expect.end(), 128 - 51 - 3, 0xFF);
    expect.push_back(0x00);
    ByteVec info = Hex("3031300d060960864801650304020105000420");
    expect.insert(expect.end(), info.begin(), info.end());
    expect.insert(expect.end(), digest.begin(), digest.end());
    EXPECT_EQ(ToVec(out), expect);
    // Too small a block keeps eight FF bytes and grows past emLen.
    ASSERT_TRUE(Pkcs1EncodeDigest(sha256.Get(), ToArray(digest), 40, out, 0));
    EXPECT_EQ(out.GetSize(), 32 + 3 + 8);
    // A 20-byte digest doesn't fit SHA-256, which gives 32 bytes, so nothing is encoded.
    EXPECT_FALSE(Pkcs1EncodeDigest(sha256.Get(), ToArray(ByteVec(20, 1)), 128, out, 1));

    // The DigestInfo of every hash id is the one RFC 8017 lists.
    const char* prefixes[] = {
        "3020300c06082a864886f70d020205000410",   "3020300c06082a864886f70d020505000410",
        "3021300906052b0e03021a05000414",         "302d300d06096086480165030402040500041c",
        "3031300d060960864801650304020105000420", "3041300d060960864801650304020205000430",
        "3051300d060960864801650304020305000440",
    };
    for (int id = 1; id <= 7; ++id) {
        CountedPtr<HashAlgorithm> hash = hash_create(id);
        ByteVec d(static_cast<size_t>(hash->GetDigestSize()), static_cast<uint8_t>(id));
        ByteVec t = Hex(prefixes[id - 1]);
        t.insert(t.end(), d.begin(), d.end());
        // Eleven is the least overhead: 00 01, eight FF bytes and 00. For SHA-1 the block is 15 +
        // 20 + 11 = 46 bytes.
        ASSERT_TRUE(Pkcs1EncodeDigest(hash.Get(), ToArray(d), static_cast<uint32_t>(t.size() + 11), out, 1));
        ByteVec got = ToVec(out);
        ASSERT_EQ(got.size(), t.size() + 11) << id;
        EXPECT_EQ(ByteVec(got.end() - static_cast<long>(t.size()), got.end()), t) << id;
    }

    CountedPtr<HashAlgorithm> md2 = hash_create(1);
    EXPECT_STREQ(DigestInfoOidText(md2.Get()), "1.2.840.113549.2.2");
    EXPECT_EQ(DigestInfoOidText(nullptr), nullptr);

    ByteArray dst;
    // Stripping stops at the first non-zero byte, so the trailing zero stays. An input of zeros
    // alone keeps one of them, as the next case shows.
    ASSERT_TRUE(Pkcs1StripLeadingZeros(ToArray({0, 0, 5, 0}), dst));
    EXPECT_EQ(ToVec(dst), (ByteVec{5, 0}));
    ASSERT_TRUE(Pkcs1StripLeadingZeros(ToArray({0, 0, 0}), dst));
    EXPECT_EQ(ToVec(dst), ByteVec{0});
    ASSERT_TRUE(Pkcs1LeftPad(ToArray({7, 8}), 4, dst));
    EXPECT_EQ(ToVec(dst), (ByteVec{0, 0, 7, 8}));
    // Padding only lengthens: three bytes are refused for a width of two, not cut.
    EXPECT_FALSE(Pkcs1LeftPad(ToArray({1, 2, 3}), 2, dst));
}
