// Inserting bytes into and cutting bytes out of the middle of an open file.
#pragma once

#include <cstdint>

struct QalFile;

int64_t QalFileInsertRange(QalFile* file, uint64_t offset, const void* data, uint32_t count);
int64_t QalFileRemoveRange(QalFile* file, uint64_t offset, uint32_t count);
