// What the Uninstaller takes from the product runtime and the command runner,
// behind one table so that the wizard's tests can script it.
#pragma once

struct UninstallerRuntimeOps
{
    // Product-runtime start-up for the program "uninstaller".
    void (*programInit)();
    // Reloads the product texts from the Uninstaller.app in mountFolder.
    void (*loadBundleProductInfo)(const char* mountFolder);
    // Runs argv synchronously, output not captured: the exit-code byte, or
    // a negative runner code.
    int (*runCommand)(char** argv);
};

extern UninstallerRuntimeOps UninstallerRuntime;
