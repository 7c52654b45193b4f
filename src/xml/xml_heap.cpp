/*
 * Fills the heap table by position: malloc allocates, free releases, realloc reallocates.
 */
#include "xml/xml_heap.h"

#include <cstdlib>

XmlHeapTable XmlHeapOps = {std::malloc, std::free, std::realloc};
