// The heap behind XML documents, their text buffers and node pools: three
// thin wrappers over the process heap, replaceable as a whole so that tests
// can make an allocation fail.
#pragma once

#include <cstddef>

struct XmlHeapTable
{
    void* (*allocate)(size_t size);
    void (*release)(void* block);
    void* (*reallocate)(void* block, size_t size);
};

// The process heap (malloc, free, realloc) unless a test swapped it.
extern XmlHeapTable XmlHeapOps;

inline void* XmlAlloc(size_t size)
{
    return XmlHeapOps.allocate(size);
}
inline void XmlFree(void* block)
{
    if (block != nullptr)
        XmlHeapOps.release(block);
}
inline void* XmlRealloc(void* block, size_t size)
{
    return XmlHeapOps.reallocate(block, size);
}
