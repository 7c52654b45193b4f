/*
 * Walks an OpenPGP packet stream: PgpVerifySignedStream checks the arguments, PgpReadPackets loops
 * over the packets, and PacketWalk carries what one packet taught to the next. A certified-key
 * block can yield a certified key, a one-pass packet picks the signer and the hash algorithm, the
 * literal packet feeds that hash, and the signature packet checks it, so a verified result needs
 * them in that order. PacketBody confines each reader to its packet's declared length.
 * PgpVerifyState holds the keys and packet positions; it must be initialised before the walk, and
 * its two keys cleared after it.
 */
#include "crypto/pgp_verify.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

namespace {

constexpr uint32_t kChunk = 4096;
// One past the largest 32-bit position. Literal data may end exactly here; as it starts at least 6
// bytes in, its length still fits 32 bits.
constexpr uint64_t kFourGiB = 1ull << 32;

// One packet's body: reads and forward seeks stop at its declared end, so
// a packet can neither run into the next one nor leave bytes unread
// unnoticed.
class PacketBody : public IBinaryInputStream
{
public:
    // Bodies nest: a block's body is the source for the bodies of the packets inside it, so a read
    // is clipped by both lengths and lowers left_ at both levels. The source is borrowed and must
    // outlive this object.
    PacketBody(IBinaryInputStream* source, uint64_t length) : source_(source), left_(length) {}

    uint64_t Left() const { return left_; }

    InputStreamCode Close() override { return INSTREAM_NOT_SUPPORTED; }
    InputStreamCode GetRemaining(uint64_t* remaining) override
    {
        uint64_t n = 0;
        InputStreamCode rc = source_->GetRemaining(&n);
        if (rc == INSTREAM_OK && remaining != nullptr)
            *remaining = std::min(n, left_);
        return rc;
    }
    InputStreamCode Read(void* buffer, uint32_t length, uint32_t* got) override
    {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, left_));
        uint32_t delivered = 0;
        // At the body's end the source is not touched and the read succeeds with zero bytes, so a
        // caller has to compare the count with what it asked for.
        InputStreamCode rc = n == 0 ? INSTREAM_OK : source_->Read(buffer, n, &delivered);
        // A source that reported more than it was asked for would otherwise wrap left_ to a huge
        // count.
        delivered = std::min(delivered, n);
        left_ -= delivered;
        if (got != nullptr)
            *got = delivered;
        return rc;
    }
    InputStreamCode ReadWithCallback(InputStreamCallback callback, void* context, uint32_t length,
                                     uint32_t* consumed) override
    {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, left_));
        uint32_t done = 0;
        InputStreamCode rc = n == 0 ? INSTREAM_OK : source_->ReadWithCallback(callback, context, n, &done);
        done = std::min(done, n);
        left_ -= done;
        if (consumed != nullptr)
            *consumed = done;
        return rc;
    }
    InputStreamCode Seek(int64_t offset, uint32_t whence) override
    {
        // Only a move forward from the current position (whence 1) can be charged against left_. A
        // move beyond the end is refused before the source sees it, so the two stay in step.
        if (whence != 1 || offset < 0 || static_cast<uint64_t>(offset) > left_)
            return INSTREAM_NOT_SUPPORTED;
        InputStreamCode rc = source_->Seek(offset, 1);
        if (rc == INSTREAM_OK)
            left_ -= static_cast<uint64_t>(offset);
        return rc;
    }
    InputStreamCode Tell(uint64_t*) override { return INSTREAM_NOT_SUPPORTED; }
    InputStreamCode SetStream(IInputStream*) override { return INSTREAM_NOT_SUPPORTED; }

private:
    IBinaryInputStream* source_;
    uint64_t left_;
};

