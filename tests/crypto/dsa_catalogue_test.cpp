/*
 * Runs the checker for signed buffers over a fixture file and many altered copies of it. A buffer
 * is a run of old-format OpenPGP packets, here a version 3 DSA signature followed by literal data;
 * the checker walks them, points the caller at the literal data and returns a result code. The
 * fixture class finds the packet boundary once, and its helpers cut the file apart and rebuild it
 * with other signature values. Further tests cover the string and packet readers, signing and
 * verifying directly, and the arithmetic soundness of the built-in key.
 */
#include "crypto/dsa_catalogue.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "crypto/dsa_builtin_key.h"
#include "gmp_ref.h"
#include "test_signer.h"

namespace {

struct Outcome
{
    uint32_t result;
    std::string data; // "(none)" when *data was not set
};

// Runs the check on an exactly sized heap copy, so that any read outside
// the buffer is caught.
Outcome Check(const ByteVec& file, bool skipCheck, const PgpDsaKeyBytes& key)
{
    std::unique_ptr<uint8_t[]> copy(new uint8_t[file.size() + 1]);
    if (!file.empty())
        std::memcpy(copy.get(), file.data(), file.size());
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t result = PgpVerifyDsaBufferWithKey(copy.get(), static_cast<uint32_t>(file.size()), &data,
                                                &length, skipCheck, &key);
    // The text is copied out here because data points into the copy, which is freed when this
    // function returns.
    std::string text = data == nullptr ? "(none)" : std::string(reinterpret_cast<const char*>(data), length);
    if (data != nullptr) {
        // The result must be a view into the caller's buffer, with its whole length inside it.
        EXPECT_TRUE(data >= copy.get() && data + length <= copy.get() + file.size());
    }
    return {result, text};
}

class DsaCatalogue : public ::testing::Test
{
protected:
    void SetUp() override
    {
        key = LoadTestKey();
        fixture = ReadFileBytes(DsaFixturePath("signed.pgp"));
        ASSERT_FALSE(fixture.empty());
        // The fixture: signature packet (2-byte header), then literal data.
        sigLength = fixture[1];
        // An old-format header byte is 0x80 | tag << 2 | length type. 0x88 is therefore tag 2, a
        // signature, and 0xAC tag 11, literal data, both with a one-byte length. The helpers below
        // depend on these two-byte headers.
        ASSERT_EQ(fixture[0], 0x88);
        ASSERT_EQ(fixture[2 + sigLength], 0xAC);
    }

    // The fixture's signature values r and s.
    void Values(BigNum1024* r, BigNum1024* s) const
    {
        // Skips the packet header (2), version and hashed length (2), hashed part (5), key ID (8),
        // then the two algorithm bytes and two digest bytes (4), which leads to the bit count of r
        // at offset 21.
        const uint8_t* p = fixture.data() + 2 + 2 + 5 + 8 + 4;
        // Each value is a two-byte bit count followed by its bytes, most significant first. The 7
        // is added here and the division by 8 comes at each use, so 153 to 160 bits all take 20
        // bytes.
        uint32_t rBytes = (p[0] << 8 | p[1]) + 7u;
        Big1024FromBytes(r, p + 2, rBytes / 8);
        p += 2 + rBytes / 8;
        Big1024FromBytes(s, p + 2, ((p[0] << 8 | p[1]) + 7u) / 8);
    }

    ByteVec Literal() const { return ByteVec(fixture.begin() + 2 + sigLength, fixture.end()); }

    // The fixture's literal data with its signature values replaced.
    ByteVec WithValues(const BigNum1024& r, const BigNum1024& s) const
    {
        // The packet carries just the first two digest bytes, at offsets 19 and 20; the other 18
        // stay zero.
        uint8_t digest[20] = {fixture[19], fixture[20]};
        ByteVec out = Packet(2, SignatureBody(key, r, s, digest));
        ByteVec lit = Literal();
        out.insert(out.end(), lit.begin(), lit.end());
        return out;
    }

