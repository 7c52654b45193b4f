/*
 * Turns package files on disk into component records, and removes or copies such files in bulk
 * below the packages directory. A scan takes the folder's file names first and then checks the
 * files one at a time, adding a record for each that passes. The single-file entry uses the same
 * check but leaves a failing file in place. Cleaning and copying get their paths from one helper
 * and do nothing without a context.
 */
#include "updater/package_scan.h"

#include "base/tu_string.h"
#include "platform/profile.h"
#include "qal/qal_file.h"
#include "qal/qal_fsops.h"
#include "updater/nup_package.h"
#include "updater/string_fu.h"
#include "updater/updater_context.h"
#include "updater/updater_files.h"
#include "updater/updater_result.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// The empty first entry stands for the directory itself, since Folder skips empty parts. Clearing
// and copying share this table and so cover the same folders.
constexpr const char* kPackageFolders[] = {"", "continuous", "preliminary", "reverse", "base_nonnups"};

// Unpacks for the check only and reads the information block into record.
uint32_t ReadPackage(const char* path, _COMPONENT_INFO* record)
{
    char info[kUpdPathSize];
    // Cleared before the check, so a failed package leaves an empty record and not the data of the
    // one before.
    memset(record, 0, sizeof *record);
    uint32_t result = NupPackageUnpack(path, kNupCheckOnly, info, sizeof info, 1);
    if (result == kUpdOk) {
        ComponentInfoRead(info, "update_info", record, 0);
        // Set after the block is read: the flag is added to those already in the record, and
        // `file` ends up as the path on disk.
        record->flags |= kCompLocal;
        TuStrCopy(record->file, sizeof record->file, path);
    }
    // The next package's information file may get the same name: its
    // cached copy must not outlive the file.
    if (info[0] != 0) {
        IniCacheDrop(info);
        QalFileRemove(info, nullptr);
    }
    return result;
}

// With packagesDirectory "/p", "m" and "reverse" give "/p/m/reverse"; a null or empty part adds
// neither text nor slash.
std::string Folder(const UpdaterContext* context, const char* subfolder, const char* name)
{
    std::string path = context->packagesDirectory;
    for (const char* part : {subfolder, name}) {
        if (part == nullptr || part[0] == 0)
            continue;
        if (!path.empty() && path.back() != '/')
            path += '/';
        path += part;
    }
    return path;
}

} // namespace

uint32_t PackageInfoRecord(const char* path, _COMPONENT_INFO* record)
{
    if (path == nullptr || record == nullptr)
        return kUpdInvalidArgument;
    return ReadPackage(path, record);
}

// Records below startIndex are kept, those from it on are overwritten, and the list is not shrunk.
// A caller reusing a list must empty it or go by the returned count.
int32_t ScanPackageFolder(const char* folder, ComponentList* list, int32_t startIndex, uint32_t extraFlags)
{
    if (folder == nullptr || list == nullptr || startIndex < 0)
        return 0;
    // The names are gathered before the loop, so removing a failed file does not disturb the
    // listing.
    std::vector<std::string> names = FolderFiles(folder, "*.nup");
    int32_t added = 0;
    _COMPONENT_INFO record;
    for (const std::string& entry : names) {
        char path[kUpdPathSize];
        TuStrCopy(path, sizeof path, folder);
        if (!CStringFu::PathCombine(path, sizeof path, entry.c_str()))
            continue;
        if (ReadPackage(path, &record) != kUpdOk) {
            QalFileRemove(path, nullptr);
            continue;
        }
        // A size of -1 is replaced by the file's length on disk; if that cannot be read, -1 stays.
        if (record.size == -1) {
            uint64_t size = 0;
            if (QalPathStat(path, nullptr, nullptr, &size, nullptr) == 0)
                record.size = static_cast<int32_t>(size);
        }
        record.flags |= extraFlags;
        // Only accepted packages are counted, so no gaps arise: with startIndex 3 and the second
        // of three files failing, the records land at 3 and 4.
        long at = static_cast<long>(startIndex) + added;
        if (at >= list->GetSize() && !list->SetSize(at + 1))
            break;
        list->ElementAt(at) = record;
        ++added;
    }
    return added;
}

void RemoveFilesByFlag(const _COMPONENT_INFO* records, int32_t count, uint32_t mask)
{
    // One shared bit with mask is enough to remove a file; null records or a count of 0 remove
    // nothing.
    for (int32_t i = 0; records != nullptr && i < count; ++i)
        if ((records[i].flags & mask) != 0 && records[i].file[0] != 0)
            QalFileRemove(records[i].file, nullptr);
}

void ClearOldFiles(const UpdaterContext* context)
{
    if (context != nullptr)
        RemoveFiles(Folder(context, nullptr, "oldfiles").c_str(), "*.*");
}

void ClearStagedModules(const UpdaterContext* context)
{
    if (context != nullptr)
        RemoveFiles(Folder(context, nullptr, "temp").c_str(), "*.dat");
}

void ClearPackageFolders(const UpdaterContext* context, const char* subfolder)
{
    if (context == nullptr)
        return;
    for (const char* name : kPackageFolders)
        RemoveFiles(Folder(context, subfolder, name).c_str(), "*.nup");
}

void CopyPackageFolders(const UpdaterContext* context, const char* subfolder, bool up)
{
    if (context == nullptr)
        return;
    for (const char* name : kPackageFolders) {
        std::string inner = Folder(context, subfolder, name);
        std::string outer = Folder(context, nullptr, name);
        const std::string& from = up ? inner : outer;
        const std::string& to = up ? outer : inner;
        // Files are copied, not moved: the source keeps its packages, and a file of the same name
        // at the target is replaced.
        for (const std::string& file : FolderFiles(from.c_str(), "*.nup"))
            CopyFileMakingDirs((from + "/" + file).c_str(), (to + "/" + file).c_str(), QAL_COPY_REPLACE);
    }
}
