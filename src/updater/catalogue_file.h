// Edits and extractions on catalogue files in place.
#pragma once

#include <cstdint>

// Removes the section (its header line up to the next header line, whatever
// its length) by replacing the file through a temporary file; 0, also when
// the section is absent; 4113 when the file cannot be read or replaced.
uint32_t IniRemoveSection(const char* section, const char* iniPath);
// Writes the file embedded in the section as Base64 chunks "data0000",
// "data0001", ... (up to the first missing or empty one): 0; 12545 out of
// memory; 4121 not valid Base64; 4118 output not creatable; 4119 write error.
// No output is left behind on failure.
uint32_t IniReadDataBlob(const char* section, const char* outPath, const char* iniPath);
