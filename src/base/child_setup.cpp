/*
 * Starts a program in a forked child in two phases. The constructor runs in the parent and does
 * the work that allocates or reads files: it lists the paths to try, looks up the groups and
 * formats the failure reports. Exec then runs in the child, only reads those members, and either
 * becomes the program or ends the process through Fail, Abort or _exit. The caller's argv, envp
 * and option strings are kept as pointers, so they must stay valid until Exec has run.
 */
#include "base/child_setup.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "base/abort.h"

extern char** environ;

namespace {

// execvp's default when PATH is unset.
constexpr const char* kDefaultSearchPath = "/bin:/usr/bin";

std::string CheckReport(const char* kind, const char* source, int line)
{
    return std::string("[") + kind + ": " + (source != nullptr ? source : "") + " : " + std::to_string(line) +
           "]\n";
}

// Lists the paths Exec tries, in order. An empty PATH entry means the current folder: "/a::/b"
// with program "ls" gives "/a/ls", "./ls" and "/b/ls". An empty list makes Exec fail with ENOENT.
std::vector<std::string> SearchCandidates(const char* program, char** envp)
{
    if (program == nullptr)
        return {};
    if (envp != nullptr || std::strchr(program, '/') != nullptr)
        return {program};
    if (*program == '\0')
        return {};
    const char* path = kRootSearchPath;
    if (geteuid() != 0) {
        path = getenv("PATH");
        if (path == nullptr)
            path = kDefaultSearchPath;
    }
    std::vector<std::string> candidates;
    for (const char* dir = path;; ++dir) {
        const char* end = strchrnul(dir, ':');
        std::string folder(dir, end);
        candidates.push_back((folder.empty() ? std::string(".") : folder) + "/" + program);
        if (*end == '\0')
            break;
        dir = end;
    }
    return candidates;
}

// Puts gid first and skips its duplicate in the user's own groups: gid 100 with memberships 1000,
// 100 and 27 gives 100, 1000, 27. A user that cannot be looked up leaves just gid.
std::vector<gid_t> GroupsOf(uid_t uid, gid_t gid)
{
    std::vector<gid_t> groups;
    if (gid != static_cast<gid_t>(-1))
        groups.push_back(gid);
    if (uid == static_cast<uid_t>(-1))
        return groups;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> storage(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry;
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, storage.data(), storage.size(), &found) != 0 || found == nullptr)
        return groups;
    int count = 32;
    std::vector<gid_t> member(static_cast<size_t>(count));
    // When the array is too small the call fails and stores the needed number in count, so 40
    // groups take a second pass with 40 slots.
    while (getgrouplist(found->pw_name, found->pw_gid, member.data(), &count) < 0)
        member.resize(static_cast<size_t>(count));
    member.resize(static_cast<size_t>(count));
    for (gid_t g : member) {
        if (g != gid)
            groups.push_back(g);
    }
    return groups;
}

void WriteBytes(int fd, const void* bytes, size_t size)
{
    const char* at = static_cast<const char*>(bytes);
    while (size > 0) {
        ssize_t n = write(fd, at, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        at += n;
        size -= static_cast<size_t>(n);
    }
}

void WriteErrno(int fd)
{
    // Saved first, because the write below can itself change errno.
    const int error = errno;
    WriteBytes(fd, &error, sizeof error);
}

} // namespace

// SearchCandidates gets the raw envp, not envp_: a null there is what asks for the PATH search.
ChildSetup::ChildSetup(char** argv, char** envp, const ChildOptions& options)
    : argv_(argv), envp_(envp != nullptr ? envp : environ), options_(options),
      candidates_(options.program != nullptr ? std::vector<std::string>{options.program}
                                             : SearchCandidates(argv != nullptr ? argv[0] : nullptr, envp))
{
    // Replacing the group list needs privilege, so other callers keep theirs and Exec tries only
    // setgid and setuid.
    if (geteuid() == 0 && (options.uid != static_cast<uid_t>(-1) || options.gid != static_cast<gid_t>(-1))) {
        setGroups_ = true;
        groups_ = GroupsOf(options.uid, options.gid);
    }
    if (options.report != ChildReport::Lines)
        return;
    const ChildFailureLines& lines = options.lines;
    const int dupLines[3] = {lines.dupStdin, lines.dupStdout, lines.dupStderr};
    for (int i = 0; i < 3; ++i)
        dupReports_[i] = CheckReport("_EXIT", lines.source, dupLines[i]);
    execReport_ = CheckReport("_EXIT", lines.source, lines.exec);
    maskReport_ = CheckReport("ABORT", lines.source, lines.signalMask);
    groupReport_ = CheckReport("ABORT", lines.source, lines.processGroup);
}

