// OpenPGP packets (RFC 4880) read from an input stream, the key and user-ID
// hashing of signatures, and the check of one signature against one public
// key. The verifier only verifies: no signing, no encryption, no key rings.
//
// Functions answer the verifier's result codes (PgpResult) unless they say
// otherwise; a failing stream read passes the stream's own code on where a
// description says so. Records are plain values owned by their caller, who
// clears what it filled (PgpMpiClear, PgpSignatureClear,
// PgpUserIdBufferClear) on every path. Nothing is logged; no global state.
#pragma once

#include <cstdint>

#include "base/counted_ptr.h"
#include "crypto/hash_algorithm.h"
#include "streams/input_stream.h"

enum PgpResult : uint32_t
{
    PGP_OK = 0,
    // A fixed field could not be read; literal data malformed; DSA values out
    // of range or arithmetic failed; RSA key size refused or key not imported.
    PGP_FORMAT = 1,
    PGP_NO_SIGNER = 2,
    PGP_BAD_SIGNATURE = 3,
    PGP_HASH_UNSUPPORTED = 5,
    PGP_KEY_ALGORITHM_UNSUPPORTED = 6,
    PGP_NO_MEMORY = 8,
    PGP_NOT_VERIFIED = 9,
    PGP_NO_ISSUER = 10,
    PGP_MISSING_ARGUMENT = 11,
    PGP_BAD_KEY_LIST = 12,
    PGP_LENGTH_UNSUPPORTED = 13,
    PGP_NOT_A_PACKET = 14,
    PGP_MALFORMED = 15,
    PGP_KEY_VERSION = 16,
    PGP_KEY_REVOKED = 18,
    PGP_KEY_TOO_OLD = 19,
    PGP_WRONG_USER_ID = 20,
};

// A code of another family (a stream read's) passed on as the answer, where a
// description says so.
constexpr PgpResult PgpPassOn(uint32_t code)
{
    return static_cast<PgpResult>(code);
}

// The verifier's own key algorithm numbers (not OpenPGP ids).
enum PgpKeyAlgorithm : uint32_t
{
    PGP_KEY_DSA = 1,
    PGP_KEY_RSA = 2,
};

enum PgpPacketTag : uint8_t
{
    PGP_TAG_SIGNATURE = 2,
    PGP_TAG_ONE_PASS = 4,
    PGP_TAG_PUBLIC_KEY = 6,
    PGP_TAG_LITERAL = 11,
    PGP_TAG_USER_ID = 13,
    PGP_TAG_CERTIFIED_KEY_BLOCK = 15,
};

// OpenPGP public-key algorithm ids the reader knows.
constexpr uint8_t kPgpAlgorithmRsa = 1;
constexpr uint8_t kPgpAlgorithmDsa = 17;
// Longest user ID or certified-key block accepted.
constexpr uint32_t kPgpMaxBlock = 64 * 1024;

struct PgpMpi
{
    uint16_t bits;
    uint8_t* bytes; // ceil(bits / 8) bytes, most significant first; NULL for 0 bits
    bool owned;
};

struct PgpPublicKey
{
    uint32_t algorithm;   // PgpKeyAlgorithm
    const uint8_t* keyId; // 8 bytes, borrowed
    uint64_t creationTime;
    PgpMpi mpi[4]; // DSA p, q, g, y; RSA n, e
};

struct PgpKeyList
{
    uint32_t count;
    PgpPublicKey** keys;
};

struct PgpKeyIdList
{
    uint32_t count;
    const uint8_t** ids;
};

struct PgpUserId
{
    uint32_t length;
    const uint8_t* bytes;
};

struct PgpUserIdBuffer
{
    uint8_t* bytes;
    uint32_t length;
};

struct PgpPacketHeader
{
    uint8_t tag;
    bool newFormat;
    uint32_t bodyLength;
    uint32_t headerLength;
};

struct PgpSubpacketHeader
{
    uint32_t length; // type octet and data
    uint8_t type;
    uint8_t headerLength; // length field and type octet
};

struct PgpSignature
{
    uint8_t version;
    uint8_t type;
    uint8_t publicKeyAlgorithm;
    uint8_t hashAlgorithm;
    // malloc'd: a u16 length in host order, then the bytes; NULL when empty.
    uint8_t* hashedArea;
    uint8_t* unhashedArea;
    uint8_t issuer[8];
    uint8_t hashPrefix[2];
    PgpMpi value[2]; // RSA: value[0]; DSA: r, s
};

struct PgpKeyPacket
{
    uint8_t version;
    uint8_t algorithm; // OpenPGP id as stored
    uint16_t bodyLength;
    uint32_t creationTime;
    PgpPublicKey key; // key ID points at fingerprint + 12
    uint8_t fingerprint[20];
};

