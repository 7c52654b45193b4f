/*
 * Matches names against wildcards, claims random file names, empties folders and puts files in
 * place for the updater. Files that must appear whole are written to a new sibling made by
 * CreateBeside, closed, then renamed over the destination, and the sibling is unlinked when a step
 * fails. ExtractOrCopy chooses between unpacking an archive entry and a plain staged copy by
 * looking at the first four bytes. Apart from the generator behind UpdaterRandom, nothing is kept
 * between calls.
 */
#include "updater/updater_files.h"

#include "base/tu_string.h"
#include "qal/qal_dir.h"
#include "qal/qal_file.h"
#include "qal/qal_fsops.h"
#include "qal/qal_tempfile.h"
#include "updater/rar_reader.h"
#include "updater/updater_hooks.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Walks pattern and name in step; at a "*" it tries the remaining pattern on each tail of the
// name. "a*c" on "abcc" tries "bcc", "cc" and then "c", which matches.
bool Matches(const char* p, const char* n)
{
    for (; *p != 0; ++p, ++n) {
        if (*p == '*') {
            // A run of stars means the same as one; left in place, each extra star would add
            // another level of retries.
            while (p[1] == '*')
                ++p;
            // The empty tail is tried too, before the end check, so "a*" matches "a".
            for (const char* rest = n;; ++rest) {
                if (Matches(p + 1, rest))
                    return true;
                if (*rest == 0)
                    return false;
            }
        }
        // Testing for the end of the name first keeps "?" from matching the terminator and n from
        // running past it.
        if (*n == 0 || (*p != '?' && *p != *n))
            return false;
    }
    return *n == 0;
}

// Parent folder of path (text before the last "/"); false when it has none.
bool ParentOf(const char* path, std::string* parent)
{
    const char* slash = strrchr(path, '/');
    // A slash at the very start counts as no parent, since the root never needs making: "/a" gives
    // false, "a/b/c" gives "a/b".
    if (slash == nullptr || slash == path)
        return false;
    parent->assign(path, static_cast<size_t>(slash - path));
    return true;
}

// Empties the folder open at fd (taken over); 0 or -1.
int EmptyFolder(int fd)
{
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        // fdopendir owns the descriptor only when it succeeds; from then on closedir releases it.
        close(fd);
        return -1;
    }
    int result = 0;
    while (result == 0) {
        // readdir returns NULL both at the end and on an error, so errno is cleared before each
        // call to tell them apart.
        errno = 0;
        dirent* entry = readdir(dir);
        if (entry == nullptr) {
            result = errno == 0 ? 0 : -1;
            break;
        }
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        struct stat st;
        // The entry itself is examined, so a link to a folder falls to the plain unlink below
        // instead of being entered.
        if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            result = -1;
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW makes the open fail if the entry has become a link since the check above.
            int child = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // The child must be emptied before AT_REMOVEDIR can succeed. EmptyFolder closes child
            // whatever its result.
            if (child < 0 || EmptyFolder(child) != 0 || unlinkat(dirfd(dir), name, AT_REMOVEDIR) != 0)
                result = -1;
        } else if (unlinkat(dirfd(dir), name, 0) != 0) {
            result = -1;
        }
    }
    closedir(dir);
    return result;
}

} // namespace

bool UpdNameMatches(const char* pattern, const char* name)
{
    if (pattern == nullptr || name == nullptr)
        return false;
    if (Matches(pattern, name))
        return true;
    // "*.*" on "README" fails above for want of a dot; with the last two characters cut it becomes
    // "*", which matches.
    size_t length = strlen(pattern);
    if (length < 2 || strcmp(pattern + length - 2, ".*") != 0)
        return false;
    std::string bare(pattern, length - 2);
    return Matches(bare.c_str(), name);
}

bool MakeDirectories(const char* path)
{
    return path != nullptr && QalMkdirRecursive(path) == 0;
}

bool RandomFileName(const char* format, char* out, uint32_t size)
{
    // The text is handed to snprintf as its format, so any other conversion would read an argument
    // that is not passed.
    if (format == nullptr || out == nullptr || size == 0 || !QalFormatTakesOneUnsigned(format))
        return false;
    for (int attempt = 0; attempt < 32; ++attempt) {
        int n = snprintf(out, size, format, UpdaterRandom() & 0xFFFFu);
        // A name that was cut short is not used. Another draw may still fit, as "%u" takes one
        // digit for 7 and five for 65535.
        if (n < 0 || static_cast<uint32_t>(n) >= size)
            continue;
        std::string parent;
        if (ParentOf(out, &parent))
            QalMkdirRecursive(parent.c_str());
        // QAL_FILE_CREATE_NEW makes the existence test and the claim one step; the empty file left
        // behind holds the name for the caller.
        QalFile* file = QalFileOpen(out, nullptr, QAL_FILE_ACCESS_WRITE, QAL_FILE_CREATE_NEW);
        if (file != nullptr) {
            QalFileClose(file);
            return true;
        }
    }
    // After 32 failed tries out is emptied, so the last name tried does not look like a result.
    // Refused arguments leave out untouched.
    out[0] = 0;
    return false;
}

