// The engine component names and their module ids.
#pragma once

#include <cstdint>

// Case-sensitive look-up; false for a name not in the table.
bool ComponentModuleId(const char* name, uint32_t* is64, uint32_t* moduleId);
// The update lists' platform code: 6 for 64-bit module files (is64 1), else 5.
uint32_t PlatformIndex(int32_t is64);
// The product record's platform word: 0 "_WINNT32_", 1 "_WINNT64_",
// 2 "_WIN9X_", 5 "_UNIX_", 6 "_UNIX64_", any other empty.
const char* PlatformSuffix(uint32_t platformIndex);
