// Update packages (".nup"): an OpenPGP signed message whose literal data
// holds an information block ("[update_info]", INI text in the catalogue's
// key vocabulary), the data marker "[update_data]" CR LF 0x1A NUL and the
// payload of "filesize" bytes. The unpacker is the only reader.
#pragma once

#include "updater/nup_trusted_key.h"

#include <cstdint>

// payloadPath of NupPackageUnpack for a full check that writes no payload.
inline const char* const kNupCheckOnly = reinterpret_cast<const char*>(~static_cast<uintptr_t>(0));

// payloadPath NULL: information only (the first 64 KiB, no checks).
// kNupCheckOnly: size, CRC and (unless skipSignature) signature checked.
// Otherwise the same checks, then the payload written there. With the
// signature checked, the information block, the marker and the payload must
// lie inside the signed literal data. infoPathOut receives the temporary
// information file (the caller removes it); without it the file is removed.
// Results: updater codes (0, 4113-4119, 4353, 12545).
uint32_t NupPackageUnpack(const char* packagePath, const char* payloadPath, char* infoPathOut,
                          uint32_t infoPathSize, uint32_t skipSignature);
// 0 when the file verifies with the trusted key (NupTrustedKeyHook's when
// set, else the built-in one); 9 when it cannot be opened; else the
// verifier's code.
uint32_t NupSignatureVerify(const char* packagePath);
uint32_t NupSignatureVerifyWithKey(const char* packagePath, const NupTrustedKey* root);
// The same over bytes in memory; hands out where the signed literal data
// lies (offset and length within the bytes).
uint32_t NupSignatureVerifyBytes(const uint8_t* bytes, uint32_t length, const NupTrustedKey* root,
                                 uint32_t* dataOffset, uint32_t* dataLength);
