/*
 * Parses OpenPGP packet headers, keys, user IDs and signatures from a stream and checks one
 * signature against one public key. The readers fill plain records whose MPIs and subpacket areas
 * are heap buffers, so a record is initialised before its first read and cleared afterwards, also
 * when a read fails. Hash helpers feed key and user-ID fields back into a HashAlgorithm in their
 * serialised form. PgpCheckSignature then adds the signature's own hashed fields, finishes that
 * hash, compares the two stored prefix octets and hands the digest to the RSA or DSA check.
 */
#include "crypto/pgp_packets.h"

#include <cstdlib>
#include <cstring>

#include "crypto/bignum.h"
#include "crypto/rsa.h"

namespace {

constexpr uint8_t kIssuerSubpacket = 16;
constexpr uint8_t kKeyHashOctet = 0x99;
constexpr uint8_t kUserIdHashOctet = 0xB4;

// Reads the host-order u16 that PgpReadSubpacketArea puts in front of an area's bytes. A NULL area
// counts as empty, so callers need no separate test for the length.
uint16_t AreaLength(const uint8_t* area)
{
    uint16_t n = 0;
    if (area != nullptr)
        std::memcpy(&n, area, 2);
    return n;
}

void Update(HashAlgorithm* hash, const uint8_t* data, uint32_t length)
{
    if (length != 0)
        hash->Update(data, 0, static_cast<int>(length));
}

// Makes one Read call and does not loop: a stream failure comes back as the stream's own code, a
// short read as PGP_MALFORMED. Callers that want a single answer compare the result with PGP_OK
// and drop the rest.
uint32_t ReadExactly(IBinaryInputStream* stream, void* buffer, uint32_t length)
{
    uint32_t got = 0;
    uint32_t rc = stream->Read(buffer, length, &got);
    if (rc != INSTREAM_OK)
        return rc;
    return got == length ? PGP_OK : PGP_MALFORMED;
}

bool FromMpi(BigNum* n, const PgpMpi* mpi)
{
    return PgpMpiHasBytes(mpi) && BigFromBytes(n, mpi->bytes, PgpMpiByteCount(mpi));
}

// The number resized to count words; false when a non-zero word would be lost.
bool FitTo(BigNum* n, uint32_t count)
{
    // Looks at the words that shrinking would cut off. When the number already has count words or
    // fewer, the loop does not run and the resize only widens it.
    for (uint32_t i = count; i < n->count; ++i)
        if (n->words[i] != 0)
            return false;
    return BigResize(n, count, 0);
}

} // namespace

void PgpMpiInit(PgpMpi* mpi)
{
    mpi->bits = 0;
    mpi->bytes = nullptr;
    mpi->owned = false;
}

// Reads the owned flag, so the MPI must have been through PgpMpiInit or a zeroing initialiser
// first. Borrowed bytes are forgotten, not freed, and the reset to NULL lets a second clear do no
// harm.
void PgpMpiClear(PgpMpi* mpi)
{
    if (mpi->owned)
        std::free(mpi->bytes);
    PgpMpiInit(mpi);
}

// The bytes must outlive the MPI. The const_cast only fits the shared field type: owned stays
// false, so PgpMpiClear does not free them.
void PgpMpiSetBorrowed(PgpMpi* mpi, uint16_t bits, const uint8_t* bytes)
{
    PgpMpiClear(mpi);
    mpi->bits = bits;
    mpi->bytes = const_cast<uint8_t*>(bytes);
}

// Rounds up to whole octets: 9 bits give (9 + 7) / 8 = 2, 8 bits give 1 and 0 bits give 0.
uint32_t PgpMpiByteCount(const PgpMpi* mpi)
{
    return (mpi->bits + 7u) / 8u;
}

uint32_t PgpMpiBitCount(const PgpMpi* mpi)
{
    return mpi->bits;
}

bool PgpMpiHasBytes(const PgpMpi* mpi)
{
    return mpi->bytes != nullptr;
}

// Drops the old value, then gets an uninitialised buffer for the given bit count. True does not
// imply a buffer: for 0 bits, bytes stays NULL and owned stays false.
bool PgpMpiAllocate(PgpMpi* mpi, uint16_t bits, uint32_t* byteCount)
{
    PgpMpiClear(mpi);
    const uint32_t n = (bits + 7u) / 8u;
    if (byteCount != nullptr)
        *byteCount = n;
    mpi->bits = bits;
    // A 0-bit number holds no bytes.
    if (n == 0)
        return true;
    mpi->bytes = static_cast<uint8_t*>(std::malloc(n));
    if (mpi->bytes == nullptr) {
        // Keeps the MPI consistent after a failed allocation: no bytes, so no bits either. The
        // caller's byteCount has already been written by then.
        mpi->bits = 0;
        return false;
    }
    // Set only once there is a buffer, so that PgpMpiClear frees exactly what was allocated here.
    mpi->owned = true;
    return true;
}

