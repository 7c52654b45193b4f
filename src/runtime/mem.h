// Allocation that cannot fail: on out of memory these report the event and
// end the process, so callers never see NULL. Results are freed with free.
#pragma once

#include <cstdarg>
#include <cstddef>

// The out-of-memory event to the event log's own sinks, then exit status 71
// with the source position.
[[noreturn]] void ExitOutOfMemory(const char* sourcePath, int line);

char* xstrcat(const char* a, const char* b);
// NULL (nothing allocated) for a NULL source.
void* xmemdup(const void* src, size_t size);
// At most n bytes of text, up to its first NUL, then a NUL.
char* xstrndup(const char* text, size_t n);
int xasprintf(char** out, const char* format, ...) __attribute__((format(printf, 2, 3)));
int xvasprintf(char** out, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
