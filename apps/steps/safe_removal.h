// Removal of files, folders and trees by descriptor-relative calls that never
// follow a symbolic link, neither on the way to what they remove nor inside it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int Get() const { return fd_; }
    int Release();

private:
    int fd_ = -1;
};

// The folder that holds a path's last component, and that component.
struct ParentDir
{
    UniqueFd fd;
    std::string leaf;
};

enum class ParentResult
{
    Ok,
    LinkRefused, // a folder on the way is a symbolic link
    Failed,      // errno tells why
};

// What precedes the last slash: "." without one, "/" for a name at the root.
std::string FolderOf(const std::string& path);

// Opens the folder holding `path`'s last component, entering every folder on
// the way one by one from "/" (from the working folder for a relative path)
// without following a symbolic link. The last component itself is not
// entered, so a link there is acted on as a link.
ParentResult OpenParent(const std::string& path, ParentDir& out);

// Writes the "tool: path: text" line that the rm and rmdir tools print for a
// failure.
void ReportRemovalFailure(int errFd, const char* tool, const std::string& shownPath, int err);

// Removes a file, link or whole tree as "rm -Rf" would, without following
// links and with a bounded number of descriptors whatever the depth;
// failures other than a missing entry are written as "rm: path: text" lines
// to errFd.
void RemoveTreeAt(int dirFd, const std::string& name, const std::string& shownPath, int errFd);

// Removes an empty folder as "rmdir" would; a failure is written to errFd.
void RemoveDirAt(int dirFd, const std::string& name, const std::string& shownPath, int errFd);

// Expands a table path whose shell wildcard is written outside the double
// quotes that the removal command put around the path: quoted parts match
// literally. No match gives the unquoted text itself.
std::vector<std::string> ExpandQuotedWildcard(const std::string& path);

// The name of the entry directly inside `folder` that a link target read in
// that folder names (a relative target counts from the folder), or "" when it
// names anything else.
std::string DirectChildName(const std::string& folder, const std::string& target);
