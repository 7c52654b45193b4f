// Directory walking, recursive creation and file-name pattern matching.
#pragma once

#include <cstdint>

struct QalDir;
struct QalGlob;
struct QalFileInfo;

int QalMkdirRecursive(const char* path);

QalDir* QalDirOpen(const char* path);
// The next entry other than "." and ".."; -1 at the end or on error.
int QalDirRead(QalDir* dir, const char** name, QalFileInfo* info);
int QalDirClose(QalDir* dir);
int QalRmdir(const char* path);

// NULL when nothing matches; a descriptor path yields itself.
QalGlob* QalGlobBegin(const char* pattern);
int QalGlobNext(QalGlob* glob, const char** baseName, QalFileInfo* info);
int QalGlobEnd(QalGlob* glob);