// MPIs.
void PgpMpiInit(PgpMpi* mpi);
void PgpMpiSetBorrowed(PgpMpi* mpi, uint16_t bits, const uint8_t* bytes);
void PgpMpiClear(PgpMpi* mpi);
[[nodiscard]] PgpResult PgpReadMpi(PgpMpi* mpi, IBinaryInputStream* stream);
bool PgpMpiAllocate(PgpMpi* mpi, uint16_t bits, uint32_t* byteCount);
uint32_t PgpMpiByteCount(const PgpMpi* mpi);
uint32_t PgpMpiBitCount(const PgpMpi* mpi);
bool PgpMpiHasBytes(const PgpMpi* mpi);
[[nodiscard]] PgpResult PgpHashMpi(const PgpMpi* mpi, HashAlgorithm* hash);
bool PgpMpiToByteArray(const void* ignored, const PgpMpi* mpi, ByteArray& out);

// Public keys.
void PgpPublicKeyZero(PgpPublicKey* key);
// Borrows every byte pointer; MPIs 2 and 3 only when bytes2 is non-NULL.
void PgpPublicKeyInit(PgpPublicKey* key, uint32_t algorithm, const uint8_t* keyId, const uint64_t* time,
                      uint16_t bits0, const uint8_t* bytes0, uint16_t bits1, const uint8_t* bytes1,
                      uint16_t bits2, const uint8_t* bytes2, uint16_t bits3, const uint8_t* bytes3);
void PgpPublicKeySetKeyId(PgpPublicKey* key, const uint8_t* keyId);
void PgpPublicKeySetTime(PgpPublicKey* key, const uint32_t* time);
bool PgpPublicKeyIsComplete(const PgpPublicKey* key);
bool PgpPublicKeyIdEquals(const PgpPublicKey* key, const uint8_t* id);
[[nodiscard]] PgpResult PgpReadMpis(PgpPublicKey* key, IBinaryInputStream* stream, int first, int last);
[[nodiscard]] PgpResult PgpReadKeyMpis(PgpPublicKey* key, IBinaryInputStream* stream,
                                       uint8_t openPgpAlgorithm);
[[nodiscard]] PgpResult PgpHashKeyMpis(const PgpPublicKey* key, HashAlgorithm* hash);

// Packets and signatures.
void PgpPacketHeaderInit(PgpPacketHeader* header);
[[nodiscard]] PgpResult PgpReadPacketHeader(PgpPacketHeader* header, IBinaryInputStream* stream);
void PgpSubpacketHeaderInit(PgpSubpacketHeader* h);
uint32_t PgpSubpacketSize(const PgpSubpacketHeader* h);
[[nodiscard]] PgpResult PgpParseSubpacketHeader(PgpSubpacketHeader* h, const uint8_t* data, uint32_t size);
void PgpSignatureInit(PgpSignature* sig);
void PgpSignatureClear(PgpSignature* sig);
void PgpSignatureWipe(PgpSignature* sig);
[[nodiscard]] PgpResult PgpReadSubpacketArea(uint8_t** area, IBinaryInputStream* stream,
                                             uint16_t fixedLength);
// 0 with the issuer copied into sig, 10 when the area holds none, 15 for a
// subpacket that does not fit.
[[nodiscard]] PgpResult PgpFindIssuer(PgpSignature* sig, const uint8_t* area);
[[nodiscard]] PgpResult PgpReadSignature(PgpSignature* sig, IBinaryInputStream* stream);
uint8_t PgpSignatureType(const PgpSignature* sig);
uint8_t PgpSignatureHashAlgorithm(const PgpSignature* sig);
void PgpKeyPacketInit(PgpKeyPacket* keyPacket);
[[nodiscard]] PgpResult PgpReadKeyPacket(PgpKeyPacket* keyPacket, IBinaryInputStream* stream,
                                         const PgpPacketHeader* header);
[[nodiscard]] PgpResult PgpHashKeyPacket(const PgpKeyPacket* keyPacket, HashAlgorithm* hash);
// A copy whose MPIs own their bytes and whose key ID points into the copy.
[[nodiscard]] PgpResult PgpKeyPacketCopy(PgpKeyPacket* dst, const PgpKeyPacket* src);
void PgpKeyPacketClear(PgpKeyPacket* keyPacket);
void PgpUserIdBufferInit(PgpUserIdBuffer* buf);
void PgpUserIdBufferClear(PgpUserIdBuffer* buf);
[[nodiscard]] PgpResult PgpReadUserId(PgpUserIdBuffer* buf, IBinaryInputStream* stream,
                                      const PgpPacketHeader* header);
[[nodiscard]] PgpResult PgpHashUserId(const PgpUserIdBuffer* buf, HashAlgorithm* hash);
bool PgpUserIdEquals(const PgpUserIdBuffer* buf, const PgpUserId* want);
[[nodiscard]] PgpResult PgpCreateHash(uint8_t openPgpHashId, CountedPtr<HashAlgorithm>& out);
// hash holds the signed data. The signature's public-key algorithm must be
// the key's (3 otherwise).
[[nodiscard]] PgpResult PgpCheckSignature(const PgpSignature* sig, HashAlgorithm* hash,
                                          const PgpPublicKey* key);
[[nodiscard]] PgpResult PgpCheckRsa(const PgpSignature* sig, const PgpPublicKey* key, HashAlgorithm* hash);
[[nodiscard]] PgpResult PgpCheckDsa(const PgpSignature* sig, const PgpPublicKey* key, HashAlgorithm* hash);
