/*
 * Tests the PGP packet readers and the verification of signed streams, with hand-built packets and
 * with fixture files. Keys() loads the fixture keys and user ID once, and Call turns a set of
 * verification options into the argument lists and returns the code and outputs as an Outcome.
 * Byte vectors reach the readers through Source, either as a seekable stream or as one that cannot
 * seek, and both must give the same results. The last test replaces the fixtures with a generated
 * stream of more than 4 GiB.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "base/sha1.h"
#include "crypto/pgp_packets.h"
#include "crypto/pgp_verify.h"
#include "sig_fixtures.h"
#include "streams/memory_input_stream.h"
#include "support/no_seek_stream.h"

namespace {

// A typed stream over a copy of the bytes, seekable or not.
struct Source
{
    // The streams get a pointer into the member copy, not into the argument, so a Source may be
    // built from a temporary vector.
    Source(const ByteVec& bytes, bool seekable) : data(bytes)
    {
        if (seekable) {
            memory.Attach(data.data(), static_cast<uint32_t>(data.size()), false);
            binary.SetStream(&memory);
        } else {
            noSeek = std::make_unique<NoSeekStream>(data.data(), static_cast<uint32_t>(data.size()), 7);
            binary.SetStream(noSeek.get());
        }
    }
    // Members are destroyed in reverse order, so binary goes before the stream it was set to, and
    // the streams go before the bytes they read.
    ByteVec data;
    MemoryInputStream memory;
    std::unique_ptr<NoSeekStream> noSeek;
    BinaryInputStream binary;
};

// Load passes the addresses of these vectors to PgpPublicKeyInit, and Call takes the address of
// key. Both stay valid because the entries live in a std::map, which does not move its nodes.
struct FixtureKey
{
    ByteVec keyId;
    std::vector<ByteVec> mpis;
    uint64_t created = 0;
    PgpPublicKey key{};
};

// Bit length of a big-endian number. __builtin_clz works on 32 bits, so it counts 24 zeros above
// the byte, and the + 24 takes them back: for {0x01, 0x00} the result is 16 - 31 + 24 = 9. The
// first byte must not be zero, as __builtin_clz(0) is undefined.
uint16_t Bits(const ByteVec& v)
{
    return v.empty() ? 0 : static_cast<uint16_t>(8 * v.size() - __builtin_clz(v[0]) + 24);
}

// Drops leading zero bytes so that Bits sees a nonzero first byte, but keeps the last byte: {0, 0,
// 5} becomes {5} and {0, 0} becomes {0}.
ByteVec Trim(ByteVec v)
{
    while (v.size() > 1 && v[0] == 0)
        v.erase(v.begin());
    return v;
}

// Reads the rest of a key line: algorithm, key ID in hex, creation time, then the key's numbers in
// hex up to the end of the line. The first two numbers are required, the third and fourth are
// optional.
void Load(FixtureKey& k, std::istringstream& fields)
{
    uint32_t algo = 0;
    std::string id, m;
    fields >> algo >> id >> k.created;
    k.keyId = Hex(id);
    while (fields >> m)
        k.mpis.push_back(Trim(Hex(m)));
    // References into the vector are taken once it is complete, since a later push_back could
    // reallocate it and leave them dangling.
    const ByteVec& a = k.mpis[0];
    const ByteVec& b = k.mpis[1];
    const ByteVec* c = k.mpis.size() > 2 ? &k.mpis[2] : nullptr;
    const ByteVec* d = k.mpis.size() > 3 ? &k.mpis[3] : nullptr;
    PgpPublicKeyInit(&k.key, algo, k.keyId.data(), &k.created, Bits(a), a.data(), Bits(b), b.data(),
                     c ? Bits(*c) : 0, c ? c->data() : nullptr, d ? Bits(*d) : 0, d ? d->data() : nullptr);
}

// Fills the key map and the user ID from two text files with one record per line, where the first
// word is the key's name or "userid". Key names must be unique across both files, because Load
// appends its numbers to whatever the entry already holds.
struct Fixtures
{
    Fixtures()
    {
        for (const char* file : {"keys.txt", "gpg_root.txt"}) {
            std::ifstream in(PgpFixturePath(file));
            std::string line;
            while (std::getline(in, line)) {
                std::istringstream fields(line);
                std::string name;
                fields >> name;
                if (name.empty() || name[0] == '#')
                    continue;
                if (name == "userid") {
                    std::string hex;
                    fields >> hex;
                    userId = Hex(hex);
                    continue;
                }
                Load(keys[name], fields);
            }
        }
    }
    std::map<std::string, FixtureKey> keys;
    ByteVec userId;
};

// Built on first use and never deleted, so it outlasts every test. The map is returned writable
// because lookups use operator[]; a misspelt name therefore makes an empty entry with a zeroed key
// instead of failing.
Fixtures& Keys()
{
    static Fixtures* f = new Fixtures;
    return *f;
}

ByteVec Variant(const std::string& name)
{
    return ReadFileBytes(PgpFixturePath("variants/" + name + ".pgp"));
}

struct Outcome
{
    uint32_t code;
    uint32_t offset;
    uint32_t length;
    uint32_t signerIndex;
    uint64_t signerTime;
};

// Verifies with the root key as the only certifier and the fixture user ID,
// as both callers do.
struct Call
{
    std::string certifier = "root";
    std::vector<std::string> signers;
    const PgpKeyIdList* revoked = nullptr;
    const uint64_t* minKeyTime = nullptr;
    ByteVec userId = Keys().userId;
    bool requireUserId = true;
    bool skipVerify = false;

    Outcome Run(IBinaryInputStream* stream) const
    {
        // The key lists hold pointers to these locals and to the entries of Keys(), so they are
        // valid just for the call below. An empty certifier name means no certifier list.
        PgpPublicKey* certifierKey = certifier.empty() ? nullptr : &Keys().keys[certifier].key;
        PgpKeyList certifiers{1, &certifierKey};
        std::vector<PgpPublicKey*> signerKeys;
        for (const std::string& s : signers)
            signerKeys.push_back(&Keys().keys[s].key);
        PgpKeyList signerList{static_cast<uint32_t>(signerKeys.size()), signerKeys.data()};
        PgpUserId want{static_cast<uint32_t>(userId.size()), userId.data()};
        // The outputs start with values that differ from 0, so a test that expects 0 also shows
        // that the output was written.
        Outcome o{99, 7, 7, 7, 7};
        // An absent list goes in as null and not as a list with count 0; the Arguments test
        // expects code 12 for the latter.
        o.code = PgpVerifySignedStream(stream, skipVerify, certifierKey ? &certifiers : nullptr,
                                       signers.empty() ? nullptr : &signerList, revoked,
                                       requireUserId ? &want : nullptr, minKeyTime, &o.offset, &o.length,
                                       &o.signerIndex, &o.signerTime);
        return o;
    }

    // The Source lives until the inner Run has returned, so the outcome must not refer to the
    // stream; it holds plain numbers.
    Outcome Run(const ByteVec& bytes, bool seekable = true) const
    {
        Source source(bytes, seekable);
        return Run(&source.binary);
    }
};

// Maps the third column of variants.txt to options. "signers" trusts the root key directly as a
// signer with no certifier, "gpg" takes the other root as certifier, and any other word leaves the
// defaults.
Call ForConfig(const std::string& config)
{
    Call call;
    if (config == "signers") {
        call.certifier.clear();
        call.signers = {"root"};
    } else if (config == "gpg") {
        call.certifier = "gpg_root";
    }
    return call;
}

// The text that the located range of each fixture has to equal: one line of 41 bytes three times,
// 123 bytes in all.
const ByteVec kData = [] {
    std::string line = "The literal data of the signed fixtures.\n";
    std::string all = line + line + line;
    return ByteVec(all.begin(), all.end());
}();

struct VariantRow
{
    std::string file;
    uint32_t code;
    std::string config;
};

// Each row is a file name, the expected code and a configuration word. A list that cannot be
// opened gives no rows and no error, which is why the Variants test demands a minimum count.
std::vector<VariantRow> VariantRows()
{
    std::vector<VariantRow> rows;
    std::ifstream in(PgpFixturePath("variants.txt"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        VariantRow row;
        fields >> row.file >> row.code >> row.config;
        rows.push_back(row);
    }
    return rows;
}

} // namespace

// Packet headers.

TEST(PgpPackets, HeaderLengths)
{
    struct Case
    {
        const char* bytes;
        uint32_t code;
        uint8_t tag;
        uint32_t body;
        uint32_t header;
    };
    // New-format two-octet lengths start at 192: C0 00 gives 0 * 256 + 0 + 192 = 192, and DF FF
    // gives 31 * 256 + 255 + 192 = 8383. E0 (a partial length) and AF (an old-format indeterminate
    // length) give 13, and 2C gives 14 because its top bit is clear. A header cut short gives 15,
    // but a stream that is already at its end gives 1.
    for (const Case& c :
         {Case{"CB C000", 0, 11, 192, 3}, Case{"CB DFFF", 0, 11, 8383, 3}, Case{"CB E0", 13, 0, 0, 0},
          Case{"CB FF00000100", 0, 11, 256, 6}, Case{"CB 05", 0, 11, 5, 2}, Case{"AC 05", 0, 11, 5, 2},
          Case{"AD 0100", 0, 11, 256, 3}, Case{"AE 00010000", 0, 11, 65536, 5}, Case{"AF", 13, 0, 0, 0},
          Case{"2C 05", 14, 0, 0, 0}, Case{"CB", 15, 0, 0, 0}, Case{"CB DF", 15, 0, 0, 0},
          Case{"AD 01", 15, 0, 0, 0}, Case{"", 1, 0, 0, 0}}) {
        Source s(Hex(c.bytes).empty() ? ByteVec{} : Hex(c.bytes), true);
        PgpPacketHeader h;
        PgpPacketHeaderInit(&h);
        ASSERT_EQ(PgpReadPacketHeader(&h, &s.binary), c.code) << c.bytes;
        if (c.code == 0) {
            EXPECT_EQ(h.tag, c.tag);
            EXPECT_EQ(h.bodyLength, c.body);
            EXPECT_EQ(h.headerLength, c.header);
        }
    }
    PgpPacketHeader h;
    EXPECT_EQ(PgpReadPacketHeader(&h, nullptr), 11u);
}

namespace {

// A version-4 signature body with the given areas and no MPI (algorithm 3
// unless stated).
ByteVec V4Signature(const ByteVec& hashed, const ByteVec& unhashed, uint8_t pk = 3)
{
    // The fixed start of the body: version 4, type 0, the public key algorithm, hash algorithm 8,
    // and the size of the hashed area as two bytes, high byte first.
    ByteVec b = {
        4, 0x00, pk, 8, static_cast<uint8_t>(hashed.size() >> 8), static_cast<uint8_t>(hashed.size())};
    b.insert(b.end(), hashed.begin(), hashed.end());
    b.push_back(static_cast<uint8_t>(unhashed.size() >> 8));
    b.push_back(static_cast<uint8_t>(unhashed.size()));
    b.insert(b.end(), unhashed.begin(), unhashed.end());
    // These two bytes stand where the first two bytes of the digest belong. SignatureVersions
    // overwrites them in the parsed signature to make the quick check pass or fail.
    b.insert(b.end(), {0xAB, 0xCD});
    return b;
}

// Initialises sig before reading, so the caller must pass one that holds nothing yet and must
// clear it afterwards, whatever the code. The stream is gone when this returns.
uint32_t ReadSig(const ByteVec& body, PgpSignature* sig)
{
    Source s(body, true);
    PgpSignatureInit(sig);
    return PgpReadSignature(sig, &s.binary);
}

} // namespace

TEST(PgpPackets, IssuerSearch)
{
    const ByteVec issuer = Hex("0102030405060708");
    // An issuer subpacket: the length 9 counts the type byte 16 and the 8 bytes of the key ID.
    ByteVec sub = {9, 16};
    sub.insert(sub.end(), issuer.begin(), issuer.end());
    ByteVec created = Hex("05 02 00000001");
    // 0x90 is type 16 with the critical bit 0x80 set. The table expects this form not to count as
    // an issuer, so the result is 10, as if none were there.
    ByteVec critical = {9, 0x90};
    critical.insert(critical.end(), issuer.begin(), issuer.end());
    ByteVec createdAndIssuer = created;
    createdAndIssuer.insert(createdAndIssuer.end(), sub.begin(), sub.end());
    struct Case
    {
        ByteVec hashed;
        ByteVec unhashed;
        uint32_t code;
    };
    // The issuer is accepted from either area. The last row has the same subpacket with its length
    // in the five-octet form, FF followed by 00000009.
    const Case cases[] = {
        {created, sub, 0},
        {createdAndIssuer, {}, 0},
        {created, {}, 10},
        {critical, {}, 10},
        {Hex("0910 0102"), {}, 15}, // declared past the area
        {Hex("FF"), {}, 15},        // length field cut off
        {Hex("C0"), {}, 15},        // two-octet length cut off
        {Hex("02 10 AA"), {}, 15},  // issuer shorter than 8 bytes
        {Hex("FF00000009 10 0102030405060708"), {}, 0},
    };
    for (const Case& c : cases) {
        PgpSignature sig;
        uint32_t rc = ReadSig(V4Signature(c.hashed, c.unhashed), &sig);
        EXPECT_EQ(rc, c.code);
        if (rc == 0) {
            EXPECT_EQ(ByteVec(sig.issuer, sig.issuer + 8), issuer);
        }
        PgpSignatureClear(&sig);
    }
}

TEST(PgpPackets, SignatureVersions)
{
    PgpSignature sig;
    // Version 3 with hashed length 4.
    EXPECT_EQ(ReadSig(Hex("03 04 00 00000000"), &sig), 15u);
    PgpSignatureClear(&sig);
    // A good version 3 header, RSA value of 16 bits.
    ASSERT_EQ(ReadSig(Hex("03 05 01 11223344 0102030405060708 01 02 ABCD 0010 BEEF"), &sig), 0u);
    EXPECT_EQ(sig.type, 0x01);
    EXPECT_EQ(sig.hashAlgorithm, 2);
    // The length field 0010 is in bits, so 16 bits make the 2 bytes BE EF.
    EXPECT_EQ(PgpMpiByteCount(&sig.value[0]), 2u);
    PgpSignatureClear(&sig);
    // A truncated MPI.
    EXPECT_EQ(ReadSig(Hex("03 05 01 11223344 0102030405060708 01 02 ABCD 0010 BE"), &sig), 15u);
    PgpSignatureClear(&sig);
    // Algorithm 3 reads no MPI; the check answers 6 after the quick check.
    ByteVec sub = Hex("0910 0102030405060708");
    ASSERT_EQ(ReadSig(V4Signature({}, sub), &sig), 0u);
    EXPECT_FALSE(PgpMpiHasBytes(&sig.value[0]));
    CountedPtr<HashAlgorithm> hash;
    ASSERT_EQ(PgpCreateHash(8, hash), 0u);
    // The quick check over an empty document decides first.
    CountedPtr<HashAlgorithm> probe;
    ASSERT_EQ(PgpCreateHash(8, probe), 0u);
    // Rebuilds what a version-4 signature hashes after the document: its own first 6 bytes with an
    // empty hashed area, then a trailer of 04 FF and the count of those bytes, 6, in four bytes.
    // The document is empty, so nothing comes before them.
    uint8_t head[6] = {4, 0, 3, 8, 0, 0};
    probe->Update(head, 0, 6);
    uint8_t trailer[6] = {4, 0xFF, 0, 0, 0, 6};
    probe->Final(trailer, 0, 6);
    sig.hashPrefix[0] = probe->GetDigest()[0];
    sig.hashPrefix[1] = probe->GetDigest()[1];
    PgpPublicKey key;
    PgpPublicKeyZero(&key);
    // The prefix now matches, so the check gets as far as the algorithm and answers 6. After the
    // bit flip below the prefix is wrong and 3 comes first.
    EXPECT_EQ(PgpCheckSignature(&sig, hash.Get(), &key), 6u);
    // The second check gets a new hash, so that both start from an empty document.
    ASSERT_EQ(PgpCreateHash(8, hash), 0u);
    sig.hashPrefix[0] ^= 1;
    EXPECT_EQ(PgpCheckSignature(&sig, hash.Get(), &key), 3u);
    PgpSignatureWipe(&sig);
    EXPECT_EQ(sig.version, 0);
}

TEST(PgpPackets, HashIds)
{
    struct Case
    {
        uint8_t id;
        uint32_t code;
        int size;
    };
    // These are OpenPGP's hash numbers, which differ from the ids of hash_create: 2 is SHA-1 here
    // but MD5 there. MD5, number 1, is refused with 5 like the unknown ones.
    for (const Case& c : {Case{2, 0, 20}, Case{8, 0, 32}, Case{9, 0, 48}, Case{10, 0, 64}, Case{11, 0, 28},
                          Case{1, 5, 0}, Case{3, 5, 0}, Case{0, 5, 0}}) {
        CountedPtr<HashAlgorithm> hash;
        ASSERT_EQ(PgpCreateHash(c.id, hash), c.code) << int(c.id);
        if (c.code == 0) {
            EXPECT_EQ(hash->GetDigestSize(), c.size);
        }
    }
}

TEST(PgpPackets, KeyPackets)
{
    // The signing key's packet sits right after the block's version byte.
    ByteVec file = Variant("signed_rsa");
    Source s(ByteVec(file.begin() + 4, file.end()), true);
    PgpPacketHeader h;
    ASSERT_EQ(PgpReadPacketHeader(&h, &s.binary), 0u);
    ASSERT_EQ(h.tag, 6);
    PgpKeyPacket k;
    PgpKeyPacketInit(&k);
    ASSERT_EQ(PgpReadKeyPacket(&k, &s.binary, &h), 0u);
    EXPECT_EQ(ByteVec(k.key.keyId, k.key.keyId + 8), Keys().keys["signer"].keyId);
    // The key ID is the tail of SHA-1 over 0x99, the body length and the body.
    ByteVec hashed = {0x99, static_cast<uint8_t>(h.bodyLength >> 8), static_cast<uint8_t>(h.bodyLength)};
    // The slice leaves out the packet header, since the fingerprint covers the body alone, behind
    // the three bytes put in front above. The offset 4 is the same one at which the stream starts.
    hashed.insert(hashed.end(), file.begin() + 4 + h.headerLength,
                  file.begin() + 4 + h.headerLength + h.bodyLength);
    Sha1Context ctx;
    Sha1Init(&ctx);
    Sha1Update(&ctx, hashed.data(), static_cast<uint32_t>(hashed.size()));
    Sha1Final(&ctx);
    EXPECT_EQ(ByteVec(k.fingerprint, k.fingerprint + 20), ByteVec(Sha1Digest(&ctx), Sha1Digest(&ctx) + 20));
    EXPECT_EQ(k.key.creationTime, 1700000000u);
    EXPECT_TRUE(PgpPublicKeyIsComplete(&k.key));
    PgpKeyPacketClear(&k);

    struct Case
    {
        const char* bytes;
        uint32_t code;
    };
    // C6 is a new-format header with tag 6, and the byte after it is the body length. In turn the
    // rows have version 3, algorithm 0x10, a body that ends before the algorithm, tag 2 with a
    // body cut short, and a number that declares 8 bits but has no byte.
    for (const Case& c :
         {Case{"C606 03 00000000 01", 16}, Case{"C606 04 00000000 10", 6}, Case{"C605 04 00000000", 15},
          Case{"C20A 04 00000000 01 0000", 15}, Case{"C60A 04 00000000 01 0008", 15}}) {
        Source src(Hex(c.bytes), true);
        PgpPacketHeader hh;
        ASSERT_EQ(PgpReadPacketHeader(&hh, &src.binary), 0u);
        PgpKeyPacket kk;
        PgpKeyPacketInit(&kk);
        EXPECT_EQ(PgpReadKeyPacket(&kk, &src.binary, &hh), c.code) << c.bytes;
        PgpKeyPacketClear(&kk);
    }
}

TEST(PgpPackets, PublicKeyRecords)
{
    const uint8_t id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t n[2] = {0x80, 0x01}, e[1] = {3};
    const uint64_t time = 42;
    PgpPublicKey key;
    // The third number claims 9 bits but has no bytes, so it must be stored with 0 bits. The
    // fourth is expected to be empty as well, although n is passed for it.
    PgpPublicKeyInit(&key, PGP_KEY_DSA, id, &time, 16, n, 2, e, 9, nullptr, 9, n);
    EXPECT_FALSE(PgpMpiHasBytes(&key.mpi[2]));
    EXPECT_FALSE(PgpMpiHasBytes(&key.mpi[3]));
    EXPECT_EQ(key.mpi[2].bits, 0);
    EXPECT_FALSE(PgpPublicKeyIsComplete(&key));
    // The same two numbers are too few for DSA but enough for RSA, so completeness depends on the
    // algorithm.
    key.algorithm = PGP_KEY_RSA;
    EXPECT_TRUE(PgpPublicKeyIsComplete(&key));
    EXPECT_EQ(key.creationTime, 42u);
    EXPECT_TRUE(PgpPublicKeyIdEquals(&key, id));
    // The time can also come from a 32-bit value, which is widened into the 64-bit field.
    const uint32_t t32 = 7;
    PgpPublicKeySetTime(&key, &t32);
    EXPECT_EQ(key.creationTime, 7u);

    PgpMpi m;
    PgpMpiInit(&m);
    // Starts at 9 so that the 0 expected below has to be written by the call. Bit counts round up
    // to bytes, so 9 bits take 2.
    uint32_t count = 9;
    ASSERT_TRUE(PgpMpiAllocate(&m, 0, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(PgpMpiHasBytes(&m));
    ASSERT_TRUE(PgpMpiAllocate(&m, 9, &count));
    EXPECT_EQ(count, 2u);
    PgpMpiClear(&m);
    Source zero(Hex("0000"), true);
    EXPECT_EQ(PgpReadMpi(&m, &zero.binary), 0u);
    EXPECT_FALSE(PgpMpiHasBytes(&m));

    // The buffer type wants a writable pointer, but id is const, so nothing may write through it.
    PgpUserIdBuffer buf{const_cast<uint8_t*>(id), 8};
    PgpUserId same{8, id}, shorter{7, id};
    EXPECT_TRUE(PgpUserIdEquals(&buf, &same));
    EXPECT_FALSE(PgpUserIdEquals(&buf, &shorter));
    const uint8_t* ids[] = {id};
    PgpKeyIdList list{1, ids};
    EXPECT_TRUE(PgpKeyIdListed(nullptr, id, &list));
    // Differs from id in the last byte alone, so a comparison that stops early would fail here.
    const uint8_t other[8] = {1, 2, 3, 4, 5, 6, 7, 9};
    EXPECT_FALSE(PgpKeyIdListed(nullptr, other, &list));
    // The first time must be greater than the second, 5 against 4. A second time of 0 stands for
    // no limit, so even 5 does not count as later than it.
    uint64_t a = 5, b = 4, zeroTime = 0;
    EXPECT_TRUE(PgpTimeLater(nullptr, &a, &b));
    EXPECT_FALSE(PgpTimeLater(nullptr, &b, &a));
    EXPECT_FALSE(PgpTimeLater(nullptr, &a, &zeroTime));
}

// Every fixture file gets its code, over a seekable stream and over one that
// can neither seek nor hand out its bytes; located data is the fixtures' data.
TEST(PgpSignedStream, Variants)
{
    std::vector<VariantRow> rows = VariantRows();
    // Without this a missing or shortened list would let the loop pass with little or nothing
    // checked.
    ASSERT_GE(rows.size(), 20u);
    for (const VariantRow& row : rows) {
        ByteVec file = Variant(row.file);
        ASSERT_FALSE(file.empty()) << row.file;
        for (bool seekable : {true, false}) {
            SCOPED_TRACE(row.file + (seekable ? " seekable" : " not seekable"));
            Outcome o = ForConfig(row.config).Run(file, seekable);
            EXPECT_EQ(o.code, row.code);
            // Code 9 means that the data was located but not verified, so its range is filled in
            // as for 0. With any other code both outputs must be 0.
            if (o.code == 0 || o.code == 9) {
                // The sum is taken in 64 bits so that it cannot wrap. It has to be an ASSERT,
                // because the iterators on the next line would otherwise leave the file.
                ASSERT_LE(uint64_t{o.offset} + o.length, file.size());
                EXPECT_EQ(ByteVec(file.begin() + o.offset, file.begin() + o.offset + o.length), kData);
            } else {
                EXPECT_EQ(o.offset, 0u);
                EXPECT_EQ(o.length, 0u);
            }
        }
    }
}

TEST(PgpSignedStream, SkipVerifyLocatesOnly)
{
    for (const VariantRow& row : VariantRows()) {
        // Rows that fail verification are left out, since their expected code says nothing about
        // whether the data can still be located.
        if (row.code != 0)
            continue;
        Call call = ForConfig(row.config);
        call.skipVerify = true;
        ByteVec file = Variant(row.file);
        for (bool seekable : {true, false}) {
            Outcome o = call.Run(file, seekable);
            EXPECT_EQ(o.code, 9u) << row.file;
            EXPECT_EQ(ByteVec(file.begin() + o.offset, file.begin() + o.offset + o.length), kData)
                << row.file;
        }
    }
}

TEST(PgpSignedStream, Signers)
{
    ByteVec file = Variant("signed_rsa");
    Outcome o = Call().Run(file);
    ASSERT_EQ(o.code, 0u);
    // The signing key is not in a list passed by the caller but comes from the file, certified by
    // root, so a special value is reported in place of a position.
    EXPECT_EQ(o.signerIndex, kPgpCertifiedSigner);
    EXPECT_EQ(o.signerTime, 1700000000u);

    // A signers-list key: its position.
    Call direct = ForConfig("signers");
    // The file is signed by root, which stands second here, so the index must be 1. With root
    // alone in the list a wrong result of 0 would go unnoticed.
    direct.signers = {"signer", "root"};
    o = direct.Run(Variant("direct_signer"));
    ASSERT_EQ(o.code, 0u);
    EXPECT_EQ(o.signerIndex, 1u);

    ByteVec gpgFile = Variant("gpg_signed");
    o = ForConfig("gpg").Run(gpgFile);
    EXPECT_EQ(o.code, 0u);
    EXPECT_EQ(o.signerIndex, kPgpCertifiedSigner);
}

TEST(PgpSignedStream, CertifiedKeyConditions)
{
    ByteVec file = Variant("signed_rsa");
    const ByteVec& signerId = Keys().keys["signer"].keyId;
    const uint8_t* ids[] = {signerId.data()};
    PgpKeyIdList revoked{1, ids};
    // The signing key was created at 1700000000. A minimum equal to that is accepted, one second
    // later is refused, and 0 sets no minimum.
    uint64_t later = 1700000001, same = 1700000000, zero = 0;

    struct Case
    {
        const char* what;
        Call call;
        uint32_t code;
    };
    // Each case changes one option of a default Call, so its code can be put down to that option.
    // The pointers stored here refer to the locals above and must not outlive this test.
    std::vector<Case> cases;
    cases.push_back({"revoked", Call(), 18});
    cases.back().call.revoked = &revoked;
    cases.push_back({"too old", Call(), 19});
    cases.back().call.minKeyTime = &later;
    cases.push_back({"created at the minimum", Call(), 0});
    cases.back().call.minKeyTime = &same;
    cases.push_back({"minimum 0", Call(), 0});
    cases.back().call.minKeyTime = &zero;
    cases.push_back({"other user ID", Call(), 20});
    cases.back().call.userId = {'x'};
    cases.push_back({"any user ID", Call(), 0});
    cases.back().call.requireUserId = false;
    cases.push_back({"other certifier", Call(), 2});
    cases.back().call.certifier = "dsa_signer";
    for (const Case& c : cases) {
        Outcome o = c.call.Run(file);
        EXPECT_EQ(o.code, c.code) << c.what;
        // These three refusals concern a signer that has already been identified, so its index and
        // time are reported along with the error.
        if (c.code == 18 || c.code == 19 || c.code == 20) {
            EXPECT_EQ(o.signerIndex, kPgpCertifiedSigner) << c.what;
            EXPECT_EQ(o.signerTime, 1700000000u) << c.what;
        }
    }
}

TEST(PgpSignedStream, Arguments)
{
    ByteVec file = Variant("signed_rsa");
    Source s(file, true);
    PgpPublicKey* root = &Keys().keys["root"].key;
    PgpKeyList list{1, &root};
    uint32_t offset = 5, length = 5;
    // Code 11 stands for a missing argument: the stream, both key lists, or an output pointer for
    // the range. Even then offset must be set to 0, which is why it starts at 5.
    EXPECT_EQ(PgpVerifySignedStream(nullptr, false, &list, nullptr, nullptr, nullptr, nullptr, &offset,
                                    &length, nullptr, nullptr),
              11u);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(PgpVerifySignedStream(&s.binary, false, nullptr, nullptr, nullptr, nullptr, nullptr, &offset,
                                    &length, nullptr, nullptr),
              11u);
    EXPECT_EQ(PgpVerifySignedStream(&s.binary, false, &list, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    &length, nullptr, nullptr),
              11u);
    // A list that is present but unusable gives 12 instead: one with count 0, one holding an
    // incomplete key, or one holding a null pointer.
    PgpKeyList empty{0, &root};
    EXPECT_EQ(PgpVerifySignedStream(&s.binary, false, &empty, nullptr, nullptr, nullptr, nullptr, &offset,
                                    &length, nullptr, nullptr),
              12u);
    PgpPublicKey incomplete;
    PgpPublicKeyZero(&incomplete);
    PgpPublicKey* bad = &incomplete;
    PgpKeyList badList{1, &bad};
    // Signers are checked before certifiers.
    EXPECT_EQ(PgpVerifySignedStream(&s.binary, false, &list, &badList, nullptr, nullptr, nullptr, &offset,
                                    &length, nullptr, nullptr),
              12u);
    PgpPublicKey* none = nullptr;
    PgpKeyList nullKey{1, &none};
    EXPECT_EQ(PgpVerifySignedStream(&s.binary, false, &nullKey, nullptr, nullptr, nullptr, nullptr, &offset,
                                    &length, nullptr, nullptr),
              12u);
    // An empty stream verifies nothing and holds no literal data.
    Source e(ByteVec{}, true);
    EXPECT_EQ(PgpVerifySignedStream(&e.binary, false, &list, nullptr, nullptr, nullptr, nullptr, &offset,
                                    &length, nullptr, nullptr),
              15u);
}

TEST(PgpSignedStream, ChangedBytesNeverVerify)
{
    ByteVec file = Variant("signed_rsa");
    // The header of a one-pass signature packet, tag 4 in the new format with a body of 13 bytes.
    // If it is missing, the search yields file.size() and the ASSERT below stops the test.
    const ByteVec onePassHead = {0xC4, 0x0D};
    const size_t onePass = static_cast<size_t>(
        std::search(file.begin(), file.end(), onePassHead.begin(), onePassHead.end()) - file.begin());
    ASSERT_LT(onePass, file.size());
    // 2 header bytes and 13 body bytes after the start of the one-pass packet comes the literal
    // packet.
    const size_t literal = onePass + 15;
    // What no signature covers: the one-pass packet's version, class,
    // algorithm and nested flag, the literal packet's format, name and date.
    auto uncovered = [&](size_t i) {
        if (i >= onePass + 2 && i < literal) {
            // Fields 0, 1, 3 and 12 are the version, class, algorithm and nested flag. Field 2,
            // the hash algorithm, and 4 to 11, the key ID, stay out of the exception because
            // changing them must break verification.
            size_t field = i - onePass - 2;
            return field == 0 || field == 1 || field == 3 || field == 12;
        }
        // The 14 bytes after the literal packet's 2-byte header are the format, the name's length,
        // 8 bytes of name and 4 of date. The length, at literal + 3, is not excepted, because
        // changing it shifts where the data begins.
        return i >= literal + 2 && i < literal + 2 + 14 && i != literal + 3;
    };
    int checked = 0;
    for (size_t i = 0; i < file.size(); ++i) {
        ByteVec changed = file;
        // XOR with a nonzero value changes the byte whatever it was, so no round tests the
        // unchanged file.
        changed[i] ^= 0x5A;
        Outcome o = Call().Run(changed);
        if (uncovered(i)) {
            // The excepted bytes are required to verify, so the exception cannot quietly grow to
            // hide bytes that the signature does cover.
            EXPECT_EQ(o.code, 0u) << i;
            continue;
        }
        EXPECT_NE(o.code, 0u) << i << " of " << file.size();
        ++checked;
    }
    // Guards against a fixture so small, or an exception so wide, that the loop would prove
    // little.
    EXPECT_GT(checked, 1000);
}

namespace {

// A literal data packet of the largest body length, generated on the fly:
// its data ends 5 bytes past 4 GiB. It seeks.
class HugeLiteral : public IInputStream
{
public:
    HugeLiteral()
    {
        // The 6 bytes are the format, an empty name's length and the date. 6 + 0xFFFFFFF9 is
        // 0xFFFFFFFF, the largest value that the four length bytes after FF can hold.
        const uint64_t body = 6 + kBytes;
        head_ = {0xCB,
                 0xFF,
                 static_cast<uint8_t>(body >> 24),
                 static_cast<uint8_t>(body >> 16),
                 static_cast<uint8_t>(body >> 8),
                 static_cast<uint8_t>(body),
                 'b',
                 0,
                 0,
                 0,
                 0,
                 0};
    }
    static constexpr uint64_t kBytes = 0xFFFFFFF9ull;
    // 12 bytes of head and 0xFFFFFFF9 of data make 0x100000005, so this and position_ need 64
    // bits.
    uint64_t Size() const { return head_.size() + kBytes; }
    InputStreamCode Close() override { return INSTREAM_OK; }
    InputStreamCode GetRemaining(uint64_t* remaining) override
    {
        *remaining = Size() - position_;
        return INSTREAM_OK;
    }
    InputStreamCode Read(void* buffer, uint32_t length, uint32_t* got) override
    {
        // The minimum is taken in 64 bits and then narrowed, which loses nothing because it is at
        // most length.
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, Size() - position_));
        auto* out = static_cast<uint8_t*>(buffer);
        for (uint32_t i = 0; i < n; ++i, ++position_)
            out[i] = position_ < head_.size() ? head_[position_] : 0;
        *got = n;
        // The end is reported when bytes were asked for and none are left. A short read, or a
        // request for 0 bytes, is still OK.
        return n == 0 && length != 0 ? INSTREAM_END : INSTREAM_OK;
    }
    InputStreamCode ReadWithCallback(InputStreamCallback, void*, uint32_t, uint32_t*) override
    {
        return INSTREAM_NOT_SUPPORTED;
    }
    InputStreamCode Seek(int64_t offset, uint32_t whence) override
    {
        // Accepts forward moves from the current position, up to the end and not past it. The sign
        // is tested before offset enters the unsigned sum, where a negative value would turn into
        // a huge one.
        if (whence != 1 || offset < 0 || position_ + offset > Size())
            return INSTREAM_BAD_ARGUMENT;
        position_ += static_cast<uint64_t>(offset);
        return INSTREAM_OK;
    }
    InputStreamCode Tell(uint64_t* position) override
    {
        *position = position_;
        return INSTREAM_OK;
    }

private:
    ByteVec head_;
    uint64_t position_ = 0;
};

} // namespace

TEST(PgpSignedStream, LiteralDataPastFourGiBIsRefused)
{
    HugeLiteral huge;
    BinaryInputStream stream;
    stream.SetStream(&huge);
    Call call;
    // The stream holds no signature, so verification is skipped to leave the location of the data
    // as what is tested.
    call.skipVerify = true;
    Outcome o = call.Run(&stream);
    // The length 0xFFFFFFF9 would fit in 32 bits by itself, but the data starts at 12 and ends at
    // 0x100000005, which does not. The packet must be refused with no length reported.
    EXPECT_EQ(o.code, 15u);
    EXPECT_EQ(o.length, 0u);
}