// Reads the wire form, a big-endian 16-bit bit count followed by that many bits rounded up to
// octets. The MPI must be initialised beforehand because its old value is released first.
PgpResult PgpReadMpi(PgpMpi* mpi, IBinaryInputStream* stream)
{
    PgpMpiClear(mpi);
    if (stream == nullptr)
        return PGP_MISSING_ARGUMENT;
    uint16_t bits = 0;
    if (stream->ReadU16BE(&bits) != INSTREAM_OK)
        return PGP_MALFORMED;
    uint32_t n = 0;
    if (!PgpMpiAllocate(mpi, bits, &n))
        return PGP_NO_MEMORY;
    if (n == 0)
        return PGP_OK;
    // After a failed or short read the MPI still owns its partly filled buffer, and the caller
    // must clear it.
    return PgpPassOn(ReadExactly(stream, mpi->bytes, n));
}

PgpResult PgpHashMpi(const PgpMpi* mpi, HashAlgorithm* hash)
{
    if (hash == nullptr)
        return PGP_MISSING_ARGUMENT;
    if (!PgpMpiHasBytes(mpi))
        return PGP_MALFORMED;
    // The hash covers the MPI as it is stored in a packet, so the bit count goes in first, high
    // octet before low: 1024 bits become 0x04 0x00.
    const uint8_t count[2] = {static_cast<uint8_t>(mpi->bits >> 8), static_cast<uint8_t>(mpi->bits)};
    Update(hash, count, 2);
    Update(hash, mpi->bytes, PgpMpiByteCount(mpi));
    return PGP_OK;
}

bool PgpMpiToByteArray(const void*, const PgpMpi* mpi, ByteArray& out)
{
    if (mpi == nullptr)
        return false;
    return out.Assign(PgpMpiByteCount(mpi), mpi->bytes, -1);
}

// Overwrites the MPIs without freeing them. It suits a fresh key; one that owns bytes has to be
// cleared first or they leak.
void PgpPublicKeyZero(PgpPublicKey* key)
{
    key->algorithm = 0;
    key->keyId = nullptr;
    key->creationTime = 0;
    for (PgpMpi& m : key->mpi)
        PgpMpiInit(&m);
}

void PgpPublicKeyInit(PgpPublicKey* key, uint32_t algorithm, const uint8_t* keyId, const uint64_t* time,
                      uint16_t bits0, const uint8_t* bytes0, uint16_t bits1, const uint8_t* bytes1,
                      uint16_t bits2, const uint8_t* bytes2, uint16_t bits3, const uint8_t* bytes3)
{
    PgpPublicKeyZero(key);
    key->algorithm = algorithm;
    key->keyId = keyId;
    key->creationTime = time != nullptr ? *time : 0;
    PgpMpiSetBorrowed(&key->mpi[0], bits0, bytes0);
    PgpMpiSetBorrowed(&key->mpi[1], bits1, bytes1);
    // bytes2 alone decides for both MPIs, since RSA keys use two numbers and DSA keys four.
    // Without it, MPIs 2 and 3 stay empty from PgpPublicKeyZero.
    if (bytes2 != nullptr) {
        PgpMpiSetBorrowed(&key->mpi[2], bits2, bytes2);
        PgpMpiSetBorrowed(&key->mpi[3], bits3, bytes3);
    }
}

void PgpPublicKeySetKeyId(PgpPublicKey* key, const uint8_t* keyId)
{
    key->keyId = keyId;
}

// A NULL time keeps the current value, whereas PgpPublicKeyInit turns a NULL time into 0.
void PgpPublicKeySetTime(PgpPublicKey* key, const uint32_t* time)
{
    if (time != nullptr)
        key->creationTime = *time;
}

// Tests that the numbers the algorithm needs have bytes, not that their values make sense. An
// unknown algorithm is never complete, and a 0-bit MPI makes its key incomplete.
bool PgpPublicKeyIsComplete(const PgpPublicKey* key)
{
    if (key == nullptr)
        return false;
    if (key->algorithm == PGP_KEY_DSA)
        return PgpMpiHasBytes(&key->mpi[0]) && PgpMpiHasBytes(&key->mpi[1]) && PgpMpiHasBytes(&key->mpi[2]) &&
               PgpMpiHasBytes(&key->mpi[3]);
    if (key->algorithm == PGP_KEY_RSA)
        return PgpMpiHasBytes(&key->mpi[0]) && PgpMpiHasBytes(&key->mpi[1]);
    return false;
}

bool PgpPublicKeyIdEquals(const PgpPublicKey* key, const uint8_t* id)
{
    return key != nullptr && key->keyId != nullptr && id != nullptr && std::memcmp(key->keyId, id, 8) == 0;
}

// Reads mpi[first] to mpi[last], both included, and stops at the first failure. MPIs read before
// that keep their buffers, so the caller clears the whole key either way.
PgpResult PgpReadMpis(PgpPublicKey* key, IBinaryInputStream* stream, int first, int last)
{
    if (key == nullptr || first < 0 || first > last || last >= 4)
        return PGP_MISSING_ARGUMENT;
    for (int i = first; i <= last; ++i) {
        uint32_t rc = PgpReadMpi(&key->mpi[i], stream);
        if (rc != PGP_OK)
            return PgpPassOn(rc);
    }
    return PGP_OK;
}

