/*
 * Reads module files piece by piece: header A in plain form, then header B, section records and
 * data blocks, which are descrambled after reading. The header and record readers take a running
 * position and advance it only on success, so they are called in file order. Each record carries
 * its own CRC, and a block is also checked against the CRC in its section record once unpacked.
 */
#include "engine/module_file.h"

#include "base/crc32.h"
#include "engine/engine_abi.h"
#include "engine/runtime_files.h"
#include "qal/qal_file.h"
#include "streams/scramble.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Memory from malloc must go back through free, which unique_ptr's default deleter would not do.
struct FreeDeleter
{
    void operator()(void* p) const { free(p); }
};

} // namespace

// The CRC field is the record's last four bytes and counts as zero in the sum, hence the copy. The
// size must lie between 4 and 264.
uint32_t ModuleRecordCrc(const void* record, uint32_t size)
{
    uint8_t copy[264];
    memcpy(copy, record, size);
    memset(copy + size - 4, 0, 4);
    return Crc32(copy, size, 0);
}

uint32_t ModuleCheckHeaderA(const ModuleHeaderA& header)
{
    // Tested before the CRC, so a file of another format version gets its own result code even if
    // the rest of its header does not fit.
    if (header.version != kModuleFormatVersion)
        return ENGINE_UNSUPPORTED_MODULE_VERSION;
    if (ModuleRecordCrc(&header, sizeof header) != header.crc || header.magic != kModuleMagic)
        return ENGINE_INVALID_MODULE_FILE;
    return ENGINE_OK;
}

uint32_t ModuleCheckHeaderB(const ModuleHeaderB& header, const ModuleHeaderA& a)
{
    // The entry point must fall inside the code: with codeSize 0x1000, entryOffset 0xFFF passes
    // and 0x1000 fails, and a codeSize of 0 rejects every entry.
    if (ModuleRecordCrc(&header, sizeof header) != header.crc || (a.flags & kModuleFlagsMask) != kModuleFlagsWanted ||
        header.entryOffset >= header.codeSize)
        return ENGINE_INVALID_MODULE_FILE;
    return ENGINE_OK;
}

// Any compression value other than kModuleZlib means plain stored bytes. On failure the
// destination may already have been written, so its contents must not be used.
uint32_t ModuleUnpackBlock(const ModuleSectionRecord& record, const uint8_t* stored, uint8_t* destination,
                           uint32_t capacity)
{
    if (record.unpackedSize > capacity)
        return ENGINE_INVALID_MODULE_FILE;
    if (record.compression == kModuleZlib) {
        uLongf length = record.unpackedSize;
        // length goes in as the room allowed and comes back as the bytes produced; a stream that
        // ends short is rejected too.
        if (uncompress(destination, &length, stored, record.storedSize) != Z_OK || length != record.unpackedSize)
            return ENGINE_INVALID_MODULE_FILE;
    } else {
        if (record.storedSize != record.unpackedSize)
            return ENGINE_INVALID_MODULE_FILE;
        memcpy(destination, stored, record.storedSize);
    }
    return Crc32(destination, record.unpackedSize, 0) == record.crc ? ENGINE_OK : ENGINE_INVALID_MODULE_FILE;
}

uint32_t ModuleFileOpen(const uint16_t* path, QalFile** out)
{
    return RuntimeFileOpen(path, nullptr, QAL_FILE_ACCESS_READ | QAL_FILE_ACCESS_LOCK, QAL_FILE_OPEN_EXISTING, 5000,
                           out);
}

uint32_t ModuleFileClose(QalFile* file)
{
    return RuntimeFileClose(file);
}

uint64_t ModuleFileSize(QalFile* file)
{
    uint64_t size = 0;
    // A failed size query also gives 0, so callers cannot tell it from an empty file.
    return RuntimeFileSize(file, &size) == ENGINE_OK ? size : 0;
}