void ChildSetup::Fail(const std::string& report, int line) const
{
    switch (options_.report) {
    case ChildReport::Lines:
        WriteBytes(STDERR_FILENO, report.data(), report.size());
        break;
    case ChildReport::CheckHook:
        ExitCheck_(options_.lines.source, line, options_.failureStatus);
    case ChildReport::Errno:
        WriteErrno(options_.errnoFd);
        break;
    }
    // _exit, unlike exit, skips the exit handlers and does not flush stdio buffers copied from the
    // parent.
    _exit(options_.failureStatus);
}

void ChildSetup::Abort(const std::string& report, int line) const
{
    if (options_.report == ChildReport::CheckHook)
        AbortCheck(options_.lines.source, line);
    if (options_.report == ChildReport::Lines)
        WriteBytes(STDERR_FILENO, report.data(), report.size());
    abort();
}

void ChildSetup::Exec(int stdinFd, int stdoutFd, int stderrFd) const
{
    // Groups first: once the user is switched they can no longer be changed.
    // This step has never had a check line of its own.
    if ((setGroups_ && setgroups(groups_.size(), groups_.data()) != 0) ||
        (options_.gid != static_cast<gid_t>(-1) && setgid(options_.gid) != 0) ||
        (options_.uid != static_cast<uid_t>(-1) && setuid(options_.uid) != 0)) {
        if (options_.report == ChildReport::Errno)
            WriteErrno(options_.errnoFd);
        _exit(options_.failureStatus);
    }

    if (options_.ownProcessGroup && setpgid(0, 0) != 0)
        Abort(groupReport_, options_.lines.processGroup);
    if (options_.unblockSignals) {
        // The signal mask survives both fork and execve, so without this the program would start
        // with the parent's signals blocked.
        sigset_t none;
        sigemptyset(&none);
        if (pthread_sigmask(SIG_SETMASK, &none, nullptr) != 0)
            Abort(maskReport_, options_.lines.signalMask);
    }

    // Lift every source above the standard descriptors first, so that one
    // that already sits on 0, 1 or 2 is not overwritten before it is placed.
    const int dupLines[3] = {options_.lines.dupStdin, options_.lines.dupStdout, options_.lines.dupStderr};
    const int sources[3] = {stdinFd, stdoutFd, stderrFd};
    int lifted[3] = {-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
        if (sources[i] < 0)
            continue;
        // With stdin from 1 and stdout from 0, placing them directly would overwrite descriptor 0
        // before it is used; copies at 3 or higher avoid that. The copies close on exec, while
        // dup2 clears that flag on 0, 1 and 2.
        lifted[i] = fcntl(sources[i], F_DUPFD_CLOEXEC, 3);
        if (lifted[i] < 0)
            Fail(dupReports_[i], dupLines[i]);
    }
    for (int i = 0; i < 3; ++i) {
        if (lifted[i] < 0)
            continue;
        while (dup2(lifted[i], i) < 0) {
            if (errno != EINTR)
                Fail(dupReports_[i], dupLines[i]);
        }
    }

    // Runs before the search, so relative candidates such as "./ls" are resolved in the new
    // folder.
    if (options_.folder != nullptr && chdir(options_.folder) != 0)
        Fail(execReport_, options_.lines.exec);
    if (argv_ == nullptr || candidates_.empty()) {
        // No call has failed here, so errno is set by hand for the Errno report.
        errno = ENOENT;
        Fail(execReport_, options_.lines.exec);
    }
    for (const std::string& candidate : candidates_) {
        // Returns only on failure; if no candidate runs, errno from the last one tried is what
        // gets reported.
        execve(candidate.c_str(), argv_, envp_);
        // As execvp does: a missing or unreadable candidate lets the search go on.
        if (errno != ENOENT && errno != ENOTDIR && errno != EACCES)
            break;
    }
    Fail(execReport_, options_.lines.exec);
}
