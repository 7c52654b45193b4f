// Module mappings (a reserved region whose code part is made runnable through
// an unlinked temporary file) and page-granular allocations.
#pragma once

#include <cstdint>

// code, data and extra parts lie back to back from base, in that order; base
// is all bits set when nothing is mapped.
struct QalModMapRegion
{
    uint32_t codeSize;
    uint32_t dataSize;
    uint32_t totalSize;
    void* base;
};

// The directory in which executable file mappings work, chosen by the first
// call of the process ($MODMAPDIR, preferred, "/tmp", $HOME); NULL with error
// code 18 when none qualified.
const char* QalModMapDir(const char* preferred);
// Sizes are multiples of the page size. The region lies below 4 GiB, as the
// 32-bit relocations of module images need.
QalModMapRegion* QalModMapReserve(uint32_t codeSize, uint32_t dataSize, uint32_t extraSize);
void* QalModMapBase(const QalModMapRegion* region);
// Code becomes read and execute, data read-only; the extra part stays writable.
int QalModMapCommit(QalModMapRegion* region);
void QalModMapRelease(QalModMapRegion* region);

// Flag bit 0: executable.
void* QalPageAlloc(uint32_t size, uint32_t flags);
void QalPageFree(void* pointer);
