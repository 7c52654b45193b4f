/*
 * Passes the command line to UninstallerMain and exits with its result.
 */
#include "uninstaller/uninstaller_entry.h"

int main(int argc, char** argv)
{
    return UninstallerMain(argc, argv);
}
