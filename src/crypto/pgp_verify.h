// The OpenPGP signed-stream verifier: reads a signed file's packets once,
// front to back, hashes the literal data as it passes, checks the signature
// with a trusted key and reports where the literal data lies. A key is
// trusted when it is in the signers list, or when a certified-key block
// (packet tag 15) carries it with a certification by a key of the
// certifiers list. Only PGP_OK means verified. One call, one thread; the
// stream is never repositioned and nothing is read past a packet.
#pragma once

#include <cstdint>

#include "crypto/pgp_packets.h"

// signerIndex for the certified key of a certified-key block.
constexpr uint32_t kPgpCertifiedSigner = 0xFFFFFFFE;
constexpr uint32_t kPgpNoSigner = 0xFFFFFFFF;
constexpr uint32_t kPgpNoOffset = 0xFFFFFFFF;

struct PgpVerifyState
{
    PgpPacketHeader onePassHeader;
    uint64_t onePassOffset; // kPgpNoOffset while none is chosen
    uint8_t onePass[13];    // version, type, hash, public-key algorithm, key ID, nested
    PgpPacketHeader literalHeader;
    uint64_t literalOffset;
    bool literalSeen;
    uint8_t literalFormat;
    uint8_t fileNameLength;
    uint32_t literalDate;
    char fileName[256];
    PgpPacketHeader signatureHeader;
    uint64_t signatureOffset;
    // The key of the certified-key block being read.
    PgpKeyPacket certifiedKey;
    // A copy of the key whose certification made it the chosen signer: a
    // later block cannot replace it.
    PgpKeyPacket chosenKey;
};

struct PgpCertResult
{
    uint32_t code; // 0 certified, 18, 19, 20, 9 or the certification check's code
    uint64_t creationTime;
    uint8_t keyId[8];
};

// stream: read from its position to its end. skipVerify: locate only.
// certifiers, signers: not both NULL. revoked: key IDs never accepted as
// the certified key nor chosen by default. requiredUserId: the certified
// key's user ID (NULL: any). minKeyTime: the earliest creation time of the
// certified key (NULL or 0: any). dataOffset, dataLength: required, 0 unless
// literal data was read. signerIndex, signerTime: optional.
[[nodiscard]] PgpResult PgpVerifySignedStream(IBinaryInputStream* stream, bool skipVerify,
                                              const PgpKeyList* certifiers, const PgpKeyList* signers,
                                              const PgpKeyIdList* revoked, const PgpUserId* requiredUserId,
                                              const uint64_t* minKeyTime, uint32_t* dataOffset,
                                              uint32_t* dataLength, uint32_t* signerIndex,
                                              uint64_t* signerTime);

bool PgpKeyListIsUsable(const PgpKeyList* list);
void PgpVerifyStateInit(PgpVerifyState* state);
[[nodiscard]] PgpResult PgpReadPackets(PgpVerifyState* state, IBinaryInputStream* stream,
                                       const PgpKeyList* certifiers, const PgpKeyList* signers,
                                       const PgpKeyIdList* revoked, const PgpUserId* requiredUserId,
                                       const uint64_t* minKeyTime, bool skipVerify, uint32_t* signerIndex,
                                       uint64_t* signerTime);
[[nodiscard]] PgpResult PgpReadCertifiedKeyBlock(PgpVerifyState* state, IBinaryInputStream* stream,
                                                 const PgpPacketHeader* block, const PgpKeyList* certifiers,
                                                 const PgpKeyIdList* revoked, const PgpUserId* requiredUserId,
                                                 const uint64_t* minKeyTime, bool skipVerify,
                                                 PgpCertResult* result);
[[nodiscard]] PgpResult PgpCheckCertification(PgpVerifyState* state, const PgpKeyList* certifiers,
                                              const PgpUserIdBuffer* userId, const PgpSignature* signature,
                                              PgpCertResult* result);
// 15 unless literal data was read to its end, or when it does not lie
// within the first 4 GiB.
[[nodiscard]] PgpResult PgpLiteralDataLocation(const PgpVerifyState* state, uint32_t* offset,
                                               uint32_t* length);
// The key when complete, else NULL.
const PgpPublicKey* PgpCertifiedKey(const PgpKeyPacket* keyPacket);
uint32_t PgpFindKey(const void* ignored, const uint8_t* keyId, const PgpKeyList* list);
bool PgpKeyIdListed(const void* ignored, const uint8_t* keyId, const PgpKeyIdList* list);
bool PgpTimeLater(const void* ignored, const uint64_t* a, const uint64_t* b);
