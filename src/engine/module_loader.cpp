/*
 * Turns a signed module file into a running module and takes it down again. ModuleLoad builds the
 * path, and the file is read into one heap buffer whose signature check yields the place of the
 * literal data. Header A comes first because its seed is needed to descramble header B, the
 * section records and the blocks; the section walk then fills the mapping, and relocation patches
 * it before it is committed. A Loading object owns what has been built until ModuleState takes it
 * over, so an early return releases it. ModuleUnload reverses a load and is also the cleanup for a
 * start that fails halfway.
 */
#include "engine/module_loader.h"

#include "crypto/pgp_verify.h"
#include "engine/api_stubs.h"
#include "engine/module_builtin_key.h"
#include "engine/module_file.h"
#include "engine/module_notify.h"
#include "engine/sorinth_input_stream.h"
#include "qal/qal_mmap.h"
#include "streams/memory_input_stream.h"
#include "streams/scramble.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// Null selects the built-in list in ModuleTrustedKeys. Only the pointer is atomic, so a list set
// here must outlive any verification that has already fetched it.
std::atomic<const PgpKeyList*> trustedKeys{nullptr};

// Blocks come from malloc, and the data block is later released into ModuleState, where
// ModuleUnload calls free on it; delete would not match either end.
struct FreeDeleter
{
    void operator()(void* p) const { free(p); }
};
using HeapBytes = std::unique_ptr<uint8_t, FreeDeleter>;

// A size of 0 still asks for one byte, so a null result means out of memory and nothing else. The
// bytes are not initialised.
HeapBytes Allocate(uint32_t size)
{
    return HeapBytes(static_cast<uint8_t*>(malloc(size != 0 ? size : 1)));
}

// Twelve units without a terminator; ModuleLoad appends the zero itself.
const uint16_t kLoaderFileName[] = {'q', 'm', '0', '0', '0', '_', '3', '2', '.', 'd', 'a', 't'};

// On success both outputs are set. When memory runs out *s is zeroed, and on other failures the
// outputs stay as they were, so callers must look at the result first.
uint32_t Verify(IInputStream* source, const PgpKeyList* certifiers, const uint64_t* minimumTime, uint32_t* s,
                uint32_t* length)
{
    BinaryInputStream binary;
    if (binary.SetStream(source) != INSTREAM_OK)
        return ENGINE_INVALID_MODULE_FILE;
    const PgpUserId userId{31, reinterpret_cast<const uint8_t*>(kModuleSignerUserId)};
    uint32_t offset = 0;
    uint32_t literal = 0;
    uint32_t result = PgpVerifySignedStream(&binary, false, certifiers, nullptr, nullptr, &userId, minimumTime,
                                            &offset, &literal, nullptr, nullptr);
    if (result == PGP_NO_MEMORY) {
        *s = 0;
        return ENGINE_LOAD_OUT_OF_MEMORY;
    }
    if (result != PGP_OK)
        return ENGINE_INVALID_MODULE_FILE;
    *s = offset;
    *length = literal;
    return ENGINE_OK;
}

// The signed literal data of a file held in memory; every read is checked
// against its end in 64 bits.
class Literal
{
public:
    Literal(const uint8_t* file, uint32_t length) : file_(file), length_(length) {}

    // A descrambled copy of [at, at + size), or 6000 when it leaves the data.
    uint32_t Read(uint64_t at, uint32_t size, uint32_t seed, uint8_t* out) const
    {
        // The sum is formed in 64 bits: at 0xFFFFFFF0 with size 0x20 gives 0x100000010 and is
        // refused, where 32 bits would wrap to 0x10 and pass.
        if (at + size > length_)
            return ENGINE_INVALID_MODULE_FILE;
        memcpy(out, file_ + at, size);
        // The position counts from the literal's start, not the file's. With seed 3, header B at
        // 284 starts the wheels at 3 * 256 + 284 = 1052; large seeds wrap modulo 2^32.
        ScrambleXorWheels(out, seed * 256 + static_cast<uint32_t>(at), size);
        return ENGINE_OK;
    }

