// Processes as the steps stop them: by the exact name of their executable
// (never the caller, never a zombie) or by process id.
#pragma once

#include <sys/types.h>

class ProcessControl
{
public:
    virtual ~ProcessControl() = default;
    // Signals every process named `name`. The result reads like the wait
    // status of a shell whose kill reported it: exit code 0 when a process
    // was signalled, 1 when none was; -1 when the processes cannot be listed.
    virtual int KillByName(const char* name, int signal) = 0;
    // kill(2): 0, or -1 with errno.
    virtual int Kill(pid_t pid, int signal) = 0;
    // Whether pid is a live process running the executable `name`.
    virtual bool IsNamed(pid_t pid, const char* name) = 0;
};

// The machine's processes, read from /proc.
class SystemProcesses : public ProcessControl
{
public:
    int KillByName(const char* name, int signal) override;
    int Kill(pid_t pid, int signal) override;
    bool IsNamed(pid_t pid, const char* name) override;
};

// The wait status of a shell that exited with `code`.
constexpr int ExitStatus(int code)
{
    return code << 8;
}
