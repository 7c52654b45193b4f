/*
 * Starts a program as a grandchild: the caller forks a child, which forks again and exits at once,
 * so the caller waits just for that short-lived child. The return value covers the two forks; an
 * exec that fails later in the grandchild does not change it.
 */
#include "qal/qal_exec_detached.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/abort.h"
#include "base/child_setup.h"
#include "qal/qal_error.h"
#include "qal/qal_internal.h"

namespace {

constexpr const char* kFilesSource = "Shared/Library/QalOsApi/unix/files";
constexpr ChildFailureLines kDetachedLines{kFilesSource, 0, 0, 0, 0, 1254, 1251};

} // namespace

int QalExecDetached(const char* path, char* const argv[])
{
    if (chmod(path, 0755) != 0) {
        // execv reports a file that cannot be run.
    }
    // The grandchild runs path itself, with the caller's environment; a
    // missing path fails at the exec as any other.
    const ChildSetup setup(const_cast<char**>(argv), nullptr,
                           {.program = path != nullptr ? path : "",
                            .ownProcessGroup = true,
                            .lines = kDetachedLines,
                            .report = ChildReport::CheckHook,
                            .failureStatus = 1});
    pid_t child = fork();
    if (child < 0)
        return QalFailErrno();
    if (child == 0) {
        pid_t grandchild = fork();
        if (grandchild < 0)
            ExitCheck_(kFilesSource, 1256, 1);
        // _exit skips the atexit handlers and stdio flushing that the child inherited from the
        // caller.
        if (grandchild > 0)
            _exit(0);
        setup.Exec(-1, -1, -1);
    }
    int status = 0;
    pid_t waited;
    // A signal may interrupt the wait; retrying keeps the child from staying behind as a zombie.
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited < 0)
        return QalFailErrno();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        QalSetErrnoError(ENOMEM);
        return -1;
    }
    return 0;
}