    bool Contains(uint64_t at, uint32_t size) const { return at + size <= length_; }
    // Does no range check, so callers ask Contains first.
    const uint8_t* At(uint64_t at) const { return file_ + at; }

private:
    const uint8_t* file_;
    uint64_t length_;
};

// What a load has made so far; released unless the load completes.
struct Loading
{
    // Runs on each exit from ModuleImageFromBytes once the object exists; region is null by then
    // only if none was made or the state has taken it over.
    ~Loading()
    {
        if (region != nullptr)
            QalModMapRelease(region);
    }
    QalModMapRegion* region = nullptr;
    HeapBytes data;
    uint32_t dataSize = 0;
    HeapBytes relocations;
    uint32_t relocationCount = 0;
};

// Unpacks one block into memory the caller owns. The stored bytes go through a temporary copy
// because descrambling happens in place and the file buffer is const.
uint32_t LoadBlock(const Literal& literal, const ModuleSectionRecord& record, uint32_t seed, uint8_t* destination,
                   uint32_t capacity)
{
    // A failed reservation in WalkSections arrives here as a null destination and becomes an
    // out-of-memory result.
    if (destination == nullptr)
        return ENGINE_OUT_OF_MEMORY;
    if (!literal.Contains(record.offset, record.storedSize))
        return ENGINE_INVALID_MODULE_FILE;
    HeapBytes stored = Allocate(record.storedSize);
    if (!stored)
        return ENGINE_LOAD_OUT_OF_MEMORY;
    // The result can be ignored: Contains has just accepted the same range, which is the one thing
    // Read can fail on.
    literal.Read(record.offset, record.storedSize, seed, stored.get());
    return ModuleUnpackBlock(record, stored.get(), destination, capacity);
}

// Deflate expands no stream by more than this factor.
constexpr uint64_t kZlibMaxRatio = 1032;

// An unpacked size the stored bytes cannot produce is refused before
// anything is allocated for it.
bool SizesPossible(const Literal& literal, const ModuleSectionRecord& record)
{
    if (!literal.Contains(record.offset, record.storedSize))
        return false;
    // For 100 stored bytes up to 100 * 1032 + 64 = 103264 unpacked bytes are accepted. The product
    // is 64-bit, so a large stored size cannot wrap to a small limit.
    if (record.compression == kModuleZlib)
        return record.unpackedSize <= uint64_t{record.storedSize} * kZlibMaxRatio + 64;
    return record.unpackedSize == record.storedSize;
}

// A heap block of the record's unpacked size holding the unpacked bytes.
uint32_t LoadHeapBlock(const Literal& literal, const ModuleSectionRecord& record, uint32_t seed, HeapBytes* out)
{
    if (!SizesPossible(literal, record))
        return ENGINE_INVALID_MODULE_FILE;
    HeapBytes block = Allocate(record.unpackedSize);
    if (!block)
        return ENGINE_LOAD_OUT_OF_MEMORY;
    uint32_t result = LoadBlock(literal, record, seed, block.get(), record.unpackedSize);
    // Handed over only after the size and CRC checks passed; on failure *out keeps its old value
    // and the block is freed.
    if (result == ENGINE_OK)
        *out = std::move(block);
    return result;
}