// Skips what is left of a body: by seeking or a callback where the stream
// can, else by reading through a buffer (counts above 4 GiB in pieces).
uint32_t SkipRest(PacketBody& body)
{
    while (body.Left() != 0) {
        // The cap of 1 GiB keeps the count within 32 bits: a rest of 2.5 GiB goes in passes of 1,
        // 1 and 0.5 GiB, with left_ deciding when to stop.
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(body.Left(), 0x40000000u));
        uint32_t rc = InputStreamSkip(&body, n);
        if (rc == INSTREAM_NOT_SUPPORTED) {
            uint8_t buffer[kChunk];
            const uint32_t piece = std::min(n, kChunk);
            uint32_t got = 0;
            rc = body.Read(buffer, piece, &got);
            // A source that answers success with no bytes would otherwise keep this loop running
            // for good.
            if (rc == INSTREAM_OK && got != piece)
                rc = INSTREAM_READ_FAILED;
        }
        if (rc != INSTREAM_OK)
            return rc;
    }
    return INSTREAM_OK;
}

uint32_t ReadWhole(IBinaryInputStream* stream, void* buffer, uint32_t length)
{
    uint32_t got = 0;
    uint32_t rc = stream->Read(buffer, length, &got);
    // A read clipped by the packet's end still succeeds, so the count is what reveals a field that
    // runs past its packet.
    return rc == INSTREAM_OK && got == length ? PGP_OK : PGP_FORMAT;
}

// Records an outcome along with the key it concerns. The walk later reports creationTime as the
// signer's time and matches keyId against one-pass packets.
void SetResult(PgpCertResult* r, uint32_t code, const PgpKeyPacket* key)
{
    r->code = code;
    r->creationTime = key->creationTime;
    if (key->key.keyId != nullptr)
        std::memcpy(r->keyId, key->key.keyId, 8);
}

// The rest of a body that a failed read left: a truncated body is malformed
// whatever read the failure.
bool BodyLengthFits(IBinaryInputStream* stream, uint64_t length)
{
    uint64_t remaining = 0;
    return stream->GetRemaining(&remaining) == INSTREAM_OK && length <= remaining;
}

} // namespace

// One incomplete key rejects the whole list, as does an empty one. Checking this up front lets the
// walk use an entry by its index without testing it again.
bool PgpKeyListIsUsable(const PgpKeyList* list)
{
    if (list == nullptr || list->count == 0 || list->keys == nullptr)
        return false;
    for (uint32_t i = 0; i < list->count; ++i)
        if (!PgpPublicKeyIsComplete(list->keys[i]))
            return false;
    return true;
}

void PgpVerifyStateInit(PgpVerifyState* state)
{
    // The wipe has to come first, since it would undo the key initialisers and the offset markers
    // below. Those markers are not zero because 0 is a real offset, that of the first packet.
    std::memset(static_cast<void*>(state), 0, sizeof *state);
    PgpKeyPacketInit(&state->certifiedKey);
    PgpKeyPacketInit(&state->chosenKey);
    state->onePassOffset = kPgpNoOffset;
    state->literalOffset = kPgpNoOffset;
    state->signatureOffset = kPgpNoOffset;
}

// Answers the first match, so with duplicate IDs the lower index wins. A missing list is treated
// as one without the key, which lets callers pass an optional list straight through.
uint32_t PgpFindKey(const void*, const uint8_t* keyId, const PgpKeyList* list)
{
    if (list == nullptr || keyId == nullptr || list->keys == nullptr)
        return kPgpNoSigner;
    for (uint32_t i = 0; i < list->count; ++i)
        if (PgpPublicKeyIdEquals(list->keys[i], keyId))
            return i;
    return kPgpNoSigner;
}

bool PgpKeyIdListed(const void*, const uint8_t* keyId, const PgpKeyIdList* list)
{
    if (list == nullptr || keyId == nullptr || list->ids == nullptr)
        return false;
    for (uint32_t i = 0; i < list->count; ++i)
        if (list->ids[i] != nullptr && std::memcmp(list->ids[i], keyId, 8) == 0)
            return true;
    return false;
}

