/*
 * Verifies RSA signatures with PKCS #1 v1.5 padding. RsaVerifyData turns a hash number into a hash
 * object and hands over to pkcs1_v15_verify, which raises the signature to the public exponent and
 * compares the padded result with blocks it builds itself from the digest. Nothing is parsed out
 * of the decrypted block. The key size has to be set and the key imported before the public
 * operation works.
 */
#include "crypto/rsa.h"

#include <cstring>

#include "crypto/asn1_node.h"
#include "crypto/asn1_value.h"

namespace {

constexpr uint8_t kTagSequence = 0x30;
constexpr uint8_t kTagNull = 0x05;
constexpr uint8_t kTagOctetString = 0x04;
constexpr uint32_t kMinPadding = 8;

// Builds the DER form that PKCS #1 signs: a sequence holding the algorithm (object identifier and
// null) and the digest as an octet string.
bool DigestInfo(HashAlgorithm* hash, const ByteArray& digest, ByteArray& out)
{
    ByteArray oid;
    if (!ASN1OidFromText(DigestInfoOidText(hash), oid))
        return false;
    CountedPtr<ASN1> oidNode = ASN1::Decode(oid, true);
    if (!oidNode)
        return false;
    ASN1 algorithm(kTagSequence);
    ASN1 info(kTagSequence);
    if (!algorithm.AddChild(*oidNode) || !algorithm.AddChild(ASN1(kTagNull)) || !info.AddChild(algorithm) ||
        !info.AddChild(ASN1(kTagOctetString, digest)))
        return false;
    ByteArray& encoded = info.GetEncoded();
    // Encoding reports no error of its own here, so a node still marked modified, or an empty
    // result, is taken as failure.
    if (info.IsModified() || encoded.IsEmpty())
        return false;
    return out.Assign(encoded.GetSize(), encoded.GetData());
}

} // namespace

bool AsymmetricAlgorithm::SetKeySize(int bits)
{
    if (!IsValidKeySize(bits))
        return false;
    KeySize = bits;
    return true;
}

bool AsymmetricAlgorithm::IsValidKeySize(int bits)
{
    return bits >= 384 && bits <= 16384 && bits % 8 == 0;
}

RSAImpl::RSAImpl()
{
    BigInit(&modulus);
    BigInit(&exponent);
}

RSAImpl::~RSAImpl()
{
    BigFree(&exponent);
    BigFree(&modulus);
}

bool RSAImpl::Init(int bits)
{
    // Dropped first and set again only at the end of ImportKey, so a failed import leaves the
    // object refusing to work instead of using half a key.
    keyLoaded = 0;
    return RSACryptoServiceProvider::Init(bits) && BigSetBits(&modulus, static_cast<uint32_t>(bits)) &&
           BigSetBits(&exponent, static_cast<uint32_t>(bits));
}

bool RSAImpl::ImportKey(const RsaPublicKeyBytes& key)
{
    if (!Init(GetKeySize()))
        return false;
    if (key.modulus.IsEmpty() || key.exponent.IsEmpty())
        return false;
    if (!BigFromBytes(&exponent, key.exponent.GetData(), static_cast<uint32_t>(key.exponent.GetSize())) ||
        !BigFromBytes(&modulus, key.modulus.GetData(), static_cast<uint32_t>(key.modulus.GetSize())))
        return false;
    keyLoaded = 1;
    return true;
}

bool RSAImpl::PublicOperation(const ByteArray& in, ByteArray& out)
{
    if (!keyLoaded || in.IsEmpty())
        return false;
    ScopedBig x;
    ScopedBig y;
    if (!BigSetBits(&x.n, static_cast<uint32_t>(KeySize)) ||
        !BigFromBytes(&x.n, in.GetData(), static_cast<uint32_t>(in.GetSize())))
        return false;
    // A signature representative must lie below the modulus.
    if (BigCompare(&x.n, &modulus) != -1)
        return false;
    if (!BigModExp(&y.n, &x.n, &exponent, &modulus))
        return false;
    BigZero(&x.n);
    const uint32_t count = BigWordCount(&y.n);
    if (!out.SetSize(static_cast<long>(count) * 4))
        return false;
    uint8_t* p = out.GetData();
    const uint32_t* w = BigWords(&y.n);
    for (uint32_t i = 0; i < count; ++i) {
        // Words are stored lowest first, while the output is big-endian. The words 3, 0x00010002
        // come out as 00 01 00 02 00 00 00 03.
        const uint32_t word = w[count - 1 - i];
        p[4 * i] = static_cast<uint8_t>(word >> 24);
        p[4 * i + 1] = static_cast<uint8_t>(word >> 16);
        p[4 * i + 2] = static_cast<uint8_t>(word >> 8);
        p[4 * i + 3] = static_cast<uint8_t>(word);
    }
    return true;
}

CountedPtr<RSAImpl> CreateRsaProvider()
{
    return MakeCounted<RSAImpl>();
}

bool RsaPublicOperation(AsymmetricAlgorithm* rsa, const ByteArray& in, ByteArray& out)
{
    return rsa != nullptr && rsa->PublicOperation(in, out);
}

