// Runs an event-log scenario in a child process of its own (the log keeps
// process-wide state: settings, the queue key, the thread-context key) and
// hands back what it wrote: standard error, and every syslog, callback and
// write-hook call, one line each.
#pragma once

#include "runtime/event_log.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace eventlog_test {

inline int g_captureFd = -1;

inline void Capture(const std::string& line)
{
    std::string text = line + "\n";
    if (write(g_captureFd, text.data(), text.size()) < 0)
        _exit(120);
}

inline void CaptureOpenlog(const char* ident, int option, int facility)
{
    Capture("openlog|" + std::string(ident) + "|" + std::to_string(option) + "|" + std::to_string(facility));
}

inline void CaptureSyslog(int priority, const char* format, ...)
{
    char text[16384];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Capture("syslog|" + std::to_string(priority) + "|" + text);
}

inline void CaptureCloselog()
{
    Capture("closelog");
}

inline void CaptureCallback(const char* text)
{
    Capture(std::string("callback|") + text);
}

// The ASCII characters of a UTF-16LE text within [at, end).
inline std::string Ascii16(const uint8_t* bytes, uint64_t at, uint64_t end)
{
    std::string out;
    for (; at + 2 <= end && (bytes[at] != 0 || bytes[at + 1] != 0); at += 2)
        out += static_cast<char>(bytes[at]);
    return out;
}

inline uint32_t U32(const uint8_t* p, uint64_t offset)
{
    uint32_t v;
    std::memcpy(&v, p + offset, 4);
    return v;
}

// "event:<severity>:<id>:<parameter text>" or "text:<severity>:<text>".
inline std::string RecordSummary(const void* record, uint32_t length)
{
    const auto* p = static_cast<const uint8_t*>(record);
    if (p == nullptr || length < 28)
        return "none";
    char head[64];
    if (U32(p, 0) == 24) {
        std::snprintf(head, sizeof head, "text:%08x:", U32(p, 8));
        return head + Ascii16(p, U32(p, 12), length);
    }
    uint32_t block = U32(p, 12);
    std::snprintf(head, sizeof head, "event:%08x:%08x:", U32(p, 8), U32(p, block + 8));
    uint32_t text = U32(p, block + 12);
    return head + (text != 0 ? Ascii16(p, block + text, length) : std::string());
}

inline void CaptureHook(uint32_t sinks, uint32_t classBits, const void* record, uint32_t length,
                        const char* text)
{
    EventLogContext* context = EventLogThreadContext();
    Capture("hook|" + std::to_string(sinks) + "|" + std::to_string(classBits) + "|" +
            std::to_string(context != nullptr ? context->active : 9) + "|" + (text != nullptr ? text : "-") +
            "|" + RecordSummary(record, length));
}

struct ChildOutput
{
    pid_t pid = -1;
    int status = -1;
    std::string err;
    std::vector<std::string> lines;

    bool Exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
    // The log id of the child's main thread.
    uint32_t LogId() const { return static_cast<uint32_t>(static_cast<uint64_t>(pid) << 16); }
    std::string Id() const
    {
        char text[16];
        std::snprintf(text, sizeof text, "%08x", LogId());
        return text;
    }
};

inline std::string ReadFile(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return "";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return out;
}

// An empty file of its own (path empty when none could be made), removed
// with the object.
struct TempFile
{
    std::string path;
    TempFile()
    {
        char tmpl[] = "/tmp/pelks_eventlog_file_XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd >= 0) {
            close(fd);
            path = tmpl;
        }
    }
    ~TempFile()
    {
        if (!path.empty())
            unlink(path.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
};

// The body's result is the child's exit code; syslog goes to the capture.
inline ChildOutput RunChild(const std::function<int()>& body)
{
    char tmpl[] = "/tmp/pelks_eventlog_XXXXXX";
    ChildOutput out;
    if (mkdtemp(tmpl) == nullptr)
        return out;
    std::string dir = tmpl;
    std::string errPath = dir + "/stderr";
    std::string capturePath = dir + "/capture";
    std::fflush(nullptr);
    out.pid = fork();
    if (out.pid == 0) {
        int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        g_captureFd = open(capturePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (errFd < 0 || g_captureFd < 0 || dup2(errFd, 2) < 0)
            _exit(121);
        EventLogSyslogOps = {CaptureOpenlog, CaptureSyslog, CaptureCloselog};
        int rc = body();
        std::fflush(nullptr);
        _exit(rc);
    }
    waitpid(out.pid, &out.status, 0);
    out.err = ReadFile(errPath);
    std::istringstream capture(ReadFile(capturePath));
    for (std::string line; std::getline(capture, line);)
        out.lines.push_back(line);
    unlink(errPath.c_str());
    unlink(capturePath.c_str());
    rmdir(dir.c_str());
    return out;
}

// In a child: every event record of class error or warning reaches the
// write hook, so Events can list it.
inline void CaptureEvents()
{
    EventLogInit();
    EventLogConfig.classMask = kLogError | kLogWarning;
    EventLogConfig.hook = CaptureHook;
}

// "<class>:event:<severity>:<id>:<parameter text>" of each event record the
// child wrote, in order (text records left out).
inline std::vector<std::string> Events(const ChildOutput& out)
{
    std::vector<std::string> events;
    for (const std::string& line : out.lines) {
        if (line.rfind("hook|", 0) != 0)
            continue;
        size_t at = 0;
        for (int i = 0; i < 5 && at != std::string::npos; ++i)
            at = line.find('|', at + 1);
        if (at == std::string::npos || line.compare(at + 1, 6, "event:") != 0)
            continue;
        size_t classStart = line.find('|', 5) + 1;
        events.push_back(line.substr(classStart, line.find('|', classStart) - classStart) + ":" +
                         line.substr(at + 1));
    }
    return events;
}

inline size_t Count(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

} // namespace eventlog_test
