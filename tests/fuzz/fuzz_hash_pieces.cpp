// Every hash fed the input in fuzzer-chosen pieces equals its one-shot
// digest of the whole input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/hash_algorithm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first bytes choose piece lengths (0..255), cycled; the rest is the
    // message.
    const size_t choosers = 1 + data[0] % 8;
    if (size < 1 + choosers)
        return 0;
    const uint8_t* pieces = data + 1;
    std::vector<uint8_t> message(data + 1 + choosers, data + size);
    message.reserve(1);
    const int length = static_cast<int>(message.size());

    for (int id = kHashMD2; id <= kHashSHA512; ++id) {
        CountedPtr<HashAlgorithm> whole = hash_create(id);
        CountedPtr<HashAlgorithm> split = hash_create(id);
        if (!whole || !split)
            __builtin_trap();
        const uint8_t* expect = whole->ComputeHash(message.data(), 0, length);
        int at = 0;
        for (size_t k = 0; at < length; ++k) {
            int piece = std::min(length - at, static_cast<int>(pieces[k % choosers]));
            split->Update(message.data(), at, piece);
            at += piece;
            if (piece == 0 && k > 4 * choosers)
                break; // only empty pieces: Final takes the rest
        }
        split->Final(message.data(), at, length - at);
        if (std::memcmp(split->GetDigest(), expect, static_cast<size_t>(split->GetDigestSize())) != 0)
            __builtin_trap();
    }
    return 0;
}
