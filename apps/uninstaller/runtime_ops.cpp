#include "runtime_ops.h"

#include "runtime/localization.h"

#include <cerrno>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void ProgramInitOps()
{
    SetLocalizationBundle(nullptr, nullptr, nullptr);
}

void LoadBundleProductInfoOps(const char* mountFolder)
{
    SetLocalizationBundle((std::string(mountFolder) + "/Uninstaller.app").c_str(), nullptr, nullptr);
}

bool QuestionaryEnabledOps()
{
    return false;
}

// The exit-code byte of the wait status (0 for a child ended by a signal),
// 70 when the program cannot be executed, -1 when no child could be made.
int RunCommandOps(char** argv)
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        execvp(argv[0], argv);
        _exit(70);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return (status >> 8) & 0xff;
}

} // namespace

UninstallerRuntimeOps UninstallerRuntime = {ProgramInitOps, LoadBundleProductInfoOps, QuestionaryEnabledOps,
                                            RunCommandOps};
