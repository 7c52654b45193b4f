/*
 * Finds a RAR archive's marker, walks its file headers and extracts single entries. RarNextHeader
 * parses and checks a header, and RarExtract then runs a chain in which Refill reads and decrypts
 * packed data, a decoder or CopyStored fills the window, and Sink counts, checksums and writes the
 * bytes. The state lives in RarReader, where the file position, skip and packedLeft must stay in
 * step. For a solid archive WalkSolid first brings the window and decoders up to the chosen entry.
 * IsRarArchive stands apart and only checks bytes in memory.
 */
#include "updater/rar_reader.h"

#include <cstring>
#include <memory>
#include <new>

#include "base/crc32.h"
#include "qal/qal_file.h"
#include "updater/rar_cipher.h"
#include "updater/rar_stream.h"
#include "updater/rar_unpack15.h"
#include "updater/rar_unpack20.h"

namespace {

constexpr uint8_t kMarker[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
constexpr uint8_t kOldSignature[4] = {'R', 'E', '~', '^'};
// RarOpen reads the search range into the input buffer, so this must not exceed kInputSize +
// kSpare.
constexpr uint32_t kSearchSize = 32768;
constexpr uint32_t kInputSize = 32768;
// Room past the end of a buffer; Refill stores a zero byte just after a full chunk.
constexpr uint32_t kSpare = 8;
constexpr uint32_t kMainHeaderSize = 13;
constexpr uint32_t kFileHeaderSize = 32;
constexpr uint32_t kMinHeaderSize = 20;
constexpr uint8_t kFileBlock = 0x74;

enum : uint16_t
{
    ARCHIVE_VOLUME = 0x01,
    ARCHIVE_SOLID = 0x08,
};

enum : uint16_t
{
    FILE_SPLIT_BEFORE = 0x01,
    FILE_SPLIT_AFTER = 0x02,
    FILE_ENCRYPTED = 0x04,
    FILE_SOLID = 0x10,
    FILE_DIRECTORY_MASK = 0xE0,
};

constexpr uint8_t kMethodStored = 0x30;
constexpr uint8_t kVersion15 = 15;
constexpr uint8_t kVersion20 = 20;

uint16_t Get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Filled field by field from fixed byte offsets, since the stored layout has no padding: packSize
// starts at byte 7.
struct FileHeader
{
    uint16_t headCrc;
    uint8_t headType;
    uint16_t headFlags;
    uint16_t headSize;
    uint32_t packSize;
    uint32_t unpSize;
    uint8_t hostOs;
    uint32_t fileCrc;
    uint32_t ftime;
    uint8_t unpVer;
    uint8_t method;
    uint16_t nameSize;
    uint32_t attr;
};

FileHeader ParseFileHeader(const uint8_t* b)
{
    FileHeader h;
    h.headCrc = Get16(b);
    h.headType = b[2];
    h.headFlags = Get16(b + 3);
    h.headSize = Get16(b + 5);
    h.packSize = Get32(b + 7);
    h.unpSize = Get32(b + 11);
    h.hostOs = b[15];
    h.fileCrc = Get32(b + 16);
    h.ftime = Get32(b + 20);
    h.unpVer = b[24];
    h.method = b[25];
    h.nameSize = Get16(b + 26);
    h.attr = Get32(b + 28);
    return h;
}

enum class CipherKind
{
    None,
    V13,
    V15,
};

} // namespace

struct RarReader
{
    QalFile* archive = nullptr;
    QalFile* output = nullptr;
    uint16_t archiveFlags = 0;
    // Bytes between the file position and the next header; Refill lowers it as it reads, and
    // RarNextHeader seeks over the rest.
    uint64_t skip = 0;
    uint64_t packedLeft = 0;
    uint64_t written = 0;
    // Refill can only answer false to the bit input, so it leaves the reason here for
    // ExtractCurrent.
    RarResult result = RAR_OK;
    std::unique_ptr<uint8_t[]> input;
    std::unique_ptr<uint8_t[]> window;
    FileHeader header{};
    bool haveEntry = false;
    // Two spare bytes, for a directory's backslash and the NUL.
    char name[kRarMaxName + 2] = {};
    uint32_t crc = 0;
    CipherKind cipher = CipherKind::None;
    RarCipher13 cipher13;
    RarCipher15 cipher15;
    int64_t headerPos = 0;
    int64_t dataPos = 0;
    // Where the data of the last entry given to ExtractCurrent ends; WalkSolid resumes from here.
    int64_t afterLast = 0;
    uint32_t volume = 0;
    uint32_t volumeAfterLast = 0;
    bool firstEntry = true;
    RarBitInput bits;
    RarWindow win;
    RarUnpack15 unpack15;
    RarUnpack20 unpack20;
};

namespace {

// Reads the file header at the current file position and leaves the position at the entry's data.
// haveEntry is set only after all checks pass, so after a failure RarExtract finds no entry.
RarResult ReadHeaderHere(RarReader* r)
{
    r->haveEntry = false;
    int64_t pos = QalFileSeek(r->archive, 0, 1);
    if (pos < 0)
        return RAR_READ_FAILED;
    r->headerPos = pos;
    uint8_t raw[kFileHeaderSize + kRarMaxName];
    int64_t got = QalFileRead(r->archive, raw, kFileHeaderSize);
    if (got < 0)
        return RAR_READ_FAILED;
    RarResult end = (r->archiveFlags & ARCHIVE_VOLUME) != 0 ? RAR_NEXT_VOLUME : RAR_END;
    // A block of another type ends the list just like the end of the file.
    if (got < static_cast<int64_t>(kFileHeaderSize) || raw[2] != kFileBlock)
        return end;
    FileHeader h = ParseFileHeader(raw);
    if (h.nameSize > kRarMaxName)
        return RAR_DAMAGED;
    got = QalFileRead(r->archive, raw + kFileHeaderSize, h.nameSize);
    if (got != h.nameSize)
        return got < 0 ? RAR_READ_FAILED : RAR_DAMAGED;
    // The checksum skips its own two bytes: with a 10-byte name it covers 30 + 10 = 40 bytes, and
    // its low 16 bits are compared.
    uint32_t crc = Crc32(raw + 2, kFileHeaderSize - 2 + h.nameSize, 0);
    if ((crc & 0xFFFF) != h.headCrc)
        return RAR_DAMAGED;
    if ((h.packSize & 0x80000000u) != 0)
        return RAR_DAMAGED;
    if (h.headSize < kMinHeaderSize)
        return RAR_SHORT_HEADER;
    // A header that claims to end inside its own name would move the walk
    // backwards and round again.
    if (h.headSize < kFileHeaderSize + h.nameSize)
        return RAR_DAMAGED;
    uint32_t extra = h.headSize - kFileHeaderSize - h.nameSize;
    if (extra != 0 && QalFileSeek(r->archive, extra, 1) < 0)
        return RAR_READ_FAILED;
    r->header = h;
    r->dataPos = pos + h.headSize;
    r->skip = r->packedLeft = h.packSize;
    std::memcpy(r->name, raw + kFileHeaderSize, h.nameSize);
    r->name[h.nameSize] = 0;
    if ((h.headFlags & FILE_DIRECTORY_MASK) == FILE_DIRECTORY_MASK) {
        r->name[h.nameSize] = '\\';
        r->name[h.nameSize + 1] = 0;
    }
    r->haveEntry = true;
    return RAR_OK;
}

// Gives the bit input or CopyStored the next chunk, decrypted in place. It returns false at the
// end of the data too, and then result stays RAR_OK unless the entry goes on in another volume.
bool Refill(void* context, const uint8_t** data, uint32_t* size)
{
    RarReader* r = static_cast<RarReader*>(context);
    if (r->result != RAR_OK)
        return false;
    if (r->packedLeft == 0) {
        if ((r->header.headFlags & FILE_SPLIT_AFTER) != 0)
            r->result = RAR_NEXT_VOLUME;
        return false;
    }
    uint32_t n = r->packedLeft < kInputSize ? static_cast<uint32_t>(r->packedLeft) : kInputSize;
    int64_t got = QalFileRead(r->archive, r->input.get(), n);
    if (got < 0) {
        r->result = RAR_READ_FAILED;
        return false;
    }
    if (got != n) {
        r->result = RAR_DAMAGED;
        return false;
    }
    r->input[n] = 0;
    r->packedLeft -= n;
    r->skip -= n;
    if (r->cipher == CipherKind::V13)
        r->cipher13.Decrypt(r->input.get(), n);
    else if (r->cipher == CipherKind::V15)
        r->cipher15.Decrypt(r->input.get(), n);
    *data = r->input.get();
    *size = n;
    return true;
}

bool Sink(void* context, const uint8_t* data, uint32_t size)
{
    RarReader* r = static_cast<RarReader*>(context);
    // Counted even when the output is dropped, so entries decoded on a solid walk are checked the
    // same way.
    r->crc = Crc32(data, size, r->crc);
    r->written += size;
    return r->output == nullptr || QalFileWrite(r->output, data, size) == static_cast<int64_t>(size);
}

RarResult CopyStored(RarReader* r)
{
    // Append takes no more than Left(), so surplus bytes of a chunk are dropped; packed data that
    // ends too early gives RAR_DAMAGED.
    while (r->win.Left() > 0) {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        if (!Refill(r, &data, &size))
            return r->result != RAR_OK ? r->result : RAR_DAMAGED;
        r->win.Append(data, size);
    }
    return RAR_OK;
}

// Decodes the current entry into the output (NULL: nowhere) and checks it.
RarResult ExtractCurrent(RarReader* r, QalFile* output)
{
    const FileHeader& h = r->header;
    bool solidArchive = (r->archiveFlags & ARCHIVE_SOLID) != 0;
    // Recorded first, so that an entry refused below still moves the next
    // solid walk past it.
    r->afterLast = r->dataPos + h.packSize;
    r->volumeAfterLast = r->volume;
    r->output = output;
    r->result = RAR_OK;
    r->crc = 0;
    r->written = 0;
    r->packedLeft = h.packSize;
    r->cipher = CipherKind::None;
    if ((h.headFlags & FILE_ENCRYPTED) != 0) {
        if (h.unpVer > 19)
            return RAR_DAMAGED;
        if (h.unpVer == kVersion15) {
            r->cipher = CipherKind::V15;
            r->cipher15.SetKey("");
        } else {
            r->cipher = CipherKind::V13;
            r->cipher13.SetKey("");
        }
    }

    bool stored = h.method == kMethodStored;
    if (!stored && h.unpVer != kVersion15 && h.unpVer != kVersion20)
        return RAR_DAMAGED;
    // Decides whether the window's content carries over. Stored entries follow the archive flag,
    // version 15 does too except for the first entry, and version 20 goes by the entry's own flag.
    bool solid =
        stored ? solidArchive
               : (h.unpVer == kVersion15 ? solidArchive && !r->firstEntry : (h.headFlags & FILE_SOLID) != 0);
    if (!solid)
        r->win.Clear();
    // Comes after Clear, because StartEntry takes the window's current position as the start of
    // the unwritten data.
    r->win.StartEntry(h.unpSize, Sink, r);
    r->bits.Start(Refill, r);

    RarResult rc = RAR_OK;
    if (stored) {
        rc = CopyStored(r);
    } else {
        RarDecode d = h.unpVer == kVersion15 ? r->unpack15.Run(r->bits, r->win, solid)
                                             : r->unpack20.Run(r->bits, r->win, solid);
        // A failed refill makes the bit input supply zeros, which the decoder may report as
        // damage, so the reader's own result goes first.
        if (r->result != RAR_OK)
            rc = r->result;
        else if (d == RarDecode::Damaged)
            rc = RAR_BAD_DATA;
    }
    // The last bytes reach Sink only here, so written, crc and Failed() are not final before this.
    r->win.Flush();
    r->firstEntry = false;
    if (rc != RAR_OK)
        return rc;
    if (r->win.Failed())
        return RAR_WRITE_FAILED;
    if (r->written != h.unpSize || r->crc != h.fileCrc)
        return RAR_BAD_DATA;
    return RAR_OK;
}

// In a solid archive every entry builds on those before it, so the entries
// between the last one extracted and the current one are decoded (their
// output dropped) before it.
RarResult WalkSolid(RarReader* r)
{
    int64_t target = r->headerPos;
    if (r->volume > r->volumeAfterLast)
        return RAR_NEXT_VOLUME;
    // The decoding state has moved past this entry, and the walk only goes forward.
    if (target < r->afterLast)
        return RAR_DAMAGED;
    int64_t pos = r->afterLast;
    // From afterLast 20, an entry with a 40-byte header and 100 packed bytes moves pos to 160.
    // headSize is at least 32, so each round advances.
    while (pos < target) {
        if (QalFileSeek(r->archive, pos, 0) < 0)
            return RAR_READ_FAILED;
        RarResult rc = ReadHeaderHere(r);
        if (rc != RAR_OK)
            return rc;
        rc = ExtractCurrent(r, nullptr);
        // Other failures do not stop the walk, as afterLast already points past the entry.
        if (rc == RAR_READ_FAILED)
            return rc;
        pos = r->afterLast;
    }
    if (pos != target || QalFileSeek(r->archive, target, 0) < 0)
        return pos != target ? RAR_DAMAGED : RAR_READ_FAILED;
    // The walk overwrote header, name and sizes, so the target's header is read again, which also
    // puts the file at its data.
    return ReadHeaderHere(r);
}

} // namespace

RarResult RarOpen(QalFile* archive, RarReader** out)
{
    *out = nullptr;
    // Owned here until release(), so each early return frees the reader and its buffers while *out
    // stays null.
    std::unique_ptr<RarReader> r(new (std::nothrow) RarReader);
    if (!r)
        return RAR_NO_MEMORY;
    r->archive = archive;
    r->input.reset(new (std::nothrow) uint8_t[kInputSize + kSpare]);
    if (!r->input)
        return RAR_NO_MEMORY;

    int64_t start = QalFileSeek(archive, 0, 1);
    if (start < 0)
        return RAR_NOT_ARCHIVE;
    int64_t got = QalFileRead(archive, r->input.get(), kSearchSize);
    if (got <= 0)
        return RAR_NOT_ARCHIVE;
    const uint8_t* found = nullptr;
    for (int64_t i = 0; i + 7 <= got && found == nullptr; ++i)
        if (std::memcmp(r->input.get() + i, kMarker, sizeof kMarker) == 0)
            found = r->input.get() + i;
    if (found == nullptr)
        return RAR_NOT_ARCHIVE;
    int64_t markerPos = start + (found - r->input.get());

    uint8_t head[sizeof kMarker + kMainHeaderSize];
    if (QalFileSeek(archive, markerPos, 0) < 0 || QalFileRead(archive, head, sizeof head) != sizeof head)
        return RAR_NOT_ARCHIVE;
    uint16_t headSize = Get16(head + sizeof kMarker + 5);
    if (headSize < kMainHeaderSize)
        return RAR_NOT_ARCHIVE;
    r->archiveFlags = Get16(head + sizeof kMarker + 3) & (ARCHIVE_VOLUME | ARCHIVE_SOLID);
    // The first RarNextHeader seeks over what a longer main header holds: size 20 leaves 7 bytes.
    r->skip = headSize - kMainHeaderSize;

    r->window.reset(new (std::nothrow) uint8_t[kRarWindowSize + kSpare]);
    if (!r->window)
        return RAR_NO_MEMORY;
    r->win.Attach(r->window.get());
    r->win.Clear();
    r->afterLast = markerPos + static_cast<int64_t>(sizeof kMarker) + headSize;
    r->volume = r->volumeAfterLast = 0;
    r->firstEntry = true;
    *out = r.release();
    return RAR_OK;
}

RarResult RarNextHeader(RarReader* reader, char* name, uint32_t size)
{
    // Only the unread part is skipped: of 50000 packed bytes with one chunk of 32768 read, 17232
    // remain.
    if (reader->skip != 0 && QalFileSeek(reader->archive, static_cast<int64_t>(reader->skip), 1) < 0) {
        reader->haveEntry = false;
        return reader->result = RAR_READ_FAILED;
    }
    reader->skip = 0;
    reader->result = ReadHeaderHere(reader);
    if (reader->result == RAR_OK && name != nullptr && size > 0) {
        size_t n = std::strlen(reader->name);
        if (n > size - 1)
            n = size - 1;
        std::memcpy(name, reader->name, n);
        name[n] = 0;
    }
    return reader->result;
}

RarResult RarExtract(RarReader* reader, QalFile* output)
{
    if (!reader->haveEntry)
        return RAR_END;
    if ((reader->archiveFlags & ARCHIVE_SOLID) != 0) {
        RarResult rc = WalkSolid(reader);
        if (rc != RAR_OK)
            return reader->result = rc;
    }
    RarResult rc = ExtractCurrent(reader, output);
    reader->output = nullptr;
    return reader->result = rc;
}

RarResult RarClose(RarReader* reader)
{
    // Frees the reader's buffers; the borrowed archive file is not closed.
    delete reader;
    return RAR_OK;
}

uint64_t RarEntryUnpackedSize(const RarReader* reader)
{
    return reader->haveEntry ? reader->header.unpSize : 0;
}

RarResult IsRarArchive(const uint8_t* bytes, uint32_t size, RarProbe* probe)
{
    if (bytes == nullptr || probe == nullptr)
        return RAR_NOT_ARCHIVE;
    bool search = (probe->flags & RAR_PROBE_SEARCH) != 0;
    probe->offset = -1;
    // Last offset where a whole 7-byte marker fits: a 10-byte buffer gives 3. An empty buffer
    // never enters the loop because of at < size.
    uint32_t last = search ? (size >= 7 ? size - 7 : 0) : 0;
    for (uint32_t at = 0; at <= last && at < size; ++at) {
        const uint8_t* p = bytes + at;
        uint32_t room = size - at;
        bool accepted = false;
        if (room >= sizeof kOldSignature && std::memcmp(p, kOldSignature, sizeof kOldSignature) == 0) {
            accepted = true;
        } else if (room >= sizeof kMarker && std::memcmp(p, kMarker, sizeof kMarker) == 0) {
            // A main header shorter than its fixed fields cannot be checked.
            if (room < sizeof kMarker + 7)
                return RAR_NOT_ARCHIVE;
            const uint8_t* main = p + sizeof kMarker;
            uint32_t headSize = Get16(main + 5);
            // room is at least 14 here, so the subtraction cannot wrap; the whole header must lie
            // in the buffer before its CRC is taken.
            if (headSize < kMainHeaderSize || headSize > room - sizeof kMarker)
                return RAR_NOT_ARCHIVE;
            if ((Crc32(main + 2, headSize - 2, 0) & 0xFFFF) != Get16(main))
                return RAR_NOT_ARCHIVE;
            accepted = true;
        } else if (!search) {
            return RAR_NOT_ARCHIVE;
        }
        if (accepted) {
            probe->offset = static_cast<int32_t>(at);
            // The flag now tells whether the offset is above 0, so a caller must set it again
            // before reusing the probe for a search.
            probe->flags = at != 0 ? (probe->flags | RAR_PROBE_SEARCH) : (probe->flags & ~RAR_PROBE_SEARCH);
            probe->kind = RAR_PROBE_KIND;
            return RAR_OK;
        }
    }
    return RAR_NOT_ARCHIVE;
}
