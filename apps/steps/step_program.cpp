/*
 * Gives the step programs one common run: StepMain builds the real log, remover, shell and
 * sleeper, and RunStepProgram logs the product found, runs the step and reports its errnum to the
 * log and the reply descriptor.
 */
#include "steps/step_program.h"

#include "steps/step_entry.h"
#include "steps/step_shell.h"
#include "steps/uninstall_log.h"

#include <unistd.h>

namespace {

// "OK" without a line end, or "ERROR" with one.
void WriteStepReply(int fd, unsigned errnum)
{
    WriteAll(fd, errnum == 0 ? "OK" : "ERROR\n");
}

} // namespace

int RunStepProgram(const StepProgram& program, StepContext& context)
{
    UninstallLog& log = context.log;
    log.Append("\n");
    // Done before the step so that it finds context.product filled in; null is a valid result and
    // is only logged.
    context.product = DetectInstalledProduct(context.products);
    if (context.product != nullptr)
        log.Log("Uninstalling %s\n", context.product->label);
    else
        log.Append("Uninstalling unknown PELK pelks version.\n");
    log.Log("uid=%d  euid=%d\n", static_cast<int>(getuid()), static_cast<int>(geteuid()));
    log.Log("\n********************************\n%s running...\n", program.name);
    log.Append(program.title);

    unsigned errnum = program.step(context);
    if (errnum != 0) {
        log.Log("\nERROR: uninstallation failed: errnum=%d\n", static_cast<int>(errnum));
    } else {
        log.Append("\nUninstaller tool finished successfully!\n");
        log.Append("********************************\n");
    }
    WriteStepReply(context.replyFd, errnum);
    sync();
    // The exit status is 0 even after a failed step: failure shows only in the reply and the log.
    return 0;
}

int StepMain(const StepProgram& program)
{
    UninstallLog log;
    EntryRemover remover(log);
    BashShell shell;
    RealSleeper sleeper;
    // The context holds references, so the objects above must outlive the run.
    StepContext context{log, remover, shell, sleeper, STDOUT_FILENO, InstalledProductTable};
    return RunStepProgram(program, context);
}
