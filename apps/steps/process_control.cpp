/*
 * Finds processes by executable name through /proc and sends them signals. KillByName walks the
 * numeric entries and asks IsNamed about each one, which compares names first and rules out
 * zombies last. No state is kept between calls, and a process may exit at any point, so a failed
 * read simply counts as no match.
 */
#include "steps/process_control.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// The kernel keeps the first 15 bytes of an executable's name in comm.
constexpr size_t kCommLength = 15;

bool ReadSmallFile(const std::string& path, std::string& text)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[512];
    ssize_t n;
    // Only an interrupted read is repeated. A single read is enough, as callers need just the
    // short name or the state near the start of the text.
    while ((n = read(fd, buffer, sizeof buffer)) < 0 && errno == EINTR) {
    }
    close(fd);
    if (n < 0)
        return false;
    text.assign(buffer, static_cast<size_t>(n));
    return true;
}

bool IsZombie(pid_t pid)
{
    std::string stat;
    // A stat file that cannot be read is taken to mean that the process is already gone.
    if (!ReadSmallFile("/proc/" + std::to_string(pid) + "/stat", stat))
        return true;
    // The state follows the parenthesised name, which may itself hold ')'.
    size_t close = stat.rfind(')');
    // In "42 (a) b) S 1" the last ')' is at index 8, so the state is the 'S' at index 10.
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' ||
           stat[close + 2] == 'X';
}

} // namespace

bool SystemProcesses::IsNamed(pid_t pid, const char* name)
{
    if (pid <= 0 || name == nullptr)
        return false;
    const std::string folder = "/proc/" + std::to_string(pid);
    std::string comm;
    if (!ReadSmallFile(folder + "/comm", comm))
        return false;
    if (!comm.empty() && comm.back() == '\n')
        comm.pop_back();
    const std::string wanted = name;
    // A name of up to 15 bytes fits comm whole and is compared directly; a 20-byte name is
    // compared by its first 15 bytes and then by the exe link.
    if (wanted.size() <= kCommLength) {
        if (comm != wanted)
            return false;
    } else {
        // comm is cut: the executable's own link must name it whole.
        if (comm != wanted.substr(0, kCommLength))
            return false;
        char target[4096];
        ssize_t n = readlink((folder + "/exe").c_str(), target, sizeof target - 1);
        if (n <= 0)
            return false;
        std::string exe(target, static_cast<size_t>(n));
        const std::string deleted = " (deleted)";
        // The kernel appends this suffix when the running executable's file was unlinked; without
        // the cut, such a process would no longer match.
        if (exe.size() > deleted.size() &&
            exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
            exe.resize(exe.size() - deleted.size());
        if (exe.substr(exe.rfind('/') + 1) != wanted)
            return false;
    }
    return !IsZombie(pid);
}

int SystemProcesses::KillByName(const char* name, int signal)
{
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return -1;
    const pid_t self = getpid();
    bool signalled = false;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = strtol(entry->d_name, &end, 10);
        // Entries such as "self" or "12a" are not whole numbers and are skipped, as is the calling
        // process.
        if (end == entry->d_name || *end != '\0' || pid <= 0 || pid == self)
            continue;
        // A process that matches but cannot be signalled does not count; if no signal succeeds,
        // the result is 1 << 8, that is 256.
        if (IsNamed(static_cast<pid_t>(pid), name) && kill(static_cast<pid_t>(pid), signal) == 0)
            signalled = true;
    }
    closedir(proc);
    return ExitStatus(signalled ? 0 : 1);
}

int SystemProcesses::Kill(pid_t pid, int signal)
{
    return kill(pid, signal);
}
