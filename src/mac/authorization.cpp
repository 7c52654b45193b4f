#include "mac/authorization.h"

#include "base/child_setup.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct AuthorizationOpaqueRef
{
    bool granted = false;
    // With a launcher, one privileged runner started through it runs every
    // tool, so that the user is asked once: its socket, its pid and the
    // private folder of the tools' output FIFOs.
    int runnerFd = -1;
    pid_t runner = -1;
    std::string fifoDir;
    unsigned fifoCount = 0;
    std::vector<pid_t> tools; // started and not yet collected
};

AuthorizationObtainFn AuthorizationObtainHook = AuthorizationObtainAdmin;

namespace {

constexpr const char* kPkexecPaths[] = {"/usr/bin/pkexec", "/bin/pkexec"};

// The privileged runner. It says "R" once it runs; then per request (a count
// line, then that many lines: the output FIFO, the tool, its arguments) it
// starts the tool in "/" with standard input /dev/null and its standard output
// on the FIFO, and answers "S" when started or "E" when the tool is no
// executable file given by an absolute path or the FIFO cannot be opened.
// Whatever environment the launcher leaves it, the tools get only the fixed
// one of the step shell (a name with "=" would be taken for a variable).
constexpr const char* kRunnerScript = R"(echo R
while IFS= read -r n; do
  set --
  while [ "$n" -gt 0 ]; do
    IFS= read -r w || exit 0
    set -- "$@" "$w"
    n=$((n - 1))
  done
  out=$1
  shift
  case $1 in
  /*) ;;
  *) echo E; continue ;;
  esac
  case $1 in
  *=*) echo E; continue ;;
  esac
  if [ -f "$1" ] && [ -x "$1" ]; then
    { (cd / && exec /usr/bin/env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin ${LANG+"LANG=$LANG"} \
        ${LC_ALL+"LC_ALL=$LC_ALL"} "$@") </dev/null >&3 3>&- & } 3>"$out" && echo S || echo E
  else
    echo E
  fi
done
)";

const char* FindPkexec()
{
    for (const char* p : kPkexecPaths)
        if (access(p, X_OK) == 0)
            return p;
    return nullptr;
}

// What runs with the right gets nothing of the caller's environment that
// could choose what it runs or loads (LD_PRELOAD, BASH_ENV, PATH, ...): the
// step shell's fixed PATH and the caller's language only.
std::vector<std::string> ToolEnvironment()
{
    std::vector<std::string> env = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    for (const char* name : {"LANG", "LC_ALL"}) {
        if (const char* value = getenv(name))
            env.push_back(std::string(name) + "=" + value);
    }
    return env;
}

// Starts argv[0] in the tool environment with standard input inFd (/dev/null
// for -1), working folder "/", standard output on outFd (or inherited for
// -1). Returns the pid, or -1 with errno when the program could not be
// started: a failure in the child is reported back through a close-on-exec
// pipe. The caller's own descriptors are all close-on-exec.
pid_t Spawn(const std::vector<const char*>& argv, int inFd, int outFd)
{
    std::vector<std::string> env = ToolEnvironment();
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return -1;
    int devNull = inFd >= 0 ? -1 : open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (inFd < 0 && devNull < 0) {
        int e = errno;
        close(report[0]);
        close(report[1]);
        errno = e;
        return -1;
    }
    const ChildSetup setup(
        const_cast<char**>(argv.data()), envp.data(),
        {.folder = "/", .report = ChildReport::Errno, .errnoFd = report[1], .failureStatus = 127});
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        setup.Exec(inFd >= 0 ? inFd : devNull, outFd, -1);
    }
    const int forkErr = errno;
    if (devNull >= 0)
        close(devNull);
    if (pid < 0) {
        close(report[0]);
        close(report[1]);
        errno = forkErr;
        return -1;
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

// One line without its end; false at end of file or on an error before it.
bool ReadLine(int fd, std::string* line)
{
    line->clear();
    for (;;) {
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        if (c == '\n')
            return true;
        line->push_back(c);
    }
}

bool SendAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void StopRunner(AuthorizationRef ref)
{
    if (ref->runnerFd >= 0)
        close(ref->runnerFd);
    ref->runnerFd = -1;
    if (ref->runner > 0)
        Wait(ref->runner);
    ref->runner = -1;
    if (!ref->fifoDir.empty())
        rmdir(ref->fifoDir.c_str());
    ref->fifoDir.clear();
}

// Starts the runner through the launcher, which asks the user: a runner that
// never says it runs was refused (126: the dialog was dismissed).
OSStatus StartRunner(AuthorizationRef ref, const std::string& launcher)
{
    char dir[] = "/tmp/pelks-auth-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return errAuthorizationInternal;
    ref->fifoDir = dir;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        StopRunner(ref);
        return errAuthorizationInternal;
    }
    pid_t pid = Spawn({launcher.c_str(), "/bin/sh", "-c", kRunnerScript, nullptr}, sv[1], sv[1]);
    close(sv[1]);
    ref->runnerFd = sv[0];
    if (pid < 0) {
        StopRunner(ref);
        return errAuthorizationDenied;
    }
    std::string line;
    if (ReadLine(ref->runnerFd, &line) && line == "R") {
        ref->runner = pid;
        return errAuthorizationSuccess;
    }
    close(ref->runnerFd);
    ref->runnerFd = -1;
    int status = Wait(pid);
    StopRunner(ref);
    if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 126)
        return errAuthorizationCanceled;
    return errAuthorizationDenied;
}

// The tool's output comes through a FIFO of the private folder, opened for
// reading before the request so that the runner's open never blocks.
OSStatus RunThroughRunner(AuthorizationRef ref, const char* pathToTool, char* const* arguments,
                          FILE** communicationsPipe)
{
    std::string fifo = communicationsPipe != nullptr ? ref->fifoDir + "/" + std::to_string(ref->fifoCount++)
                                                     : std::string("/dev/null");
    std::vector<std::string> words{fifo, pathToTool};
    for (char* const* a = arguments; a != nullptr && *a != nullptr; ++a)
        words.emplace_back(*a);
    std::string request = std::to_string(words.size()) + "\n";
    for (const std::string& w : words) {
        // A word is one line of the request.
        if (w.find('\n') != std::string::npos)
            return errAuthorizationToolExecuteFailure;
        request += w + "\n";
    }
    int fd = -1;
    if (communicationsPipe != nullptr) {
        if (mkfifo(fifo.c_str(), 0600) != 0)
            return errAuthorizationInternal;
        fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            unlink(fifo.c_str());
            return errAuthorizationInternal;
        }
    }
    std::string reply;
    bool started = SendAll(ref->runnerFd, request) && ReadLine(ref->runnerFd, &reply) && reply == "S";
    if (fd < 0)
        return started ? errAuthorizationSuccess : errAuthorizationToolExecuteFailure;
    unlink(fifo.c_str());
    int flags = fcntl(fd, F_GETFL);
    FILE* file = nullptr;
    if (started && flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
        file = fdopen(fd, "r");
    if (file == nullptr) {
        close(fd);
        return started ? errAuthorizationInternal : errAuthorizationToolExecuteFailure;
    }
    *communicationsPipe = file;
    return errAuthorizationSuccess;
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
    // pkexec asks through the session's polkit agent as the runner starts.
    *launcher = pkexec;
    return errAuthorizationSuccess;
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
    StopRunner(authorization);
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
    if (status == errAuthorizationSuccess && !launcher.empty())
        status = StartRunner(authorization, launcher);
    if (status == errAuthorizationSuccess)
        authorization->granted = true;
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
    if (authorization->runnerFd >= 0)
        return RunThroughRunner(authorization, pathToTool, arguments, communicationsPipe);
    std::vector<const char*> argv;
    argv.push_back(pathToTool);
    for (char* const* a = arguments; a != nullptr && *a != nullptr; ++a)
        argv.push_back(*a);
    argv.push_back(nullptr);

    int out[2] = {-1, -1};
    if (communicationsPipe != nullptr && pipe2(out, O_CLOEXEC) != 0)
        return errAuthorizationInternal;
    pid_t pid = Spawn(argv, -1, out[1]);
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
