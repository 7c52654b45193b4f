// Appending text cursors over a caller's buffer: *cursor is the next free
// byte, *left the bytes still free including the terminating NUL.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <ctime>

int CursorPrintf(char** cursor, size_t* left, const char* format, ...) __attribute__((format(printf, 3, 4)));
int CursorVPrintf(char** cursor, size_t* left, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
int CursorStrftime(char** cursor, size_t* left, const char* format, time_t t);
