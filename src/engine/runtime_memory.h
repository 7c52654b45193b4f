// Runtime default handlers for heap blocks and page blocks. Outputs are
// left untouched on failure.
#pragma once

#include <cstdint>

uint32_t RuntimeMemAlloc(uint32_t size, void** out);
// NULL allowed; always 0.
uint32_t RuntimeMemFree(void* block);
// On failure the old block stays valid.
uint32_t RuntimeMemRealloc(void* block, uint32_t size, void** out);
// flags bit 0 asks for executable pages.
uint32_t RuntimePageAlloc(uint32_t size, uint32_t flags, void** out);
uint32_t RuntimePageFree(void* block);
