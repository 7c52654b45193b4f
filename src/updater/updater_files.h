// File and folder utilities of the updater. Paths are at most 1,023
// characters with "/" as separator. Nothing here follows a symbolic link
// while removing: a link is unlinked, never entered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kUpdPathSize = 1024;

// Whether name matches pattern: "*" any run, "?" one character, case
// sensitive; a pattern ending in ".*" also matches without the dot, so
// "*.*" matches every name.
bool UpdNameMatches(const char* pattern, const char* name);

// QalMkdirRecursive succeeded.
bool MakeDirectories(const char* path);
// Up to 32 tries: out = format applied to a random draw & 0xFFFF, its parent
// folders made, out created as a new file (closed at once). The format must
// take exactly one unsigned conversion; false for any other or after 32
// failed tries.
bool RandomFileName(const char* format, char* out, uint32_t size);
// RandomFileName of folder + "/" + pattern, a "%" of the folder taken as
// itself (a data directory may hold one).
bool RandomFileNameIn(const char* folder, const char* pattern, char* out, uint32_t size);
// Removes everything under path, then path: 0, or -1 for the first removal
// that failed (which ends the walk). A link found under path is removed
// itself; path being a link is not entered and fails.
int RemoveTree(const char* path);
// Removes every entry of the folder matching pattern ("*.*" when NULL) that
// is not a folder; errors are ignored.
void RemoveFiles(const char* folder, const char* pattern);
// Makes the destination's parent folders, then QalFileCopy with flags.
bool CopyFileMakingDirs(const char* source, const char* destination, uint32_t flags);

// A copy of source in a new file beside destination (named after it, in
// its folder, which is made when missing) with the given mode; staged
// receives its path. False leaves no file behind. Renaming the staged file
// over the destination replaces it at once, so nobody reads a half copy.
bool StageBeside(const char* source, const char* destination, uint32_t mode, char* staged, uint32_t size);
// StageBeside, then the rename over destination.
bool CopyThroughBeside(const char* source, const char* destination, uint32_t mode);

// The largest catalogue the updater extracts or copies.
constexpr uint64_t kUpdMaxCatalogueSize = 64u << 20;
// A RAR archive's first entry, or the one named entryName (ASCII case
// ignored), extracted to destination; anything else (with checkMagic, a file
// not starting "Rar!") copied there. The result goes through a temporary
// file beside the destination: a failure leaves the destination as it was.
// An entry or file above kUpdMaxCatalogueSize is refused.
bool ExtractOrCopy(const char* source, const char* destination, const char* entryName, bool checkMagic);
bool PathExists(const char* path);
// folder + "/" + name, no second "/" when folder ends in one.
std::string JoinedPath(const char* folder, const std::string& name);
bool DirectoryExists(const char* path);
// Files (not folders) of the folder matching pattern; -1 for a NULL argument.
int32_t CountFiles(const char* folder, const char* pattern);
// The names of those files in the folder's order; none for a NULL argument
// or a folder that cannot be read.
std::vector<std::string> FolderFiles(const char* folder, const char* pattern);
// Equal ignoring ASCII case, with "/" and "\" equal.
bool PathEqual(const char* a, const char* b);
