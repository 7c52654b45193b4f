/*
 * Keeps the data of unfinished downloads as files in one folder, with an index section per key
 * that names the file and its storing time. Storing first removes the key's old entry, then fills
 * a freshly named file and only then writes the index, so a section is not written for half-copied
 * data. Look-ups and removals both take the path from DataFileOf, which accepts only names this
 * cache could have made. The purges walk the index's section names and remove the entries a
 * predicate picks.
 */
#include "updater/download_cache.h"

#include "base/tu_string.h"
#include "platform/profile.h"
#include "qal/qal_file.h"
#include "qal/qal_fsops.h"
#include "qal/qal_util.h"
#include "updater/updater_files.h"
#include "updater/updater_hooks.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kSectionNamesSize = 16384;
constexpr char kDataFilePattern[] = "qal%04X.nup";

// "qal" + four upper-case hexadecimal digits + ".nup", as the pattern writes.
bool IsDataFileName(const char* name)
{
    // The length test comes first, so name + 7 stays inside the string. Lower-case digits fail:
    // "qal01AF.nup" passes, "qal01af.nup" does not.
    if (strlen(name) != 11 || strncmp(name, "qal", 3) != 0 || strcmp(name + 7, ".nup") != 0)
        return false;
    for (int i = 3; i < 7; ++i) {
        char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

} // namespace

DownloadCache::DownloadCache(const char* directory)
{
    TuStrCopy(directory_, sizeof directory_, directory != nullptr ? directory : "");
    TuStrCopy(indexPath_, sizeof indexPath_, directory_);
    QalPathAddSeparator(indexPath_, sizeof indexPath_);
    size_t used = strlen(indexPath_);
    snprintf(indexPath_ + used, sizeof indexPath_ - used, "%s", "index.ini");
}

// The stored value must begin with the cache folder, byte for byte, and the remainder must be a
// generated name. With the folder "/c/", "/c/qal01AF.nup" is accepted, while "/c/sub/qal01AF.nup"
// gives an empty path and false.
bool DownloadCache::DataFileOf(const char* key, char* path, uint32_t size) const
{
    char value[1024];
    ProfileGetString(key, "file", "", value, sizeof value, indexPath_);
    char folder[1024];
    TuStrCopy(folder, sizeof folder, directory_);
    QalPathAddSeparator(folder, sizeof folder);
    size_t prefix = strlen(folder);
    bool own = value[0] != 0 && strncmp(value, folder, prefix) == 0 && IsDataFileName(value + prefix);
    TuStrCopy(path, size, own ? value : "");
    return own && path[0] != 0;
}

void DownloadCache::RemoveEntry(const char* key)
{
    char file[1024];
    // The file goes before the section, because the section is the only record of its path. The
    // section is removed even when it names no acceptable file.
    if (DataFileOf(key, file, sizeof file))
        QalFileRemove(file, nullptr);
    ProfileWriteSection(key, nullptr, indexPath_);
}

uint32_t DownloadCache::NewDataFile(char* path, uint32_t size) const
{
    return RandomFileNameIn(directory_, kDataFilePattern, path, size) ? kUpdOk : kUpdNoTempName;
}

void DownloadCache::Index(const char* key, const char* dataFile)
{
    if (!ProfileWriteString(key, "file", dataFile, indexPath_)) {
        // Without a section nothing would lead to the data file again, so it is removed at once.
        QalFileRemove(dataFile, nullptr);
        return;
    }
    char date[16];
    snprintf(date, sizeof date, "%" PRId64, UpdaterNow());
    // Written after "file"; an entry that lacks a date reads as 0 in the purge and counts as old.
    ProfileWriteString(key, "date", date, indexPath_);
    // An index the profile API cannot read (a section without keys makes it
    // ignore the file) takes the write but never gives it back: the data
    // file would stay behind unnamed.
    char stored[1024];
    if (!DataFileOf(key, stored, sizeof stored) || strcmp(stored, dataFile) != 0)
        QalFileRemove(dataFile, nullptr);
}

uint32_t DownloadCache::Lookup(const char* key, char* path, uint32_t size) const
{
    if (path == nullptr || size == 0)
        return kUpdCacheNoEntry;
    // A null key never reaches DataFileOf, so the path is emptied here for both cases.
    if (key == nullptr || !DataFileOf(key, path, size)) {
        path[0] = 0;
        return kUpdCacheNoEntry;
    }
    return kUpdOk;
}

uint32_t DownloadCache::StoreFile(const char* key, const char* source)
{
    if (key == nullptr || source == nullptr)
        return kUpdInvalidArgument;
    // Runs before the source is opened, so the source must not be the key's own data file: it
    // would be gone before it could be copied.
    RemoveEntry(key);
    QalFile* in = QalFileOpen(source, nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING);
    if (in == nullptr)
        return kUpdCannotOpen;
    // The source is opened only to learn its size; the copy below opens it by name again.
    uint64_t size = QalFileSize(in);
    QalFileClose(in);
    if (size == 0 || size == UINT64_MAX)
        return kUpdCacheNothingToStore;

    char dataFile[1024];
    if (uint32_t result = NewDataFile(dataFile, sizeof dataFile); result != kUpdOk)
        return result;
    if (QalFileCopyEx(source, nullptr, dataFile, nullptr, QAL_COPY_REPLACE) != 0) {
        // A partial copy must not stay behind, since no section names it yet.
        QalFileRemove(dataFile, nullptr);
        return kUpdStagingFailed;
    }
    Index(key, dataFile);
    return kUpdOk;
}

uint32_t DownloadCache::StoreBuffer(const char* key, const void* data, uint32_t length)
{
    if (key == nullptr)
        return kUpdInvalidArgument;
    RemoveEntry(key);
    if (data == nullptr || length == 0)
        return kUpdCacheNothingToStore;

    char dataFile[1024];
    if (uint32_t result = NewDataFile(dataFile, sizeof dataFile); result != kUpdOk)
        return result;
    QalFile* out = QalFileOpenEx(dataFile, nullptr, QAL_FILE_ACCESS_WRITE | QAL_FILE_ACCESS_LOCK,
                                 QAL_FILE_CREATE_ALWAYS, 0);
    if (out == nullptr) {
        QalFileRemove(dataFile, nullptr);
        return kUpdCannotCreate;
    }
    // The written count is compared as a signed 64-bit value, so a negative error result cannot
    // equal a length. The close result counts too, because a write error may show only then.
    bool whole = QalFileWrite(out, data, length) == static_cast<int64_t>(length);
    bool closed = QalFileClose(out) == 0;
    if (!whole || !closed) {
        QalFileRemove(dataFile, nullptr);
        return kUpdWriteFailed;
    }
    Index(key, dataFile);
    return kUpdOk;
}

uint32_t DownloadCache::Drop(const char* key)
{
    if (key != nullptr)
        RemoveEntry(key);
    return kUpdOk;
}

// The section names are copied into a buffer before anything is removed, so RemoveEntry can change
// the index during the walk. The names lie one after another, each ended by a zero, and an empty
// name ends the list: "a\0bc\0\0" gives "a" and "bc".
template <class Pred> uint32_t DownloadCache::DropWhere(Pred drop)
{
    std::unique_ptr<char, decltype(&free)> names(static_cast<char*>(malloc(kSectionNamesSize)), &free);
    if (names == nullptr)
        return kUpdOutOfMemory;
    ProfileGetSectionNames(names.get(), kSectionNamesSize, indexPath_);
    for (const char* name = names.get(); *name != 0; name += strlen(name) + 1) {
        if (drop(name))
            RemoveEntry(name);
    }
    return kUpdOk;
}

uint32_t DownloadCache::DropOlderThanFortnight()
{
    int64_t now = UpdaterNow();
    return DropWhere([&](const char* name) {
        char date[32];
        ProfileGetString(name, "date", "0", date, sizeof date, indexPath_);
        // With now 2000000, a stored 790399 is 1209601 seconds away and is dropped, while 790400
        // is 1209600 away and stays. The subtraction below is unsigned because a damaged date near
        // the int64_t limits would overflow a signed one.
        int64_t stored = strtoll(date, nullptr, 10);
        // Either way: a date in the future is as stale as one long past.
        uint64_t distance = now >= stored ? static_cast<uint64_t>(now) - static_cast<uint64_t>(stored)
                                          : static_cast<uint64_t>(stored) - static_cast<uint64_t>(now);
        return distance >= static_cast<uint64_t>(kUpdCacheMaxAge);
    });
}

uint32_t DownloadCache::Clear()
{
    // Works from the index's sections, so a data file that no section names is not touched.
    return DropWhere([](const char*) { return true; });
}
