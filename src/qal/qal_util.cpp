/*
 * Small helpers on text buffers the caller owns, plus formatting into a buffer that grows until
 * the text fits. The three separator functions share one template and differ only in character
 * type and length function. Sizes count characters of the buffer's type, not bytes.
 */
#include "qal/qal_util.h"

#include "base/tu_string.h"
#include "qal/qal_error.h"
#include "qal/qal_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <unistd.h>

const QalPlatformInfoRecord QalPlatformInfo = {"Macintosh", "/"};

namespace {

template <typename Char> void AddSeparator(Char* path, size_t length, uint32_t size)
{
    if (length == 0 || path[length - 1] == Char('/'))
        return;
    // Both the separator and a new terminator must fit. "/tmp" has length 4 and needs size 6; with
    // size 5 it is left unchanged, without an error. Size 0 is tested first because size - 1 would
    // wrap.
    if (size == 0 || length >= size - 1)
        return;
    path[length] = Char('/');
    path[length + 1] = Char(0);
}

constexpr size_t kFirstFormatSize = 100;

} // namespace

void QalPathAddSeparator(char* path, uint32_t size)
{
    AddSeparator(path, std::strlen(path), size);
}

void QalPathAddSeparatorW(wchar_t* path, uint32_t size)
{
    AddSeparator(path, std::wcslen(path), size);
}

void QalPathAddSeparatorU16(uint16_t* path, uint32_t size)
{
    AddSeparator(path, TuU16Length(path), size);
}

const char* QalBaseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    // The result points into path and lives as long as it does; "a/b/" gives an empty name.
    return slash != nullptr ? slash + 1 : path;
}

char* QalStrndup(const void* bytes, uint32_t n)
{
    return TuStrNDup(bytes, n);
}

// Returns the number of characters stored, not the source's length: "hello" with size 4 stores
// "hel" and returns 3. Size 0 writes nothing and gives -1.
int QalStrCopyLen(const char* src, uint32_t reserved, char* dst, uint32_t size)
{
    (void)reserved;
    if (size == 0)
        return -1;
    size_t n = 0;
    while (n + 1 < size && src[n] != '\0') {
        dst[n] = src[n];
        ++n;
    }
    dst[n] = '\0';
    return static_cast<int>(n);
}

int QalVasprintf(char** out, const char* format, va_list args)
{
    size_t size = kFirstFormatSize;
    char* buffer = static_cast<char*>(std::malloc(size));
    if (buffer == nullptr) {
        QalSetErrnoError(ENOMEM);
        return -1;
    }
    for (;;) {
        // Each attempt consumes its own copy: a va_list cannot be reused.
        va_list attempt;
        va_copy(attempt, args);
        int n = std::vsnprintf(buffer, size, format, attempt);
        va_end(attempt);
        if (n < 0) {
            QalSetErrnoError(errno);
            std::free(buffer);
            return -1;
        }
        // A length of exactly size - 1 also goes round again, though it would fit. A text of 250
        // characters passes through sizes 100, 200 and 400.
        if (static_cast<size_t>(n) < size - 1) {
            *out = buffer;
            return n;
        }
        // Kept in a second pointer, because a failed realloc leaves the old buffer allocated and
        // it must still be freed.
        char* bigger = static_cast<char*>(std::realloc(buffer, size * 2));
        if (bigger == nullptr) {
            QalSetErrnoError(ENOMEM);
            std::free(buffer);
            return -1;
        }
        buffer = bigger;
        size *= 2;
    }
}

int QalAsprintf(char** out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = QalVasprintf(out, format, args);
    va_end(args);
    return n;
}

int QalGetPid(void)
{
    return static_cast<int>(getpid());
}
