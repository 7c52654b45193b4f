/*
 * Creates directories with their missing parents, walks a directory's entries and steps through
 * the matches of a file-name pattern. Both walks work alike: an opening call returns an owned
 * object, repeated reads return 0 until -1, and a closing call frees it. A reader passes NULL for
 * the name or the file information it does not want.
 */
#include "qal/qal_dir.h"

#include "qal/qal_error.h"
#include "qal/qal_file.h"
#include "qal/qal_fsops.h"
#include "qal/qal_internal.h"
#include "qal/qal_util.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

struct QalDir
{
    DIR* stream;
    char* path;
};

struct QalGlob
{
    glob_t matches;
    uint32_t cursor;
};

namespace {

bool IsDotEntry(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

} // namespace

// Tries the full path first and climbs only on ENOENT. For a/b/c with only a present, it recurses
// into a/b, creates that and then makes c.
int QalMkdirRecursive(const char* path)
{
    if (mkdir(path, 0777) == 0 || errno == EEXIST)
        return 0;
    int err = errno;
    const char* slash = std::strrchr(path, '/');
    if (err != ENOENT || slash == nullptr) {
        QalSetErrnoError(err);
        return -1;
    }
    char* parent = QalStrndup(path, static_cast<uint32_t>(slash - path));
    if (parent == nullptr) {
        QalSetErrnoError(ENOMEM);
        return -1;
    }
    int parentResult = QalMkdirRecursive(parent);
    free(parent);
    if (parentResult != 0)
        return -1;
    // A path such as a/b/ has a/b as its parent, so the recursion has already made the directory.
    if (slash[1] == '\0')
        return 0;
    if (mkdir(path, 0777) != 0)
        return QalFailErrno();
    return 0;
}

QalDir* QalDirOpen(const char* path)
{
    auto* dir = static_cast<QalDir*>(malloc(sizeof(QalDir)));
    if (dir == nullptr) {
        QalSetErrnoError(ENOMEM);
        return nullptr;
    }
    dir->path = strdup(path);
    if (dir->path == nullptr) {
        QalSetErrnoError(ENOMEM);
        free(dir);
        return nullptr;
    }
    dir->stream = opendir(path);
    if (dir->stream == nullptr) {
        QalSetErrnoError(errno);
        free(dir->path);
        free(dir);
        return nullptr;
    }
    return dir;
}

int QalDirRead(QalDir* dir, const char** name, QalFileInfo* info)
{
    for (;;) {
        // readdir returns NULL both at the end and on error, but leaves errno alone at the end.
        // Clearing it first makes the stored last error 0 there.
        errno = 0;
        const dirent* entry = readdir(dir->stream);
        if (entry == nullptr)
            return QalFailErrno();
        if (IsDotEntry(entry->d_name))
            continue;
        // The name lies in the stream's buffer and holds only until the next read or close.
        if (name != nullptr)
            *name = entry->d_name;
        if (info != nullptr)
            QalStatInfoAt(dir->path, entry->d_name, info);
        return 0;
    }
}

int QalDirClose(QalDir* dir)
{
    if (dir == nullptr)
        return 0;
    int result = closedir(dir->stream);
    // free may change errno, so the error of closedir is saved first.
    int err = errno;
    free(dir->path);
    free(dir);
    if (result != 0) {
        QalSetErrnoError(err);
        return -1;
    }
    return 0;
}

int QalRmdir(const char* path)
{
    if (rmdir(path) != 0)
        return QalFailErrno();
    return 0;
}

QalGlob* QalGlobBegin(const char* pattern)
{
    auto* glob = static_cast<QalGlob*>(calloc(1, sizeof(QalGlob)));
    if (glob == nullptr)
        return nullptr;
    int result;
    int fd = QalFdPathNumber(pattern);
    if (fd >= 0) {
        // A descriptor path is never matched against the file system.
        char fdPath[32];
        // GLOB_NOCHECK returns the text itself as the one match, so descriptor 5 yields /dev/fd/5
        // in any case.
        std::snprintf(fdPath, sizeof fdPath, "/dev/fd/%i", fd);
        result = ::glob(fdPath, GLOB_NOCHECK, nullptr, &glob->matches);
    } else {
        result = ::glob(pattern, 0, nullptr, &glob->matches);
    }
    if (result != 0 || glob->matches.gl_pathc == 0) {
        globfree(&glob->matches);
        free(glob);
        return nullptr;
    }
    return glob;
}

int QalGlobNext(QalGlob* glob, const char** baseName, QalFileInfo* info)
{
    // The end sets no last error, unlike QalDirRead.
    if (glob->cursor >= glob->matches.gl_pathc)
        return -1;
    const char* path = glob->matches.gl_pathv[glob->cursor++];
    if (baseName != nullptr)
        *baseName = QalBaseName(path);
    if (info != nullptr)
        QalStatInfo(path, -1, info);
    return 0;
}

int QalGlobEnd(QalGlob* glob)
{
    if (glob == nullptr)
        return 0;
    globfree(&glob->matches);
    free(glob);
    return 0;
}
