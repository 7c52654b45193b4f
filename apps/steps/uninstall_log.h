// The shared step log: every message is appended by its own open, write and
// close, so that the seven step programs can add to one file in turn.
#pragma once

#include "steps/step_log_file.h"

#include <string>
#include <string_view>

class UninstallLog
{
public:
    explicit UninstallLog(std::string path = kUninstallLogPath) : path_(std::move(path)) {}

    // Formats and appends one message; a log that cannot be opened drops it.
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Append(std::string_view text);
    // A descriptor that appends to the log (close-on-exec), for a command
    // whose output stream goes there; -1 when the log cannot be opened.
    int OpenForAppend() const;

private:
    std::string path_;
};

// Writes everything, retrying after EINTR and short writes. The step programs
// link nothing of the library, so this stays apart from base's small I/O.
bool WriteAll(int fd, std::string_view text);