PgpResult PgpReadKeyMpis(PgpPublicKey* key, IBinaryInputStream* stream, uint8_t openPgpAlgorithm)
{
    if (stream == nullptr)
        return PGP_MISSING_ARGUMENT;
    switch (openPgpAlgorithm) {
    // RFC 4880 gives RSA three ids, for general, encrypt-only and sign-only keys. All three carry
    // n and e, so they share one internal algorithm number.
    case 1:
    case 2:
    case 3:
        key->algorithm = PGP_KEY_RSA;
        return PgpReadMpis(key, stream, 0, 1);
    case kPgpAlgorithmDsa:
        key->algorithm = PGP_KEY_DSA;
        return PgpReadMpis(key, stream, 0, 3);
    default:
        return PGP_KEY_ALGORITHM_UNSUPPORTED;
    }
}

PgpResult PgpHashKeyMpis(const PgpPublicKey* key, HashAlgorithm* hash)
{
    if (hash == nullptr)
        return PGP_MISSING_ARGUMENT;
    if (!PgpPublicKeyIsComplete(key))
        return PGP_MALFORMED;
    // Follows the order of the MPIs in the packet: p, q, g, y for DSA, n, e for RSA. Changing the
    // order would change every fingerprint.
    const int count = key->algorithm == PGP_KEY_DSA ? 4 : 2;
    // Each MPI has its bytes and the hash is there: both checked above.
    for (int i = 0; i < count; ++i)
        (void)PgpHashMpi(&key->mpi[i], hash);
    return PGP_OK;
}

void PgpPacketHeaderInit(PgpPacketHeader* header)
{
    *header = PgpPacketHeader{};
}

// Decodes both header formats. headerLength includes the tag octet, so header and body together
// span headerLength + bodyLength octets. A stream that ends before the first octet gives
// PGP_FORMAT, a header cut off later PGP_MALFORMED, which lets a caller tell the two apart.
PgpResult PgpReadPacketHeader(PgpPacketHeader* header, IBinaryInputStream* stream)
{
    if (header == nullptr || stream == nullptr)
        return PGP_MISSING_ARGUMENT;
    uint8_t first = 0;
    if (stream->ReadU8(&first) != INSTREAM_OK)
        return PGP_FORMAT;
    // Bit 7 is set in every OpenPGP tag octet. Bit 6 picks the format: 0xC6 is a new-format header
    // with tag 6, 0x88 an old-format one with tag 2 and a one-octet length.
    if (!(first & 0x80))
        return PGP_NOT_A_PACKET;
    header->newFormat = (first & 0x40) != 0;
    if (header->newFormat) {
        header->tag = first & 0x3F;
        uint8_t o1 = 0;
        if (stream->ReadU8(&o1) != INSTREAM_OK)
            return PGP_MALFORMED;
        if (o1 < 192) {
            header->bodyLength = o1;
            header->headerLength = 2;
        } else if (o1 < 224) {
            uint8_t o2 = 0;
            if (stream->ReadU8(&o2) != INSTREAM_OK)
                return PGP_MALFORMED;
            // Two-octet lengths start where one-octet lengths end: 192, 0 gives 192; 193, 5 gives
            // 256 + 5 + 192 = 453; the largest, 223, 255, gives 8383.
            header->bodyLength = ((o1 - 192u) << 8) + o2 + 192u;
            header->headerLength = 3;
        } else if (o1 == 255) {
            uint32_t n = 0;
            if (stream->ReadU32BE(&n) != INSTREAM_OK)
                return PGP_MALFORMED;
            header->bodyLength = n;
            header->headerLength = 6;
        } else {
            // First octets 224 to 254 announce partial body lengths, where the body comes in
            // chunks. These are refused.
            return PGP_LENGTH_UNSUPPORTED;
        }
        return PGP_OK;
    }
    // The old format keeps the tag in bits 5 to 2 and the kind of length in bits 1 and 0.
    header->tag = (first >> 2) & 0x0F;
    switch (first & 3) {
    case 0: {
        uint8_t n = 0;
        if (stream->ReadU8(&n) != INSTREAM_OK)
            return PGP_MALFORMED;
        header->bodyLength = n;
        header->headerLength = 2;
        break;
    }
    case 1: {
        uint16_t n = 0;
        if (stream->ReadU16BE(&n) != INSTREAM_OK)
            return PGP_MALFORMED;
        header->bodyLength = n;
        header->headerLength = 3;
        break;
    }
    case 2: {
        uint32_t n = 0;
        if (stream->ReadU32BE(&n) != INSTREAM_OK)
            return PGP_MALFORMED;
        header->bodyLength = n;
        header->headerLength = 5;
        break;
    }
    // Length type 3 means a body of indeterminate length, which has no number to store.
    default:
        return PGP_LENGTH_UNSUPPORTED;
    }
    return PGP_OK;
}

void PgpSubpacketHeaderInit(PgpSubpacketHeader* h)
{
    *h = PgpSubpacketHeader{};
}

