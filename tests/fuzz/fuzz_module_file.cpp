// The module-file parser on any literal data. The input is taken as the
// plain form: the target writes the CRCs of header A, header B, each section
// record and each block it finds, then scrambles everything behind header A,
// so that mutations get past the checks into the section walk and the block
// loads. The mapping is never made runnable and no code is called.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "base/crc32.h"
#include "engine/module_file.h"
#include "engine/module_loader.h"
#include "qal/qal_mmap.h"
#include "streams/scramble.h"

namespace {

constexpr uint32_t kMaxUnpacked = 1 << 20;

template <typename T> void SetRecordCrc(std::vector<uint8_t>& bytes, size_t at)
{
    T record;
    memcpy(&record, bytes.data() + at, sizeof record);
    uint32_t crc = ModuleRecordCrc(&record, sizeof record);
    memcpy(bytes.data() + at + sizeof record - 4, &crc, 4);
}

void FixBlockCrc(std::vector<uint8_t>& bytes, ModuleSectionRecord& r)
{
    if (uint64_t{r.offset} + r.storedSize > bytes.size() || r.unpackedSize > kMaxUnpacked)
        return;
    std::vector<uint8_t> unpacked(r.unpackedSize);
    if (r.compression == kModuleZlib) {
        uLongf length = r.unpackedSize;
        if (uncompress(unpacked.data(), &length, bytes.data() + r.offset, r.storedSize) != Z_OK)
            return;
    } else {
        memcpy(unpacked.data(), bytes.data() + r.offset, std::min(r.storedSize, r.unpackedSize));
    }
    r.crc = Crc32(unpacked.data(), r.unpackedSize, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 22))
        return 0;
    std::vector<uint8_t> bytes(data, data + size);
    if (size >= kModuleHeaderBAt)
        SetRecordCrc<ModuleHeaderA>(bytes, kModuleHeaderAAt);
    if (size >= kModuleSectionsAt)
        SetRecordCrc<ModuleHeaderB>(bytes, kModuleHeaderBAt);
    for (size_t at = kModuleSectionsAt; at + sizeof(ModuleSectionRecord) <= size; at += sizeof(ModuleSectionRecord)) {
        ModuleSectionRecord r;
        memcpy(&r, bytes.data() + at, sizeof r);
        if (r.tag == ModuleTag("NULL"))
            break;
        FixBlockCrc(bytes, r);
        memcpy(bytes.data() + at, &r, sizeof r);
        SetRecordCrc<ModuleSectionRecord>(bytes, at);
    }
    uint32_t seed = 0;
    if (size >= kModuleHeaderBAt) {
        memcpy(&seed, bytes.data() + kModuleHeaderAAt + 12, 4);
        ScrambleXorWheels(bytes.data() + kModuleHeaderBAt, seed * 256 + kModuleHeaderBAt,
                          static_cast<uint32_t>(size - kModuleHeaderBAt));
    }
    ModuleState state{};
    uint32_t result = ModuleImageFromBytes(kModuleLoadDefault, bytes.data(), size, 0, static_cast<uint32_t>(size),
                                           &state, false);
    if (result == 0) {
        // What loaded lies in the reserved mapping: touch its last byte.
        const auto* b = reinterpret_cast<const ModuleHeaderB*>(state.headerB);
        uint64_t total = uint64_t{b->codeSize} + b->dataSize + b->extraSize;
        if (total == 0 || state.codeBase == nullptr)
            abort();
        volatile uint8_t last = state.codeBase[total - 1];
        (void)last;
        QalModMapRelease(state.mapping);
        free(state.dataBlock);
    } else if (state.mapping != nullptr || state.dataBlock != nullptr) {
        abort();
    }
    return 0;
}