// Zero on either side means no time is known and gives false. The comparison is signed, so a value
// with the top bit set counts as negative: all ones is -1 and not later than 5.
bool PgpTimeLater(const void*, const uint64_t* a, const uint64_t* b)
{
    return a != nullptr && b != nullptr && *a != 0 && *b != 0 &&
           static_cast<int64_t>(*a) > static_cast<int64_t>(*b);
}

const PgpPublicKey* PgpCertifiedKey(const PgpKeyPacket* keyPacket)
{
    return PgpPublicKeyIsComplete(&keyPacket->key) ? &keyPacket->key : nullptr;
}

PgpResult PgpLiteralDataLocation(const PgpVerifyState* state, uint32_t* offset, uint32_t* length)
{
    if (offset == nullptr || length == nullptr)
        return PGP_MISSING_ARGUMENT;
    // literalSeen is set only after the whole body was consumed and its length checked against the
    // name, so the subtraction below cannot wrap.
    if (!state->literalSeen)
        return PGP_MALFORMED;
    // The 6 bytes are the format, the name length and the four-byte date. With the packet at 15, a
    // 3-byte header, a 5-byte name and a body of 111, the data starts at 15 + 3 + 6 + 5 = 29 and
    // is 111 - 6 - 5 = 100 bytes long.
    const uint64_t start =
        state->literalOffset + state->literalHeader.headerLength + 6u + state->fileNameLength;
    const uint64_t n = state->literalHeader.bodyLength - 6u - state->fileNameLength;
    // The outputs are 32-bit positions.
    if (start + n > kFourGiB || start > UINT32_MAX)
        return PGP_MALFORMED;
    *offset = static_cast<uint32_t>(start);
    *length = static_cast<uint32_t>(n);
    return PGP_OK;
}

// Checks one signature over state->certifiedKey and the user ID, using the certifier that the
// signature names as issuer. The result starts as not verified and is changed only on success, so
// a caller may ignore the return value and read the result alone.
PgpResult PgpCheckCertification(PgpVerifyState* state, const PgpKeyList* certifiers,
                                const PgpUserIdBuffer* userId, const PgpSignature* signature,
                                PgpCertResult* result)
{
    result->code = PGP_NOT_VERIFIED;
    if (certifiers == nullptr)
        return PGP_NOT_VERIFIED;
    const uint32_t index = PgpFindKey(nullptr, signature->issuer, certifiers);
    if (index == kPgpNoSigner)
        return PGP_NOT_VERIFIED;
    // OpenPGP's certification types are 0x10 to 0x13. A signature of another kind, such as a
    // subkey binding (0x18), says nothing about who owns the key.
    if (signature->type < 0x10 || signature->type > 0x13)
        return PGP_NOT_VERIFIED;
    CountedPtr<HashAlgorithm> hash;
    uint32_t rc = PgpCreateHash(signature->hashAlgorithm, hash);
    if (rc != PGP_OK)
        return PgpPassOn(rc);
    if (!hash)
        return PGP_MISSING_ARGUMENT;
    // A certification is computed over the key packet first and the user ID second; swapping the
    // two steps would make genuine signatures fail.
    rc = PgpHashKeyPacket(&state->certifiedKey, hash.Get());
    if (rc != PGP_OK)
        return PgpPassOn(rc);
    if (userId == nullptr || userId->bytes == nullptr || userId->length == 0)
        return PGP_MALFORMED;
    // The hash and the user ID were both checked just above.
    (void)PgpHashUserId(userId, hash.Get());
    rc = PgpCheckSignature(signature, hash.Get(), certifiers->keys[index]);
    if (rc != PGP_OK)
        return PgpPassOn(rc);
    if (PgpCertifiedKey(&state->certifiedKey) == nullptr)
        return PGP_MALFORMED;
    SetResult(result, PGP_OK, &state->certifiedKey);
    return PGP_OK;
}

