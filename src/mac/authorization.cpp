#include "mac/authorization.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct AuthorizationOpaqueRef
{
    bool granted = false;
    std::string launcher;
    std::vector<pid_t> tools; // started and not yet collected
};

AuthorizationObtainFn AuthorizationObtainHook = AuthorizationObtainAdmin;

namespace {

constexpr const char* kPkexecPaths[] = {"/usr/bin/pkexec", "/bin/pkexec"};

const char* FindPkexec()
{
    for (const char* p : kPkexecPaths)
        if (access(p, X_OK) == 0)
            return p;
    return nullptr;
}

// Starts argv[0] with standard input /dev/null, working folder "/", standard
// output on outFd (or inherited for -1). Returns the pid, or -1 with errno
// when the program could not be started: an exec failure is reported back
// through a close-on-exec pipe.
pid_t Spawn(const std::vector<const char*>& argv, int outFd, int closeFd)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid < 0) {
        int e = errno;
        close(report[0]);
        close(report[1]);
        errno = e;
        return -1;
    }
    if (pid == 0) {
        close(report[0]);
        if (closeFd >= 0)
            close(closeFd);
        int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
        int err = 0;
        if (devnull < 0 || dup2(devnull, 0) < 0 || (outFd >= 0 && dup2(outFd, 1) < 0) || chdir("/") != 0)
            err = errno;
        if (err == 0) {
            execv(argv[0], const_cast<char* const*>(argv.data()));
            err = errno;
        }
        ssize_t ignored = write(report[1], &err, sizeof err);
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    int err = 0;
    ssize_t n;
    do {
        n = read(report[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n > 0) {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        errno = err;
        return -1;
    }
    return pid;
}

int Wait(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

// Collects the tools that have ended; with block, waits for all of them.
void Reap(std::vector<pid_t>* pids, bool block)
{
    for (auto it = pids->begin(); it != pids->end();) {
        int status;
        pid_t r = waitpid(*it, &status, block ? 0 : WNOHANG);
        if (r == 0 || (r < 0 && errno == EINTR))
            ++it;
        else
            it = pids->erase(it);
    }
}

} // namespace

OSStatus AuthorizationObtainAdmin(AuthorizationFlags flags, std::string* launcher)
{
    launcher->clear();
    if (geteuid() == 0)
        return errAuthorizationSuccess;
    if ((flags & kAuthorizationFlagInteractionAllowed) == 0)
        return errAuthorizationInteractionNotAllowed;
    const char* pkexec = FindPkexec();
    if (pkexec == nullptr)
        return errAuthorizationDenied;
    // pkexec asks through the session's polkit agent: 0 granted, 126 the
    // dialog was dismissed, 127 refused or no agent to ask.
    pid_t pid = Spawn({pkexec, "/bin/true", nullptr}, -1, -1);
    if (pid < 0)
        return errAuthorizationDenied;
    int status = Wait(pid);
    if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        *launcher = pkexec;
        return errAuthorizationSuccess;
    }
    if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 126)
        return errAuthorizationCanceled;
    return errAuthorizationDenied;
}

OSStatus AuthorizationCreate(const AuthorizationRights* rights, const AuthorizationEnvironment* environment,
                             AuthorizationFlags flags, AuthorizationRef* authorization)
{
    if (authorization == nullptr)
        return errAuthorizationInvalidPointer;
    auto* ref = new AuthorizationOpaqueRef();
    if (rights != nullptr && rights->count > 0) {
        OSStatus status = AuthorizationCopyRights(ref, rights, environment, flags, nullptr);
        if (status != errAuthorizationSuccess) {
            delete ref;
            *authorization = nullptr;
            return status;
        }
    }
    *authorization = ref;
    return errAuthorizationSuccess;
}

OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags)
{
    if (authorization == nullptr)
        return errAuthorizationInvalidRef;
    // A tool whose output was read to its end has ended or is about to.
    Reap(&authorization->tools, true);
    delete authorization;
    return errAuthorizationSuccess;
}

OSStatus AuthorizationCopyRights(AuthorizationRef authorization, const AuthorizationRights* rights,
                                 const AuthorizationEnvironment*, AuthorizationFlags flags,
                                 AuthorizationItemSet** authorizedRights)
{
    if (authorization == nullptr)
        return errAuthorizationInvalidRef;
    if (rights == nullptr || authorizedRights != nullptr)
        return errAuthorizationInvalidPointer;
    for (uint32_t i = 0; i < rights->count; ++i) {
        const char* name = rights->items[i].name;
        if (name == nullptr || strcmp(name, kAuthorizationRightExecute) != 0)
            return errAuthorizationDenied;
    }
    if (rights->count == 0 || authorization->granted)
        return errAuthorizationSuccess;
    std::string launcher;
    OSStatus status = AuthorizationObtainHook(flags, &launcher);
    if (status == errAuthorizationSuccess) {
        authorization->granted = true;
        authorization->launcher = launcher;
    }
    return status;
}

OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const char* pathToTool,
                                            AuthorizationFlags, char* const* arguments,
                                            FILE** communicationsPipe)
{
    if (authorization == nullptr)
        return errAuthorizationInvalidRef;
    if (pathToTool == nullptr)
        return errAuthorizationInvalidPointer;
    if (!authorization->granted)
        return errAuthorizationDenied;
    std::vector<const char*> argv;
    if (!authorization->launcher.empty())
        argv.push_back(authorization->launcher.c_str());
    argv.push_back(pathToTool);
    for (char* const* a = arguments; a != nullptr && *a != nullptr; ++a)
        argv.push_back(*a);
    argv.push_back(nullptr);

    int out[2] = {-1, -1};
    if (communicationsPipe != nullptr && pipe2(out, O_CLOEXEC) != 0)
        return errAuthorizationInternal;
    pid_t pid = Spawn(argv, out[1], out[0]);
    if (out[1] >= 0)
        close(out[1]);
    if (pid < 0) {
        if (out[0] >= 0)
            close(out[0]);
        return errAuthorizationToolExecuteFailure;
    }
    Reap(&authorization->tools, false);
    authorization->tools.push_back(pid);
    if (communicationsPipe == nullptr)
        return errAuthorizationSuccess;
    FILE* file = fdopen(out[0], "r");
    if (file == nullptr) {
        close(out[0]);
        return errAuthorizationInternal;
    }
    *communicationsPipe = file;
    return errAuthorizationSuccess;
}