// Visits records at 548, 584, 620 and so on until a "NULL" record. If that record is missing, the
// walk ends with an error once a read leaves the literal data or a record CRC fails.
uint32_t WalkSections(const Literal& literal, uint32_t flags, uint32_t seed, const ModuleHeaderB& b, Loading& load)
{
    uint64_t total = uint64_t{b.codeSize} + b.dataSize + b.extraSize;
    bool haveData = false;
    for (uint64_t at = kModuleSectionsAt;; at += sizeof(ModuleSectionRecord)) {
        ModuleSectionRecord record;
        if (literal.Read(at, sizeof record, seed, reinterpret_cast<uint8_t*>(&record)) != ENGINE_OK ||
            ModuleRecordCrc(&record, sizeof record) != record.recordCrc)
            return ENGINE_INVALID_MODULE_FILE;
        uint32_t result = ENGINE_OK;
        if (record.tag == ModuleTag("NULL")) {
            // A walk succeeds only if a "CODE" section was mapped, which is why the caller may use
            // load.region without a null test.
            return load.region != nullptr ? ENGINE_OK : ENGINE_INVALID_MODULE_FILE;
        } else if (record.tag == ModuleTag("UNPR") || record.tag == ModuleTag("UNPC")) {
            // These blocks are skipped without being unpacked, so their contents are not checked.
            continue;
        } else if (record.tag == ModuleTag("DATA")) {
            if ((flags & kModuleLoadSkipData) != 0)
                continue;
            if (haveData)
                return ENGINE_INVALID_MODULE_FILE;
            haveData = true;
            result = LoadHeapBlock(literal, record, seed, &load.data);
            load.dataSize = record.unpackedSize;
        } else if (record.tag == ModuleTag("CODE")) {
            // A second "CODE" section would overwrite the pointer to the first mapping and leak
            // it.
            if (load.region != nullptr)
                return ENGINE_INVALID_MODULE_FILE;
            load.region = QalModMapReserve(b.codeSize, b.dataSize, b.extraSize);
            uint8_t* base = load.region != nullptr ? static_cast<uint8_t*>(QalModMapBase(load.region)) : nullptr;
            result = LoadBlock(literal, record, seed, base, static_cast<uint32_t>(total));
            if (result != ENGINE_OK && load.region != nullptr) {
                QalModMapRelease(load.region);
                // Cleared so that the Loading destructor does not release the same mapping again.
                load.region = nullptr;
            }
        } else if (record.tag == ModuleTag("RELO")) {
            // Works for an empty table too, since Allocate returns a non-null block even for size
            // 0.
            if (load.relocations)
                return ENGINE_INVALID_MODULE_FILE;
            result = LoadHeapBlock(literal, record, seed, &load.relocations);
            // Entries are four bytes each and only whole ones count: 10 bytes give 2 entries.
            load.relocationCount = record.unpackedSize / 4;
        } else {
            // Blocks with other tags are unpacked and checked, then thrown away, so a damaged one
            // still refuses the whole file.
            HeapBytes dropped;
            result = LoadHeapBlock(literal, record, seed, &dropped);
        }
        if (result != ENGINE_OK)
            return result;
    }
}

// Each table entry is the offset from codeBase of a 32-bit word to which the load address is
// added. An offset listed twice would have the base added twice.
uint32_t Relocate(const Loading& load, const ModuleHeaderB& b, uint8_t* codeBase)
{
    uint64_t total = uint64_t{b.codeSize} + b.dataSize + b.extraSize;
    auto base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(codeBase));
    for (uint32_t i = 0; i < load.relocationCount; ++i) {
        uint32_t entry;
        memcpy(&entry, load.relocations.get() + uint64_t{i} * 4, 4);
        // The whole word must lie inside the image: with a total of 0x1000, entry 0xFFC passes
        // because 0xFFC + 4 = 0x1000, and 0xFFD is refused.
        if (entry > kModuleMaxRelocation || uint64_t{entry} + 4 > total)
            return ENGINE_INVALID_MODULE_FILE;
        uint32_t word;
        // Offsets need not be multiples of four, so the word is moved with memcpy. A word of 0x120
        // with base 0x10000000 becomes 0x10000120.
        memcpy(&word, codeBase + entry, 4);
        word += base;
        memcpy(codeBase + entry, &word, 4);
    }
    return ENGINE_OK;
}

// With codeBase 0x20001000 and codeOffset 0x1000 this gives 0x20000000. The value is used for the
// description and the map notices, while entry calls go through codeBase.
uint8_t* ImageBase(const ModuleState* state, const ModuleHeaderB& b)
{
    return state->codeBase - b.codeOffset;
}

// The reference points into the state's own bytes, so it is good only while that state is neither
// freed nor overwritten.
const ModuleHeaderB& HeaderB(const ModuleState* state)
{
    return *reinterpret_cast<const ModuleHeaderB*>(state->headerB);
}

