// Runtime default handlers for executable module-image regions and dynamic
// libraries: the module-side counterpart of the host's own loader.
#pragma once

#include <cstdint>

struct QalModMapRegion;

// Sizes are page multiples; 7002 when no region.
uint32_t RuntimeImageReserve(uint32_t codeSize, uint32_t dataSize, uint32_t extraSize, QalModMapRegion** out);
uint32_t RuntimeImageStart(QalModMapRegion* region, void** base);
// Code part runnable, data part read-only; 5000 on failure (the region must
// still be released).
uint32_t RuntimeImageCommit(QalModMapRegion* region);
uint32_t RuntimeImageRelease(QalModMapRegion* region);

// The handle is stored even when nothing loaded (the module tests it).
uint32_t RuntimeDllLoad(const uint16_t* name, void** handle);
uint32_t RuntimeDllUnload(void* handle);
// The address is stored even when NULL.
uint32_t RuntimeDllSymbol(void* handle, const char* name, void** address);
