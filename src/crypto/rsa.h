// RSA public keys and the PKCS#1 v1.5 signature check (EMSA-PKCS1-v1_5). A
// key object only verifies: its one operation is s^e mod n. Objects are made
// as RSAImpl through CreateRsaProvider and used by one thread at a time.
// Every failure is a false result; nothing is logged.
#pragma once

#include <cstdint>

#include "base/byte_array.h"
#include "base/counted_ptr.h"
#include "crypto/bignum.h"
#include "crypto/hash_algorithm.h"

// Modulus and exponent as unsigned big-endian bytes.
struct RsaPublicKeyBytes
{
    ByteArray modulus;
    ByteArray exponent;
};

class AsymmetricAlgorithm
{
public:
    virtual ~AsymmetricAlgorithm() = default;
    virtual int GetKeySize() { return KeySize; }
    // Stores bits only when IsValidKeySize accepts them.
    virtual bool SetKeySize(int bits);
    // 384 to 16384 bits, a multiple of 8.
    virtual bool IsValidKeySize(int bits);
    virtual bool PublicOperation(const ByteArray& in, ByteArray& out) = 0;
    virtual bool ImportKey(const RsaPublicKeyBytes& key) = 0;
    virtual bool Init(int bits) = 0;

protected:
    int KeySize = 0;
};

class CRSA : public AsymmetricAlgorithm
{
};

class RSACryptoServiceProvider : public CRSA
{
public:
    bool Init(int bits) override { return SetKeySize(bits); }
};

class RSAImpl : public RSACryptoServiceProvider
{
public:
    RSAImpl();
    ~RSAImpl() override;
    RSAImpl(const RSAImpl&) = delete;
    RSAImpl& operator=(const RSAImpl&) = delete;

    // s^e mod n as exactly 4 * ceil(KeySize / 32) big-endian bytes; false
    // without a key, for an empty input or for one not below the modulus.
    bool PublicOperation(const ByteArray& in, ByteArray& out) override;
    // Needs the key size set first; the numbers are sized to it.
    bool ImportKey(const RsaPublicKeyBytes& key) override;
    // Drops any key, sets the key size and sizes both numbers.
    bool Init(int bits) override;

private:
    uint8_t keyLoaded = 0;
    BigNum modulus;
    BigNum exponent;
};

// An empty pointer when memory runs out.
CountedPtr<RSAImpl> CreateRsaProvider();
bool RsaPublicOperation(AsymmetricAlgorithm* rsa, const ByteArray& in, ByteArray& out);

// True when the signature's block equals the encoding of digest with or
// without a DigestInfo (the flag only orders the two attempts). The whole
// blocks are compared; the recovered block is never parsed.
bool pkcs1_v15_verify(AsymmetricAlgorithm* rsa, HashAlgorithm* hash, const ByteArray& digest,
                      const ByteArray& signature, uint8_t withDigestInfo);
// A digest computed by the caller; hash id 0 means SHA-1.
bool RsaVerifyData(AsymmetricAlgorithm* rsa, const ByteArray& digest, int hashId, const ByteArray& signature,
                   uint8_t withDigestInfo);

// 00 01 FF.. 00 T with at least eight FF bytes; T is the DER DigestInfo of
// digest (withDigestInfo 1 and a hash id 1..7) or the digest alone. Longer
// than emLen when emLen is too small.
bool Pkcs1EncodeDigest(HashAlgorithm* hash, const ByteArray& digest, uint32_t emLen, ByteArray& out,
                       uint8_t withDigestInfo);
// Without leading zero bytes; an all-zero input keeps its last byte.
bool Pkcs1StripLeadingZeros(const ByteArray& src, ByteArray& dst);
// k bytes, src right-aligned behind zeros; false when src is longer.
bool Pkcs1LeftPad(const ByteArray& src, uint32_t k, ByteArray& dst);
// The DigestInfo OID text of the hash's id, NULL outside 1..7.
const char* DigestInfoOidText(HashAlgorithm* hash);