// The buffer is freed on return, so whatever the state keeps has to be copied out by
// ModuleImageFromBytes.
uint32_t LoadFromFile(uint32_t flags, const uint16_t* path, ModuleState* state, const uint64_t* minimumTime,
                      const PgpKeyList* certifiers)
{
    QalFile* file = nullptr;
    if (ModuleFileOpen(path, &file) != ENGINE_OK)
        return ENGINE_MODULE_FILE_UNAVAILABLE;
    uint64_t size = ModuleFileSize(file);
    // Zero also stands for a failed size query. Larger sizes are refused because lengths and
    // offsets are 32-bit from here on.
    if (size == 0 || size > UINT32_MAX) {
        ModuleFileClose(file);
        return ENGINE_INVALID_MODULE_FILE;
    }
    HeapBytes bytes = Allocate(static_cast<uint32_t>(size));
    if (!bytes) {
        ModuleFileClose(file);
        return ENGINE_OUT_OF_MEMORY;
    }
    uint32_t read = ModuleFileReadAt(file, bytes.get(), static_cast<uint32_t>(size), 0);
    ModuleFileClose(file);
    if (read != ENGINE_OK)
        return ENGINE_INVALID_MODULE_FILE;
    MemoryInputStream memory;
    memory.Attach(bytes.get(), static_cast<uint32_t>(size), false);
    uint32_t s = 0;
    uint32_t length = 0;
    // Every verification failure, running out of memory included, becomes the invalid-file code
    // here; ModuleSignatureCheck passes the difference on.
    if (Verify(&memory, certifiers, minimumTime, &s, &length) != ENGINE_OK)
        return ENGINE_INVALID_MODULE_FILE;
    return ModuleImageFromBytes(flags, bytes.get(), size, s, length, state, true);
}

} // namespace

void ModuleSetTrustedKeysForTests(const PgpKeyList* keys)
{
    trustedKeys.store(keys);
}

const PgpKeyList* ModuleTrustedKeys()
{
    // Loaded once, so the pointer tested and the pointer returned are the same even if another
    // thread changes it in between.
    const PgpKeyList* keys = trustedKeys.load();
    return keys != nullptr ? keys : ModuleBuiltinKeyList();
}

uint32_t ModuleSignatureCheck(QalFile* file, uint32_t* s, const uint64_t* minimumSignatureTime, uint32_t)
{
    SorinthInputStream stream;
    if (stream.Attach(file) != INSTREAM_OK)
        return ENGINE_INVALID_MODULE_FILE;
    uint32_t length = 0;
    return Verify(&stream, ModuleTrustedKeys(), minimumSignatureTime, s, &length);
}

