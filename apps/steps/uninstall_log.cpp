/*
 * Appends text to the log, opening and closing the file around each message, and supplies the
 * write loop that the step reply uses too. Log measures and formats its message, then leaves the
 * writing to Append.
 */
#include "steps/uninstall_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

bool WriteAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void UninstallLog::Log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up its argument list, so it works on a copy and leaves `args` for
    // the real one.
    va_copy(copy, args);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length > 0) {
        std::string text(static_cast<size_t>(length), '\0');
        // The extra byte is the string's own terminator; "uid=0" has length 5 and needs 6.
        vsnprintf(text.data(), text.size() + 1, format, args);
        Append(text);
    }
    va_end(args);
}

int UninstallLog::OpenForAppend() const
{
    return OpenRegularForWrite(path_.c_str(), O_APPEND);
}

void UninstallLog::Append(std::string_view text)
{
    int fd = OpenForAppend();
    if (fd < 0)
        return;
    WriteAll(fd, text);
    close(fd);
}
