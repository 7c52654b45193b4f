// The key that update packages are trusted by: an OpenPGP RSA root whose
// certification of a package's own signing key, under the required user ID,
// makes that key trusted (the key travels in the package's certified-key
// block).
#pragma once

#include <cstdint>

struct NupTrustedKey
{
    uint8_t keyId[8];
    uint64_t creationTime;
    const uint8_t* modulus; // most significant byte first
    uint32_t modulusLength;
    const uint8_t* exponent;
    uint32_t exponentLength;
    const char* userId; // the certified signing key's required user ID
};

// The built-in update-signing key; its private half is kept nowhere.
extern const NupTrustedKey kNupBuiltinKey;

// The key NupSignatureVerify trusts instead of the built-in one when set;
// only tests set it.
using NupTrustedKeyHookFn = const NupTrustedKey* (*)();
extern NupTrustedKeyHookFn NupTrustedKeyHook;
