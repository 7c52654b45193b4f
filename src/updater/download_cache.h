// The data of interrupted downloads, kept so that the next attempt can ask
// for the rest with a byte range. A folder of data files "qal%04X.nup" and
// "index.ini" with one section per cache key: "file" (the data file's path)
// and "date" (seconds since 1970 at storing). The index is written through
// the profile API's cached INI files.
#pragma once

#include "updater/updater_result.h"

#include <cstdint>

// Lookup found no entry.
constexpr uint32_t kUpdCacheNoEntry = kUpdReadFailed;
// Nothing to store: an empty or unsized source, or no data.
constexpr uint32_t kUpdCacheNothingToStore = kUpdSizeUnknown;
// Entries this many seconds or more from now (either way) are purged.
constexpr int64_t kUpdCacheMaxAge = 1209601;

class DownloadCache
{
public:
    // Nothing is opened until an operation runs.
    explicit DownloadCache(const char* directory);

    // 0 and the data file's path (cut to size); kUpdCacheNoEntry and an empty
    // path when the key has none.
    uint32_t Lookup(const char* key, char* path, uint32_t size) const;
    // A copy of the source file under the key, replacing the key's entry; a
    // failure leaves the key without one.
    uint32_t StoreFile(const char* key, const char* source);
    uint32_t StoreBuffer(const char* key, const void* data, uint32_t length);
    // The key's data file and section: 0.
    uint32_t Drop(const char* key);
    // 0, or kUpdOutOfMemory without the section-name list.
    uint32_t DropOlderThanFortnight();
    uint32_t Clear();

    const char* directory() const { return directory_; }
    const char* indexPath() const { return indexPath_; }

private:
    // The key's data file, empty unless it is one of this cache's own names
    // in its folder: a changed index can name no other file to remove or
    // resume from.
    bool DataFileOf(const char* key, char* path, uint32_t size) const;
    void RemoveEntry(const char* key);
    uint32_t NewDataFile(char* path, uint32_t size) const;
    void Index(const char* key, const char* dataFile);
    template <class Pred> uint32_t DropWhere(Pred drop);

    char directory_[1024];
    char indexPath_[1024];
};
