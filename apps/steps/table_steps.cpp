/*
 * Turns the removal tables into steps: a step works through its table and returns the first
 * failure code that ended the walk as its errnum. The per-user step repeats the walk for each
 * accepted folder below the users folder, and the receipts step adds two pkgutil calls once its
 * table is done. The StepProgram objects at the end tie these functions to the names and titles
 * that the common run logs.
 */
#include "steps/table_steps.h"

#include "steps/removal_tables.h"
#include "steps/step_shell.h"
#include "steps/uninstall_log.h"

#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>

namespace {

// The step's errnum when a home folder cannot be examined.
constexpr unsigned kErrnumHomeUnreadable = 30;

unsigned WalkWithFailureLine(StepContext& context, const StepEntry* table, const char* failureLine)
{
    // Without a home folder the rows' own paths are used as they stand, wildcards included.
    int32_t result = WalkTable(context.remover, table, nullptr);
    if (result != 0)
        context.log.Append(failureLine);
    return static_cast<unsigned>(result);
}

} // namespace

unsigned RemoveUserFiles(StepContext& context, const char* usersFolder, const StepEntry* table)
{
    dirent** entries = nullptr;
    int count = scandir(usersFolder, &entries, nullptr, alphasort);
    // scandir returns -1 on failure; `entries` is then still null, which free() accepts. A missing
    // users folder is therefore a warning and a success.
    if (count <= 0) {
        context.log.Log("WARNING: no entries in dir '%s'\n", usersFolder);
        free(entries);
        return 0;
    }
    const std::string folder = usersFolder;
    unsigned errnum = 0;
    for (int i = 0; i < count; ++i) {
        const std::string home = folder + entries[i]->d_name;
        struct stat st;
        // lstat rather than stat, or the link test below would see the link's target. A name that
        // cannot be examined ends the loop, and later folders are not visited.
        if (lstat(home.c_str(), &st) != 0) {
            errnum = kErrnumHomeUnreadable;
            break;
        }
        // A home folder is a real folder: a link here could lead the table
        // into a machine-wide folder or into Shared.
        if (S_ISLNK(st.st_mode)) {
            context.log.Log("WARNING: user folder '%s' skipped: symbolic link!\n", home.c_str());
            continue;
        }
        // For "/Users/" this drops "/Users/Shared", "/Users/." and "/Users/.."; the last two would
        // make the users folder and its parent pass for homes.
        if (!S_ISDIR(st.st_mode) || home == folder + "Shared" || home == folder + "." ||
            home == folder + "..")
            continue;
        context.log.Log("  processing user '%s'\n", home.c_str());
        context.log.Append("    removing user files\n");
        int32_t result = WalkTable(context.remover, table, home.c_str());
        if (result != 0) {
            context.log.Append("ERROR: Removing Finder context menu scripts failed!\n");
            errnum = static_cast<unsigned>(result);
            // Leaves the loop instead of returning, so that the list is still freed below.
            break;
        }
    }
    // scandir allocates each entry and the array separately, so both need freeing.
    for (int i = 0; i < count; ++i)
        free(entries[i]);
    free(entries);
    if (errnum != 0)
        context.log.Append("ERROR: removing user files failed!\n");
    return errnum;
}

unsigned UserFilesStep(StepContext& context)
{
    return RemoveUserFiles(context, kUsersFolder, UserFilesTable);
}

unsigned LaunchedDaemonsStep(StepContext& context)
{
    return WalkWithFailureLine(context, LaunchedDaemonsTable, "ERROR: Removing launched daemons failed!\n");
}

unsigned RemoveReceipts(StepContext& context, const StepEntry* table)
{
    unsigned errnum = WalkWithFailureLine(context, table, "ERROR: Removing application receipts failed!\n");
    // After a failed walk the packages stay registered with pkgutil.
    if (errnum != 0)
        return errnum;
    context.log.Append("Removing application receipts by pkgutil...\n");
    // The results are ignored, so a pkgutil failure does not fail the step. The &> redirection is
    // bash syntax and relies on Run using bash.
    context.shell.Run("pkgutil --volume / --regexp --forget xq\\.pelk\\..*\\.pkg &> /dev/null");
    context.shell.Run("pkgutil --volume / --regexp --forget com\\.pelk\\..*\\.pkg &> /dev/null");
    return 0;
}

unsigned ReceiptsStep(StepContext& context)
{
    return RemoveReceipts(context, ReceiptsTable);
}

unsigned ApplicationFilesStep(StepContext& context)
{
    return WalkWithFailureLine(context, ApplicationFilesTable, "ERROR: Removing application files failed!\n");
}

const StepProgram Unstep4{"unstep4", "Removing user files...\n", UserFilesStep};
const StepProgram Unstep5{"unstep5", "Removing launched daemons...\n", LaunchedDaemonsStep};
const StepProgram Unstep6{"unstep6", "Removing application receipts...\n", ReceiptsStep};
const StepProgram Unstep7{"unstep7", "Removing application files...\n", ApplicationFilesStep};
