// Temporary files and directories, and unique names built from a pattern.
#pragma once

#include <cstdint>

struct QalFile;

int QalTempDir(char* out, uint32_t size);
// "<dir>/<prefix>.XXXXXX" made unique by the system; the descriptor or -1.
int QalTempFileCreate(const char* prefix, char* out, uint32_t size, const char* dir);
int QalTempFileName(const char* prefix, char* out, uint32_t size, const char* dir);
QalFile* QalTempFileOpen(const char* prefix, char* out, uint32_t size, const char* dir);
char* QalTempDirCreate(const char* prefix, char* out, uint32_t size, const char* dir);

// Whether the format has exactly one conversion, of an unsigned int (u, x, X
// or o), beside any "%%".
bool QalFormatTakesOneUnsigned(const char* format);

// The pattern's part after its last '/' is a printf format with exactly one
// conversion of an unsigned int (u, x, X or o; "%%" aside); any other gives
// -1 with the errno last error EINVAL before anything is made.
int QalUniqueName(const char* pattern, char* out, uint32_t size, int (*create)(const char* path));
int QalUniqueFileCreate(const char* pattern, char* out, uint32_t size);
