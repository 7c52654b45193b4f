/*
 * Starts the program: reads the command line, starts the runtime, then hands over to an installed
 * copy or shows its own window. UninstallerMain waits for the copy, and only an exit code of 0
 * ends the program there; no copy found (-1) or another result leads on to the local window.
 */
#include "uninstaller/uninstaller_entry.h"

#include "platform/cmdline.h"
#include "uninstaller/main_layout.h"
#include "uninstaller/runtime_ops.h"

#include <cstdlib>
#include <string>

namespace {

const CmdlOption kOptions[] = {
    {kOptionNoUninstallerSearch, "no-uninstaller-search", nullptr, nullptr},
    {0, nullptr, nullptr, nullptr},
};

int OnOption(uint32_t id, const CmdlOption*, char*, void* context)
{
    if (id == kOptionNoUninstallerSearch)
        *static_cast<bool*>(context) = true;
    return 0;
}

void LoadNib(NSApplication* app)
{
    // The program's one window lives until the process ends.
    static MainLayout* layout = nullptr;
    // A repeated call keeps the first layout, so window and controller are made once.
    if (layout == nullptr)
        layout = new MainLayout(LoadMainLayout(app, true));
}

} // namespace

bool UninstallerParseCommandLine(int argc, char** argv)
{
    bool noSearch = false;
    CmdlParse(argc, argv, kOptions, OnOption, &noSearch);
    return noSearch;
}

int RelaunchInstalledUninstaller()
{
    return RelaunchInstalledUninstallerIn("/Applications");
}

int RelaunchInstalledUninstallerIn(const char* base)
{
    [[maybe_unused]] NSAutoreleasePool pool;
    char* dir = UninstallerHelper::findUninstallerIn(base);
    if (dir == nullptr)
        return -1;
    std::string path = std::string(dir) + "/Uninstaller.app/Contents/MacOS/Uninstaller";
    free(dir);
    // Keeps the started copy from searching in its turn, which could start copies without end.
    char option[] = "--no-uninstaller-search";
    char* argv[] = {path.data(), option, nullptr};
    return UninstallerRuntime.runCommand(argv);
}

int UninstallerMain(int argc, char** argv)
{
    bool noSearch = UninstallerParseCommandLine(argc, argv);
    UninstallerRuntime.programInit();
    if (!noSearch && RelaunchInstalledUninstaller() == 0)
        return 0;
    ProcessSerialNumber psn{0, kCurrentProcess};
    TransformProcessType(&psn, kProcessTransformToForegroundApplication);
    // The loader has to be registered before NSApplicationMain, which takes over control from
    // here.
    NSApplicationSetMainNib(LoadNib);
    return NSApplicationMain(argc, argv);
}
