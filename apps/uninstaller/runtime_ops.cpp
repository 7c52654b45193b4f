/*
 * Supplies the default UninstallerRuntime table: three thin forwarders that fix the extra
 * arguments of the product runtime and the command runner, so that callers pass no more than a
 * mount folder or an argv.
 */
#include "uninstaller/runtime_ops.h"

#include "platform/command_runner.h"
#include "runtime/product_types.h"
#include "runtime/program_start.h"

#include <string>

namespace {

void ProgramInitOps()
{
    ProgramInit("uninstaller", false, true, "", nullptr, 0);
}

void LoadBundleProductInfoOps(const char* mountFolder)
{
    LoadBundleProductInfo(mountFolder, nullptr, "Uninstaller.app", nullptr);
}

// No input, output not captured, no time-out.
int RunCommandOps(char** argv)
{
    return RunCmd7(argv, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
}

} // namespace

UninstallerRuntimeOps UninstallerRuntime = {ProgramInitOps, LoadBundleProductInfoOps, RunCommandOps};
