// Package-id files: a record is found only where it fits in the bytes read,
// and a product row filled from one keeps its texts terminated within their
// fields.
#include "memory_file.h"
#include "runtime/product_types.h"

#include <cstdint>
#include <cstring>

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

template <size_t N> bool Terminated(const char (&text)[N])
{
    return std::memchr(text, 0, N) != nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemoryFile file(data, size);
    const char* path = file.Path();
    if (path == nullptr)
        return 0;

    PkgIdRecord record;
    int found = ReadPkgIdFile(path, &record);
    if (found == 1) {
        const void* at =
            memmem(data, size < kPkgIdSearchSize ? size : kPkgIdSearchSize, kPkgIdMagic, sizeof kPkgIdMagic);
        Check(at != nullptr);
        Check(static_cast<const uint8_t*>(at) - data + sizeof record <= kPkgIdSearchSize);
        Check(record.release_word != 0 || record.version_word != 0 || record.packed_version == 0);
    }

    // The same file as package-id and localisation file.
    ProductTypeInfo* row = LoadProductInfo(path, path, 0);
    if (row != nullptr) {
        Check(found == 1);
        Check(row == ProductTypeRow(0) || row == ProductTypeRow(1));
        Check(Terminated(row->product_code) && Terminated(row->pkg_text1) && Terminated(row->pkg_text2));
        Check(row->pkg_flag <= 1);
    }
    return 0;
}
