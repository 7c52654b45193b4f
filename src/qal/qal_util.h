// The platform record, path separators, base names, bounded copies and
// formatted allocation.
#pragma once

#include <cstdarg>
#include <cstdint>

struct QalPlatformInfoRecord
{
    const char* name;
    char separator[2];
};

extern const QalPlatformInfoRecord QalPlatformInfo;

// Appends '/' to a non-empty path that lacks one, when it fits.
void QalPathAddSeparator(char* path, uint32_t size);
void QalPathAddSeparatorW(wchar_t* path, uint32_t size);
void QalPathAddSeparatorU16(uint16_t* path, uint32_t size);
const char* QalBaseName(const char* path);

char* QalStrndup(const void* bytes, uint32_t n);
int QalStrCopyLen(const char* src, uint32_t reserved, char* dst, uint32_t size);

// The text's length with *out set to a malloc'd buffer, or -1 (*out untouched).
int QalVasprintf(char** out, const char* format, va_list args);
int QalAsprintf(char** out, const char* format, ...) __attribute__((format(printf, 2, 3)));

int QalGetPid(void);
