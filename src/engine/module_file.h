// The module file format: the records after the signed literal data's
// start S, their checks, and readers over a runtime file handle for callers
// that walk a file step by step. Scrambled bytes at S + p are XORed by the
// wheels at seed * 256 + p; CRCs are IEEE CRC-32 with the CRC field taken as
// zero. Results are engine result codes.
#pragma once

#include <cstdint>

struct QalFile;

constexpr uint32_t kModuleMagic = 0x45FA785E;
constexpr uint32_t kModuleFormatVersion = 5;
constexpr uint32_t kModuleHeaderAAt = 256;
constexpr uint32_t kModuleHeaderBAt = 284;
constexpr uint32_t kModuleSectionsAt = 548;
constexpr uint32_t kModuleFlagsMask = 0xF0000003;
constexpr uint32_t kModuleFlagsWanted = 1;
constexpr uint32_t kModuleMaxRelocation = 0x3FFFFFFF;
constexpr uint8_t kModuleZlib = 1;

constexpr uint32_t ModuleTag(const char (&text)[5])
{
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
           uint32_t(uint8_t(text[3])) << 24;
}

#pragma pack(push, 1)
struct ModuleHeaderA
{
    uint32_t magic;
    uint32_t version;
    uint32_t unused1;
    uint32_t seed;
    uint32_t flags;
    uint32_t unused2;
    uint32_t crc;
};

struct ModuleHeaderB
{
    uint16_t description[96];
    uint32_t build;
    uint8_t versionPart1;
    uint8_t versionPart2;
    uint16_t versionPart3;
    uint32_t unused1;
    uint32_t infoWord1;
    uint32_t infoWord2;
    uint32_t entryOffset;
    uint32_t codeSize;
    uint32_t dataSize;
    uint32_t extraSize;
    uint32_t unused2;
    uint32_t unused3;
    uint32_t imageIdentifier;
    uint32_t codeOffset;
    uint32_t imageSize;
    char name[12];
    uint32_t crc;
};

struct ModuleSectionRecord
{
    uint32_t tag;
    uint32_t offset; // from S
    uint32_t crc;    // of the unpacked block
    uint32_t storedSize;
    uint32_t unpackedSize;
    uint32_t unused1;
    uint32_t unused2;
    uint8_t compression;
    uint8_t unused3[3];
    uint32_t recordCrc;
};
#pragma pack(pop)
static_assert(sizeof(ModuleHeaderA) == 28);
static_assert(sizeof(ModuleHeaderB) == 264);
static_assert(sizeof(ModuleSectionRecord) == 36);

// CRC-32 of a record whose last four bytes are its CRC field.
uint32_t ModuleRecordCrc(const void* record, uint32_t size);
// 6001 for another version (before the CRC is looked at), 6000 for a wrong
// CRC or magic.
uint32_t ModuleCheckHeaderA(const ModuleHeaderA& header);
// Descrambled header B: 6000 for a wrong CRC, flags of header A that fail
// the test or an entry point outside the code part.
uint32_t ModuleCheckHeaderB(const ModuleHeaderB& header, const ModuleHeaderA& a);
// Unpacks a descrambled block into destination (capacity bytes): zlib
// blocks must inflate to exactly the unpacked size, stored blocks must be
// as long as that; the unpacked bytes' CRC must match. 6000 otherwise.
uint32_t ModuleUnpackBlock(const ModuleSectionRecord& record, const uint8_t* stored, uint8_t* destination,
                           uint32_t capacity);

// Step readers over a runtime file handle.
uint32_t ModuleFileOpen(const uint16_t* path, QalFile** out);
uint32_t ModuleFileClose(QalFile* file);
// 0 on failure.
uint64_t ModuleFileSize(QalFile* file);
// 7004 unless exactly length bytes came.
uint32_t ModuleFileReadAt(QalFile* file, void* buffer, uint32_t length, uint64_t position);
uint32_t ModuleReadScrambled(QalFile* file, void* buffer, uint32_t length, uint64_t position, uint32_t s,
                             uint32_t seed);
// Reads at *position + 256 and advances *position by 284.
uint32_t ModuleReadHeaderA(QalFile* file, uint32_t* position, ModuleHeaderA* header);
// Each reads at *position, descrambles, checks the CRC and advances.
uint32_t ModuleReadHeaderB(QalFile* file, uint32_t* position, uint32_t s, uint32_t seed, ModuleHeaderB* header);
uint32_t ModuleReadSectionRecord(QalFile* file, uint32_t* position, uint32_t s, uint32_t seed,
                                 ModuleSectionRecord* record);
// Loads one block into destination (capacity bytes): 7002 for a NULL
// destination, 6003 when the stored bytes cannot be held.
uint32_t ModuleBlockLoad(QalFile* file, const ModuleSectionRecord* record, uint32_t s, uint32_t seed,
                         void* destination, uint32_t capacity);