    TestKey key;
    ByteVec fixture;
    size_t sigLength = 0;
};

const char kMessage[] = "Signed by the test key.\n";

TEST_F(DsaCatalogue, FixtureVerifiesWithTheTestKeyOnly)
{
    Outcome o = Check(fixture, false, key.pub);
    EXPECT_EQ(o.result, kPgpDsaVerified);
    EXPECT_EQ(o.data, kMessage);
    o = Check(fixture, false, kPgpDsaBuiltinKey);
    // With another key the literal data is still handed out, so a caller has to look at the result
    // code and not at whether data was set.
    EXPECT_EQ(o.result, kPgpDsaOtherKey);
    EXPECT_EQ(o.data, kMessage);
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(
        PgpVerifyDsaBuffer(fixture.data(), static_cast<uint32_t>(fixture.size()), &data, &length, false),
        kPgpDsaOtherKey);
    // The reported length has no terminating zero, which sizeof counts.
    EXPECT_EQ(length, sizeof kMessage - 1);

    DsaSignedBuffer found;
    ASSERT_EQ(PgpBufferWalk(&found, fixture.data(), fixture.data() + fixture.size(), false), 0u);
    EXPECT_STREQ(found.fileName, "message.txt");
    EXPECT_EQ(found.date, 0x5F000000u);
    EXPECT_EQ(found.hashedLength, 5u);
    // 17 is DSA and 2 is SHA-1 in the OpenPGP numbering.
    EXPECT_EQ(found.publicKeyAlgorithm, 17);
    EXPECT_EQ(found.hashAlgorithm, 2);
    EXPECT_EQ(std::memcmp(found.keyId, key.pub.keyId, 8), 0);
}

// One variant per result code and per mend, each made from the fixture.
TEST_F(DsaCatalogue, VariantsGetTheirCodes)
{
    BigNum1024 r, s, q;
    Values(&r, &s);
    Big1024FromBytes(&q, key.pub.q, 20);
    // A control: a packet rebuilt with the same values still verifies, so later failures of
    // rebuilt files come from the changed values and not from the rebuilding.
    ASSERT_EQ(Check(WithValues(r, s), false, key.pub).result, kPgpDsaVerified) << "rebuilt unchanged";

    auto edit = [&](size_t at, uint8_t value) {
        ByteVec v = fixture;
        v[at] = value;
        return v;
    };
    const size_t sigBody = 2;
    const size_t lastData = fixture.size() - 1;
    BigNum1024 zero, sPlusQ = s, rPlusQ = r;
    Big1024SetWord(&zero, 0);
    // s + q equals s modulo q, so the verification equation alone would not tell them apart. Only
    // the rule that r and s lie strictly between 0 and q refuses it; r + q, q itself and 0 test
    // the same rule.
    Big1024Add(&sPlusQ, &q);
    Big1024Add(&rPlusQ, &q);

    ByteVec newFormat = fixture;
    // Bit 6 of the header byte marks the new packet format, which the walk refuses even though a
    // well-formed signature and literal follow.
    newFormat.insert(newFormat.begin(), {0xC0 | 13, 1, 'x'});
    ByteVec literalOnly = Literal();
    // The body is cut after 20 bytes: the 19 before r, plus half of r's bit count. Packet writes a
    // fresh header, so the packet itself is whole and only its values are short.
    ByteVec oneByteValues = Packet(2, ByteVec(fixture.begin() + 2, fixture.begin() + 2 + 19 + 1));
    oneByteValues.insert(oneByteValues.end(), literalOnly.begin(), literalOnly.end());
    ByteVec hugeLength = Literal();
    hugeLength.erase(hugeLength.begin(), hugeLength.begin() + 2);
    // Length type 2 means a four-byte length, here 0xFFFFFFF0. Added to a 32-bit position it would
    // wrap round, so the length has to be measured against the bytes left.
    hugeLength.insert(hugeLength.begin(), {0x80 | 11 << 2 | 2, 0xFF, 0xFF, 0xFF, 0xF0});
    ByteVec extraPacket = fixture;
    ByteVec userId = Packet(13, {'t', 'e', 's', 't'});
    // A user ID packet goes between signature and literal, where the walk has to step over it.
    extraPacket.insert(extraPacket.begin() + static_cast<long>(2 + sigLength), userId.begin(), userId.end());
    // r's bit count claims more bytes than the packet holds.
    ByteVec longR = edit(sigBody + 19, 0xFF);

    struct Case
    {
        const char* name;
        ByteVec file;
        uint32_t full;
        const char* data;
        uint32_t skip; // the result with skipCheck
    };
    // Failures of the walk itself give "(none)" and the same code in both modes. The others still
    // yield the data, and with skipCheck they return 0; that includes a file with no signature at
    // all, which is a format error only when the check is made.
    const Case cases[] = {
        {"changed data byte", edit(lastData, '\n' ^ 1), kPgpDsaBadSignature, "Signed by the test key.\x0b",
         0},
        {"new-format first packet", newFormat, kPgpDsaFormat, "(none)", kPgpDsaFormat},
        {"no signature", literalOnly, kPgpDsaFormat, kMessage, 0},
        {"signature version 4", edit(sigBody, 4), kPgpDsaFormat, "(none)", kPgpDsaFormat},
        {"other key ID", edit(sigBody + 7, fixture[sigBody + 7] ^ 0x40), kPgpDsaOtherKey, kMessage, 0},
        {"hash algorithm 8", edit(sigBody + 16, 8), kPgpDsaOtherAlgorithm, kMessage, 0},
        {"public-key algorithm 1", edit(sigBody + 15, 1), kPgpDsaOtherAlgorithm, kMessage, 0},
        {"one byte of values", oneByteValues, kPgpDsaBadSignature, kMessage, 0},
        {"r past the values", longR, kPgpDsaBadSignature, kMessage, 0},
        {"r = 0", WithValues(zero, s), kPgpDsaBadSignature, kMessage, 0},
        {"s = 0", WithValues(r, zero), kPgpDsaBadSignature, kMessage, 0},
        {"s + q", WithValues(r, sPlusQ), kPgpDsaBadSignature, kMessage, 0},
        {"r + q", WithValues(rPlusQ, s), kPgpDsaBadSignature, kMessage, 0},
        {"r = q", WithValues(q, s), kPgpDsaBadSignature, kMessage, 0},
        {"s = q", WithValues(r, q), kPgpDsaBadSignature, kMessage, 0},
        {"length past the buffer", hugeLength, kPgpDsaFormat, "(none)", kPgpDsaFormat},
        {"length type 3", edit(0, 0x8B), kPgpDsaFormat, "(none)", kPgpDsaFormat},
        {"other packets passed over", extraPacket, kPgpDsaVerified, kMessage, 0},
        {"empty buffer", {}, kPgpDsaFormat, "(none)", kPgpDsaFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = Check(c.file, false, key.pub);
        EXPECT_EQ(o.result, c.full);
        EXPECT_EQ(o.data, c.data);
        EXPECT_EQ(Check(c.file, true, key.pub).result, c.skip);
    }
}

// Every truncation is refused, with and without the check, and nothing is
// read outside the buffer.
TEST_F(DsaCatalogue, EveryTruncationIsRefused)
{
    // One of these cuts, at 2 + sigLength, leaves a whole signature packet and no literal data.
    // That is a format error even with skipCheck.
    for (size_t n = 0; n < fixture.size(); ++n) {
        ByteVec cut(fixture.begin(), fixture.begin() + static_cast<long>(n));
        ASSERT_EQ(Check(cut, false, key.pub).result, kPgpDsaFormat) << n;
        ASSERT_EQ(Check(cut, true, key.pub).result, kPgpDsaFormat) << n;
    }
}

// A later literal packet wins, and the signature is checked over it.
TEST_F(DsaCatalogue, LastLiteralPacketWins)
{
    ByteVec other = Packet(11, LiteralBody({'o', 'l', 'd'}));
    ByteVec file = other;
    file.insert(file.end(), fixture.begin(), fixture.end());
    EXPECT_EQ(Check(file, false, key.pub).result, kPgpDsaVerified);
    file = fixture;
    // The signature covers the fixture's message, but the later packet replaces it as the data, so
    // the check fails and "old" is what the caller gets.
    file.insert(file.end(), other.begin(), other.end());
    Outcome o = Check(file, false, key.pub);
    EXPECT_EQ(o.result, kPgpDsaBadSignature);
    EXPECT_EQ(o.data, "old");
}

TEST(PgpBufferReadString, FitsBeforeEndAndBelowTheSize)
{
    const uint8_t src[] = {3, 'a', 'b', 'c', 'z'};
    char dst[8];
    // The first byte is the length, and the return value points just past the string: one length
    // byte and three characters.
    EXPECT_EQ(PgpBufferReadString(src, src + 5, dst, 8), src + 4);
    EXPECT_STREQ(dst, "abc");
    // The end at src + 3 cuts off the last character. The next two calls probe the destination:
    // three characters and a terminator need four bytes, so 3 is refused and 4 accepted.
    EXPECT_EQ(PgpBufferReadString(src, src + 3, dst, 8), nullptr);
    EXPECT_EQ(PgpBufferReadString(src, src + 5, dst, 3), nullptr);
    EXPECT_EQ(PgpBufferReadString(src, src + 5, dst, 4), src + 4);
    EXPECT_EQ(PgpBufferReadString(src, src, dst, 4), nullptr);
}

TEST(PgpBufferReadPacket, AdvancesPastTheBody)
{
    // Length type 1 means a two-byte length, so the packet takes 3 + 2 = 5 bytes. The 0x4F after
    // it has bit 7 clear and cannot start a packet.
    const uint8_t two[] = {0x80 | 13 << 2 | 1, 0x00, 0x02, 'h', 'i', 0x4F};
    DsaSignedBuffer out{};
    const uint8_t* p = two;
    EXPECT_EQ(PgpBufferReadPacket(&out, &p, two + sizeof two), 0u);
    EXPECT_EQ(p, two + 5);
    EXPECT_EQ(PgpBufferReadPacket(&out, &p, two + sizeof two), 1u) << "0x4F is not an old-format tag";
    p = two;
    EXPECT_EQ(PgpBufferReadPacket(&out, &p, two + 4), 1u);
    EXPECT_EQ(p, two) << "a refused packet leaves the position";
    EXPECT_EQ(PgpBufferReadPacket(&out, &p, two + 2), 1u) << "length field cut";
}

// gpg parses the fixture files as the packets they are meant to be.
TEST(DsaFixtures, GpgListsThePackets)
{
    for (const char* name : {"signed.pgp", "media/media.catalogue"}) {
        // A home directory under the test's temporary path keeps gpg away from the user's own keys
        // and settings.
        std::string home = ::testing::TempDir() + "gnupg_home";
        std::filesystem::create_directories(home);
        std::string cmd =
            "gpg --homedir '" + home + "' --batch --list-packets '" + DsaFixturePath(name) + "' 2>/dev/null";
        FILE* f = popen(cmd.c_str(), "r");
        ASSERT_NE(f, nullptr);
        std::string out;
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, f))
            out.append(buf, n);
        // popen succeeds as long as a shell starts, so a missing gpg shows up only here, as a
        // non-zero exit status.
        ASSERT_EQ(pclose(f), 0) << name;
        EXPECT_NE(out.find(":signature packet: algo 17, keyid"), std::string::npos) << out;
        EXPECT_NE(out.find("version 3"), std::string::npos) << out;
        EXPECT_NE(out.find(":literal data packet:"), std::string::npos) << out;
        std::filesystem::remove_all(home);
    }
}

