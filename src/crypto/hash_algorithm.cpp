/*
 * Puts SHA-1, SHA-2, MD2 and MD5 behind the HashAlgorithm interface, and creates them by id. A
 * hash runs as Initialize, Update as often as needed, Final, then GetDigest; ComputeHash does this
 * in one call for data held whole. The constructors already start the context, so a new object can
 * take Update at once, but after Final it needs Initialize before the next message.
 */
#include "crypto/hash_algorithm.h"

// Turns data and offset into a start pointer, or NULL for NULL data or a negative number. The size
// of the array is not known here, so offset + length must lie within it.
const uint8_t* HashAlgorithm::Piece(const uint8_t* data, int offset, int length)
{
    if (data == nullptr || offset < 0 || length < 0)
        return nullptr;
    return data + offset;
}

const uint8_t* HashAlgorithm::ComputeHash(const uint8_t* data, int offset, int length)
{
    // Checked before Initialize, so refused arguments leave a running hash untouched. Length 0
    // with non-NULL data passes and gives the hash of the empty message.
    if (Piece(data, offset, length) == nullptr)
        return nullptr;
    Initialize();
    Final(data, offset, length);
    return GetDigest();
}

bool HashAlgorithm::ComputeHash(const ByteArray& data, ByteArray& digest)
{
    const int size = GetDigestSize();
    // An array that is NULL is refused; digest is then left as it was.
    if (data.GetArray() == nullptr)
        return false;
    Initialize();
    Final(data.GetData(), 0, static_cast<int>(data.GetSize()));
    return digest.Assign(size, GetDigest(), -1);
}

HashAlgorithmSHA1::HashAlgorithmSHA1()
{
    Sha1Init(&ctx);
}

void HashAlgorithmSHA1::Initialize()
{
    Sha1Init(&ctx);
}

void HashAlgorithmSHA1::Update(const uint8_t* data, int offset, int length)
{
    if (const uint8_t* p = Piece(data, offset, length))
        Sha1Update(&ctx, p, static_cast<uint32_t>(length));
}

void HashAlgorithmSHA1::Final(const uint8_t* data, int offset, int length)
{
    // Length 0 skips Update, so Final(nullptr, 0, 0) just closes a message fed through Update.
    if (length != 0)
        Update(data, offset, length);
    Sha1Final(&ctx);
}

const uint8_t* HashAlgorithmSHA1::GetDigest()
{
    // Sha1Final takes no output buffer, so the digest is read from the context and is meaningful
    // after Final.
    return Sha1Digest(&ctx);
}

// type must be set before Initialize, which chooses the context by it.
HashAlgorithmSHA2::HashAlgorithmSHA2(Type t) : type(t)
{
    Initialize();
}

// SHA-224 shares SHA-256's context and update, and SHA-384 shares SHA-512's; they differ in
// starting values and digest length. The choice is stored in update, so Update needs no switch,
// and algorithmId is kept in step with type.
void HashAlgorithmSHA2::Initialize()
{
    auto update256 = [](HashAlgorithmSHA2* self, const uint8_t* p, uint32_t n) {
        Sha256Update(&self->ctx256, p, n);
    };
    auto update512 = [](HashAlgorithmSHA2* self, const uint8_t* p, uint32_t n) {
        Sha512Update(&self->ctx512, p, n);
    };
    switch (type) {
    case SHA224:
        Sha224Init(&ctx256);
        algorithmId = kHashSHA224;
        update = update256;
        break;
    case SHA256:
        Sha256Init(&ctx256);
        algorithmId = kHashSHA256;
        update = update256;
        break;
    case SHA384:
        Sha384Init(&ctx512);
        algorithmId = kHashSHA384;
        update = update512;
        break;
    case SHA512:
    default:
        // Storing the fallback in type keeps Final on the same context as Initialize, since its
        // switch has no default.
        type = SHA512;
        Sha512Init(&ctx512);
        algorithmId = kHashSHA512;
        update = update512;
        break;
    }
}

void HashAlgorithmSHA2::Update(const uint8_t* data, int offset, int length)
{
    if (const uint8_t* p = Piece(data, offset, length))
        update(this, p, static_cast<uint32_t>(length));
}

void HashAlgorithmSHA2::Final(const uint8_t* data, int offset, int length)
{
    if (length != 0)
        Update(data, offset, length);
    // Must pick the same context as Initialize did: the 256 one for SHA224 and SHA256, the 512 one
    // for the others.
    switch (type) {
    case SHA224:
        Sha224Final(&ctx256, digest, sizeof digest);
        break;
    case SHA256:
        Sha256Final(&ctx256, digest, sizeof digest);
        break;
    case SHA384:
        Sha384Final(&ctx512, digest, sizeof digest);
        break;
    case SHA512:
        Sha512Final(&ctx512, digest, sizeof digest);
        break;
    }
}

HashAlgorithmMD2::HashAlgorithmMD2()
{
    Md2Init(&ctx);
}

void HashAlgorithmMD2::Initialize()
{
    Md2Init(&ctx);
}

void HashAlgorithmMD2::Update(const uint8_t* data, int offset, int length)
{
    if (const uint8_t* p = Piece(data, offset, length))
        Md2Update(&ctx, p, static_cast<uint32_t>(length));
}

void HashAlgorithmMD2::Final(const uint8_t* data, int offset, int length)
{
    if (length != 0)
        Update(data, offset, length);
    // Unlike SHA-1, the result is written to the object's own digest buffer, whose full size is
    // passed along.
    Md2Final(&ctx, digest, sizeof digest);
}

HashAlgorithmMD5::HashAlgorithmMD5()
{
    Md5Init(&ctx);
}

void HashAlgorithmMD5::Initialize()
{
    Md5Init(&ctx);
}

void HashAlgorithmMD5::Update(const uint8_t* data, int offset, int length)
{
    if (const uint8_t* p = Piece(data, offset, length))
        Md5Update(&ctx, p, static_cast<uint32_t>(length));
}

void HashAlgorithmMD5::Final(const uint8_t* data, int offset, int length)
{
    if (length != 0)
        Update(data, offset, length);
    Md5Final(&ctx, digest, sizeof digest);
}

// An unknown id gives an empty pointer, so callers must test the result before use.
CountedPtr<HashAlgorithm> hash_create(int id)
{
    switch (id) {
    case kHashMD2:
        return MakeCounted<HashAlgorithmMD2>();
    case kHashMD5:
        return MakeCounted<HashAlgorithmMD5>();
    case kHashSHA1:
        return MakeCounted<HashAlgorithmSHA1>();
    case kHashSHA224:
        return MakeCounted<HashAlgorithmSHA2, HashAlgorithmSHA2::Type>(HashAlgorithmSHA2::SHA224);
    case kHashSHA256:
        return MakeCounted<HashAlgorithmSHA2, HashAlgorithmSHA2::Type>(HashAlgorithmSHA2::SHA256);
    case kHashSHA384:
        return MakeCounted<HashAlgorithmSHA2, HashAlgorithmSHA2::Type>(HashAlgorithmSHA2::SHA384);
    case kHashSHA512:
        return MakeCounted<HashAlgorithmSHA2, HashAlgorithmSHA2::Type>(HashAlgorithmSHA2::SHA512);
    default:
        return {};
    }
}

int HashDigestSize(int id)
{
    // Digest sizes in bytes, indexed by id: 3 gives 20 and 7 gives 64. Id 0 and ids outside the
    // table give 0.
    static constexpr int kSizes[8] = {0, 16, 16, 20, 28, 32, 48, 64};
    return id >= 0 && id < 8 ? kSizes[id] : 0;
}