uint32_t ModuleFileReadAt(QalFile* file, void* buffer, uint32_t length, uint64_t position)
{
    uint32_t count = 0;
    uint32_t result = RuntimeFileRead(file, buffer, length, position, &count);
    // A read that ends early counts as an error, so success means the whole buffer is filled.
    if (result == ENGINE_OK && count != length)
        return ENGINE_READ_ERROR;
    return result;
}

uint32_t ModuleReadScrambled(QalFile* file, void* buffer, uint32_t length, uint64_t position, uint32_t s,
                             uint32_t seed)
{
    uint32_t result = ModuleFileReadAt(file, buffer, length, position);
    if (result != ENGINE_OK)
        return ENGINE_READ_ERROR;
    // The wheel position counts from s, the module's start, so the bytes decode alike wherever the
    // module lies in the file. With seed 3, s 1000 and position 1040 it is 768 + 40 = 808.
    ScrambleXorWheels(static_cast<uint8_t*>(buffer), seed * 256 + static_cast<uint32_t>(position - s), length);
    return ENGINE_OK;
}

uint32_t ModuleReadHeaderA(QalFile* file, uint32_t* position, ModuleHeaderA* header)
{
    if (ModuleFileReadAt(file, header, sizeof *header, uint64_t{*position} + kModuleHeaderAAt) != ENGINE_OK)
        return ENGINE_INVALID_MODULE_FILE;
    uint32_t result = ModuleCheckHeaderA(*header);
    if (result == ENGINE_OK)
        *position += kModuleHeaderBAt;
    return result;
}

uint32_t ModuleReadHeaderB(QalFile* file, uint32_t* position, uint32_t s, uint32_t seed, ModuleHeaderB* header)
{
    // Only the CRC is checked here; the flags and entry offset need header A and are left to
    // ModuleCheckHeaderB.
    if (ModuleReadScrambled(file, header, sizeof *header, *position, s, seed) != ENGINE_OK ||
        ModuleRecordCrc(header, sizeof *header) != header->crc)
        return ENGINE_INVALID_MODULE_FILE;
    *position += sizeof *header;
    return ENGINE_OK;
}

// Since each success moves the position past one record, repeated calls walk a run of adjacent
// records.
uint32_t ModuleReadSectionRecord(QalFile* file, uint32_t* position, uint32_t s, uint32_t seed,
                                 ModuleSectionRecord* record)
{
    if (ModuleReadScrambled(file, record, sizeof *record, *position, s, seed) != ENGINE_OK ||
        ModuleRecordCrc(record, sizeof *record) != record->recordCrc)
        return ENGINE_INVALID_MODULE_FILE;
    *position += sizeof *record;
    return ENGINE_OK;
}

uint32_t ModuleBlockLoad(QalFile* file, const ModuleSectionRecord* record, uint32_t s, uint32_t seed,
                         void* destination, uint32_t capacity)
{
    // Lets a caller pass an allocation's result unchecked; failure of the temporary buffer below
    // has a different code.
    if (destination == nullptr)
        return ENGINE_OUT_OF_MEMORY;
    // malloc(0) may return NULL, which would look like lack of memory, so an empty block asks for
    // one byte.
    std::unique_ptr<uint8_t, FreeDeleter> stored(static_cast<uint8_t*>(malloc(record->storedSize ? record->storedSize : 1)));
    if (!stored)
        return ENGINE_LOAD_OUT_OF_MEMORY;
    // Block offsets count from s, and the sum is made in 64 bits so that it cannot wrap: s 0x200
    // with offset 0x1000 reads at 0x1200.
    if (ModuleReadScrambled(file, stored.get(), record->storedSize, uint64_t{s} + record->offset, s, seed) !=
        ENGINE_OK)
        return ENGINE_INVALID_MODULE_FILE;
    return ModuleUnpackBlock(*record, stored.get(), static_cast<uint8_t*>(destination), capacity);
}
