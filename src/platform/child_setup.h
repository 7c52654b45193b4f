// Inside the platform layer: what a command runner's child does between fork
// and exec. Everything that may allocate or read files (the program's path,
// the group list, the failure reports) is prepared before the fork, so that
// the child makes only async-signal-safe calls.
#pragma once

#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

// Source path and check lines that a failing child reports.
struct ChildFailureLines
{
    const char* source;
    int signalMask;
    int dupStdin;
    int dupStdout;
    int dupStderr;
    int exec;
};

// The system PATH a root caller looks programs up in, whatever its own PATH.
inline constexpr const char* kRootSearchPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

class ChildSetup
{
public:
    // envp NULL: the caller's environment, argv[0] looked up along PATH (or
    // kRootSearchPath for root) unless it holds a slash; otherwise argv[0] is
    // the path itself. uid and gid -1 keep the caller's.
    ChildSetup(char** argv, char** envp, uid_t uid, gid_t gid, const ChildFailureLines& lines);

    // In the child: drops privileges (groups, group, user), unblocks all
    // signals, puts the three descriptors on 0, 1 and 2 (-1 leaves that one
    // alone) and runs the program. A failure writes its fixed report to
    // standard error and ends the child with exit code 70.
    [[noreturn]] void Exec(int stdinFd, int stdoutFd, int stderrFd) const;

private:
    [[noreturn]] void Fail(const std::string& report) const;

    char** argv_;
    char** envp_;
    uid_t uid_;
    gid_t gid_;
    bool setGroups_ = false;
    std::vector<gid_t> groups_;
    std::vector<std::string> candidates_;
    std::string dupReports_[3];
    std::string execReport_;
    std::string maskReport_;
};
