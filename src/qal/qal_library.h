// Dynamic libraries: the platform's suffix completed and the library
// directories searched by pattern.
#pragma once

#include <cstdint>

// flags must be 0. NULL with error code 24 when nothing could be opened.
void* QalDllLoad(const char* name, uint32_t flags);
void QalDllUnload(void* handle);
void* QalDllSymbol(void* handle, const char* name);
