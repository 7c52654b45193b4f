// The block functions behind the SHA-1 and SHA-256 cores (internal to
// src/base; tests and benchmarks compare them). The cores use the CPU's SHA
// extensions where it has them, else the portable code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hash_blocks {

void Sha1Portable(uint32_t* h, const uint8_t* blocks, size_t count);
void Sha256Portable(uint32_t* h, const uint8_t* blocks, size_t count);

// False where the CPU (or the build) lacks the SHA extensions; the
// Extensions functions may only be called when it is true.
bool HasShaExtensions();
void Sha1Extensions(uint32_t* h, const uint8_t* blocks, size_t count);
void Sha256Extensions(uint32_t* h, const uint8_t* blocks, size_t count);

} // namespace hash_blocks
