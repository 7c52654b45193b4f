// The DSA test key that tests/fixtures/dsa/build.py makes into the build tree,
// and a signer of old-format signed files in the layout the catalogue check
// accepts, for tests that need signed inputs of their own.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/sha1.h"
#include "crypto/dsa.h"
#include "crypto/dsa_catalogue.h"

using ByteVec = std::vector<uint8_t>;

inline std::string DsaFixturePath(const std::string& name)
{
    return std::string(PELKS_BINARY_DIR) + "/fixtures/dsa/" + name;
}

// A file that can't be opened gives an empty vector, just as an empty file does.
inline ByteVec ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return ByteVec((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Pads with zeros on the left up to width bytes: "abc" with width 2 gives 0A BC. Longer input
// isn't shortened to width, but an odd digit left at its end is dropped, so callers round the
// width up.
inline ByteVec FromHex(const std::string& hex, size_t width)
{
    std::string h = std::string(width * 2 > hex.size() ? width * 2 - hex.size() : 0, '0') + hex;
    ByteVec out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// Holds the same test key in the forms the tests need: the public numbers, the secret x as bytes,
// and the loaded key that DsaSign takes.
struct TestKey
{
    PgpDsaKeyBytes pub;
    ByteVec x;
    DsaPrivateKey1024 priv;
};

// Reads pairs of a name and a hex value in any order and ignores unknown names. Public fields the
// file doesn't give stay zero.
inline TestKey LoadTestKey()
{
    TestKey k{};
    std::ifstream in(DsaFixturePath("test_key.txt"));
    std::string name, hex;
    while (in >> name >> hex) {
        auto put = [&](uint8_t* dst, size_t n) {
            // FromHex returns at least n bytes here, so the copy can't read past the vector.
            ByteVec v = FromHex(hex, n);
            std::memcpy(dst, v.data(), n);
        };
        if (name == "keyid")
            put(k.pub.keyId, 8);
        else if (name == "p")
            put(k.pub.p, 128);
        else if (name == "q")
            put(k.pub.q, 20);
        else if (name == "g")
            put(k.pub.g, 128);
        else if (name == "y")
            put(k.pub.y, 128);
        else if (name == "x")
            k.x = FromHex(hex, 20);
    }
    // Loading waits until the loop has ended because it needs all five numbers together.
    DsaPrivateKeyLoad(&k.priv, k.pub.p, 128, k.pub.q, 20, k.pub.g, 128, k.pub.y, 128, k.x.data(),
                      static_cast<uint32_t>(k.x.size()));
    return k;
}

// Writes an old-format OpenPGP header with the shortest length field that fits. Tag 2 with a
// 300-byte body starts 89 01 2C. The tag must be below 16, or its bits would run into the format
// bits.
inline ByteVec Packet(uint8_t tag, const ByteVec& body)
{
    ByteVec out;
    if (body.size() < 0x100) {
        out = {static_cast<uint8_t>(0x80 | tag << 2), static_cast<uint8_t>(body.size())};
    } else if (body.size() < 0x10000) {
        out = {static_cast<uint8_t>(0x80 | tag << 2 | 1), static_cast<uint8_t>(body.size() >> 8),
               static_cast<uint8_t>(body.size())};
    } else {
        out = {static_cast<uint8_t>(0x80 | tag << 2 | 2)};
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(body.size() >> shift));
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Writes a two-byte bit count, then the value without leading zero bytes. 0x01FF has 9 bits and
// becomes 00 09 01 FF; zero becomes 00 00.
inline ByteVec Mpi(const BigNum1024& v)
{
    uint32_t bytes = Big1024ByteSize(&v);
    ByteVec be(bytes);
    Big1024ToBytes(&v, bytes, be.data());
    size_t skip = 0;
    while (skip < be.size() && be[skip] == 0)
        ++skip;
    be.erase(be.begin(), be.begin() + static_cast<long>(skip));
    // __builtin_clz counts in 32 bits, so 24 is added back for a single byte. It is undefined for
    // zero, which the stripping above rules out.
    uint32_t bits = be.empty() ? 0 : 8 * static_cast<uint32_t>(be.size()) - __builtin_clz(be[0]) + 24;
    ByteVec out = {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
    out.insert(out.end(), be.begin(), be.end());
    return out;
}

inline ByteVec LiteralBody(const ByteVec& data)
{
    ByteVec body = {'b', 4, 'l', 'i', 's', 't', 0x5F, 0, 0, 0};
    body.insert(body.end(), data.begin(), data.end());
    return body;
}

// A signature packet body over data signed with the key; r and s as given
// when the caller wants to alter them.
inline ByteVec SignatureBody(const TestKey& key, const BigNum1024& r, const BigNum1024& s,
                             const uint8_t* digest)
{
    // The five bytes after the 5, signature type and time, must equal the ones SignDigest hashes,
    // or the signature won't match.
    ByteVec body = {3, 5, 0x00, 0x5F, 0, 0, 0};
    body.insert(body.end(), key.pub.keyId, key.pub.keyId + 8);
    body.insert(body.end(), {17, 2, digest[0], digest[1]});
    ByteVec mr = Mpi(r), ms = Mpi(s);
    body.insert(body.end(), mr.begin(), mr.end());
    body.insert(body.end(), ms.begin(), ms.end());
    return body;
}

inline void SignDigest(const TestKey& key, const ByteVec& data, uint8_t digest[20], BigNum1024* r,
                       BigNum1024* s)
{
    // These bytes are hashed after the data, as version 3 signatures require.
    const uint8_t hashed[5] = {0x00, 0x5F, 0, 0, 0};
    Sha1Context sha;
    Sha1Init(&sha);
    Sha1Update(&sha, data.data(), static_cast<uint32_t>(data.size()));
    Sha1Update(&sha, hashed, 5);
    Sha1Final(&sha);
    std::memcpy(digest, Sha1Digest(&sha), 20);
    BigNum1024 h, k;
    Big1024FromBytes(&h, digest, 20);
    // The per-message secret from the digest (tests only): below q, not 0.
    Big1024FromBytes(&k, digest, 19);
    // Nineteen bytes keep k below 2^152, under any 20-byte q whose first byte isn't zero. The same
    // data gives the same k, so signed files are repeatable.
    k.limb[0] |= 1;
    DsaSign(&k, &h, &key.priv, r, s);
}

// Signature packet, then literal data, as the fixture builder writes them.
inline ByteVec SignedFile(const TestKey& key, const ByteVec& data)
{
    uint8_t digest[20];
    BigNum1024 r, s;
    SignDigest(key, data, digest, &r, &s);
    ByteVec out = Packet(2, SignatureBody(key, r, s, digest));
    // The signature covers data alone, not the mode, name and date that LiteralBody puts before
    // it.
    ByteVec lit = Packet(11, LiteralBody(data));
    out.insert(out.end(), lit.begin(), lit.end());
    return out;
}