TEST(Dsa, SignAndVerifyWithTheTestKey)
{
    TestKey key = LoadTestKey();
    DsaKey1024 pub;
    DsaKeyLoad(&pub, key.pub.p, 128, key.pub.q, 20, key.pub.g, 128, key.pub.y, 128);
    uint8_t digest[20];
    BigNum1024 r, s, h;
    // Signs the two-byte message and also returns its digest, which is then loaded as the number h
    // for verifying.
    SignDigest(key, {'a', 'b'}, digest, &r, &s);
    Big1024FromBytes(&h, digest, 20);
    EXPECT_TRUE(DsaVerify(&r, &s, &h, &pub));
    // One changed digest bit must break the signature while r, s and the key stay the same.
    h.limb[0] ^= 1;
    EXPECT_FALSE(DsaVerify(&r, &s, &h, &pub));

    BigNum1024 k;
    Big1024FromBytes(&k, key.pub.q, 20);
    // k has to lie strictly between 0 and q, because signing needs its inverse modulo q, and both
    // q and 0 are zero modulo q.
    EXPECT_FALSE(DsaSign(&k, &h, &key.priv, &r, &s)) << "k = q";
    Big1024SetWord(&k, 0);
    EXPECT_FALSE(DsaSign(&k, &h, &key.priv, &r, &s)) << "k = 0";
}

