/*
 * Wraps the C heap and the OS layer's page allocator in handlers that return result codes and pass
 * blocks back through a pointer. The two kinds do not mix: page blocks go back through
 * RuntimePageFree, heap blocks through RuntimeMemFree.
 */
#include "engine/runtime_memory.h"

#include "engine/engine_abi.h"
#include "qal/qal_mmap.h"

#include <cstdlib>

uint32_t RuntimeMemAlloc(uint32_t size, void** out)
{
    void* block = malloc(size);
    if (block == nullptr)
        return ENGINE_OUT_OF_MEMORY;
    *out = block;
    return ENGINE_OK;
}

uint32_t RuntimeMemFree(void* block)
{
    free(block);
    return ENGINE_OK;
}

uint32_t RuntimeMemRealloc(void* block, uint32_t size, void** out)
{
    void* grown = realloc(block, size);
    // The new address is held in a local first, so a failed realloc cannot overwrite the caller's
    // pointer to the old block.
    if (grown == nullptr)
        return ENGINE_OUT_OF_MEMORY;
    *out = grown;
    return ENGINE_OK;
}

uint32_t RuntimePageAlloc(uint32_t size, uint32_t flags, void** out)
{
    if (out == nullptr)
        return ENGINE_BAD_ARGUMENT;
    void* block = QalPageAlloc(size, flags);
    if (block == nullptr)
        return ENGINE_OUT_OF_MEMORY;
    *out = block;
    return ENGINE_OK;
}

uint32_t RuntimePageFree(void* block)
{
    if (block == nullptr)
        return ENGINE_BAD_ARGUMENT;
    QalPageFree(block);
    return ENGINE_OK;
}