// Reads the packets nested in one block into state->certifiedKey and judges each signature against
// the key and user ID read up to that point, so a signature ahead of the key certifies nothing.
// The return value tells whether the block parsed; the verdict on the key is in result.
PgpResult PgpReadCertifiedKeyBlock(PgpVerifyState* state, IBinaryInputStream* stream,
                                   const PgpPacketHeader* block, const PgpKeyList* certifiers,
                                   const PgpKeyIdList* revoked, const PgpUserId* requiredUserId,
                                   const uint64_t* minKeyTime, bool skipVerify, PgpCertResult* result)
{
    result->code = PGP_NOT_VERIFIED;
    if (block->bodyLength == 0)
        return PGP_MALFORMED;
    uint8_t version = 0;
    uint32_t rc = stream->ReadU8(&version);
    if (rc != INSTREAM_OK)
        return PgpPassOn(rc);
    uint64_t remaining = block->bodyLength - 1u;
    // A block of another version is stepped over and counts as parsed, but result stays not
    // verified, so it yields no key.
    if (version != 1) {
        PacketBody rest(stream, remaining);
        return SkipRest(rest) == INSTREAM_OK ? PGP_OK : PGP_MALFORMED;
    }
    PgpUserIdBuffer userId;
    PgpUserIdBufferInit(&userId);
    PgpSignature signature;
    PgpSignatureInit(&signature);
    bool keyRead = false;
    rc = PGP_OK;
    while (remaining != 0 && rc == PGP_OK) {
        // This wrapper only keeps the header read inside the block. The packet's body is then
        // opened on the stream itself, which the header read has already moved forward.
        PacketBody area(stream, remaining);
        PgpPacketHeader h;
        PgpPacketHeaderInit(&h);
        rc = PgpReadPacketHeader(&h, &area);
        if (rc != PGP_OK)
            break;
        // A packet must end inside its block.
        if (static_cast<uint64_t>(h.headerLength) + h.bodyLength > remaining) {
            rc = PGP_MALFORMED;
            break;
        }
        PacketBody body(stream, h.bodyLength);
        switch (h.tag) {
        case PGP_TAG_PUBLIC_KEY:
            // A second key would replace certifiedKey while result might still say PGP_OK for the
            // first one, so it makes the block malformed.
            if (keyRead) {
                rc = PGP_MALFORMED;
                break;
            }
            // The state outlives a block, so an earlier block's key may still be here.
            PgpKeyPacketClear(&state->certifiedKey);
            PgpKeyPacketInit(&state->certifiedKey);
            rc = PgpReadKeyPacket(&state->certifiedKey, &body, &h);
            keyRead = rc == PGP_OK;
            break;
        case PGP_TAG_USER_ID:
            rc = PgpReadUserId(&userId, &body, &h);
            break;
        case PGP_TAG_SIGNATURE: {
            PgpSignatureClear(&signature);
            PgpSignatureInit(&signature);
            rc = PgpReadSignature(&signature, &body);
            // Once a signature has certified the key, later ones are parsed but no longer judged.
            // Until then each one is tried, so a signature by an unknown certifier does not stop a
            // later good one.
            if (rc != PGP_OK || body.Left() != 0 || skipVerify || result->code == PGP_OK ||
                certifiers == nullptr || !keyRead || PgpCertifiedKey(&state->certifiedKey) == nullptr)
                break;
            const PgpKeyPacket* key = &state->certifiedKey;
            const uint64_t created = key->creationTime;
            // The policy tests run before the certification and the first that applies gives the
            // code: revoked, then too old, then wrong user ID. These codes explain a refusal
            // without the signature having been checked; only PGP_OK lets the key sign.
            if (PgpKeyIdListed(nullptr, key->key.keyId, revoked))
                SetResult(result, PGP_KEY_REVOKED, key);
            else if (minKeyTime != nullptr && *minKeyTime != 0 && created != 0 &&
                     static_cast<int64_t>(*minKeyTime) > static_cast<int64_t>(created))
                SetResult(result, PGP_KEY_TOO_OLD, key);
            else if (requiredUserId != nullptr && !PgpUserIdEquals(&userId, requiredUserId))
                SetResult(result, PGP_WRONG_USER_ID, key);
            else
                (void)PgpCheckCertification(state, certifiers, &userId, &signature,
                                            result); // outcome in result
            break;
        }
        default:
            rc = SkipRest(body) == INSTREAM_OK ? PGP_OK : PGP_MALFORMED;
            break;
        }
        // A packet reader that stopped short would leave the next header to be read from the
        // middle of this body.
        if (rc == PGP_OK && body.Left() != 0)
            rc = PGP_MALFORMED;
        remaining -= static_cast<uint64_t>(h.headerLength) + h.bodyLength;
    }
    PgpUserIdBufferClear(&userId);
    PgpSignatureClear(&signature);
    return PgpPassOn(rc);
}

