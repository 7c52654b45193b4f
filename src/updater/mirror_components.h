// Program components waiting in a mirror's component folder for the user's
// agreement: entry points for a host that manages the agreement. Nothing in
// the updater calls them; they take no lock and touch only the folder's
// packages, their marks and the destination.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MirrorSettings;

// MirrorComponentList's layout.
struct MirrorComponentListHead
{
    uint32_t headerSize;
    uint32_t count;
    uint32_t firstOffset;
};
static_assert(sizeof(MirrorComponentListHead) == 12);

struct MirrorComponentEntry
{
    uint32_t size;
    char displayName[128];
    char file[1024];
    uint8_t markSet;
    uint8_t reserved[3];
};
static_assert(sizeof(MirrorComponentEntry) == 1160);

// The package's mark beside it is set and names the package's file name.
bool ComponentMarkSet(const std::string& package, const std::string& name);
// True when every "*.nup" of the folder has a set mark naming it (also for
// a folder that cannot be read).
bool AllComponentsAgreed(const char* folder);
// Moves every package with a set mark, and its mark, into the destination:
// the number moved, or -1 when a copy failed or the destination is empty. A package that fails its full
// check is removed with its mark instead (notice to settings' callback).
int32_t MoveAgreedComponents(const char* folder, const char* destination,
                             const MirrorSettings* noticeTo = nullptr);
// The packages of "<base>/updfiles/tempMirrorPCU": 0 (out NULL: *size the
// bytes needed), 2 with *size the bytes needed, 4865 without base or size.
uint32_t MirrorComponentList(const char* baseDirectory, void* out, uint32_t* size);
// Their display names, each ended by NUL: 0, 8961 without size, 8962 with
// *size the bytes needed; out NULL with enough room writes nothing.
uint32_t MirrorComponentNames(const char* baseDirectory, char* out, uint32_t* size);
// Writes the mark again, set, with the name it holds: 0; 4119 when the name
// cannot be read or is empty; 4865 for a missing path; 4113 when it cannot
// be written.
uint32_t MirrorComponentAgree(const char* markPath);
// Called with each file name before it is copied.
using CopyDirectoryFileFn = void (*)(const char* name, void* argument);
// Creates the destination, copies every file of source matching pattern
// into it (removing the source file with move); false when the destination
// cannot be made or a copy fails.
bool CopyDirectoryFiles(const char* source, const char* destination, const char* pattern,
                        CopyDirectoryFileFn callback, void* argument, bool move);
struct MirrorFolderFile
{
    std::string name;
    uint64_t size;
};
// The files (not folders) of the folder matching pattern, with their sizes.
std::vector<MirrorFolderFile> MirrorFolderFiles(const char* folder, const char* pattern);
// "<base>/updfiles/tempMirrorPCU" into out (false when it does not fit).
bool MirrorComponentFolder(const char* baseDirectory, char* out, uint32_t size);
