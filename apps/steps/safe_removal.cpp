#include "safe_removal.h"

#include "uninstall_log.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            close(fd_);
        fd_ = other.Release();
    }
    return *this;
}

UniqueFd::~UniqueFd()
{
    if (fd_ >= 0)
        close(fd_);
}

int UniqueFd::Release()
{
    int fd = fd_;
    fd_ = -1;
    return fd;
}

namespace {

bool IsDotName(const std::string& name)
{
    return name.empty() || name == "." || name == "..";
}

// Splits on '/', dropping empty and "." parts; false when a ".." is met.
bool SplitComponents(const std::string& path, std::vector<std::string>& parts)
{
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "..")
            return false;
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
        start = end + 1;
    }
    return true;
}

} // namespace

std::string FolderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void ReportRemovalFailure(int errFd, const char* tool, const std::string& shownPath, int err)
{
    WriteAll(errFd, std::string(tool) + ": " + shownPath + ": " + std::strerror(err) + "\n");
}

ParentResult OpenParent(const std::string& path, size_t confinedFrom, ParentDir& out)
{
    size_t slash = path.rfind('/');
    std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    if (IsDotName(leaf) || (confinedFrom != 0 && (slash == std::string::npos || slash < confinedFrom))) {
        errno = EINVAL;
        return ParentResult::Failed;
    }
    if (confinedFrom == 0) {
        int fd = open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return ParentResult::Failed;
        out.fd = UniqueFd(fd);
        out.leaf = std::move(leaf);
        return ParentResult::Ok;
    }
    std::vector<std::string> parts;
    if (!SplitComponents(path.substr(confinedFrom, slash - confinedFrom), parts)) {
        errno = EINVAL;
        return ParentResult::Failed;
    }
    UniqueFd current(open(path.substr(0, confinedFrom).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (current.Get() < 0)
        return ParentResult::Failed;
    for (const std::string& part : parts) {
        struct stat st;
        if (fstatat(current.Get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return ParentResult::Failed;
        if (S_ISLNK(st.st_mode))
            return ParentResult::LinkRefused;
        int fd = openat(current.Get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return ParentResult::Failed;
        current = UniqueFd(fd);
    }
    out.fd = std::move(current);
    out.leaf = std::move(leaf);
    return ParentResult::Ok;
}

namespace {

// A folder being emptied: its descriptor and the names it held when opened.
struct TreeFrame
{
    UniqueFd fd;
    std::vector<std::string> names;
    size_t next = 0;
    std::string name;
    std::string shown;
};

// Opens a folder without following a link and reads its names; the
// directory stream is closed at once so that a deep tree costs one
// descriptor per level and no buffers.
bool OpenFrame(int parentFd, const std::string& name, const std::string& shown, TreeFrame& frame)
{
    int fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    frame.fd = UniqueFd(fd);
    int listFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (dir == nullptr) {
        if (listFd >= 0)
            close(listFd);
        return false;
    }
    while (dirent* entry = readdir(dir)) {
        std::string child = entry->d_name;
        if (child != "." && child != "..")
            frame.names.push_back(std::move(child));
    }
    closedir(dir);
    frame.name = name;
    frame.shown = shown;
    return true;
}

} // namespace

void RemoveTreeAt(int dirFd, const std::string& name, const std::string& shownPath, int errFd)
{
    struct stat st;
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            ReportRemovalFailure(errFd, "rm", shownPath, errno);
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT)
            ReportRemovalFailure(errFd, "rm", shownPath, errno);
        return;
    }
    // Depth first without recursion, so that no tree is too deep for the stack.
    std::vector<TreeFrame> stack;
    auto enter = [&](int parentFd, const std::string& child, const std::string& shown) {
        TreeFrame frame;
        if (OpenFrame(parentFd, child, shown, frame)) {
            stack.push_back(std::move(frame));
            return;
        }
        ReportRemovalFailure(errFd, "rm", shown, errno);
        if (unlinkat(parentFd, child.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            ReportRemovalFailure(errFd, "rm", shown, errno);
    };
    enter(dirFd, name, shownPath);
    while (!stack.empty()) {
        TreeFrame& top = stack.back();
        if (top.next == top.names.size()) {
            TreeFrame done = std::move(top);
            stack.pop_back();
            int parentFd = stack.empty() ? dirFd : stack.back().fd.Get();
            done.fd = UniqueFd();
            if (unlinkat(parentFd, done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                ReportRemovalFailure(errFd, "rm", done.shown, errno);
            continue;
        }
        const std::string child = top.names[top.next++];
        const std::string shown = top.shown + "/" + child;
        if (fstatat(top.fd.Get(), child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                ReportRemovalFailure(errFd, "rm", shown, errno);
        } else if (S_ISDIR(st.st_mode)) {
            enter(top.fd.Get(), child, shown);
        } else if (unlinkat(top.fd.Get(), child.c_str(), 0) != 0 && errno != ENOENT) {
            ReportRemovalFailure(errFd, "rm", shown, errno);
        }
    }
}

void RemoveDirAt(int dirFd, const std::string& name, const std::string& shownPath, int errFd)
{
    if (unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0)
        ReportRemovalFailure(errFd, "rmdir", shownPath, errno);
}

std::vector<std::string> ExpandQuotedWildcard(const std::string& path)
{
    std::string pattern;
    std::string literal;
    bool quoted = true;
    for (char c : path) {
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        literal += c;
        if (quoted && strchr("*?[\\", c) != nullptr)
            pattern += '\\';
        pattern += c;
    }
    std::vector<std::string> matches;
    glob_t found{};
    if (glob(pattern.c_str(), 0, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i)
            matches.emplace_back(found.gl_pathv[i]);
    }
    globfree(&found);
    if (matches.empty())
        matches.push_back(literal);
    return matches;
}

std::string DirectChildName(const std::string& folder, const std::string& target)
{
    std::vector<std::string> folderParts;
    std::vector<std::string> targetParts;
    if (!SplitComponents(target, targetParts) || targetParts.empty())
        return "";
    if (target.front() != '/')
        return targetParts.size() == 1 ? targetParts.front() : "";
    if (folder.empty() || folder.front() != '/' || !SplitComponents(folder, folderParts))
        return "";
    if (targetParts.size() != folderParts.size() + 1)
        return "";
    for (size_t i = 0; i < folderParts.size(); ++i) {
        if (targetParts[i] != folderParts[i])
            return "";
    }
    return targetParts.back();
}