// The type octet is counted in both length and headerLength, hence the minus 1. An issuer
// subpacket with length 9 and headerLength 2 takes 10 octets.
uint32_t PgpSubpacketSize(const PgpSubpacketHeader* h)
{
    return h->length + h->headerLength - 1;
}

// Parses the length field and type octet from memory. Each branch checks size before it reads
// further, but whether the body fits, and whether length is 0, is left to the caller.
PgpResult PgpParseSubpacketHeader(PgpSubpacketHeader* h, const uint8_t* data, uint32_t size)
{
    if (h == nullptr || data == nullptr)
        return PGP_MISSING_ARGUMENT;
    if (size < 2)
        return PGP_MALFORMED;
    if (data[0] < 192) {
        h->length = data[0];
        h->headerLength = 2;
    } else if (data[0] < 255) {
        if (size < 3)
            return PGP_MALFORMED;
        h->length = ((data[0] - 192u) << 8) + data[1] + 192u;
        h->headerLength = 3;
    } else {
        if (size < 6)
            return PGP_MALFORMED;
        h->length =
            (uint32_t{data[1]} << 24) | (uint32_t{data[2]} << 16) | (uint32_t{data[3]} << 8) | data[4];
        h->headerLength = 6;
    }
    // The type octet is the last one of the header. The size checks above guarantee that it lies
    // inside data.
    h->type = data[h->headerLength - 1];
    return PGP_OK;
}

void PgpSignatureInit(PgpSignature* sig)
{
    *sig = PgpSignature{};
    PgpMpiInit(&sig->value[0]);
    PgpMpiInit(&sig->value[1]);
}

// Frees what the signature owns but leaves the scalar fields, issuer and hash prefix as they are;
// PgpSignatureWipe resets those too. The signature must have been initialised, since its pointers
// go straight to free.
void PgpSignatureClear(PgpSignature* sig)
{
    std::free(sig->hashedArea);
    std::free(sig->unhashedArea);
    sig->hashedArea = nullptr;
    sig->unhashedArea = nullptr;
    PgpMpiClear(&sig->value[0]);
    PgpMpiClear(&sig->value[1]);
}

void PgpSignatureWipe(PgpSignature* sig)
{
    PgpSignatureClear(sig);
    sig->version = sig->type = sig->publicKeyAlgorithm = sig->hashAlgorithm = 0;
    std::memset(sig->issuer, 0, sizeof sig->issuer);
    std::memset(sig->hashPrefix, 0, sizeof sig->hashPrefix);
}

// Reads an area into one buffer with its length in front. A fixedLength other than 0 is used as it
// is and no length is read from the stream; 0 means that a big-endian u16 comes first.
PgpResult PgpReadSubpacketArea(uint8_t** area, IBinaryInputStream* stream, uint16_t fixedLength)
{
    if (area == nullptr || stream == nullptr)
        return PGP_MISSING_ARGUMENT;
    uint16_t length = fixedLength;
    if (fixedLength == 0) {
        if (stream->ReadU16BE(&length) != INSTREAM_OK)
            return PGP_MALFORMED;
        // An empty area allocates nothing and leaves *area untouched, so it stays NULL in a
        // freshly initialised signature.
        if (length == 0)
            return PGP_OK;
    }
    std::free(*area);
    *area = static_cast<uint8_t*>(std::malloc(2u + length));
    if (*area == nullptr)
        return PGP_NO_MEMORY;
    std::memcpy(*area, &length, 2);
    // On a short read *area keeps its buffer and the full length prefix. Its contents must not be
    // used then, and PgpSignatureClear releases it.
    return ReadExactly(stream, *area + 2, length) == PGP_OK ? PGP_OK : PGP_MALFORMED;
}

// Walks the subpackets and takes the first issuer it finds. Later subpackets are not parsed, so a
// malformed one behind the issuer goes unnoticed.
PgpResult PgpFindIssuer(PgpSignature* sig, const uint8_t* area)
{
    if (area == nullptr)
        return PGP_NO_ISSUER;
    uint64_t remaining = AreaLength(area);
    const uint8_t* p = area + 2;
    while (remaining != 0) {
        PgpSubpacketHeader h;
        PgpSubpacketHeaderInit(&h);
        if (PgpParseSubpacketHeader(
                &h, p, remaining > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(remaining)) != PGP_OK)
            return PGP_MALFORMED;
        // The length field, then the type octet and data the length counts.
        const uint64_t field = h.headerLength - 1u;
        // For an issuer subpacket the length field is 1 octet and length is 9, so whole is 10 and
        // the next subpacket starts at p + 10. The 64-bit sum cannot wrap even for a five-octet
        // length near 2^32.
        const uint64_t whole = field + h.length;
        // length counts the type octet, so 0 would mean that the type just read belongs to the
        // next subpacket. The second test keeps p and remaining inside the area.
        if (h.length == 0 || whole > remaining)
            return PGP_MALFORMED;
        if (h.type == kIssuerSubpacket) {
            // One type octet plus the 8-octet key ID; anything shorter would let the copy run past
            // the subpacket.
            if (h.length < 1 + 8)
                return PGP_MALFORMED;
            std::memcpy(sig->issuer, p + h.headerLength, 8);
            return PGP_OK;
        }
        p += whole;
        remaining -= whole;
    }
    return PGP_NO_ISSUER;
}

