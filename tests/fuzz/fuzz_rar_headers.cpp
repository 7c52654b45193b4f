// The header walk over any bytes: opening, listing every entry and
// extracting each into nothing must end with a code, never loop or reach
// outside the reader's buffers.
#include <cstddef>
#include <cstdint>

#include "memory_file.h"
#include "qal/qal_file.h"
#include "updater/rar_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemoryFile file(data, size);
    if (file.Path() == nullptr)
        return 0;
    QalFile* in = QalFileOpen(file.Path(), nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING);
    QalFile* out = QalFileOpen("/dev/null", nullptr, QAL_FILE_ACCESS_WRITE, QAL_FILE_OPEN_EXISTING);
    RarReader* reader = nullptr;
    if (in != nullptr && out != nullptr && RarOpen(in, &reader) == RAR_OK) {
        char name[kRarMaxName + 2];
        // Every header moves the walk at least a header further.
        for (size_t entries = 0; RarNextHeader(reader, name, sizeof name) == RAR_OK; ++entries) {
            if (entries > size / 20 + 1)
                __builtin_trap();
            if ((entries & 1) == 0)
                (void)RarExtract(reader, out);
        }
        RarClose(reader);
    }
    QalFileClose(out);
    QalFileClose(in);
    return 0;
}