uint32_t ModuleImageFromBytes(uint32_t loaderFlags, const uint8_t* file, uint64_t size, uint32_t literalOffset,
                              uint32_t literalLength, ModuleState* state, bool runnable)
{
    try {
        if (uint64_t{literalOffset} + literalLength > size)
            return ENGINE_INVALID_MODULE_FILE;
        Literal literal(file + literalOffset, literalLength);
        ModuleHeaderA a;
        if (!literal.Contains(kModuleHeaderAAt, sizeof a))
            return ENGINE_INVALID_MODULE_FILE;
        // Header A is copied without descrambling, as it holds the seed needed to descramble the
        // rest.
        memcpy(&a, literal.At(kModuleHeaderAAt), sizeof a);
        uint32_t result = ModuleCheckHeaderA(a);
        if (result != ENGINE_OK)
            return result;
        ModuleHeaderB b;
        if (literal.Read(kModuleHeaderBAt, sizeof b, a.seed, reinterpret_cast<uint8_t*>(&b)) != ENGINE_OK ||
            ModuleCheckHeaderB(b, a) != ENGINE_OK)
            return ENGINE_INVALID_MODULE_FILE;
        Loading load;
        result = WalkSections(literal, loaderFlags, a.seed, b, load);
        if (result != ENGINE_OK)
            return result;
        auto* codeBase = static_cast<uint8_t*>(QalModMapBase(load.region));
        if (Relocate(load, b, codeBase) != ENGINE_OK)
            return ENGINE_INVALID_MODULE_FILE;
        // Relocation writes into the mapping, so it must be finished before the commit that makes
        // the code runnable.
        if (runnable && QalModMapCommit(load.region) != 0)
            return ENGINE_FAILURE;
        memcpy(state->headerB, &b, sizeof b);
        // A state that already has a data block keeps it, and the newly loaded one is freed along
        // with load.
        if (state->dataBlock == nullptr) {
            state->dataBlock = load.data.release();
            state->dataSize = load.dataSize;
        }
        state->codeBase = codeBase;
        state->mapping = load.region;
        // The state owns the mapping now; without this the destructor would release it while in
        // use.
        load.region = nullptr;
        // The header's name may fill its 12 bytes without a terminator; the thirteenth byte
        // supplies one.
        char name[13] = {};
        memcpy(name, b.name, sizeof b.name);
        snprintf(state->description, sizeof state->description, "%12.12s=0x%p,0x%x,0x%x", name,
                 static_cast<void*>(ImageBase(state, b)), b.imageSize, b.imageIdentifier);
        return ENGINE_OK;
    } catch (const std::bad_alloc&) {
        return ENGINE_OUT_OF_MEMORY;
    } catch (...) {
        return ENGINE_FAILURE;
    }
}

uint32_t ModuleImageLoadWithKeys(uint32_t loaderFlags, const uint16_t* path, ModuleState* state,
                                 const uint64_t* minimumSignatureTime, const PgpKeyList* certifiers)
{
    try {
        return LoadFromFile(loaderFlags, path, state, minimumSignatureTime, certifiers);
    } catch (const std::bad_alloc&) {
        return ENGINE_OUT_OF_MEMORY;
    } catch (...) {
        return ENGINE_FAILURE;
    }
}

uint32_t ModuleImageLoad(uint32_t loaderFlags, const uint16_t* path, ModuleState* state,
                         const uint64_t* minimumSignatureTime, uint32_t)
{
    return ModuleImageLoadWithKeys(loaderFlags, path, state, minimumSignatureTime, ModuleTrustedKeys());
}

// The state must hold initialised memory, since its flags are read first. A failure after the
// state is cleared leaves nothing loaded in it, so the caller has only the record itself to free.
uint32_t ModuleLoad(const uint16_t* moduleDirectory, ModuleState* state, HostCallback host, uint32_t productCode,
                    const char* versionText, void* extra, const uint64_t* minimumSignatureTime,
                    uint32_t verifierWord)
{
    if (state->loaded || state->started)
        return ENGINE_MODULE_STATE_IN_USE;
    if (moduleDirectory == nullptr)
        return ENGINE_BAD_ARGUMENT;
    uint16_t path[1024 + sizeof kLoaderFileName / 2];
    size_t units = 0;
    // The name is appended directly, so the directory must end in its separator. A 7-unit
    // directory puts the name at 7 to 18 and the zero at 19. Directories are cut at 1023 units,
    // which puts the terminator at index 1035 at most, the last of the 1036 units.
    while (units < 1023 && moduleDirectory[units] != 0) {
        path[units] = moduleDirectory[units];
        ++units;
    }
    memcpy(path + units, kLoaderFileName, sizeof kLoaderFileName);
    path[units + sizeof kLoaderFileName / 2] = 0;

    memset(state, 0, sizeof *state);
    uint32_t result = ModuleImageLoad(kModuleLoadDefault, path, state, minimumSignatureTime, verifierWord);
    if (result != ENGINE_OK)
        return result;
    // Set before the entry call, because ModuleUnload does nothing for a state that is not loaded
    // and the failure paths below rely on it.
    state->loaded = 1;
    const ModuleHeaderB& b = HeaderB(state);
    NotifyModuleMapped(1, reinterpret_cast<EngineWord>(ImageBase(state, b)), b.imageSize, b.imageIdentifier);
    auto entry = reinterpret_cast<ModuleEntry>(state->codeBase + b.entryOffset);
    // On refusal started is still 0, so ModuleUnload releases the mapping without sending a stop
    // call.
    if (entry(ENGINE_MODULE_START, &state->interface, state->dataBlock, state->dataSize, host, 0, 0) != 0) {
        ModuleUnload(state);
        return ENGINE_MODULE_REFUSED;
    }
    if (state->interface == nullptr) {
        // Started without an interface to talk through: stopped again.
        state->started = 1;
        ModuleUnload(state);
        return ENGINE_MODULE_REFUSED;
    }
    state->interface->host = host;
    state->started = 1;
    ApiStub3023(state, reinterpret_cast<EngineWord>(moduleDirectory));
    if (extra != nullptr) {
        result = ApiStub3028(state, b.build, productCode, reinterpret_cast<EngineWord>(versionText),
                             reinterpret_cast<EngineWord>(extra));
        // started is already 1 here, so this unload stops the module before releasing it.
        if (result != ENGINE_OK) {
            ModuleUnload(state);
            return result;
        }
    }
    return ENGINE_OK;
}