// Fills an initialised signature from a packet body. On failure, areas and MPIs read so far stay
// in it for PgpSignatureClear.
PgpResult PgpReadSignature(PgpSignature* sig, IBinaryInputStream* stream)
{
    if (sig == nullptr || stream == nullptr)
        return PGP_MISSING_ARGUMENT;
    if (stream->ReadU8(&sig->version) != INSTREAM_OK)
        return PGP_MALFORMED;
    if (sig->version == 3) {
        // In version 3 the hashed part is exactly five octets, the signature type and a four-octet
        // creation time. Storing them as hashedArea lets PgpCheckSignature hash them without a
        // second layout.
        uint8_t hashedLength = 0;
        if (stream->ReadU8(&hashedLength) != INSTREAM_OK || hashedLength != 5)
            return PGP_MALFORMED;
        uint32_t rc = PgpReadSubpacketArea(&sig->hashedArea, stream, 5);
        if (rc != PGP_OK)
            return PgpPassOn(rc);
        // Index 2 skips the u16 length prefix and is the first of the five octets. The area exists
        // here because a fixed length of 5 always allocates.
        sig->type = sig->hashedArea[2];
        if (ReadExactly(stream, sig->issuer, 8) != PGP_OK ||
            stream->ReadU8(&sig->publicKeyAlgorithm) != INSTREAM_OK ||
            stream->ReadU8(&sig->hashAlgorithm) != INSTREAM_OK)
            return PGP_MALFORMED;
    } else if (sig->version >= 4) {
        if (stream->ReadU8(&sig->type) != INSTREAM_OK ||
            stream->ReadU8(&sig->publicKeyAlgorithm) != INSTREAM_OK ||
            stream->ReadU8(&sig->hashAlgorithm) != INSTREAM_OK)
            return PGP_MALFORMED;
        uint32_t rc = PgpReadSubpacketArea(&sig->hashedArea, stream, 0);
        if (rc == PGP_OK)
            rc = PgpReadSubpacketArea(&sig->unhashedArea, stream, 0);
        if (rc != PGP_OK)
            return PgpPassOn(rc);
        // The unhashed area is searched first, the hashed one only when the first holds no issuer.
        // A malformed first area ends the read instead of falling through, and so does finding no
        // issuer in either.
        rc = PgpFindIssuer(sig, sig->unhashedArea);
        if (rc == PGP_NO_ISSUER)
            rc = PgpFindIssuer(sig, sig->hashedArea);
        if (rc != PGP_OK)
            return PgpPassOn(rc);
    }
    if (ReadExactly(stream, sig->hashPrefix, 2) != PGP_OK)
        return PGP_MALFORMED;
    if (sig->publicKeyAlgorithm == kPgpAlgorithmRsa)
        return PgpReadMpi(&sig->value[0], stream);
    if (sig->publicKeyAlgorithm == kPgpAlgorithmDsa) {
        uint32_t rc = PgpReadMpi(&sig->value[0], stream);
        return rc != PGP_OK ? PgpPassOn(rc) : PgpReadMpi(&sig->value[1], stream);
    }
    // Other public-key algorithms leave the values empty and still read successfully;
    // PgpCheckSignature later answers PGP_KEY_ALGORITHM_UNSUPPORTED for them.
    return PGP_OK;
}

uint8_t PgpSignatureType(const PgpSignature* sig)
{
    return sig->type;
}

uint8_t PgpSignatureHashAlgorithm(const PgpSignature* sig)
{
    return sig->hashAlgorithm;
}

void PgpKeyPacketInit(PgpKeyPacket* keyPacket)
{
    *keyPacket = PgpKeyPacket{};
    PgpPublicKeyZero(&keyPacket->key);
}

// Releases the MPIs only. The key ID points into the packet's own fingerprint and needs no
// freeing.
void PgpKeyPacketClear(PgpKeyPacket* keyPacket)
{
    for (PgpMpi& m : keyPacket->key.mpi)
        PgpMpiClear(&m);
}

PgpResult PgpKeyPacketCopy(PgpKeyPacket* dst, const PgpKeyPacket* src)
{
    PgpKeyPacketClear(dst);
    *dst = *src;
    // The struct copy brought over a pointer into src. It is redirected to the copy's own
    // fingerprint, whose last 8 of 20 octets, from offset 12, are the key ID.
    dst->key.keyId = src->key.keyId != nullptr ? dst->fingerprint + 12 : nullptr;
    // After the struct copy these MPIs still name src's buffers. They are reset with PgpMpiInit,
    // because PgpMpiClear would free memory that src owns.
    for (PgpMpi& m : dst->key.mpi)
        PgpMpiInit(&m);
    for (int i = 0; i < 4; ++i) {
        const PgpMpi& from = src->key.mpi[i];
        uint32_t n = 0;
        if (!PgpMpiAllocate(&dst->key.mpi[i], from.bits, &n)) {
            PgpKeyPacketClear(dst);
            return PGP_NO_MEMORY;
        }
        if (n != 0 && from.bytes != nullptr)
            std::memcpy(dst->key.mpi[i].bytes, from.bytes, n);
        else if (from.bytes == nullptr)
            PgpMpiClear(&dst->key.mpi[i]);
    }
    return PGP_OK;
}

