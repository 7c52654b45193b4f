#include "steps/safe_removal.h"

#include "steps/uninstall_log.h"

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

ParentResult OpenParent(const std::string& path, ParentDir& out)
{
    size_t slash = path.rfind('/');
    std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    std::vector<std::string> parts;
    if (IsDotName(leaf) || (slash != std::string::npos && !SplitComponents(path.substr(0, slash), parts))) {
        errno = EINVAL;
        return ParentResult::Failed;
    }
    UniqueFd current(open(path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (current.Get() < 0)
        return ParentResult::Failed;
    for (const std::string& part : parts) {
        // Opened first and told apart after, so that a link swapped in
        // between is still never entered.
        int fd = openat(current.Get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            int err = errno;
            struct stat st;
            if (fstatat(current.Get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                return ParentResult::LinkRefused;
            errno = err;
            return ParentResult::Failed;
        }
        current = UniqueFd(fd);
    }
    out.fd = std::move(current);
    out.leaf = std::move(leaf);
    return ParentResult::Ok;
}

namespace {

// Levels of a tree whose folders stay open while it is removed; the levels
// above are opened again through ".." on the way back up.
constexpr size_t kOpenTreeLevels = 16;

// A folder being emptied: the names it held when opened, its identity, and
// its descriptor while it lies within the open levels.
struct TreeFrame
{
    UniqueFd fd;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;
    std::vector<std::string> names;
    size_t next = 0;
};

class TreeRemoval
{
public:
    TreeRemoval(int dirFd, const std::string& shownPath, int errFd)
        : dirFd_(dirFd), shownPath_(shownPath), errFd_(errFd)
    {
    }

    // Depth first without recursion, so that no tree is too deep for the stack.
    void Run(const std::string& name)
    {
        Enter(dirFd_, name);
        while (!stack_.empty()) {
            TreeFrame& top = stack_.back();
            if (top.next == top.names.size()) {
                if (!Leave())
                    return;
                continue;
            }
            const std::string child = top.names[top.next++];
            struct stat st;
            if (fstatat(top.fd.Get(), child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT)
                    Report(Shown(child), errno);
            } else if (S_ISDIR(st.st_mode)) {
                Enter(top.fd.Get(), child);
            } else if (unlinkat(top.fd.Get(), child.c_str(), 0) != 0 && errno != ENOENT) {
                Report(Shown(child), errno);
            }
        }
    }

private:
    void Report(const std::string& shown, int err) { ReportRemovalFailure(errFd_, "rm", shown, err); }

    // The shown path of the top folder's child, or of the top folder itself.
    std::string Shown(const std::string& child = "") const
    {
        std::string shown = shownPath_;
        for (size_t i = 1; i < stack_.size(); ++i)
            shown += "/" + stack_[i].name;
        return child.empty() ? shown : shown + "/" + child;
    }

    // Opens a folder without following a link and reads its names; the
    // directory stream is closed at once so that a level costs at most one
    // descriptor and no buffers.
    void Enter(int parentFd, const std::string& name)
    {
        TreeFrame frame;
        frame.name = name;
        int fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        bool listed = fd >= 0 && fstat(fd, &st) == 0;
        if (fd >= 0)
            frame.fd = UniqueFd(fd);
        int listFd = listed ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
        DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
        if (dir == nullptr) {
            int err = errno;
            if (listFd >= 0)
                close(listFd);
            std::string shown = stack_.empty() ? shownPath_ : Shown(name);
            Report(shown, err);
            if (unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                Report(shown, errno);
            return;
        }
        while (dirent* entry = readdir(dir)) {
            std::string child = entry->d_name;
            if (child != "." && child != "..")
                frame.names.push_back(std::move(child));
        }
        closedir(dir);
        frame.dev = st.st_dev;
        frame.ino = st.st_ino;
        stack_.push_back(std::move(frame));
        if (stack_.size() > kOpenTreeLevels)
            stack_[stack_.size() - kOpenTreeLevels - 1].fd = UniqueFd();
    }

    // Removes the emptied top folder from its parent; false when the parent
    // cannot be opened again as the folder it was, which ends the removal.
    bool Leave()
    {
        const std::string shown = Shown();
        int parentFd = dirFd_;
        if (stack_.size() > 1) {
            TreeFrame& parent = stack_[stack_.size() - 2];
            if (parent.fd.Get() < 0 && !Reopen(stack_.back(), parent)) {
                int err = errno;
                stack_.pop_back();
                Report(Shown(), err);
                stack_.clear();
                return false;
            }
            parentFd = parent.fd.Get();
        }
        const std::string name = std::move(stack_.back().name);
        stack_.pop_back();
        if (unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            Report(shown, errno);
        return true;
    }

    // ".." is never a link, but a folder moved away meanwhile has another
    // parent, which is then taken for a vanished one.
    static bool Reopen(const TreeFrame& child, TreeFrame& parent)
    {
        int fd = openat(child.fd.Get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_dev != parent.dev || st.st_ino != parent.ino)) {
            close(fd);
            fd = -1;
            errno = ENOENT;
        }
        if (fd < 0)
            return false;
        parent.fd = UniqueFd(fd);
        return true;
    }

    int dirFd_;
    const std::string shownPath_;
    int errFd_;
    std::vector<TreeFrame> stack_;
};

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
    TreeRemoval(dirFd, shownPath, errFd).Run(name);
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
