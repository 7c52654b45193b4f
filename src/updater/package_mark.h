// Agreement marks of mirrored program components: for a package P the side
// file P + ".inf" holds, scrambled, "name=value" with the package's file
// name and a random hex value, even when the mark is set and odd when not.
#pragma once

#include <cstdint>

// out = packagePath + ".inf"; false (out empty) when it does not fit.
bool InfPathOf(char* out, uint32_t size, const char* packagePath);
// 0, or 4113 for an empty path or a file that cannot be created (the mark
// is replaced whole).
uint32_t PackageMarkWrite(const char* markPath, const char* name, bool set);
// True only for a readable mark whose value is set and, when expectedName is
// given, whose name equals it (ASCII case ignored); every failure reads as
// not set. The name goes to nameOut when it is shorter than size.
bool PackageMarkRead(const char* markPath, const char* expectedName, char* nameOut, uint32_t size);
// 0 with the name; 2 with *size = its length when *size is not larger;
// 4865 without size, or with *size = its length when nameOut is NULL;
// 4113 unreadable; 4114 empty or without "=".
uint32_t PackageMarkReadName(const char* markPath, char* nameOut, uint32_t* size);
