// The mirror: a folder of packages ("qal%04X.nup") with a catalogue
// "update.ver" of its own, from which other installations update. Packages
// arrive in the working folders "tempMirror" (engine modules) and
// "tempMirrorPCU" (program components, each with its agreement mark);
// Finish moves them in and rewrites the catalogue.
#pragma once

#include "updater/update_lists.h"

#include <cstdint>

struct MirrorSettings;
struct UpdateProfile;
struct UpdaterContext;

class CMirror
{
public:
    CMirror();
    virtual ~CMirror();
    CMirror(const CMirror&) = delete;
    CMirror& operator=(const CMirror&) = delete;

    // The mirror's packages into the list (-1 without enabled settings),
    // the working folders set when packagesDirectory is given; then
    // KeepNewestByName. The number of records.
    int32_t Load(const MirrorSettings* settings, const char* packagesDirectory);
    // Of namesakes only the highest version stays (of equals the later);
    // the others are marked superseded.
    void KeepNewestByName();
    // Marks in the update list (a) and the continuous list (b) what the
    // mirror needs and in the mirror what is to go. 0.
    uint32_t MarkNeeded(const UpdateProfile* profile, CListBase* a, CListBase* b);
    void MarkChainNeeded(CListBase* a, int32_t index);
    void MarkTypeNeeded(CListBase* b, const char* type);
    // Moves the downloaded packages in and rewrites the catalogue. 0.
    uint32_t Finish(UpdaterContext* context);
    // Failed checks are reported to noticeTo.
    void CollectTempFolder(const MirrorSettings* noticeTo);
    void CollectAgreedComponents(const MirrorSettings* settings);
    // Records one downloaded package; one that fails its full check is
    // removed instead (notice to noticeTo).
    void AddPackage(const char* source, const char* target, int32_t size, const MirrorSettings* noticeTo);
    void RemoveSuperseded();
    void Clear();

    char tempFolder[1024];
    char tempComponentFolder[1024];
    char mirrorDirectory[1024];
    CMirrorList list;
};

// Moves the agreed components of "<base>/updfiles/tempMirrorPCU" into the
// mirror and rewrites its catalogue: 0, 13316 while some still wait, 13060
// without profile, 13059 without mirror settings, 4122 when a copy failed.
uint32_t MirrorCompleteComponents(const UpdateProfile* profile, const char* baseDirectory);
