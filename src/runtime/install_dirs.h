// The installed product's sixteen directories, computed once per process
// from fixed defaults and an optional install prefix (a root under which the
// whole product lies). The table counts as computed while its sbin entry is
// not empty.
#pragma once

#include <cstddef>

enum InstallDirIndex : int
{
    kInstallDirBin = 0,
    kInstallDirLib = 1,
    kInstallDirSbin = 2,    // holds the daemon
    kInstallDirModules = 3, // engine modules
    kInstallDirCache = 4,
    kInstallDirDumps = 5, // crash dumps
    kInstallDirEtc = 6,   // configuration; its "info" folder holds the switch and package-id files
    kInstallDirQlib = 7,
    kInstallDirLog = 8,
    kInstallDirLocale = 9,
    kInstallDirShare = 10,
    kInstallDirResources = 11,
    kInstallDirHelpers = 12,
    kInstallDirPlugIns = 13,
    kInstallDirLibraryPlugIns = 14,
    kInstallDirFinderMenu = 15,
    kInstallDirCount = 16,
};

constexpr size_t kInstallDirSize = 1024;
constexpr int kExitInstallDirsUnusable = 64;

struct InstallDirs
{
    char* path[kInstallDirCount]; // each a process-wide buffer of kInstallDirSize bytes
};

// The table, computed on the first successful call (later prefixes are not
// looked at). Without the daemon: NULL when quiet, else an error event and
// exit code 64; the next call computes the table again.
InstallDirs* GetInstallDirs(bool quiet, const char* prefix);
// The 16 defaults, without prefix.
const char* const* InstallDirDefaults();

// Links "<applications>/.pelks" to the first product bundle there, in the
// order of the product table, when the link is missing. GetInstallDirs does
// this for "/Applications" (never prefixed); failures are not reported.
void InstallDirsRepairLink(const char* applications);
