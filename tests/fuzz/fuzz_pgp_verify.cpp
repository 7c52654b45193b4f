// The signed-stream verifier on any bytes, over a memory stream and over
// one that can neither seek nor hand out its bytes, with and without
// verification: the two streams agree, reported data lies inside the input,
// and nothing verifies without the key's signature.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/pgp_verify.h"
#include "streams/memory_input_stream.h"
#include "support/no_seek_stream.h"

namespace {

// A made-up RSA key no input can hold a valid signature for, and a signer
// list holding it too.
const uint8_t kKeyId[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
uint8_t kModulus[256];
const uint8_t kExponent[3] = {1, 0, 1};

struct Result
{
    uint32_t code, offset, length;
};

Result Run(IInputStream* source, bool skipVerify)
{
    BinaryInputStream stream;
    stream.SetStream(source);
    PgpPublicKey key;
    const uint64_t time = 1;
    PgpPublicKeyInit(&key, PGP_KEY_RSA, kKeyId, &time, 2048, kModulus, 17, kExponent, 0, nullptr, 0, nullptr);
    PgpPublicKey* keys[] = {&key};
    PgpKeyList list{1, keys};
    const char text[] = "Fixture Signer <signer@fixture.invalid>";
    PgpUserId uid{sizeof text - 1, reinterpret_cast<const uint8_t*>(text)};
    Result r{0, 0, 0};
    r.code = PgpVerifySignedStream(&stream, skipVerify, &list, &list, nullptr, &uid, nullptr, &r.offset,
                                   &r.length, nullptr, nullptr);
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > (1u << 20))
        return 0;
    for (size_t i = 0; i < sizeof kModulus; ++i)
        kModulus[i] = static_cast<uint8_t>(0xC3 ^ i);
    std::vector<uint8_t> copy(data, data + size);
    const uint32_t n = static_cast<uint32_t>(size);
    for (bool skipVerify : {false, true}) {
        MemoryInputStream memory;
        memory.Attach(copy.data(), n, false);
        NoSeekStream noSeek(copy.data(), n, 5);
        Result a = Run(&memory, skipVerify);
        Result b = Run(&noSeek, skipVerify);
        if (a.code != b.code || a.offset != b.offset || a.length != b.length)
            __builtin_trap();
        if (uint64_t{a.offset} + a.length > size)
            __builtin_trap();
        if (a.code == 0 || (skipVerify && a.code != 9 && a.offset != 0))
            __builtin_trap();
    }
    return 0;
}
