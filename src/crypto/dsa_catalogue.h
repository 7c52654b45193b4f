// The check of one OpenPGP-signed file held whole in memory: old-format
// packets holding literal data and a version-3 DSA signature over SHA-1.
// Nothing allocates and nothing is logged; pointers handed out point into
// the caller's buffer.
#pragma once

#include <cstdint>

#include "crypto/dsa.h"

// Results of the buffer checks.
enum PgpDsaResult : uint32_t
{
    kPgpDsaVerified = 0,
    kPgpDsaFormat = 1,
    kPgpDsaOtherKey = 2,
    kPgpDsaBadSignature = 3,
    kPgpDsaOtherAlgorithm = 4,
};

// What a walk found; NULL pointers mean that part was not found. Where a
// packet kind occurs twice, its last occurrence's fields win.
struct DsaSignedBuffer
{
    uint32_t date;
    char fileName[256];
    uint32_t signatureLength;
    const uint8_t* signature; // from the first MPI to the end of the packet
    const uint8_t* data;
    uint32_t dataLength;
    const uint8_t* hashed;
    uint32_t hashedLength;
    uint8_t keyId[8];
    uint8_t publicKeyAlgorithm;
    uint8_t hashAlgorithm;
    uint16_t hashPrefix; // not checked
};

// A public key as it is stored: key ID and big-endian p, q, g, y.
struct PgpDsaKeyBytes
{
    uint8_t keyId[8];
    uint8_t p[128];
    uint8_t q[20];
    uint8_t g[128];
    uint8_t y[128];
};

// 0 verified (with skipCheck: literal data found), or a kPgpDsa* code.
// *data and *length are set as soon as literal data is found, also when
// the check then fails. skipCheck only locates the data: it must never be
// taken from the input itself. PgpVerifyDsaBuffer checks against
// kPgpDsaBuiltinKey.
[[nodiscard]] PgpDsaResult PgpVerifyDsaBuffer(const uint8_t* buffer, uint32_t size, const uint8_t** data,
                                              uint32_t* length, bool skipCheck);
[[nodiscard]] PgpDsaResult PgpVerifyDsaBufferWithKey(const uint8_t* buffer, uint32_t size,
                                                     const uint8_t** data, uint32_t* length, bool skipCheck,
                                                     const PgpDsaKeyBytes* key);

// 0 or 1 (always 0 with skipCheck): the result of the last packet read.
[[nodiscard]] uint32_t PgpBufferWalk(DsaSignedBuffer* out, const uint8_t* begin, const uint8_t* end,
                                     bool skipCheck);
// Reads one packet and advances *position past its body; 1 for a malformed
// packet or one whose length runs past end.
[[nodiscard]] uint32_t PgpBufferReadPacket(DsaSignedBuffer* out, const uint8_t** position,
                                           const uint8_t* end);
// A counted string (length byte, bytes) copied with a NUL when it fits
// before end and its length is below dstSize: the position after it, else
// NULL.
const uint8_t* PgpBufferReadString(const uint8_t* src, const uint8_t* end, char* dst, uint32_t dstSize);
