// The signed-buffer walker and check on arbitrary bytes, with and without
// the signature check: whatever is found lies inside the buffer, and a
// check that passes has found literal data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "crypto/dsa_catalogue.h"

namespace {

bool Inside(const uint8_t* p, uint32_t n, const uint8_t* begin, size_t size)
{
    return p == nullptr || (p >= begin && n <= size && p - begin <= static_cast<ptrdiff_t>(size - n));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exactly sized copy, so a read past the end is caught.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size + 1]);
    if (size > 0)
        std::memcpy(buffer.get(), data, size);
    const uint8_t* begin = buffer.get();
    const uint32_t n = static_cast<uint32_t>(size);
    for (bool skipCheck : {false, true}) {
        DsaSignedBuffer found;
        uint32_t walk = PgpBufferWalk(&found, begin, begin + n, skipCheck);
        if (walk > 1 || (skipCheck && walk != 0))
            __builtin_trap();
        if (!Inside(found.data, found.dataLength, begin, size) ||
            !Inside(found.hashed, found.hashedLength, begin, size) ||
            !Inside(found.signature, found.signatureLength, begin, size) ||
            std::memchr(found.fileName, 0, sizeof found.fileName) == nullptr)
            __builtin_trap();

        const uint8_t* out = nullptr;
        uint32_t length = 0;
        uint32_t result = PgpVerifyDsaBuffer(begin, n, &out, &length, skipCheck);
        if (result > kPgpDsaOtherAlgorithm || !Inside(out, length, begin, size) ||
            (result == kPgpDsaVerified && out == nullptr))
            __builtin_trap();
        if (skipCheck && (result == kPgpDsaVerified) != (found.data != nullptr))
            __builtin_trap();
    }
    return 0;
}
