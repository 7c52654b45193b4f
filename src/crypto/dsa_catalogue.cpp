/*
 * Finds the literal data and the signature in a buffer of OpenPGP packets and checks one against
 * the other. PgpBufferWalk reads packet after packet into a DsaSignedBuffer, whose pointers lead
 * back into the caller's buffer, so that buffer must outlive them. The verification then compares
 * key ID and algorithms, hashes the data followed by the signature's hashed bytes, and hands
 * digest, r and s to DsaVerify. Lengths from the input are compared with Left before the bytes
 * they cover are read.
 */
#include "crypto/dsa_catalogue.h"

#include <cstring>

#include "base/sha1.h"
#include "crypto/dsa_builtin_key.h"

namespace {

// OpenPGP's own numbers, not the ids of HashAlgorithm: HashDigestSize(2) is 16, while SHA-1 has 20
// bytes.
constexpr uint8_t kTagSignature = 2;
constexpr uint8_t kTagLiteral = 11;
constexpr uint8_t kAlgorithmDsa = 17;
constexpr uint8_t kHashSha1 = 2;

// Bytes left from p to end; positions are only ever compared, never moved
// past end.
size_t Left(const uint8_t* p, const uint8_t* end)
{
    return p < end ? static_cast<size_t>(end - p) : 0;
}

// Callers pass n of at most 4; with more, the leading bytes would be shifted out. 01 00 gives 256.
uint32_t ReadBE(const uint8_t* p, size_t n)
{
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

// The body is a format byte, which is skipped, a counted name, four date bytes, and data up to the
// end. A 20-byte body with a 5-byte name holds 20 - 1 - 1 - 5 - 4 = 9 data bytes. Empty data still
// gives a non-NULL pointer.
uint32_t ReadLiteral(DsaSignedBuffer* out, const uint8_t* body, const uint8_t* end)
{
    if (Left(body, end) < 2)
        return 1;
    const uint8_t* p = PgpBufferReadString(body + 1, end, out->fileName, sizeof out->fileName);
    if (p == nullptr || Left(p, end) < 4)
        return 1;
    out->date = ReadBE(p, 4);
    out->data = p + 4;
    out->dataLength = static_cast<uint32_t>(end - out->data);
    return 0;
}

// After version 3 and a length byte come the hashed bytes, then 12 fixed bytes: key ID, two
// algorithm numbers and the hash prefix. With 5 hashed bytes the signature values start at offset
// 2 + 5 + 12 = 19.
uint32_t ReadSignature(DsaSignedBuffer* out, const uint8_t* body, const uint8_t* end)
{
    if (Left(body, end) < 2 || body[0] != 3)
        return 1;
    const uint32_t hashedLength = body[1];
    const uint8_t* p = body + 2;
    if (Left(p, end) < hashedLength)
        return 1;
    out->hashed = p;
    out->hashedLength = hashedLength;
    p += hashedLength;
    if (Left(p, end) < 8 + 2 + 2)
        return 1;
    std::memcpy(out->keyId, p, 8);
    out->publicKeyAlgorithm = p[8];
    out->hashAlgorithm = p[9];
    out->hashPrefix = static_cast<uint16_t>(ReadBE(p + 10, 2));
    out->signature = p + 12;
    out->signatureLength = static_cast<uint32_t>(end - out->signature);
    return 0;
}

// One MPI of the signature values: false when its bytes run past end.
bool ReadMpi(const uint8_t** p, const uint8_t* end, BigNum1024* value)
{
    if (Left(*p, end) < 2)
        return false;
    // The prefix counts bits, rounded up to bytes: 157 bits take (157 + 7) / 8 = 20.
    const uint32_t bytes = (ReadBE(*p, 2) + 7) / 8;
    if (Left(*p + 2, end) < bytes)
        return false;
    Big1024FromBytes(value, *p + 2, bytes);
    *p += 2 + bytes;
    return true;
}

} // namespace

const uint8_t* PgpBufferReadString(const uint8_t* src, const uint8_t* end, char* dst, uint32_t dstSize)
{
    if (src == nullptr || dst == nullptr || Left(src, end) < 1)
        return nullptr;
    const uint32_t n = src[0];
    // n equal to dstSize is refused because the NUL needs a byte. A 256-byte buffer takes every
    // length a single byte can state.
    if (Left(src + 1, end) < n || n >= dstSize)
        return nullptr;
    std::memcpy(dst, src + 1, n);
    dst[n] = '\0';
    return src + 1 + n;
}

uint32_t PgpBufferReadPacket(DsaSignedBuffer* out, const uint8_t** position, const uint8_t* end)
{
    const uint8_t* p = *position;
    if (Left(p, end) < 1 || (p[0] & 0xC0) != 0x80)
        return 1;
    // Bits 5 to 2 are the tag and bits 1 to 0 the length type. 0x88 is a signature (tag 2) and
    // 0xAC literal data (tag 11), both with a one-byte length.
    const uint8_t tag = (p[0] >> 2) & 0x0F;
    const uint8_t lengthType = p[0] & 0x03;
    // Type 3 states no length, so the end of the body would be unknown.
    if (lengthType == 3)
        return 1;
    // Types 0, 1 and 2 mean 1, 2 and 4 length bytes.
    const size_t lengthBytes = size_t{1} << lengthType;
    if (Left(p + 1, end) < lengthBytes)
        return 1;
    const uint32_t length = ReadBE(p + 1, lengthBytes);
    const uint8_t* body = p + 1 + lengthBytes;
    if (Left(body, end) < length)
        return 1;
    // The body readers get this end rather than the buffer's, so a field cannot run into the next
    // packet.
    const uint8_t* bodyEnd = body + length;
    *position = bodyEnd;
    if (tag == kTagLiteral)
        return ReadLiteral(out, body, bodyEnd);
    if (tag == kTagSignature)
        return ReadSignature(out, body, bodyEnd);
    // Packets of other kinds are stepped over.
    return 0;
}

uint32_t PgpBufferWalk(DsaSignedBuffer* out, const uint8_t* begin, const uint8_t* end, bool skipCheck)
{
    // Later checks tell a missing part by its NULL pointer, which this sets.
    std::memset(out, 0, sizeof *out);
    const uint8_t* position = begin;
    uint32_t result = 0;
    // Ends, as a good packet moves position by at least its two header bytes.
    while (result == 0 && position != nullptr && position >= begin && position < end)
        result = PgpBufferReadPacket(out, &position, end);
    // With skipCheck, whatever was found before a malformed packet still counts.
    return skipCheck ? 0 : result;
}

PgpDsaResult PgpVerifyDsaBufferWithKey(const uint8_t* buffer, uint32_t size, const uint8_t** data,
                                       uint32_t* length, bool skipCheck, const PgpDsaKeyBytes* key)
{
    if (buffer == nullptr || data == nullptr || length == nullptr || key == nullptr)
        return kPgpDsaFormat;
    DsaSignedBuffer found;
    if (PgpBufferWalk(&found, buffer, buffer + size, skipCheck) != 0 || found.data == nullptr)
        return kPgpDsaFormat;
    *data = found.data;
    *length = found.dataLength;
    if (skipCheck)
        return kPgpDsaVerified;
    if (found.hashed == nullptr || found.signature == nullptr)
        return kPgpDsaFormat;
    // The key ID only picks the result code; acceptance still depends on DsaVerify.
    if (std::memcmp(found.keyId, key->keyId, sizeof found.keyId) != 0)
        return kPgpDsaOtherKey;
    if (found.hashAlgorithm != kHashSha1 || found.publicKeyAlgorithm != kAlgorithmDsa)
        return kPgpDsaOtherAlgorithm;

    // The order matters: the digest covers the data first, then the hashed bytes of the signature
    // packet.
    Sha1Context sha;
    Sha1Init(&sha);
    Sha1Update(&sha, found.data, found.dataLength);
    Sha1Update(&sha, found.hashed, found.hashedLength);
    Sha1Final(&sha);
    BigNum1024 h;
    Big1024FromBytes(&h, Sha1Digest(&sha), 20);

    DsaKey1024 dsa;
    DsaKeyLoad(&dsa, key->p, sizeof key->p, key->q, sizeof key->q, key->g, sizeof key->g, key->y,
               sizeof key->y);

    const uint8_t* p = found.signature;
    const uint8_t* end = found.signature + found.signatureLength;
    BigNum1024 r, s;
    if (!ReadMpi(&p, end, &r) || !ReadMpi(&p, end, &s))
        return kPgpDsaBadSignature;
    return DsaVerify(&r, &s, &h, &dsa) ? kPgpDsaVerified : kPgpDsaBadSignature;
}

PgpDsaResult PgpVerifyDsaBuffer(const uint8_t* buffer, uint32_t size, const uint8_t** data, uint32_t* length,
                                bool skipCheck)
{
    return PgpVerifyDsaBufferWithKey(buffer, size, data, length, skipCheck, &kPgpDsaBuiltinKey);
}