bool RandomFileNameIn(const char* folder, const char* pattern, char* out, uint32_t size)
{
    if (folder == nullptr || pattern == nullptr)
        return false;
    std::string format;
    // Only the folder's "%" is doubled; the pattern keeps its conversion. Folder "/a%b" with
    // pattern "x%u" gives the format "/a%%b/x%u".
    for (const char* c = folder; *c != 0; ++c)
        format += *c == '%' ? "%%" : std::string(1, *c);
    if (!format.empty() && format.back() != '/')
        format += '/';
    return RandomFileName((format + pattern).c_str(), out, size);
}

int RemoveTree(const char* path)
{
    if (path == nullptr || path[0] == 0)
        return -1;
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || EmptyFolder(fd) != 0)
        return -1;
    // EmptyFolder has already closed fd, and the folder is empty, as rmdir requires.
    return QalRmdir(path);
}

void RemoveFiles(const char* folder, const char* pattern)
{
    if (folder == nullptr)
        return;
    const char* wanted = pattern != nullptr ? pattern : "*.*";
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return;
    }
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        struct stat st;
        // The order matters: the name tests spare needless fstatat calls, and st is read only once
        // fstatat has filled it.
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || !UpdNameMatches(wanted, name) ||
            fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
            continue;
        unlinkat(dirfd(dir), name, 0);
    }
    closedir(dir);
}

bool CopyFileMakingDirs(const char* source, const char* destination, uint32_t flags)
{
    if (source == nullptr || destination == nullptr)
        return false;
    std::string parent;
    if (ParentOf(destination, &parent) && QalMkdirRecursive(parent.c_str()) != 0)
        return false;
    return QalFileCopy(source, nullptr, destination, nullptr, flags) == 0;
}

