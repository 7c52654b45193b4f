/*
 * Formats the message, puts the time, program, process and thread in front, and writes the result
 * to standard error; a message that cannot be formatted is dropped.
 */
#include "mac/ns_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

extern char* program_invocation_short_name;

void NSLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char* body = nullptr;
    int n = vasprintf(&body, format, args);
    va_end(args);
    if (n < 0)
        return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // Adding 1000 and cutting the first digit pads the milliseconds to three places: 7 becomes
    // 1007, then "007".
    std::string line = std::string(stamp) + "." + std::to_string(now.tv_nsec / 1000000 + 1000).substr(1) +
                       " " + program_invocation_short_name + "[" + std::to_string(getpid()) + ":" +
                       std::to_string(static_cast<long>(syscall(SYS_gettid))) + "] " + body;
    free(body);
    // Adds a newline unless the message brought one.
    if (line.empty() || line.back() != '\n')
        line.push_back('\n');
    // One write, so lines of several processes on one stream do not mix.
    fwrite(line.data(), 1, line.size(), stderr);
    fflush(stderr);
}
