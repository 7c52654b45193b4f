// One row of a removal table, its removal, and the walk over a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class UninstallLog;
struct ParentDir;
class UniqueFd;

struct StepEntry
{
    char path[256];
    int32_t kind;
    int32_t scope;
    int32_t action;
    int32_t quiet;
    int32_t fatal;
};
static_assert(sizeof(StepEntry) == 276);
static_assert(offsetof(StepEntry, kind) == 256 && offsetof(StepEntry, scope) == 260 &&
              offsetof(StepEntry, action) == 264 && offsetof(StepEntry, quiet) == 268 &&
              offsetof(StepEntry, fatal) == 272);

enum : int32_t
{
    kEntryEnd = 0,
    kEntryDirectory = 1,
    kEntryFile = 2,
    kEntryLinkTarget = 3,
};

enum : int32_t
{
    kScopeAbsolute = 1,
    kScopeHome = 2,
};

enum : int32_t
{
    kActionUnlink = 1,
    kActionRmdir = 2,
    kActionRemoveTree = 3,
};

// The quiet field: a quiet row sends its error texts to kErrorOutputPath.
enum : int32_t
{
    kLoud = 0,
    kQuiet = 1,
};

// The fatal field: a fatal row's failure ends the walk.
enum : int32_t
{
    kNotFatal = 0,
    kFatal = 1,
};

// Failure codes of processEntry.
enum : int32_t
{
    kEntryStatFailed = 200,
    kEntryUnlinkFailed = 201,
    kEntryReadlinkFailed = 207,
    kEntryReadlinkFault = 208,
};

// Quiet removals send their error texts here, replacing its contents.
inline constexpr const char* kErrorOutputPath = "/tmp/pelks_cache_unist";

class EntryRemover
{
public:
    explicit EntryRemover(UninstallLog& log, std::string errorOutputPath = kErrorOutputPath)
        : log_(log), errorOutputPath_(std::move(errorOutputPath))
    {
    }

    // Removes what the entry names; `path`, when not NULL, replaces the
    // entry's own path. No symbolic link on the way is followed: a path
    // through one is refused as missing, and a link that the path itself
    // names is acted on as a link. Returns 0, or the failure code when the
    // entry is fatal.
    int32_t processEntry(const StepEntry& entry, const char* path);

    // True, with a warning logged, when a fatal row failed on what a normal
    // user controls: a path below a home folder, or a fixed name in a folder
    // anyone may write (/tmp) that is not a regular file of root's. Such a failure must not stop root's
    // uninstallation; rows of the product's own folders stay fatal.
    bool FailureIsUsers(const std::string& path, bool inHome);

    // The target text of the last kind-3 entry that was read.
    const char* LinkTarget() const { return linkTarget_; }

private:
    int32_t Report(const StepEntry& entry, const std::string& shown, int32_t code);
    int32_t StatFailure(const StepEntry& entry, const std::string& shown, int err);
    // Opens the folder holding `path`; false, with the entry's result, when a
    // link in the path is refused or the path cannot be reached.
    bool EnterParent(const StepEntry& entry, const std::string& path, ParentDir& parent, int32_t& result);
    void LogLinkRefused(const std::string& path);
    int32_t LinkTargetEntry(const StepEntry& entry, const std::string& path);
    int32_t RemoveWildcard(const StepEntry& entry, const std::string& path);
    int32_t Act(const StepEntry& entry, int dirFd, const std::string& leaf, const std::string& shown);
    // The error output file of a quiet entry, replacing its contents; none
    // for an entry that is not quiet or a file that cannot be opened.
    UniqueFd OpenErrorOutput(const StepEntry& entry);

    UninstallLog& log_;
    std::string errorOutputPath_;
    char linkTarget_[1024] = {};
};

// Calls processEntry for each row until the end row; the first non-zero
// result that is not the users' (FailureIsUsers) ends the walk and is
// returned. With a home folder, rows of scope 2
// name paths below it.
int32_t WalkTable(EntryRemover& remover, const StepEntry* table, const char* home);
