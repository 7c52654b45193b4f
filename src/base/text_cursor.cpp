/*
 * Appends formatted text to a caller's buffer, moving the cursor on and shrinking the free count,
 * so calls can be chained without checking each one. Once a printf append has been cut, one byte
 * is left, and later calls only rewrite the terminator and return 0.
 */
#include "base/text_cursor.h"

#include <cstdio>

int CursorVPrintf(char** cursor, size_t* left, const char* format, va_list args)
{
    if (*left == 0)
        return 0;
    if (*left == 1) {
        **cursor = '\0';
        return 0;
    }
    int n = std::vsnprintf(*cursor, *left, format, args);
    if (n < 0) {
        **cursor = '\0';
        return 0;
    }
    size_t written = static_cast<size_t>(n);
    if (written < *left) {
        *cursor += written;
        *left -= written;
        return n;
    }
    // With 10 bytes left and 15 characters to write, 9 are kept: the cursor moves to the
    // terminator and left becomes 1.
    size_t cut = *left - 1;
    *cursor += cut;
    *left = 1;
    return static_cast<int>(cut);
}

int CursorPrintf(char** cursor, size_t* left, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = CursorVPrintf(cursor, left, format, args);
    va_end(args);
    return n;
}

int CursorStrftime(char** cursor, size_t* left, const char* format, time_t t)
{
    if (*left == 0)
        return 0;
    if (*left == 1) {
        **cursor = '\0';
        return 0;
    }
    struct tm local;
    size_t n = 0;
    if (localtime_r(&t, &local) != nullptr)
        n = std::strftime(*cursor, *left, format, &local);
    // strftime gives 0 when the text does not fit and then leaves the buffer's contents undefined,
    // so the terminator is restored. The cursor stays put, and a shorter text can still be
    // appended.
    if (n == 0) {
        **cursor = '\0';
        return 0;
    }
    *cursor += n;
    *left -= n;
    return static_cast<int>(n);
}
