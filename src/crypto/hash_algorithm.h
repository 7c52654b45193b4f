// HashAlgorithm: the polymorphic hash over the cores of src/base, picked at
// run time by a numeric hash id. Instances come from hash_create (or
// MakeCounted) and belong to one thread at a time.
//
// Calling order for one message: construction or Initialize, any number of
// Update, one Final, then GetDigest. A NULL data pointer, a negative offset
// or a negative length hashes nothing; the classes report nothing else.
#pragma once

#include <cstdint>

#include "base/byte_array.h"
#include "base/counted_ptr.h"
#include "base/md2.h"
#include "base/md5.h"
#include "base/sha1.h"
#include "base/sha2.h"

enum HashAlgorithmId : int
{
    kHashMD2 = 1,
    kHashMD5 = 2,
    kHashSHA1 = 3,
    kHashSHA224 = 4,
    kHashSHA256 = 5,
    kHashSHA384 = 6,
    kHashSHA512 = 7,
};

class HashAlgorithm
{
public:
    virtual ~HashAlgorithm() = default;

    virtual void Initialize() = 0;
    // Hashes data[offset .. offset + length - 1].
    virtual void Update(const uint8_t* data, int offset, int length) = 0;
    // Update(data, offset, length) when length is not 0, then finishes.
    virtual void Final(const uint8_t* data, int offset, int length) = 0;
    virtual const uint8_t* GetDigest() = 0;
    virtual int GetDigestSize() = 0;
    virtual int GetAlgorithmId() = 0;

    // Initialize, Final(data, offset, length), GetDigest; NULL (and nothing
    // hashed) for NULL data or a negative offset or length.
    const uint8_t* ComputeHash(const uint8_t* data, int offset, int length);
    // Digest of the view into digest; false when data has no storage or
    // digest cannot be sized.
    bool ComputeHash(const ByteArray& data, ByteArray& digest);

protected:
    // The piece an Update may hash: NULL for a piece that hashes nothing.
    static const uint8_t* Piece(const uint8_t* data, int offset, int length);
};

class HashAlgorithmSHA1 : public HashAlgorithm
{
public:
    HashAlgorithmSHA1();
    void Initialize() override;
    void Update(const uint8_t* data, int offset, int length) override;
    void Final(const uint8_t* data, int offset, int length) override;
    // Writes the digest over the start of the context's block on each call.
    const uint8_t* GetDigest() override;
    int GetDigestSize() override { return 20; }
    int GetAlgorithmId() override { return kHashSHA1; }

private:
    Sha1Context ctx;
};

class HashAlgorithmSHA2 : public HashAlgorithm
{
public:
    // The digest length in bytes.
    enum Type : int
    {
        SHA224 = 28,
        SHA256 = 32,
        SHA384 = 48,
        SHA512 = 64,
    };

    explicit HashAlgorithmSHA2(Type type);
    void Initialize() override;
    void Update(const uint8_t* data, int offset, int length) override;
    void Final(const uint8_t* data, int offset, int length) override;
    const uint8_t* GetDigest() override { return digest; }
    int GetDigestSize() override { return type; }
    int GetAlgorithmId() override { return algorithmId; }

private:
    void (*update)(HashAlgorithmSHA2* self, const uint8_t* data, uint32_t length);
    int algorithmId;
    Sha256Context ctx256;
    Sha512Context ctx512;
    Type type;
    uint8_t digest[64];
};

class HashAlgorithmMD2 : public HashAlgorithm
{
public:
    HashAlgorithmMD2();
    void Initialize() override;
    void Update(const uint8_t* data, int offset, int length) override;
    void Final(const uint8_t* data, int offset, int length) override;
    const uint8_t* GetDigest() override { return digest; }
    int GetDigestSize() override { return 16; }
    int GetAlgorithmId() override { return kHashMD2; }

private:
    Md2Context ctx;
    uint8_t digest[16];
};

class HashAlgorithmMD5 : public HashAlgorithm
{
public:
    HashAlgorithmMD5();
    void Initialize() override;
    void Update(const uint8_t* data, int offset, int length) override;
    void Final(const uint8_t* data, int offset, int length) override;
    const uint8_t* GetDigest() override { return digest; }
    int GetDigestSize() override { return 16; }
    int GetAlgorithmId() override { return kHashMD5; }

private:
    Md5Context ctx;
    uint8_t digest[16];
};

// Ids 1..7 make the class of that id; any other id or a failed allocation
// gives an empty pointer.
CountedPtr<HashAlgorithm> hash_create(int id);
// Digest bytes of ids 1..7, 0 for any other id.
int HashDigestSize(int id);
