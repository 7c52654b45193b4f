// The mirror's own catalogue "update.ver": written into path + ".new"
// through the profile API and renamed over the catalogue only when the
// staging file goes, so clients see the old catalogue or the whole new one.
#pragma once

#include "updater/component_info.h"

#include <cstdint>

class CListBase;
struct MirrorSettings;
struct UpdaterContext;

constexpr uint32_t kMirrorSectionBufferSize = 8192;
// The compatibility list's name in the mirror, as "COMPATLIST" gives it.
constexpr char kMirrorCompatListName[] = "mod_compat.mod";

class StagingFile
{
public:
    // NULL or a path too long for its ".new" twin writes nowhere.
    explicit StagingFile(const char* path);
    // Renames the new file over the catalogue (nothing written: the rename
    // fails and the old one stays) and drops both cached copies.
    ~StagingFile();
    StagingFile(const StagingFile&) = delete;
    StagingFile& operator=(const StagingFile&) = delete;

    char path[1024];
    char newPath[1024];
};

// One section per unwritten, non-superseded record: program components only
// withComponents, a module's chain together in level order; then
// "COMPATLIST" and "PCUVER" as asked. Uses the records' writePending mark.
void WriteMirrorCatalogue(StagingFile& staging, CListBase* list, bool withCompatList, bool withComponents);
// The record's section from its entries, built in buffer; a record of
// another category, or whose entries do not fit the buffer, is not written.
void WriteCatalogueSection(StagingFile& staging, const _COMPONENT_INFO& record, char* buffer, uint32_t size);
// The "UP_HASH" section: for a custom server the last catalogue's hash,
// else the 20 bytes the mirror settings' callback gives (event 4) in upper
// hexadecimal. 0, or 8706 when no hash is to be had (nothing written).
uint32_t WriteUpHash(StagingFile& staging, const UpdaterContext* context, const MirrorSettings* settings);
// The first record with writePending and not superseded; -1 when none.
int32_t NextUnwritten(const CListBase* list);
