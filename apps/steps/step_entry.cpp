/*
 * Removes what the rows of a removal table name, working through descriptors of opened parent
 * folders. WalkTable hands rows to processEntry, which takes one of three routes: the target of a
 * link, the expansion of a wildcard, or a single name. Only fatal rows give back a failure code,
 * and WalkTable then asks FailureIsUsers whether the walk may go on. Tree and folder removals
 * yield 0 here and leave their error texts to a descriptor chosen from the row's quiet field.
 */
#include "steps/step_entry.h"

#include "steps/installed_product.h"
#include "steps/safe_removal.h"
#include "steps/step_log_file.h"
#include "steps/uninstall_log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool EndsWith(const std::string& text, const char* suffix)
{
    size_t n = strlen(suffix);
    // The size test must come first: for a text shorter than the suffix, size() - n wraps around
    // and compare() throws on a start past the end.
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// A quiet entry's error output, or standard error when there is none.
int ErrorFd(const UniqueFd& output)
{
    return output.Get() >= 0 ? output.Get() : STDERR_FILENO;
}

// The link may name any folder beside it: only a bundle that holds the
// executable of one of the product's editions is the product's to remove.
bool IsProductBundleAt(int folderFd, const std::string& name)
{
    for (const InstalledProductRow& row : InstalledProductTable) {
        const std::string executable = name + "/Contents/MacOS/" + row.executable;
        struct stat st;
        // With the no-follow flag a link in the executable's place is described as a link, fails
        // S_ISREG and does not count.
        if (fstatat(folderFd, executable.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            return true;
    }
    return false;
}

// A folder where any user may place a name, as /tmp: the product's fixed
// names there may be someone else's files.
bool InSharedFolder(const std::string& path)
{
    struct stat st;
    // Mode 1777 has the other-write bit and gives true, 0755 gives false. A folder that cannot be
    // examined also gives false, which keeps the row's failure fatal.
    return lstat(FolderOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IWOTH) != 0;
}

} // namespace

int32_t EntryRemover::Report(const StepEntry& entry, const std::string& shown, int32_t code)
{
    // Logged for fatal and non-fatal rows alike. Code 201 stays 201 when fatal is 1 and becomes 0
    // when it is 0, so the walk goes on.
    log_.Log("ERROR: processEntry for '%s' failed! err=%d\n", shown.c_str(), code);
    return entry.fatal != 0 ? code : 0;
}

int32_t EntryRemover::StatFailure(const StepEntry& entry, const std::string& shown, int err)
{
    // A name that is already gone counts as removed, so a second run over the same table does not
    // fail here.
    if (err == ENOENT || err == ENOTDIR)
        return 0;
    log_.Log("ERROR: stat for '%s' failed! err=%d\n", shown.c_str(), err);
    return Report(entry, shown, kEntryStatFailed);
}

void EntryRemover::LogLinkRefused(const std::string& path)
{
    log_.Log("ERROR: removal of '%s' refused: symbolic link in path!\n", path.c_str());
}

// On false the caller must return `result` at once; on true `result` has not been set.
bool EntryRemover::EnterParent(const StepEntry& entry, const std::string& path, ParentDir& parent,
                               int32_t& result)
{
    switch (OpenParent(path, parent)) {
    case ParentResult::LinkRefused:
        LogLinkRefused(path);
        // A refused link yields 0 even for a fatal row, so the walk continues with the next one.
        result = 0;
        return false;
    case ParentResult::Failed:
        result = StatFailure(entry, path, errno);
        return false;
    case ParentResult::Ok:
        break;
    }
    return true;
}

UniqueFd EntryRemover::OpenErrorOutput(const StepEntry& entry)
{
    if (entry.quiet == 0)
        return UniqueFd();
    // When the file is refused the descriptor is -1, and ErrorFd falls back to standard error as
    // for a loud row.
    return UniqueFd(OpenRegularForWrite(errorOutputPath_.c_str(), O_TRUNC));
}

int32_t EntryRemover::Act(const StepEntry& entry, int dirFd, const std::string& leaf,
                          const std::string& shown)
{
    // Only the unlink action can produce a failure code; the removals of trees and folders return
    // 0 whatever they met.
    switch (entry.action) {
    case kActionRemoveTree: {
        UniqueFd output = OpenErrorOutput(entry);
        RemoveTreeAt(dirFd, leaf, shown, ErrorFd(output));
        return 0;
    }
    case kActionRmdir: {
        UniqueFd output = OpenErrorOutput(entry);
        RemoveDirAt(dirFd, leaf, shown, ErrorFd(output));
        return 0;
    }
    case kActionUnlink:
        if (unlinkat(dirFd, leaf.c_str(), 0) != 0) {
            log_.Log("ERROR: unlink for '%s' failed! err=%d\n", shown.c_str(), errno);
            return Report(entry, shown, kEntryUnlinkFailed);
        }
        return 0;
    default:
        return 0;
    }
}

// Removes what the link points to, not the link. The target text is reduced to a name in the
// link's own folder, and the checks and the removal then use that folder's open descriptor.
int32_t EntryRemover::LinkTargetEntry(const StepEntry& entry, const std::string& path)
{
    ParentDir link;
    int32_t result;
    if (!EnterParent(entry, path, link, result))
        return result;
    struct stat st;
    if (fstatat(link.fd.Get(), link.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return StatFailure(entry, path, errno);
    ssize_t n = readlinkat(link.fd.Get(), link.leaf.c_str(), linkTarget_, sizeof linkTarget_);
    // readlinkat cuts long text silently and adds no terminator. Of the 1024 bytes one is needed
    // for the '\0', so 1023 is the longest target accepted; a result of 1024 may be cut short and
    // ends as kEntryReadlinkFailed.
    if (n >= static_cast<ssize_t>(sizeof linkTarget_)) {
        n = -1;
        errno = ENAMETOOLONG;
    }
    if (n < 0) {
        int err = errno;
        // After a failed read LinkTarget() gives an empty text, not that of an earlier entry.
        linkTarget_[0] = '\0';
        if (err == ENOENT || err == ENOTDIR)
            return 0;
        if (err == EFAULT)
            return Report(entry, path, kEntryReadlinkFault);
        log_.Log("ERROR: readlink for '%s' failed! err=%d\n", path.c_str(), err);
        return Report(entry, path, kEntryReadlinkFailed);
    }
    linkTarget_[n] = '\0';
    std::string target = linkTarget_;

    // Only an application bundle that sits directly beside the link may go:
    // the link is outside input and could name any folder.
    std::string name = DirectChildName(FolderOf(path), target);
    if (name.empty() || !EndsWith(name, ".app")) {
        log_.Log("ERROR: removal of link target '%s' refused!\n", target.c_str());
        return 0;
    }
    if (fstatat(link.fd.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return StatFailure(entry, target, errno);
    // The name alone proves nothing: a link called x.app fails S_ISDIR, and a real folder must
    // still hold a known executable. Refusal returns 0, even for a fatal row.
    if (!S_ISDIR(st.st_mode) || !IsProductBundleAt(link.fd.Get(), name)) {
        log_.Log("ERROR: removal of link target '%s' refused!\n", target.c_str());
        return 0;
    }
    return Act(entry, link.fd.Get(), name, target);
}

int32_t EntryRemover::RemoveWildcard(const StepEntry& entry, const std::string& path)
{
    // One command for all matches: the error output is replaced once.
    UniqueFd output = OpenErrorOutput(entry);
    const int errFd = ErrorFd(output);
    for (const std::string& match : ExpandQuotedWildcard(path)) {
        ParentDir parent;
        ParentResult opened = OpenParent(match, parent);
        if (opened == ParentResult::LinkRefused) {
            LogLinkRefused(match);
        } else if (opened == ParentResult::Failed) {
            // Saved before building and writing the report can change errno.
            int err = errno;
            // A match that vanished after the expansion is passed over for a tree removal, as rm
            // -f does, while rmdir reports it.
            if (err != ENOENT || entry.action == kActionRmdir)
                ReportRemovalFailure(errFd, entry.action == kActionRmdir ? "rmdir" : "rm", match, err);
        } else if (entry.action == kActionRmdir) {
            RemoveDirAt(parent.fd.Get(), parent.leaf, match, errFd);
        } else {
            RemoveTreeAt(parent.fd.Get(), parent.leaf, match, errFd);
        }
    }
    return 0;
}

int32_t EntryRemover::processEntry(const StepEntry& entry, const char* path)
{
    // strnlen bounds the read: a path of 256 characters fills the field and leaves no terminator.
    std::string p =
        path != nullptr ? std::string(path) : std::string(entry.path, strnlen(entry.path, sizeof entry.path));
    if (entry.kind == kEntryLinkTarget)
        return LinkTargetEntry(entry, p);

    // A wildcard is the table's own: one in a home folder's name or a link
    // target is only a character of a file name.
    const bool wildcard = path == nullptr && p.find('*') != std::string::npos;
    if (wildcard && (entry.action == kActionRemoveTree || entry.action == kActionRmdir))
        return RemoveWildcard(entry, p);

    ParentDir parent;
    int32_t result;
    if (!EnterParent(entry, p, parent, result))
        return result;
    struct stat st;
    // A wildcard gets this far only when the action is neither tree nor folder removal; its leaf
    // is then used literally, without the existence check.
    if (!wildcard && fstatat(parent.fd.Get(), parent.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return StatFailure(entry, p, errno);
    return Act(entry, parent.fd.Get(), parent.leaf, p);
}

bool EntryRemover::FailureIsUsers(const std::string& path, bool inHome)
{
    if (!inHome) {
        if (!InSharedFolder(path))
            return false;
        struct stat st;
        // In a shared folder a file owned by uid 0 keeps the failure fatal, while one owned by uid
        // 501, a link or a missing name makes it the users'.
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0)
            return false;
    }
    log_.Log("WARNING: '%s' is in a folder users control, its failure is not fatal\n", path.c_str());
    return true;
}

int32_t WalkTable(EntryRemover& remover, const StepEntry* table, const char* home)
{
    // The table carries no length, so a row of kind kEntryEnd must close it.
    for (const StepEntry* entry = table; entry->kind != kEntryEnd; ++entry) {
        const bool inHome = home != nullptr && entry->scope == kScopeHome;
        // The parts are joined as they are: "/Users/u" needs a row path that begins with '/', such
        // as "/Library/x".
        const std::string path = (inHome ? std::string(home) : std::string()) +
                                 std::string(entry->path, strnlen(entry->path, sizeof entry->path));
        // nullptr makes processEntry take the row's own path and permits wildcards; a path below a
        // home folder is passed in and is not expanded.
        const int32_t result = remover.processEntry(*entry, inHome ? path.c_str() : nullptr);
        if (result != 0 && !remover.FailureIsUsers(path, inHome))
            return result;
    }
    return 0;
}