// Hashes the key the way RFC 4880 builds a version 4 fingerprint: 0x99, two-octet body length,
// version, creation time, algorithm, then the MPIs. The head goes in before the MPIs are checked,
// so after PGP_MALFORMED the hash has already taken those 9 octets and must be restarted.
PgpResult PgpHashKeyPacket(const PgpKeyPacket* k, HashAlgorithm* hash)
{
    if (hash == nullptr)
        return PGP_MISSING_ARGUMENT;
    if (k->bodyLength == 0)
        return PGP_NOT_A_PACKET;
    if (k->version < 4)
        return PGP_KEY_VERSION;
    const uint8_t head[9] = {
        kKeyHashOctet,
        static_cast<uint8_t>(k->bodyLength >> 8),
        static_cast<uint8_t>(k->bodyLength),
        k->version,
        static_cast<uint8_t>(k->creationTime >> 24),
        static_cast<uint8_t>(k->creationTime >> 16),
        static_cast<uint8_t>(k->creationTime >> 8),
        static_cast<uint8_t>(k->creationTime),
        k->algorithm,
    };
    Update(hash, head, sizeof head);
    return PgpHashKeyMpis(&k->key, hash);
}

// Reads a version 4 key and computes its fingerprint and key ID. The key's MPIs must be
// initialised on entry, and the caller clears them even after an error, since the hash steps run
// after they are read.
PgpResult PgpReadKeyPacket(PgpKeyPacket* k, IBinaryInputStream* stream, const PgpPacketHeader* header)
{
    if (k == nullptr || stream == nullptr || header == nullptr)
        return PGP_MISSING_ARGUMENT;
    // The narrowed value must not be trusted on its own: 0x10006 becomes 6 and would pass the
    // minimum, which is why the check below also looks at the full length. The 6 stands for
    // version, four-octet time and algorithm.
    k->bodyLength = static_cast<uint16_t>(header->bodyLength);
    // The fingerprint hashes a two-byte body length.
    if (header->tag != PGP_TAG_PUBLIC_KEY || k->bodyLength < 6 || header->bodyLength > 0xFFFF)
        return PGP_MALFORMED;
    if (stream->ReadU8(&k->version) != INSTREAM_OK || stream->ReadU32BE(&k->creationTime) != INSTREAM_OK)
        return PGP_FORMAT;
    k->key.creationTime = k->creationTime;
    if (k->version != 4)
        return PGP_KEY_VERSION;
    if (stream->ReadU8(&k->algorithm) != INSTREAM_OK)
        return PGP_FORMAT;
    uint32_t rc = PgpReadKeyMpis(&k->key, stream, k->algorithm);
    if (rc != PGP_OK)
        return PgpPassOn(rc);
    CountedPtr<HashAlgorithm> sha1;
    // Here 2 is the OpenPGP id of SHA-1, not a HashAlgorithmId, where 2 is MD5.
    rc = PgpCreateHash(2, sha1);
    if (rc != PGP_OK)
        return PgpPassOn(rc);
    if (!sha1)
        return PGP_MISSING_ARGUMENT;
    rc = PgpHashKeyPacket(k, sha1.Get());
    if (rc != PGP_OK)
        return PgpPassOn(rc);
    sha1->Final(nullptr, 0, 0);
    // The digest belongs to the hash object, which goes away at the end of this function, so it is
    // copied out.
    std::memcpy(k->fingerprint, sha1->GetDigest(), sizeof k->fingerprint);
    k->key.keyId = k->fingerprint + 12;
    return PGP_OK;
}

void PgpUserIdBufferInit(PgpUserIdBuffer* buf)
{
    buf->bytes = nullptr;
    buf->length = 0;
}

void PgpUserIdBufferClear(PgpUserIdBuffer* buf)
{
    std::free(buf->bytes);
    PgpUserIdBufferInit(buf);
}

// Reads the whole packet body. The buffer must be initialised; a refused header leaves its old
// contents alone, while a short read leaves it allocated for the caller to clear.
PgpResult PgpReadUserId(PgpUserIdBuffer* buf, IBinaryInputStream* stream, const PgpPacketHeader* header)
{
    if (buf == nullptr || stream == nullptr || header == nullptr)
        return PGP_MISSING_ARGUMENT;
    if (header->tag != PGP_TAG_USER_ID || header->bodyLength == 0 || header->bodyLength > kPgpMaxBlock)
        return PGP_MALFORMED;
    PgpUserIdBufferClear(buf);
    buf->bytes = static_cast<uint8_t*>(std::malloc(header->bodyLength));
    if (buf->bytes == nullptr)
        return PGP_NO_MEMORY;
    buf->length = header->bodyLength;
    return ReadExactly(stream, buf->bytes, buf->length) == PGP_OK ? PGP_OK : PGP_MALFORMED;
}