namespace {

// The walk of PgpReadPackets: its arguments and what it learnt so far. Each
// packet kind has its reader; a reader answers the walk's result, or nothing
// when the walk goes on after the packet.
struct PacketWalk
{
    PgpVerifyState* state = nullptr;
    IBinaryInputStream* stream = nullptr;
    const PgpKeyList* certifiers = nullptr;
    const PgpKeyList* signers = nullptr;
    const PgpKeyIdList* revoked = nullptr;
    const PgpUserId* requiredUserId = nullptr;
    const uint64_t* minKeyTime = nullptr;
    bool skipVerify = false;
    uint32_t* signerIndex = nullptr;
    uint64_t* signerTime = nullptr;

    uint8_t* buffer = nullptr;
    // Start of the current packet, counted from where the walk began and not from the stream's own
    // origin. The reported data offset inherits this base.
    uint64_t position = 0;
    // An index into signers, kPgpCertifiedSigner for the copy in state->chosenKey, or
    // kPgpNoSigner.
    uint32_t chosen = kPgpNoSigner;
    PgpCertResult cert{PGP_NOT_VERIFIED, 0, {}};
    // Created and fed by the literal packet, then finished against the signature packet; empty
    // until literal data has been met.
    CountedPtr<HashAlgorithm> hash;

    // Data or a signature with no signer chosen: the certified-key block's
    // outcome, never a success.
    uint32_t WithoutSigner() const
    {
        // A key that was certified but that no one-pass packet selected has signed nothing here,
        // so even PGP_OK becomes PGP_NO_SIGNER. A refusal such as PGP_KEY_REVOKED is passed on as
        // the more telling answer.
        return cert.code == PGP_NOT_VERIFIED || cert.code == PGP_OK ? static_cast<uint32_t>(PGP_NO_SIGNER)
                                                                    : cert.code;
    }