namespace {

// A new file beside destination, named after it, open for writing.
QalFile* CreateBeside(const char* destination, std::string* path)
{
    *path = std::string(destination) + ".XXXXXX";
    // mkostemp overwrites the six X characters in place, so path holds the real name afterwards.
    int fd = mkostemp(path->data(), O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    QalFile* f = QalFileFromFd(fd, "wb");
    // The file already exists on disk at this point, so giving up must remove it.
    if (f == nullptr)
        unlink(path->c_str());
    return f;
}

// Owns the reader but not the archive, which the caller closes after this returns.
bool ExtractEntry(QalFile* archive, const char* destination, const char* entryName)
{
    RarReader* reader = nullptr;
    if (RarOpen(archive, &reader) != RAR_OK)
        return false;
    char name[kRarMaxName + 2];
    RarResult rc = RarNextHeader(reader, name, sizeof name);
    // With a NULL entryName the loop never runs and the first entry is taken. When no name
    // matches, rc ends as something other than RAR_OK and the extraction is skipped.
    while (rc == RAR_OK && entryName != nullptr && TuStrCaseCmp(name, entryName) != 0)
        rc = RarNextHeader(reader, name, sizeof name);
    // The size the header states is checked before any output file is created.
    bool ok = rc == RAR_OK && RarEntryUnpackedSize(reader) <= kUpdMaxCatalogueSize;
    if (ok) {
        std::string part;
        QalFile* out = CreateBeside(destination, &part);
        ok = out != nullptr && RarExtract(reader, out) == RAR_OK;
        if (out != nullptr) {
            // The close comes first in the expression so that it runs even after a failed
            // extraction; a failing close also counts as failure.
            ok = QalFileClose(out) == 0 && ok;
            // The rename waits for a successful close, and staying in one folder lets it replace
            // the destination in one step.
            ok = ok && rename(part.c_str(), destination) == 0;
            if (!ok)
                unlink(part.c_str());
        }
    }
    RarClose(reader);
    return ok;
}

} // namespace

bool StageBeside(const char* source, const char* destination, uint32_t mode, char* staged, uint32_t size)
{
    if (source == nullptr || destination == nullptr || staged == nullptr)
        return false;
    std::string parent;
    if (ParentOf(destination, &parent) && !MakeDirectories(parent.c_str()))
        return false;
    std::string part;
    QalFile* placeholder = CreateBeside(destination, &part);
    if (placeholder == nullptr)
        return false;
    // The placeholder only reserves the name; the copy below opens it by path.
    QalFileClose(placeholder);
    // The length test leaves room for the terminator and comes before the copying.
    // QAL_COPY_REPLACE is needed because the placeholder already exists.
    bool ok = part.size() < size && QalFileCopy(source, nullptr, part.c_str(), nullptr, QAL_COPY_REPLACE) == 0 &&
              chmod(part.c_str(), mode) == 0;
    if (!ok) {
        unlink(part.c_str());
        return false;
    }
    TuStrCopy(staged, size, part.c_str());
    return true;
}

bool CopyThroughBeside(const char* source, const char* destination, uint32_t mode)
{
    // The suffix adds 7 characters: a destination of 1,023 characters plus 7 plus the terminator
    // is 1,031 bytes, within these 1,032.
    char part[kUpdPathSize + 8];
    if (!StageBeside(source, destination, mode, part, sizeof part))
        return false;
    if (rename(part, destination) == 0)
        return true;
    // Once StageBeside succeeds the staged file belongs to this function, so a failed rename has
    // to remove it.
    unlink(part);
    return false;
}

bool ExtractOrCopy(const char* source, const char* destination, const char* entryName, bool checkMagic)
{
    if (source == nullptr || destination == nullptr)
        return false;
    QalFile* in = QalFileOpen(source, nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING);
    if (in == nullptr)
        return false;
    // Without checkMagic the source is taken for an archive, and there is no fallback to copying.
    if (checkMagic) {
        char magic[4] = {};
        int64_t got = QalFileRead(in, magic, sizeof magic);
        if (got < 0) {
            QalFileClose(in);
            return false;
        }
        // A file shorter than four bytes, even an empty one, is no read error and is copied.
        if (got < 4 || std::memcmp(magic, "Rar!", 4) != 0) {
            uint64_t size = QalFileSize(in);
            QalFileClose(in);
            return size <= kUpdMaxCatalogueSize && CopyThroughBeside(source, destination, 0600);
        }
        // The check moved the position four bytes on; the archive has to be read from its start.
        if (QalFileSeek(in, 0, 0) < 0) {
            QalFileClose(in);
            return false;
        }
    }
    bool ok = ExtractEntry(in, destination, entryName);
    QalFileClose(in);
    return ok;
}

bool PathExists(const char* path)
{
    return path != nullptr && QalPathStat(path, nullptr, nullptr, nullptr, nullptr) == 0;
}

bool DirectoryExists(const char* path)
{
    if (path == nullptr)
        return false;
    // Existence is judged by opening, so a folder that cannot be opened counts as missing.
    QalDir* dir = QalDirOpen(path);
    if (dir == nullptr)
        return false;
    QalDirClose(dir);
    return true;
}

std::string JoinedPath(const char* folder, const std::string& name)
{
    // An empty folder yields the name alone, without a leading "/". folder must not be NULL.
    std::string path = folder;
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path + name;
}

int32_t CountFiles(const char* folder, const char* pattern)
{
    if (folder == nullptr || pattern == nullptr)
        return -1;
    // A folder that cannot be read counts as 0 files, not -1.
    return static_cast<int32_t>(FolderFiles(folder, pattern).size());
}

std::vector<std::string> FolderFiles(const char* folder, const char* pattern)
{
    std::vector<std::string> names;
    if (folder == nullptr || pattern == nullptr)
        return names;
    QalDir* dir = QalDirOpen(folder);
    if (dir == nullptr)
        return names;
    const char* name;
    QalFileInfo info;
    while (QalDirRead(dir, &name, &info) == 0)
        if ((info.attributes & QAL_FILE_ATTR_DIRECTORY) == 0 && UpdNameMatches(pattern, name))
            names.emplace_back(name);
    QalDirClose(dir);
    return names;
}

bool PathEqual(const char* a, const char* b)
{
    // Two NULL paths are equal; NULL and a string are not.
    if (a == nullptr || b == nullptr)
        return a == b;
    for (;; ++a, ++b) {
        // The unsigned char cast keeps bytes above 127 from turning negative. "a\B" and "A/b"
        // compare equal.
        int ca = *a == '\\' ? '/' : TuAsciiToUpper(static_cast<unsigned char>(*a));
        int cb = *b == '\\' ? '/' : TuAsciiToUpper(static_cast<unsigned char>(*b));
        if (ca != cb)
            return false;
        if (ca == 0)
            return true;
    }
}
