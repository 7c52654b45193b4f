/*
 * Holds two step programs, one stopping the GUI agents and making the configuration file readable,
 * the other removing the login item. Unstep1 and Unstep3 point to thin functions that supply the
 * real process control and login items; the work is done in StopGuiAgents and
 * RemoveGlobalLoginItem, which take these as arguments. A step returns its errnum, 0 for success.
 * context.product may be NULL, and both functions then return 0.
 */
#include "steps/agent_steps.h"

#include "steps/login_items.h"
#include "steps/process_control.h"
#include "steps/step_shell.h"
#include "steps/uninstall_log.h"

#include "runtime/error_texts.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The steps' errnum values.
constexpr unsigned kErrnumKillNotRun = 1;
constexpr unsigned kErrnumKillFailed = 2;
constexpr unsigned kErrnumConfigMode = 5;
constexpr unsigned kErrnumNoLoginItems = 100;

const char* const kGuiAgents[] = {"pelks_gui", "pelks_tray", "pelks_dock"};
const char* const kConfigSlots[] = {"%s/Contents/upelks/etc/pelks/pelks.cfg", "%s/Contents/etc/pelks.cfg"};

// The mode change opens the file without following a link, so that a link
// planted in the bundle cannot open another file to every user.
int MakeReadable(const char* path)
{
    // O_NONBLOCK keeps the open from waiting if the path names a FIFO.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int result = fchmod(fd, kConfigFileMode);
    // close may change errno, which the caller puts in the log.
    int err = errno;
    close(fd);
    errno = err;
    return result;
}

unsigned GuiAgentsStep(StepContext& context)
{
    SystemProcesses processes;
    return StopGuiAgents(context, processes);
}

unsigned LoginItemStep(StepContext& context)
{
    // A failed allocation gives NULL, which RemoveGlobalLoginItem answers with errnum 100 when a
    // product is known; deleting NULL does nothing.
    LoginItems* items = new (std::nothrow) LoginItems;
    unsigned errnum = RemoveGlobalLoginItem(context, items);
    delete items;
    return errnum;
}

} // namespace

unsigned StopGuiAgents(StepContext& context, ProcessControl& processes)
{
    for (const char* name : kGuiAgents) {
        // SIGTERM lets an agent end by itself; the longest pause follows the last agent, before
        // SIGKILL goes out to them all.
        processes.KillByName(name, SIGTERM);
        context.sleeper.Sleep(name == kGuiAgents[2] ? 10 : 1);
    }
    int r = 0;
    for (const char* name : kGuiAgents)
        r = processes.KillByName(name, SIGKILL);

    if (context.product == nullptr) {
        context.shell.RunToLog("ps -Af | grep QAV", STDOUT_FILENO, context.log);
        context.shell.RunToLog("ps -Af | grep PELK", STDOUT_FILENO, context.log);
        context.shell.RunToLog("ps -Af | grep pelks", STDOUT_FILENO, context.log);
        return 0;
    }
    if (r < 0) {
        context.log.Append("ERROR: stopping GUI agents failed!\n");
        return kErrnumKillNotRun;
    }
    // r is read as a wait status, with the exit code in bits 8 to 15: 256 gives 1, taken to mean
    // that nothing was running, and 512 gives 2, which fails the step.
    const int code = (r >> 8) & 0xff;
    if (code == 1)
        context.log.Append("NO GUI was running.\n");
    else if (code > 1)
        return kErrnumKillFailed;

    // Only the first path that exists is changed; finding neither is no failure.
    for (const char* slot : kConfigSlots) {
        char path[1024];
        snprintf(path, sizeof path, slot, context.product->bundlePath);
        struct stat st;
        if (stat(path, &st) != 0)
            continue;
        if (MakeReadable(path) != 0) {
            context.log.Log("%s %s\n", "ERROR: changing cfg mode failed! err=", ErrnoText(errno));
            return kErrnumConfigMode;
        }
        break;
    }
    context.sleeper.Sleep(1);
    return 0;
}

unsigned RemoveGlobalLoginItem(StepContext& context, LoginItems* items)
{
    if (context.product == nullptr)
        return 0;
    if (items == nullptr) {
        context.log.Append("ERROR: removing launched agents1!\n");
        return kErrnumNoLoginItems;
    }
    items->makeStartupAtLoginEnabled(context.product->bundlePath, false, true, true);
    return 0;
}

const StepProgram Unstep1{"unstep1", "Stopping all GUI agents...\n", GuiAgentsStep};
const StepProgram Unstep3{"unstep3", "Removing launched agents...\n", LoginItemStep};