    std::optional<uint32_t> Literal(const PgpPacketHeader& h, PacketBody& body);
    std::optional<uint32_t> OnePass(const PgpPacketHeader& h, PacketBody& body);
    std::optional<uint32_t> Signature(const PgpPacketHeader& h, PacketBody& body);
    std::optional<uint32_t> CertifiedKeyBlock(const PgpPacketHeader& h, PacketBody& body);
};

std::optional<uint32_t> PacketWalk::Literal(const PgpPacketHeader& h, PacketBody& body)
{
    // Without a signer the hash algorithm is not settled either, so the walk ends before reading
    // the data. With skipVerify no signer is needed.
    if (chosen == kPgpNoSigner && !skipVerify) {
        // The block's key is reported even when it was refused, so the caller can tell which key
        // the code is about.
        if (cert.code != PGP_NOT_VERIFIED) {
            if (signerIndex != nullptr)
                *signerIndex = kPgpCertifiedSigner;
            if (signerTime != nullptr)
                *signerTime = cert.creationTime;
        }
        return WithoutSigner();
    }
    // Cleared until the body is fully read. A later literal packet thus replaces the location of
    // an earlier one.
    state->literalSeen = false;
    state->literalOffset = position;
    state->literalHeader = h;
    uint8_t head[2];
    if (ReadWhole(&body, head, 2) != PGP_OK)
        return PGP_FORMAT;
    state->literalFormat = head[0];
    state->fileNameLength = head[1];
    // The length is one byte, so a name has at most 255 characters and its terminator lands at
    // worst in the last of the 256 places.
    if (head[1] != 0 && ReadWhole(&body, state->fileName, head[1]) != PGP_OK)
        return PGP_FORMAT;
    state->fileName[head[1]] = 0;
    if (body.ReadU32BE(&state->literalDate) != INSTREAM_OK)
        return PGP_FORMAT;
    // onePass[2] is the hash algorithm of the chosen one-pass packet. The hash starts after the
    // format, name and date, so only the data itself goes into it.
    if (!skipVerify && PgpCreateHash(state->onePass[2], hash) != PGP_OK)
        return PGP_HASH_UNSUPPORTED;
    // A body too short for its own name would give a wrapped length.
    if (h.bodyLength < 7 || h.bodyLength < 6u + head[1])
        return PGP_FORMAT;
    if (skipVerify) {
        if (SkipRest(body) != INSTREAM_OK)
            return PGP_FORMAT;
    } else {
        while (body.Left() != 0) {
            // A data length of 10000 is hashed in pieces of 4096, 4096 and 1808 bytes.
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(body.Left(), kChunk));
            if (ReadWhole(&body, buffer, n) != PGP_OK)
                return PGP_FORMAT;
            hash->Update(buffer, 0, static_cast<int>(n));
        }
    }
    state->literalSeen = true;
    return std::nullopt;
}

std::optional<uint32_t> PacketWalk::OnePass(const PgpPacketHeader& h, PacketBody& body)
{
    uint8_t onePass[13];
    if (h.bodyLength != sizeof onePass || ReadWhole(&body, onePass, sizeof onePass) != PGP_OK)
        return PGP_FORMAT;
    // The key ID follows the four one-byte fields version, type, hash and public-key algorithm; 4
    // + 8 and the final nested byte make up the 13.
    const uint8_t* keyId = onePass + 4;
    const bool revokedHit = PgpKeyIdListed(nullptr, keyId, revoked);
    // The first one-pass packet with an unrevoked key is taken even if signers lacks that key;
    // chosen then stays kPgpNoSigner, and a later packet can still improve on it.
    bool candidate = state->onePassOffset == kPgpNoOffset && !revokedHit;
    const uint32_t index = PgpFindKey(nullptr, keyId, signers);
    // A later packet wins only with a lower index. With signers A, B, the order B then A moves
    // chosen from 1 to 0, while A then B leaves it at 0. Both special values are larger than a
    // list index, so a listed signer also displaces them.
    if (index != kPgpNoSigner && !revokedHit && !candidate)
        candidate = index < chosen;
    bool choose = false;
    // A match with the certified key goes ahead of the list order. An earlier choice is
    // overwritten.
    if (cert.code == PGP_OK && std::memcmp(cert.keyId, keyId, 8) == 0) {
        if (PgpKeyPacketCopy(&state->chosenKey, &state->certifiedKey) != PGP_OK)
            return PGP_NO_MEMORY;
        chosen = kPgpCertifiedSigner;
        choose = true;
    } else if (candidate) {
        chosen = index;
        choose = true;
    }
    if (choose) {
        // Header, offset and bytes must change together with chosen, because the literal packet
        // takes its hash algorithm from them.
        state->onePassHeader = h;
        state->onePassOffset = position;
        std::memcpy(state->onePass, onePass, sizeof onePass);
    }
    return std::nullopt;
}

