/*
 * Fills one process-wide table of directory paths on the first call and hands out the same pointer
 * afterwards. The sbin entry doubles as the mark of a filled table, so a failed look for the
 * daemon empties it and the next call starts over. Several defaults, sbin among them, run through
 * the link "/Applications/.pelks", which is why the link is repaired before the daemon is looked
 * for.
 */
#include "runtime/install_dirs.h"

#include "base/abort.h"
#include "base/tu_string.h"
#include "runtime/event_log.h"
#include "runtime/product_types.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kInstallDirsSource[] = "Src/lib/misc/inst_dirs";
constexpr qal_resid_t kIdNoDaemon = 0x15100079;
constexpr size_t kBundlePathSize = 4096;

// In the order of InstallDirIndex, as GetInstallDirs writes entry i to path[i].
const char* const kDefaults[kInstallDirCount] = {
    "/Applications/.pelks/Contents/MacOS",
    "/usr/lib",
    "/Applications/.pelks/Contents/MacOS",
    "/Library/Application Support/PELK/pelks/modules",
    "/Library/Application Support/PELK/pelks/cache",
    "/Library/Application Support/PELK/pelks/dumps",
    "/Library/Application Support/PELK/pelks/etc",
    "/Applications/.pelks/Contents/MacOS",
    "/Library/Application Support/PELK/pelks/logs",
    "/Applications/.pelks/Contents/..",
    "/Applications/.pelks/Contents/Resources/share",
    "/Applications/.pelks/Contents/Resources",
    "/Applications/.pelks/Contents/Helpers",
    "/Applications/.pelks/Contents/PlugIns",
    "/Library/Application Support/PELK/pelks/PlugIns",
    "/Applications/.pelks/Contents/FinderMenu",
};

char g_buffers[kInstallDirCount][kInstallDirSize];
// The buffers start zeroed, so the sbin entry is empty and the first call computes the table.
InstallDirs g_table = [] {
    InstallDirs table{};
    for (int i = 0; i < kInstallDirCount; ++i)
        table.path[i] = g_buffers[i];
    return table;
}();

} // namespace

const char* const* InstallDirDefaults()
{
    return kDefaults;
}

void InstallDirsRepairLink(const char* applications)
{
    char link[kBundlePathSize];
    TuStrPrintf(link, sizeof link, "%s/.pelks", applications);
    struct stat st;
    // stat follows links, so this returns when the path leads to something that exists.
    if (stat(link, &st) == 0)
        return;
    for (uint32_t row = 0; row < 2; ++row) {
        char bundle[kBundlePathSize];
        TuStrPrintf(bundle, sizeof bundle, "%s/%s.app", applications, ProductTypeRow(row)->product_info);
        if (stat(bundle, &st) == 0) {
            (void)symlink(bundle, link);
            return;
        }
    }
}

InstallDirs* GetInstallDirs(bool quiet, const char* prefix)
{
    if (g_table.path[kInstallDirSbin][0] != 0)
        return &g_table;
    // With the prefix "/mnt" entry 1 becomes "/mnt/usr/lib"; a null prefix leaves "/usr/lib".
    for (int i = 0; i < kInstallDirCount; ++i)
        TuStrPrintf(g_table.path[i], kInstallDirSize, "%s%s", prefix != nullptr ? prefix : "", kDefaults[i]);

    InstallDirsRepairLink("/Applications");

    char daemon[kInstallDirSize];
    TuStrPrintf(daemon, sizeof daemon, "%s/pelks_daemon", g_table.path[kInstallDirSbin]);
    if (access(daemon, F_OK) == 0)
        return &g_table;

    // Emptying the first byte is enough to mark the table as not computed; the other entries keep
    // their text until the next call overwrites them.
    g_table.path[kInstallDirSbin][0] = 0;
    if (quiet)
        return nullptr;
    EventLogArgNull none;
    EventLogResource(kSinksEvent, kLogError, kIdNoDaemon, none, none, none, none, none, none, none);
    ExitCheck_(kInstallDirsSource, 138, kExitInstallDirsUnusable);
}