PgpResult PgpHashUserId(const PgpUserIdBuffer* buf, HashAlgorithm* hash)
{
    if (hash == nullptr)
        return PGP_MISSING_ARGUMENT;
    if (buf == nullptr || buf->bytes == nullptr || buf->length == 0)
        return PGP_MALFORMED;
    // User IDs are hashed with 0xB4 and a four-octet length, while keys use 0x99 and two octets. A
    // length of 300 goes in as 0, 0, 1, 44.
    const uint8_t head[5] = {kUserIdHashOctet, static_cast<uint8_t>(buf->length >> 24),
                             static_cast<uint8_t>(buf->length >> 16), static_cast<uint8_t>(buf->length >> 8),
                             static_cast<uint8_t>(buf->length)};
    Update(hash, head, sizeof head);
    Update(hash, buf->bytes, buf->length);
    return PGP_OK;
}

// Compares octet by octet, with no folding of case or spaces. Empty or missing IDs match nothing,
// not even each other.
bool PgpUserIdEquals(const PgpUserIdBuffer* buf, const PgpUserId* want)
{
    return buf != nullptr && want != nullptr && buf->bytes != nullptr && want->bytes != nullptr &&
           buf->length != 0 && buf->length == want->length &&
           std::memcmp(buf->bytes, want->bytes, buf->length) == 0;
}

// Translates an OpenPGP hash id into a HashAlgorithmId and hands back a hash ready for Update. The
// two numberings overlap with different meanings, so an id must not be passed to hash_create
// directly. Ids not listed, MD5 among them, are refused.
PgpResult PgpCreateHash(uint8_t openPgpHashId, CountedPtr<HashAlgorithm>& out)
{
    int id;
    switch (openPgpHashId) {
    case 2:
        id = kHashSHA1;
        break;
    case 8:
        id = kHashSHA256;
        break;
    case 9:
        id = kHashSHA384;
        break;
    case 10:
        id = kHashSHA512;
        break;
    case 11:
        id = kHashSHA224;
        break;
    default:
        return PGP_HASH_UNSUPPORTED;
    }
    out = hash_create(id);
    if (!out)
        return PGP_NO_MEMORY;
    out->Initialize();
    return PGP_OK;
}

// Finishes the caller's hash, so that hash serves one signature only; checking another needs a
// newly built one. Key ID, key age and signature type are not compared here.
PgpResult PgpCheckSignature(const PgpSignature* sig, HashAlgorithm* hash, const PgpPublicKey* key)
{
    if (sig == nullptr || hash == nullptr || key == nullptr)
        return PGP_MISSING_ARGUMENT;
    const uint16_t hashedLength = AreaLength(sig->hashedArea);
    const uint8_t* hashed = sig->hashedArea != nullptr ? sig->hashedArea + 2 : nullptr;
    if (sig->version < 4) {
        // Before version 4 the signed data is followed just by the stored area, type and creation
        // time, with no trailer.
        if (hashed != nullptr)
            hash->Final(hashed, 0, hashedLength);
        else
            hash->Final(nullptr, 0, 0);
    } else {
        const uint8_t head[6] = {sig->version,
                                 sig->type,
                                 sig->publicKeyAlgorithm,
                                 sig->hashAlgorithm,
                                 static_cast<uint8_t>(hashedLength >> 8),
                                 static_cast<uint8_t>(hashedLength)};
        Update(hash, head, sizeof head);
        if (hashed != nullptr)
            Update(hash, hashed, hashedLength);
        // Counts the six head octets plus the hashed subpackets, not the trailer itself. With 10
        // octets of subpackets it is 16, stored as 0, 0, 0, 16 after the version and 0xFF.
        const uint32_t trailerLength = hashedLength + 6u;
        const uint8_t trailer[6] = {sig->version,
                                    0xFF,
                                    static_cast<uint8_t>(trailerLength >> 24),
                                    static_cast<uint8_t>(trailerLength >> 16),
                                    static_cast<uint8_t>(trailerLength >> 8),
                                    static_cast<uint8_t>(trailerLength)};
        hash->Final(trailer, 0, sizeof trailer);
    }
    const uint8_t* digest = hash->GetDigest();
    // The signature carries the first two digest octets in clear. A mismatch shows wrong data
    // before any costly key arithmetic; a match proves nothing yet.
    if (digest[0] != sig->hashPrefix[0] || digest[1] != sig->hashPrefix[1])
        return PGP_BAD_SIGNATURE;
    if (sig->publicKeyAlgorithm == kPgpAlgorithmDsa)
        return key->algorithm == PGP_KEY_DSA ? PgpCheckDsa(sig, key, hash) : PGP_BAD_SIGNATURE;
    if (sig->publicKeyAlgorithm == kPgpAlgorithmRsa)
        return key->algorithm == PGP_KEY_RSA ? PgpCheckRsa(sig, key, hash) : PGP_BAD_SIGNATURE;
    return PGP_KEY_ALGORITHM_UNSUPPORTED;
}

