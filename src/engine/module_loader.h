// Loading a module file into an executable mapping and starting it: the
// module state record, the loader's entry points and the queries on a
// loaded state. Results are engine result codes; nothing throws.
#pragma once

#include "crypto/pgp_packets.h"
#include "engine/engine_abi.h"

#include <cstdint>

struct QalFile;
struct QalModMapRegion;

// One loaded copy of a module file. Zero-filled when empty.
struct ModuleState
{
    // "%12.12s=0x%p,0x%x,0x%x": name, image base, image size, identifier.
    char description[60];
    uint8_t* codeBase;
    void* dataBlock; // malloc'd, owned
    QalModMapRegion* mapping;
    uint32_t dataSize;
    ModuleInterface* interface;
    uint8_t headerB[264];
    uint8_t loaded;
    uint8_t started;
    int32_t referenceCount;
    uint32_t retired;
};

// Loader flag: leave "DATA" sections out.
constexpr uint32_t kModuleLoadSkipData = 0x20;
// The flags ModuleLoad passes.
constexpr uint32_t kModuleLoadDefault = 1;

// Loads "<moduleDirectory>qm000_32.dat", starts it and calls API 3023 with
// the directory (and API 3028 when extra is given). The file must verify
// with the trusted key list.
uint32_t ModuleLoad(const uint16_t* moduleDirectory, ModuleState* state, HostCallback host, uint32_t productCode,
                    const char* versionText, void* extra, const uint64_t* minimumSignatureTime,
                    uint32_t verifierWord);
// Stops a started module and releases everything; 0 always.
uint32_t ModuleUnload(ModuleState* state);

// Reads the whole file once, verifies that copy against the trusted key list
// and builds the mapping from the same bytes. minimumSignatureTime: earliest
// creation time of the signing key (NULL: any).
uint32_t ModuleImageLoad(uint32_t loaderFlags, const uint16_t* path, ModuleState* state,
                         const uint64_t* minimumSignatureTime, uint32_t verifierWord);
// As ModuleImageLoad with the certifying keys given.
uint32_t ModuleImageLoadWithKeys(uint32_t loaderFlags, const uint16_t* path, ModuleState* state,
                                 const uint64_t* minimumSignatureTime, const PgpKeyList* certifiers);
// Builds the mapping from a verified copy of a file: literalOffset and
// literalLength locate the signed literal data within [file, file + size).
// runnable false leaves the mapping writable and never executable, for
// checks that must not run the code.
uint32_t ModuleImageFromBytes(uint32_t loaderFlags, const uint8_t* file, uint64_t size, uint32_t literalOffset,
                              uint32_t literalLength, ModuleState* state, bool runnable);

// Verifies the file from its current position against the trusted keys and
// hands out S; 6003 when the verifier ran out of memory, else 6000.
uint32_t ModuleSignatureCheck(QalFile* file, uint32_t* s, const uint64_t* minimumSignatureTime,
                              uint32_t verifierWord);

// Test seam: the keys every later load trusts (NULL: the built-in key). The
// list is borrowed until it is replaced.
void ModuleSetTrustedKeysForTests(const PgpKeyList* keys);
const PgpKeyList* ModuleTrustedKeys();

// 5000 when the state is not loaded or info->size is not 212.
uint32_t ModuleGetInfo(const ModuleState* state, ModuleInfo212* info);
// NULL for a NULL state or one without an interface.
ModuleDispatch ModuleDispatchOf(const ModuleState* state);
// Header B's build number; 0 for NULL.
uint32_t ModuleVersionOf(const ModuleState* state);
// A heap copy (free()) of the whole state, or NULL; on failure the source is
// unloaded when unloadOnFailure is set.
ModuleState* ModuleStateCopy(ModuleState* state, uint32_t unloadOnFailure);