std::optional<uint32_t> PacketWalk::Signature(const PgpPacketHeader& h, PacketBody& body)
{
    state->signatureHeader = h;
    state->signatureOffset = position;
    PgpSignature sig;
    PgpSignatureInit(&sig);
    uint32_t rc = PgpReadSignature(&sig, &body);
    if (rc == PGP_OK && body.Left() != 0)
        rc = PGP_MALFORMED;
    // When only locating, a signature merely has to parse, and the walk continues to the end of
    // the stream.
    if (rc != PGP_OK || skipVerify) {
        PgpSignatureClear(&sig);
        if (rc != PGP_OK)
            return rc;
        return std::nullopt;
    }
    if (chosen == kPgpNoSigner) {
        PgpSignatureClear(&sig);
        return WithoutSigner();
    }
    // Set before the checks, so a filled signerIndex or signerTime is no sign of success; only the
    // return code is.
    if (signerIndex != nullptr)
        *signerIndex = chosen;
    const PgpPublicKey* key = nullptr;
    if (chosen == kPgpCertifiedSigner)
        key = PgpCertifiedKey(&state->chosenKey);
    else if (signers != nullptr && chosen < signers->count)
        key = signers->keys[chosen];
    // A file may carry signatures by several keys. One by another issuer is passed over, and if
    // none fits, the walk runs out and answers PGP_NOT_VERIFIED.
    if (key == nullptr || !PgpPublicKeyIdEquals(key, sig.issuer)) {
        PgpSignatureClear(&sig);
        return std::nullopt;
    }
    if (signerTime != nullptr)
        *signerTime = key->creationTime;
    // No hash means that no literal data came before this signature.
    if (!hash) {
        PgpSignatureClear(&sig);
        return PGP_MISSING_ARGUMENT;
    }
    // A data signature, over the hash the one-pass packet announced.
    if ((sig.type != 0x00 && sig.type != 0x01) || sig.hashAlgorithm != state->onePass[2])
        rc = PGP_BAD_SIGNATURE;
    else
        rc = PgpCheckSignature(&sig, hash.Get(), key);
    // The first signature by the chosen key ends the walk, good or bad; packets behind it are not
    // read.
    PgpSignatureClear(&sig);
    return rc;
}

std::optional<uint32_t> PacketWalk::CertifiedKeyBlock(const PgpPacketHeader& h, PacketBody& body)
{
    // Both limits are tested before any parsing, so a false length is turned down without work on
    // the contents.
    if (h.bodyLength > kPgpMaxBlock || !BodyLengthFits(stream, h.bodyLength))
        return PGP_MALFORMED;
    // Each block starts afresh, so its outcome replaces the previous one. A signer already chosen
    // from an earlier block keeps its own copy in chosenKey.
    cert = PgpCertResult{PGP_NOT_VERIFIED, 0, {}};
    // The block's outcome is in cert; its own answer only says how far it got.
    (void)PgpReadCertifiedKeyBlock(state, &body, &h, certifiers, revoked, requiredUserId, minKeyTime,
                                   skipVerify, &cert);
    return std::nullopt;
}

} // namespace

