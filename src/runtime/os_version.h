// The running system's version as three numbers and a text.
#pragma once

#include <cstdint>

// From VERSION_ID of /etc/os-release, else the kernel release of uname(2).
// false, with out and text untouched, when the version is unknown or its text
// does not parse; a NULL out stops the program.
bool OsVersion(uint32_t out[3], char* text, uint32_t textSize);
// The same over given texts: the os-release file's content (NULL when there
// is none) and the kernel release.
bool OsVersionFrom(const char* osRelease, const char* kernelRelease, uint32_t out[3], char* text,
                   uint32_t textSize);
