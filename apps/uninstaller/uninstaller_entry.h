// The Uninstaller's entry: its command line, the product-runtime start-up,
// the relaunch of the installed product's own Uninstaller, and the hand-over
// to the main loop with the wizard.
#pragma once

// The long option that stops the search for an installed copy.
inline constexpr int kOptionNoUninstallerSearch = 400;

// True when the command line holds "--no-uninstaller-search"; anything else
// on it is ignored.
bool UninstallerParseCommandLine(int argc, char** argv);
// Runs the installed copy with "--no-uninstaller-search" and waits for it: its
// exit status (0 to 255), -1 when there is none or it could not be run, or the
// runner's negative codes.
int RelaunchInstalledUninstaller();
// The same for a product installed below base instead of /Applications.
int RelaunchInstalledUninstallerIn(const char* base);
int UninstallerMain(int argc, char** argv);
