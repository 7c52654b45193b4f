// Extraction of single entries from RAR archives of the 1.5 to 2.x format:
// stored entries, the 1.5 and 2.0 compression (with its audio mode), and the
// 1.3 and 1.5 ciphers under the empty password. Calling order: RarOpen, any
// number of RarNextHeader calls, each optionally followed by one RarExtract,
// then RarClose. A reader holds all of its decoding state, so readers on
// different threads are independent; one reader is used by one thread.
#pragma once

#include <cstdint>

struct QalFile;
struct RarReader;

enum RarResult : uint32_t
{
    RAR_OK = 0,
    RAR_END = 1,      // no more file entries
    RAR_BAD_DATA = 3, // unpacked size or CRC differs from the header (also a wrong password)
    RAR_WRITE_FAILED = 4,
    RAR_NO_MEMORY = 5,
    RAR_NOT_ARCHIVE = 20,  // no marker in the first 32 KiB, or no main header
    RAR_READ_FAILED = 21,  // seeking or reading the archive failed
    RAR_DAMAGED = 22,      // short or inconsistent header or data, unsupported entry
    RAR_NEXT_VOLUME = 23,  // the entry continues in another volume
    RAR_SHORT_HEADER = 24, // a file header shorter than 20 bytes
};

// Names are cut to this many bytes.
constexpr uint32_t kRarMaxName = 1024;

// The archive is borrowed and positioned at its start (which may be an SFX
// prefix of up to 32 KiB before the marker).
[[nodiscard]] RarResult RarOpen(QalFile* archive, RarReader** out);
// The next file entry; its name (cut to size, NUL-terminated; a directory's
// ends with a backslash) goes to name when it is not NULL.
[[nodiscard]] RarResult RarNextHeader(RarReader* reader, char* name, uint32_t size);
// Writes the current entry's data at the output's position (borrowed). A
// failure may leave part of it written.
[[nodiscard]] RarResult RarExtract(RarReader* reader, QalFile* output);
RarResult RarClose(RarReader* reader);

// The entry RarNextHeader found last: sizes, as the header gives them.
uint64_t RarEntryUnpackedSize(const RarReader* reader);

enum : uint32_t
{
    RAR_PROBE_SEARCH = 0x02, // in: search the buffer; out: the marker was not at 0
    RAR_PROBE_KIND = 4,
};

struct RarProbe
{
    uint32_t flags;
    int32_t offset; // -1 until found
    uint32_t kind;
};
static_assert(sizeof(RarProbe) == 12);

// A check of a memory buffer for a RAR 1.3 signature, or a RAR marker with a
// main header whose CRC is right.
[[nodiscard]] RarResult IsRarArchive(const uint8_t* bytes, uint32_t size, RarProbe* probe);
