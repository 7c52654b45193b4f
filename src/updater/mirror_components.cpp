/*
 * Serves the folder where program component packages wait for agreement. Each package has a mark
 * beside it, at its own path plus ".inf", which holds a file name and is set or unset. A host
 * lists the packages, has a mark set through its path, and then moves the agreed ones into a
 * destination. No state is kept between calls: the folder and the marks are read again, so the
 * disk alone says what is agreed.
 */
#include "updater/mirror_components.h"

#include "base/tu_string.h"
#include "qal/qal_dir.h"
#include "qal/qal_file.h"
#include "qal/qal_fsops.h"
#include "qal/qal_util.h"
#include "updater/mirror_notice.h"
#include "updater/package_mark.h"
#include "updater/package_scan.h"
#include "updater/string_fu.h"
#include "updater/updater_files.h"
#include "updater/updater_result.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kMarkNameMax = 128;

// A free name in the destination: the package's own, else a fresh one, so
// a package already there is never overwritten by another.
bool DestinationFor(const char* destination, const std::string& name, std::string* out)
{
    *out = JoinedPath(destination, name);
    if (!PathExists(out->c_str()))
        return true;
    char fresh[kUpdPathSize];
    if (!RandomFileNameIn(destination, "qal%04X.nup", fresh, sizeof fresh))
        return false;
    *out = fresh;
    return true;
}

// The scanned packages of the base directory's component folder.
bool ScanComponents(const char* baseDirectory, ComponentList* list, int32_t* count)
{
    // The count is zeroed before anything can fail. Both listing functions ignore the return value
    // and rely on that, so a base path that does not fit lists as no packages.
    char folder[kUpdPathSize];
    *count = 0;
    if (!MirrorComponentFolder(baseDirectory, folder, sizeof folder))
        return false;
    *count = ScanPackageFolder(folder, list, 0, 0);
    return true;
}

} // namespace

std::vector<MirrorFolderFile> MirrorFolderFiles(const char* folder, const char* pattern)
{
    std::vector<MirrorFolderFile> files;
    QalDir* dir = folder != nullptr ? QalDirOpen(folder) : nullptr;
    // A folder that cannot be opened gives the same empty result as one without matches.
    if (dir == nullptr)
        return files;
    const char* name;
    QalFileInfo info;
    while (QalDirRead(dir, &name, &info) == 0) {
        if ((info.attributes & QAL_FILE_ATTR_DIRECTORY) != 0 || !UpdNameMatches(pattern, name))
            continue;
        uint64_t size = 0;
        QalFileInfoHandOut(info, nullptr, &size, nullptr);
        files.push_back({name, size});
    }
    QalDirClose(dir);
    return files;
}

bool MirrorComponentFolder(const char* baseDirectory, char* out, uint32_t size)
{
    if (baseDirectory == nullptr || baseDirectory[0] == 0 || out == nullptr || size == 0)
        return false;
    TuStrCopy(out, size, baseDirectory);
    // A base too long for out cannot have been copied whole, so its real length is compared before
    // anything is joined: 1024 characters in a 1024-byte buffer fail, as the NUL needs a byte too.
    // On false, out may hold part of the path.
    return strlen(baseDirectory) < size && CStringFu::PathCombine(out, size, "updfiles") &&
           CStringFu::PathCombine(out, size, "tempMirrorPCU");
}

bool ComponentMarkSet(const std::string& package, const std::string& name)
{
    return PackageMarkRead((package + ".inf").c_str(), name.c_str(), nullptr, 0);
}

bool AllComponentsAgreed(const char* folder)
{
    // One package without a set mark decides the answer; a folder without packages counts as
    // agreed.
    for (const std::string& name : FolderFiles(folder, "*.nup"))
        if (!ComponentMarkSet(JoinedPath(folder, name), name))
            return false;
    return true;
}

int32_t MoveAgreedComponents(const char* folder, const char* destination, const MirrorSettings* noticeTo)
{
    // An empty destination would be the working directory.
    if (folder == nullptr || destination == nullptr || destination[0] == 0)
        return -1;
    int32_t moved = 0;
    // On -1 the packages handled before the failure stay moved and their number is not returned.
    // The failing one and those after it still wait with their marks, so a later call can take
    // them up.
    for (const std::string& name : FolderFiles(folder, "*.nup")) {
        std::string package = JoinedPath(folder, name);
        if (!ComponentMarkSet(package, name))
            continue;
        std::string mark = package + ".inf";
        if (!MirrorPackageAccepted(package.c_str(), noticeTo)) {
            // The failed check has already deleted the package, so its mark would be left with
            // nothing to describe.
            QalFileRemove(mark.c_str(), nullptr);
            continue;
        }
        std::string target;
        if (!DestinationFor(destination, name, &target) ||
            !CopyFileMakingDirs(package.c_str(), target.c_str(), QAL_COPY_REPLACE))
            return -1;
        // The waiting package and its mark go only after the copy succeeded.
        QalFileRemove(package.c_str(), nullptr);
        QalFileRemove(mark.c_str(), nullptr);
        ++moved;
    }
    return moved;
}