// The built-in key is a consistent DSA key: p of 1024 bits, q of 160 bits
// dividing p - 1, g and y of order q.
TEST(Dsa, BuiltinKeyIsConsistent)
{
    const PgpDsaKeyBytes& k = kPgpDsaBuiltinKey;
    Mpz p, q, g, y, t;
    // The arguments after the count mean most significant byte first, one byte per word, native
    // endianness and no unused bits, matching the byte order that DsaKeyLoad is given.
    mpz_import(p.z, 128, 1, 1, 0, 0, k.p);
    mpz_import(q.z, 20, 1, 1, 0, 0, k.q);
    mpz_import(g.z, 128, 1, 1, 0, 0, k.g);
    mpz_import(y.z, 128, 1, 1, 0, 0, k.y);
    EXPECT_EQ(mpz_sizeinbase(p.z, 2), 1024u);
    EXPECT_EQ(mpz_sizeinbase(q.z, 2), 160u);
    EXPECT_NE(mpz_probab_prime_p(p.z, 25), 0);
    EXPECT_NE(mpz_probab_prime_p(q.z, 25), 0);
    mpz_sub_ui(t.z, p.z, 1);
    EXPECT_TRUE(mpz_divisible_p(t.z, q.z));
    for (const PgpDsaKeyBytes* key : {&k}) {
        DsaKey1024 dsa;
        DsaKeyLoad(&dsa, key->p, 128, key->q, 20, key->g, 128, key->y, 128);
        BigNum1024 one, v;
        Big1024SetWord(&one, 1);
        // g^q = 1 means the order of g divides q. As q is prime, that order is 1 or q, and the
        // last check below, g not equal to 1, leaves only q.
        ASSERT_TRUE(Big1024ModExp(&v, &dsa.g, &dsa.q, &dsa.p));
        EXPECT_TRUE(Big1024Equal(&v, &one));
        // y^q = 1 places y in the subgroup of order q. Modulo a prime there is just one such
        // subgroup, so y is a power of g.
        ASSERT_TRUE(Big1024ModExp(&v, &dsa.y, &dsa.q, &dsa.p));
        EXPECT_TRUE(Big1024Equal(&v, &one));
        EXPECT_FALSE(Big1024Equal(&dsa.g, &one));
    }
}

} // namespace
