/*
 * Holds the table of known bundles and finds the installed one by testing their paths on disk in
 * table order; the first match wins, so the order of the rows matters.
 */
#include "steps/installed_product.h"

#include <cstdio>
#include <sys/stat.h>

const InstalledProductRow InstalledProductTable[kInstalledProductRows] = {
    {0, "/Applications/QAV4.app", "QAV4", "BETA1"},
    {1, "/Applications/PELK QAL32 Antivirus 4.app", "PELK QAL32 Antivirus 4", "BETA2"},
    {2, "/Applications/PELK QAL32 Antivirus 4.app", "pelks_gui", "QAVBE ver 4"},
    {3, "/Applications/PELK Vindo Security.app", "pelks_gui", "QBS"},
    {4, "/Applications/PELK Vindo Security Pro.app", "pelks_gui", "QBSS"},
    {5, "/Applications/PELK Kordel Antivirus.app", "pelks_gui", "QAVBE ver 5 or higher"},
    {6, "/Applications/PELK Kordel Security.app", "pelks_gui", "QES ver 5 or higher"},
};

const InstalledProductRow* DetectInstalledProduct(std::span<const InstalledProductRow> table)
{
    for (const InstalledProductRow& row : table) {
        struct stat st;
        if (stat(row.bundlePath, &st) != 0)
            continue;
        // Rows 1 and 2 share one bundle path, so only the executable inside tells them apart.
        if (row.kind == 1 || row.kind == 2) {
            char executable[1024];
            int n = snprintf(executable, sizeof executable, "%s/Contents/MacOS/%s", row.bundlePath,
                             row.executable);
            // A path cut short by the buffer would name another file, so it counts as no match.
            if (n < 0 || static_cast<size_t>(n) >= sizeof executable || stat(executable, &st) != 0)
                continue;
        }
        return &row;
    }
    return nullptr;
}