uint32_t MirrorComponentList(const char* baseDirectory, void* out, uint32_t* size)
{
    if (baseDirectory == nullptr || size == nullptr)
        return kUpdInvalidArgument;
    ComponentList list;
    int32_t count = 0;
    ScanComponents(baseDirectory, &list, &count);
    // Two packages need 12 + 2 * 1160 = 2332 bytes. The product is taken in 64 bits, so the limit
    // below is tested on the true size before it is narrowed for *size.
    uint64_t needed = sizeof(MirrorComponentListHead) + uint64_t{sizeof(MirrorComponentEntry)} * count;
    if (needed > UINT32_MAX)
        return kUpdOutOfMemory;
    if (out == nullptr || *size < needed) {
        bool small = out != nullptr;
        *size = static_cast<uint32_t>(needed);
        return small ? kUpdBufferTooSmall : kUpdOk;
    }
    auto* head = static_cast<MirrorComponentListHead*>(out);
    *head = {sizeof(MirrorComponentListHead), static_cast<uint32_t>(count), sizeof(MirrorComponentListHead)};
    // Entries follow the head directly, at the offset 12 that firstOffset gives. Both structure
    // sizes are multiples of 4, so an out aligned for uint32_t keeps the entries aligned as well.
    auto* entries = reinterpret_cast<MirrorComponentEntry*>(head + 1);
    for (int32_t i = 0; i < count; ++i) {
        const _COMPONENT_INFO& r = list[i];
        MirrorComponentEntry& e = entries[i];
        // Clears the reserved bytes and string tails, so nothing the buffer held before remains in
        // an entry.
        memset(&e, 0, sizeof e);
        e.size = sizeof e;
        TuStrCopyN(e.displayName, sizeof e.displayName, r.display_name, sizeof r.display_name);
        TuStrCopy(e.file, sizeof e.file, r.file);
        e.markSet = ComponentMarkSet(r.file, QalBaseName(r.file)) ? 1 : 0;
    }
    *size = static_cast<uint32_t>(needed);
    return kUpdOk;
}

uint32_t MirrorComponentNames(const char* baseDirectory, char* out, uint32_t* size)
{
    if (size == nullptr)
        return kUpdNoSizePointer;
    ComponentList list;
    int32_t count = 0;
    ScanComponents(baseDirectory, &list, &count);
    uint64_t needed = 0;
    // Each name counts its NUL: "AB" and "C" need 3 + 2 = 5 bytes. strnlen keeps the count inside
    // the array when a name fills it without a NUL.
    for (int32_t i = 0; i < count; ++i)
        needed += strnlen(list[i].display_name, sizeof list[i].display_name) + 1;
    // Room is tested before out is looked at, so passing *size 0 asks for the size, with or
    // without a buffer.
    if (*size < needed) {
        *size = static_cast<uint32_t>(needed);
        return kUpdListBufferTooSmall;
    }
    if (out == nullptr)
        return kUpdOk;
    char* at = out;
    for (int32_t i = 0; i < count; ++i) {
        size_t length = strnlen(list[i].display_name, sizeof list[i].display_name);
        memcpy(at, list[i].display_name, length);
        at[length] = 0;
        at += length + 1;
    }
    *size = static_cast<uint32_t>(needed);
    return kUpdOk;
}

uint32_t MirrorComponentAgree(const char* markPath)
{
    if (markPath == nullptr || markPath[0] == 0)
        return kUpdInvalidArgument;
    char name[kMarkNameMax];
    uint32_t size = sizeof name;
    // Only the mark's path is given, so the name to write back has to come from the mark itself.
    if (PackageMarkReadName(markPath, name, &size) != kUpdOk || name[0] == 0)
        return kUpdWriteFailed;
    return PackageMarkWrite(markPath, name, true);
}

bool CopyDirectoryFiles(const char* source, const char* destination, const char* pattern,
                        CopyDirectoryFileFn callback, void* argument, bool move)
{
    if (source == nullptr || destination == nullptr || !MakeDirectories(destination))
        return false;
    for (const std::string& name : FolderFiles(source, pattern != nullptr ? pattern : "*.*")) {
        // Called before the copy, so a file whose copy then fails has been reported too.
        if (callback != nullptr)
            callback(name.c_str(), argument);
        std::string from = JoinedPath(source, name);
        // An existing file of that name is replaced, while MoveAgreedComponents picks a fresh
        // name. After a failure the earlier files stay copied and, with move, have already been
        // taken from the source.
        if (QalFileCopy(from.c_str(), nullptr, JoinedPath(destination, name).c_str(), nullptr, QAL_COPY_REPLACE) != 0)
            return false;
        if (move)
            QalFileRemove(from.c_str(), nullptr);
    }
    return true;
}