const char* DigestInfoOidText(HashAlgorithm* hash)
{
    static const char* const kOids[] = {
        "1.2.840.113549.2.2",     "1.2.840.113549.2.5",     "1.3.14.3.2.26",
        "2.16.840.1.101.3.4.2.4", "2.16.840.1.101.3.4.2.1", "2.16.840.1.101.3.4.2.2",
        "2.16.840.1.101.3.4.2.3",
    };
    if (hash == nullptr)
        return nullptr;
    // The table is ordered by algorithm number, starting at 1: number 3 gives the third entry.
    // Other numbers have no identifier and give null.
    const int id = hash->GetAlgorithmId();
    return id >= 1 && id <= 7 ? kOids[id - 1] : nullptr;
}

bool Pkcs1StripLeadingZeros(const ByteArray& src, ByteArray& dst)
{
    if (src.IsEmpty())
        return false;
    const uint8_t* p = src.GetData();
    long i = 0;
    // The last byte is kept even if it is zero, so the result is not empty: 00 00 12 becomes 12,
    // and 00 00 becomes 00.
    while (i + 1 < src.GetSize() && p[i] == 0)
        ++i;
    if (i == 0) {
        dst = src;
        return true;
    }
    return dst.SetView(src, i, src.GetSize() - i);
}

// Restores the fixed block width that the number lost: 01 FF with k = 4 becomes 00 00 01 FF. Input
// longer than k is refused, not cut.
bool Pkcs1LeftPad(const ByteArray& src, uint32_t k, ByteArray& dst)
{
    const long n = src.GetSize();
    if (n > static_cast<long>(k))
        return false;
    ByteArray padded;
    if (!padded.SetSize(k))
        return false;
    std::memset(padded.GetData(), 0, k);
    if (n > 0)
        std::memcpy(padded.GetData() + (k - n), src.GetData(), static_cast<size_t>(n));
    dst = padded;
    return true;
}

bool Pkcs1EncodeDigest(HashAlgorithm* hash, const ByteArray& digest, uint32_t emLen, ByteArray& out,
                       uint8_t withDigestInfo)
{
    if (hash == nullptr || digest.GetSize() != hash->GetDigestSize())
        return false;
    ByteArray t;
    // A hash without an identifier falls back to the bare digest even when the wrapped form was
    // asked for.
    if (withDigestInfo == 1 && DigestInfoOidText(hash) != nullptr) {
        if (!DigestInfo(hash, digest, t))
            return false;
    } else {
        t = digest;
    }
    const uint32_t tLength = static_cast<uint32_t>(t.GetSize());
    // For a 256-byte block and a bare 32-byte digest this gives 256 - 32 - 3 = 221 bytes of FF. If
    // the key is too small, the minimum of 8 applies and the block outgrows emLen, so it cannot
    // equal a block of the key's width.
    uint32_t ps = emLen > tLength + 3 ? emLen - tLength - 3 : 0;
    if (ps < kMinPadding)
        ps = kMinPadding;
    ByteArray block;
    if (!block.SetSize(static_cast<long>(ps) + 3 + tLength))
        return false;
    uint8_t* p = block.GetData();
    p[0] = 0x00;
    p[1] = 0x01;
    std::memset(p + 2, 0xFF, ps);
    p[2 + ps] = 0x00;
    if (tLength != 0)
        std::memcpy(p + 3 + ps, t.GetData(), tLength);
    out = block;
    return true;
}

bool pkcs1_v15_verify(AsymmetricAlgorithm* rsa, HashAlgorithm* hash, const ByteArray& digest,
                      const ByteArray& signature, uint8_t withDigestInfo)
{
    if (rsa == nullptr || hash == nullptr || signature.IsEmpty())
        return false;
    const uint32_t k = static_cast<uint32_t>(rsa->GetKeySize()) / 8;
    ByteArray stripped;
    ByteArray m;
    ByteArray block;
    if (!Pkcs1StripLeadingZeros(signature, stripped) || !rsa->PublicOperation(stripped, m))
        return false;
    // A key size that is not a multiple of 32 yields more bytes than the block.
    if (!Pkcs1LeftPad(m, k, block))
        return false;
    // Either form of the digest, wrapped or bare, is accepted. The flag only decides which is
    // built first, and both must be buildable for the check to go on.
    const uint8_t choice = withDigestInfo ? 1 : 0;
    ByteArray first;
    ByteArray second;
    if (!Pkcs1EncodeDigest(hash, digest, k, first, choice) ||
        !Pkcs1EncodeDigest(hash, digest, k, second, static_cast<uint8_t>(1 - choice)))
        return false;
    return block == first || block == second;
}

bool RsaVerifyData(AsymmetricAlgorithm* rsa, const ByteArray& digest, int hashId, const ByteArray& signature,
                   uint8_t withDigestInfo)
{
    // Hash number 0 stands for the default, SHA-1.
    CountedPtr<HashAlgorithm> hash = hash_create(hashId == 0 ? kHashSHA1 : hashId);
    if (!hash)
        return false;
    return pkcs1_v15_verify(rsa, hash.Get(), digest, signature, withDigestInfo);
}