// Reads the packets in a loop and leaves what it found in state, whose keys the caller must clear.
// PGP_OK can come only from a signature check; running out of packets gives PGP_NOT_VERIFIED, also
// in the ordinary case of skipVerify.
PgpResult PgpReadPackets(PgpVerifyState* state, IBinaryInputStream* stream, const PgpKeyList* certifiers,
                         const PgpKeyList* signers, const PgpKeyIdList* revoked,
                         const PgpUserId* requiredUserId, const uint64_t* minKeyTime, bool skipVerify,
                         uint32_t* signerIndex, uint64_t* signerTime)
{
    std::unique_ptr<uint8_t, decltype(&std::free)> buffer(static_cast<uint8_t*>(std::malloc(kChunk)),
                                                          &std::free);
    if (!buffer)
        return PGP_NO_MEMORY;
    PacketWalk walk;
    walk.state = state;
    walk.stream = stream;
    walk.certifiers = certifiers;
    walk.signers = signers;
    walk.revoked = revoked;
    walk.requiredUserId = requiredUserId;
    walk.minKeyTime = minKeyTime;
    walk.skipVerify = skipVerify;
    walk.signerIndex = signerIndex;
    walk.signerTime = signerTime;
    walk.buffer = buffer.get();
    for (;;) {
        uint64_t remaining = 0;
        if (stream->GetRemaining(&remaining) != INSTREAM_OK || remaining == 0)
            return PGP_NOT_VERIFIED;
        PgpPacketHeader h;
        PgpPacketHeaderInit(&h);
        if (PgpReadPacketHeader(&h, stream) != PGP_OK)
            return PGP_MALFORMED;
        PacketBody body(stream, h.bodyLength);
        std::optional<uint32_t> done;
        switch (h.tag) {
        case PGP_TAG_LITERAL:
            done = walk.Literal(h, body);
            break;
        case PGP_TAG_ONE_PASS:
            done = walk.OnePass(h, body);
            break;
        case PGP_TAG_SIGNATURE:
            done = walk.Signature(h, body);
            break;
        case PGP_TAG_CERTIFIED_KEY_BLOCK:
            done = walk.CertifiedKeyBlock(h, body);
            break;
        default:
            if (SkipRest(body) != INSTREAM_OK)
                return PGP_MALFORMED;
            break;
        }
        if (done)
            return PgpPassOn(*done);
        // Catches a nested block that stopped parsing early: its own answer was dropped, but its
        // unread bytes are still counted here.
        if (body.Left() != 0)
            return h.tag == PGP_TAG_LITERAL ? PGP_FORMAT : PGP_MALFORMED;
        // Advanced only after the packet is done, so a reader sees its own packet's start. A
        // one-pass packet at 0 with a 2-byte header puts the next packet at 15.
        walk.position += static_cast<uint64_t>(h.headerLength) + h.bodyLength;
    }
}

PgpResult PgpVerifySignedStream(IBinaryInputStream* stream, bool skipVerify, const PgpKeyList* certifiers,
                                const PgpKeyList* signers, const PgpKeyIdList* revoked,
                                const PgpUserId* requiredUserId, const uint64_t* minKeyTime,
                                uint32_t* dataOffset, uint32_t* dataLength, uint32_t* signerIndex,
                                uint64_t* signerTime)
{
    // Zeroed ahead of the argument checks, so the outputs are defined on early returns too.
    if (dataOffset != nullptr)
        *dataOffset = 0;
    if (dataLength != nullptr)
        *dataLength = 0;
    if (stream == nullptr || (certifiers == nullptr && signers == nullptr) || dataOffset == nullptr ||
        dataLength == nullptr)
        return PGP_MISSING_ARGUMENT;
    // A null list means the caller does without it, whereas an empty list is an error.
    if (signers != nullptr && !PgpKeyListIsUsable(signers))
        return PGP_BAD_KEY_LIST;
    if (certifiers != nullptr && !PgpKeyListIsUsable(certifiers))
        return PGP_BAD_KEY_LIST;
    std::unique_ptr<PgpVerifyState> state(new (std::nothrow) PgpVerifyState);
    if (!state)
        return PGP_NO_MEMORY;
    PgpVerifyStateInit(state.get());
    uint32_t r = PgpReadPackets(state.get(), stream, certifiers, signers, revoked, requiredUserId, minKeyTime,
                                skipVerify, signerIndex, signerTime);
    // Unverified data is located as well, which is how skipVerify delivers its answer. A failure
    // to locate replaces even PGP_OK, so success is not reported for data whose position cannot be
    // expressed.
    if (r == PGP_OK || r == PGP_NOT_VERIFIED) {
        uint32_t offset = 0, length = 0;
        uint32_t located = PgpLiteralDataLocation(state.get(), &offset, &length);
        if (located != PGP_OK) {
            r = located;
        } else {
            *dataOffset = offset;
            *dataLength = length;
        }
    }
    PgpKeyPacketClear(&state->certifiedKey);
    PgpKeyPacketClear(&state->chosenKey);
    return PgpPassOn(r);
}
