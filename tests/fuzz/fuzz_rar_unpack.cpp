// Valid headers around fuzzed packed data, for each kind of entry: stored,
// 1.5, 2.0 (LZ and audio share a decoder), solid pairs and encrypted ones.
// The first bytes choose the kind and the sizes; the decoders must end with
// a code and write no more than the header's size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/crc32.h"
#include "memory_file.h"
#include "qal/qal_file.h"
#include "updater/rar_reader.h"

namespace {

void Put16(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// Low half first, so 0x12345678 is stored as 78 56 34 12.
void Put32(std::vector<uint8_t>& b, uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// The sum runs from behind its own two bytes to the end of the vector, and its low 16 bits are
// stored. So it must be called when the header is complete and before anything is appended behind
// it.
void SetCrc(std::vector<uint8_t>& b, size_t at)
{
    uint32_t c = Crc32(b.data() + at + 2, static_cast<uint32_t>(b.size() - at - 2), 0);
    b[at] = static_cast<uint8_t>(c);
    b[at + 1] = static_cast<uint8_t>(c >> 8);
}

void AddEntry(std::vector<uint8_t>& a, const uint8_t* packed, size_t size, uint32_t unpSize, uint8_t version,
              uint8_t method, uint16_t flags, uint32_t fileCrc)
{
    size_t at = a.size();
    Put16(a, 0);
    a.push_back(0x74);
    Put16(a, 0x8000u | flags);
    // The header's full length: 32 bytes of fixed fields, counting the CRC, and the one-byte name.
    // A longer name would change this, the name length below and the pushed bytes together.
    Put16(a, 33);
    Put32(a, static_cast<uint32_t>(size));
    Put32(a, unpSize);
    a.push_back(2);
    Put32(a, fileCrc);
    Put32(a, 0);
    a.push_back(version);
    a.push_back(method);
    Put16(a, 1);
    Put32(a, 0x20);
    a.push_back('f');
    SetCrc(a, at);
    // The packed data goes in after SetCrc, which would otherwise sum it as part of the header.
    a.insert(a.end(), packed, packed + size);
}

size_t ReadSize(QalFile* f)
{
    return static_cast<size_t>(QalFileSize(f));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;
    // The kind uses the low three bits and the next bit is secondAlone, so the two vary
    // independently: 0x0C is kind 4 with the second entry alone.
    uint8_t kind = data[0] % 8;
    bool secondAlone = (data[0] & 8) != 0;
    // A 16-bit size shifted by up to 7 stays below 8 MiB, which bounds the output: bytes 0, 1, 3
    // give 256 << 3 = 2048.
    uint32_t unpSize = (static_cast<uint32_t>(data[1]) | (static_cast<uint32_t>(data[2]) << 8))
                       << (data[3] & 7);
    uint32_t fileCrc = static_cast<uint32_t>(data[4]) | (static_cast<uint32_t>(data[5]) << 8) |
                       (static_cast<uint32_t>(data[6]) << 16) | (static_cast<uint32_t>(data[7]) << 24);
    data += 8;
    size -= 8;

    static const uint8_t kMarker[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    std::vector<uint8_t> a(kMarker, kMarker + 7);
    bool solid = kind == 4 || kind == 5;
    Put16(a, 0);
    a.push_back(0x73);
    Put16(a, solid ? 0x08 : 0);
    Put16(a, 13);
    Put16(a, 0);
    Put32(a, 0);
    // The archive header starts at 7, right behind the marker. Its CRC must be set before the
    // first AddEntry, as the sum runs to the end of the vector.
    SetCrc(a, 7);

    // With an odd size the second entry gets the extra byte: 9 bytes split into 4 and 5.
    size_t half = size / 2;
    switch (kind) {
    case 0: // stored
        AddEntry(a, data, size, unpSize, 20, 0x30, 0, fileCrc);
        break;
    case 1: // 1.5
        AddEntry(a, data, size, unpSize, 15, 0x33, 0, fileCrc);
        break;
    case 2: // 2.0
    case 3:
        AddEntry(a, data, size, unpSize, 20, 0x33, 0, fileCrc);
        break;
    case 4: // solid 1.5 pair
        AddEntry(a, data, half, unpSize, 15, 0x33, 0, fileCrc);
        // Only the second entry carries 0x10, since the first has no earlier data to continue
        // from.
        AddEntry(a, data + half, size - half, unpSize, 15, 0x33, 0x10, fileCrc);
        break;
    case 5: // solid 2.0 pair
        AddEntry(a, data, half, unpSize, 20, 0x33, 0, fileCrc);
        AddEntry(a, data + half, size - half, unpSize, 20, 0x33, 0x10, fileCrc);
        break;
    case 6: // 1.5 encrypted
        AddEntry(a, data, size, unpSize, 15, 0x33, 0x04, fileCrc);
        break;
    case 7: // 1.3 encrypted, stored
        AddEntry(a, data, size, unpSize, 13, 0x30, 0x04, fileCrc);
        break;
    }

    MemoryFile file(a.data(), a.size());
    MemoryFile sink(nullptr, 0);
    if (file.Path() == nullptr || sink.Path() == nullptr)
        return 0;
    QalFile* in = QalFileOpen(file.Path(), nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING);
    QalFile* out = QalFileOpen(sink.Path(), nullptr, QAL_FILE_ACCESS_WRITE, QAL_FILE_OPEN_EXISTING);
    RarReader* reader = nullptr;
    if (in != nullptr && out != nullptr && RarOpen(in, &reader) == RAR_OK) {
        // The second entry of a pair alone too: it decodes the first on the way.
        for (size_t index = 0; RarNextHeader(reader, nullptr, 0) == RAR_OK; ++index) {
            if (!(solid && secondAlone && index == 0))
                (void)RarExtract(reader, out);
        }
        RarClose(reader);
        // Flushed first, so that the size read next counts all that was written.
        QalFileFlush(out);
        // An archive holds at most two entries of unpSize each, both written to the same sink. For
        // a single entry the bound is twice what its header allows.
        if (ReadSize(out) > static_cast<size_t>(unpSize) * 2)
            __builtin_trap();
    }
    QalFileClose(out);
    QalFileClose(in);
    return 0;
}
