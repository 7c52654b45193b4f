// What a child does between fork and exec, for every part of the system that
// starts programs. Everything that may allocate or read files (the program's
// path, the group list, the failure reports) is prepared before the fork, so
// that the child makes only async-signal-safe calls.
#pragma once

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
    int exec; // also a folder that cannot be entered
    int processGroup;
};

// How a failing child tells its parent.
enum class ChildReport
{
    Lines,     // the step's check line written straight to standard error
    CheckHook, // the same line through the abort convention (AbortHook)
    Errno,     // the failed call's errno written to errnoFd
};

// The system PATH a root caller looks programs up in, whatever its own PATH.
inline constexpr const char* kRootSearchPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

struct ChildOptions
{
    uid_t uid = static_cast<uid_t>(-1); // -1 keeps the caller's
    gid_t gid = static_cast<gid_t>(-1);
    const char* program = nullptr; // the path run when it is not argv[0]; never searched
    bool ownProcessGroup = false;
    bool unblockSignals = false;
    const char* folder = nullptr; // working folder of the program; NULL keeps the caller's
    ChildFailureLines lines{};
    ChildReport report = ChildReport::Lines;
    int errnoFd = -1;
    int failureStatus = 0; // exit code of a child whose set-up failed
};

class ChildSetup
{
public:
    // envp NULL: the caller's environment, argv[0] looked up along PATH (or
    // kRootSearchPath for root) unless it holds a slash; otherwise argv[0] is
    // the path itself.
    ChildSetup(char** argv, char** envp, const ChildOptions& options);

    // In the child, each step only when asked for: drops privileges (groups,
    // group, user), makes its own process group, unblocks all signals, puts
    // the three descriptors on 0, 1 and 2 (-1 leaves that one alone), changes
    // folder and runs the program. A failed group or signal step aborts; any
    // other failure ends the child with failureStatus (a failed privilege
    // step reports no line).
    [[noreturn]] void Exec(int stdinFd, int stdoutFd, int stderrFd) const;

private:
    [[noreturn]] void Fail(const std::string& report, int line) const;
    [[noreturn]] void Abort(const std::string& report, int line) const;

    char** argv_;
    char** envp_;
    ChildOptions options_;
    bool setGroups_ = false;
    std::vector<gid_t> groups_;
    std::vector<std::string> candidates_;
    std::string dupReports_[3];
    std::string execReport_;
    std::string maskReport_;
    std::string groupReport_;
};