// A second call returns at once because loaded has been cleared. The state record itself is left
// for its owner to free.
uint32_t ModuleUnload(ModuleState* state)
{
    if (!state->loaded)
        return ENGINE_OK;
    const ModuleHeaderB& b = HeaderB(state);
    if (state->started) {
        auto entry = reinterpret_cast<ModuleEntry>(state->codeBase + b.entryOffset);
        // The stop call runs code inside the mapping and the module was given dataBlock at its
        // start, so both have to stay until it returns.
        entry(ENGINE_MODULE_STOP, nullptr, nullptr, 0, nullptr, 0, 0);
    }
    NotifyModuleUnmapped(1, reinterpret_cast<EngineWord>(ImageBase(state, b)));
    QalModMapRelease(state->mapping);
    state->mapping = nullptr;
    state->codeBase = nullptr;
    state->interface = nullptr;
    free(state->dataBlock);
    state->dataBlock = nullptr;
    state->loaded = 0;
    state->started = 0;
    return ENGINE_OK;
}

uint32_t ModuleGetInfo(const ModuleState* state, ModuleInfo212* info)
{
    if (state == nullptr || !state->loaded || info == nullptr || info->size != sizeof(ModuleInfo212))
        return ENGINE_FAILURE;
    const ModuleHeaderB& b = HeaderB(state);
    uint32_t units = 0;
    // At most 95 units are copied, so at least one zero follows. A 10-unit text leaves 86 units
    // for the memset to clear.
    while (units < 95 && b.description[units] != 0) {
        info->description[units] = b.description[units];
        ++units;
    }
    memset(info->description + units, 0, (96 - units) * sizeof(uint16_t));
    info->build = b.build;
    info->versionPart1 = b.versionPart1;
    info->versionPart2 = b.versionPart2;
    info->versionPart3 = b.versionPart3;
    info->infoWord1 = b.infoWord1;
    info->infoWord2 = b.infoWord2;
    return ENGINE_OK;
}

ModuleDispatch ModuleDispatchOf(const ModuleState* state)
{
    if (state == nullptr || state->interface == nullptr)
        return nullptr;
    return state->interface->dispatch;
}

// Does not look at the loaded flag: a zero-filled state answers 0, and an unloaded one still
// answers its old build because header B is not cleared.
uint32_t ModuleVersionOf(const ModuleState* state)
{
    return state != nullptr ? HeaderB(state).build : 0;
}

// The copy is shallow: both records point at the same mapping and data block. Only one of them may
// be unloaded; the other is to be dropped with a plain free.
ModuleState* ModuleStateCopy(ModuleState* state, uint32_t unloadOnFailure)
{
    auto* copy = static_cast<ModuleState*>(malloc(sizeof(ModuleState)));
    if (copy == nullptr) {
        if (unloadOnFailure)
            ModuleUnload(state);
        return nullptr;
    }
    memcpy(copy, state, sizeof *copy);
    return copy;
}