// Expects a finished hash. It copies modulus, exponent, signature value and digest into byte
// arrays, sizes the provider by the modulus bit count and leaves the padding comparison to
// pkcs1_v15_verify.
PgpResult PgpCheckRsa(const PgpSignature* sig, const PgpPublicKey* key, HashAlgorithm* hash)
{
    RsaPublicKeyBytes bytes;
    ByteArray value;
    ByteArray digest;
    if (!PgpMpiToByteArray(nullptr, &key->mpi[0], bytes.modulus) ||
        !PgpMpiToByteArray(nullptr, &key->mpi[1], bytes.exponent) ||
        !PgpMpiToByteArray(nullptr, &sig->value[0], value) ||
        !digest.Assign(hash->GetDigestSize(), hash->GetDigest(), -1))
        return PGP_NO_MEMORY;
    CountedPtr<RSAImpl> rsa = CreateRsaProvider();
    if (!rsa)
        return PGP_NO_MEMORY;
    if (!rsa->Init(static_cast<int>(PgpMpiBitCount(&key->mpi[0]))) || !rsa->ImportKey(bytes))
        return PGP_FORMAT;
    return pkcs1_v15_verify(rsa.Get(), hash, digest, value, 1) ? PGP_OK : PGP_BAD_SIGNATURE;
}

// Computes w = s^-1 mod q, u1 = h*w mod q, u2 = r*w mod q and v = (g^u1 * y^u2 mod p) mod q, and
// accepts when v equals r. With p 23, q 11, g 4, y 18, h 6, r 5, s 5: w is 9, u1 is 10, u2 is 1,
// the product mod p is 16, and 16 mod 11 is 5, which matches r.
PgpResult PgpCheckDsa(const PgpSignature* sig, const PgpPublicKey* key, HashAlgorithm* hash)
{
    ScopedBig r, s, p, q, g, y, h, w, u1, u2, t, z, v, quotient;
    // A value without bytes (a 0-bit MPI) is out of range, not out of memory.
    for (const PgpMpi* m :
         {&sig->value[0], &sig->value[1], &key->mpi[0], &key->mpi[1], &key->mpi[2], &key->mpi[3]})
        if (!PgpMpiHasBytes(m))
            return PGP_FORMAT;
    if (!FromMpi(&r.n, &sig->value[0]) || !FromMpi(&s.n, &sig->value[1]) || !FromMpi(&p.n, &key->mpi[0]) ||
        !FromMpi(&q.n, &key->mpi[1]) || !FromMpi(&g.n, &key->mpi[2]) || !FromMpi(&y.n, &key->mpi[3]) ||
        !BigFromBytes(&h.n, hash->GetDigest(), static_cast<uint32_t>(hash->GetDigestSize())))
        return PGP_NO_MEMORY;
    const uint32_t qWords = BigWordCount(&q.n);
    const uint32_t pWords = BigWordCount(&p.n);
    // r and s are compared with q at q's width, so a value with more words
    // cannot slip past the range check.
    if (!FitTo(&r.n, qWords) || !FitTo(&s.n, qWords))
        return PGP_FORMAT;
    // DSA requires 0 < r < q and 0 < s < q. Anything but -1 from the comparison means not smaller
    // than q, so equality is refused as well.
    if (BigIsZero(&r.n) || BigIsZero(&s.n) || BigCompare(&r.n, &q.n) != -1 || BigCompare(&s.n, &q.n) != -1)
        return PGP_FORMAT;
    if (!BigModInverse(&w.n, &s.n, &q.n))
        return PGP_FORMAT;
    if (!BigResize(&h.n, qWords, 1))
        return PGP_FORMAT;
    // g and y are reduced by the exponentiation, the digest by the product.
    if (!FitTo(&g.n, pWords) || !FitTo(&y.n, pWords) || qWords > pWords)
        return PGP_FORMAT;
    // u1 and u2 are computed at q's width and then widened to p's width for the exponentiations.
    // The check that qWords does not exceed pWords comes first, so this step cannot cut words off.
    if (!BigModMul(&u1.n, &h.n, &w.n, &q.n) || !BigModMul(&u2.n, &r.n, &w.n, &q.n) ||
        !BigResize(&u1.n, pWords, 0) || !BigResize(&u2.n, pWords, 0) || !BigModExp(&t.n, &g.n, &u1.n, &p.n) ||
        !BigModExp(&z.n, &y.n, &u2.n, &p.n) || !BigModMul(&v.n, &t.n, &z.n, &p.n))
        return PGP_FORMAT;
    const uint32_t vWords = BigWordCount(&v.n);
    ScopedBig remainder;
    // Brings q and r to the width of v, so that the division and the final comparison work on
    // numbers of equal word count. Only the remainder matters; the quotient is discarded.
    if (!BigResize(&q.n, vWords, 0) || !BigResize(&r.n, vWords, 0) ||
        !BigMod(&quotient.n, &remainder.n, &v.n, &q.n))
        return PGP_FORMAT;
    return BigEqual(&r.n, &remainder.n) ? PGP_OK : PGP_BAD_SIGNATURE;
}
