// The program components: the engine modules a product edition runs, the
// module-selection answer built from them, and the program-components file
// whose eight bytes switch components off.
#pragma once

#include <cstdint>

// Without a path, the file in the default configuration folder. Reading
// clears the flags first; a missing file or failed open gives -1 (the flags
// stay 0), and so does a read error. Writing creates the file with mode
// 0644; a failing write stops the program. 0 on success.
int ProgramComponentsRead(uint8_t flags[8], const char* path);
int ProgramComponentsWrite(const uint8_t flags[8], const char* path);
