// A fresh folder per test, on a file system that keeps user extended
// attributes where one is at hand, and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <span>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "qal/qal_error.h"
#include "qal/qal_file_attrs.h"

// Skips the test where the folder's file system refuses user attributes.
#define QALTEST_NEED_XATTRS()                                                                                \
    do {                                                                                                     \
        if (!xattrs_)                                                                                        \
            GTEST_SKIP() << "user extended attributes are not supported under " << root_;                    \
    } while (0)

namespace qaltest {

inline bool UserXattrsWork(const std::string& dir)
{
    std::string probe = dir + "/.xattr_probe";
    int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = fsetxattr(fd, "user.probe", "1", 1, 0) == 0;
    close(fd);
    unlink(probe.c_str());
    return ok;
}

inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

class FsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The build tree may sit below a folder that only its owner can
        // enter (a 0700 home): tests whose children drop to another user
        // work under /tmp instead.
        static const char* const kRoots[] = {PELKS_BINARY_DIR, "/var/tmp", "/tmp"};
        static const char* const kReachableRoots[] = {"/tmp"};
        for (const char* base : otherUsersReach_ ? std::span<const char* const>(kReachableRoots)
                                                 : std::span<const char* const>(kRoots)) {
            std::string tmpl = std::string(base) + "/qal_fs_test.XXXXXX";
            if (mkdtemp(tmpl.data()) == nullptr)
                continue;
            if (root_.empty())
                root_ = tmpl;
            if (UserXattrsWork(tmpl)) {
                if (root_ != tmpl)
                    rmdir(root_.c_str());
                root_ = tmpl;
                xattrs_ = true;
                break;
            }
            if (root_ != tmpl)
                rmdir(tmpl.c_str());
        }
        ASSERT_FALSE(root_.empty());
    }

    void TearDown() override
    {
        if (!root_.empty())
            nftw(root_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }

    std::string Path(const std::string& name) const { return root_ + "/" + name; }

    void Write(const std::string& path, const std::string& data, mode_t mode = 0600) const
    {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        close(fd);
    }

    std::string Read(const std::string& path) const
    {
        std::string data;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return "<missing>";
        char chunk[4096];
        ssize_t n;
        while ((n = read(fd, chunk, sizeof chunk)) > 0)
            data.append(chunk, static_cast<size_t>(n));
        close(fd);
        return data;
    }

    bool Exists(const std::string& path) const
    {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }

    std::string root_;
    bool xattrs_ = false;
    // Set in a derived fixture's constructor when another user must reach root_.
    bool otherUsersReach_ = false;
};

// An attribute list naming one extended attribute.
inline std::vector<uint8_t> XattrList(const char* name)
{
    std::vector<uint8_t> list(64);
    QalAttrsInit(list.data(), static_cast<uint32_t>(list.size()));
    QalAttrsInsert(reinterpret_cast<_qal_filename_attrs_t_*>(list.data()), static_cast<uint32_t>(list.size()),
                   QAL_ATTR_XATTR_NAME, name, static_cast<uint32_t>(strlen(name)));
    return list;
}

inline const _qal_filename_attrs_t_* List(const std::vector<uint8_t>& list)
{
    return reinterpret_cast<const _qal_filename_attrs_t_*>(list.data());
}

// The errno that the layer's last error holds (class 0), else -1.
inline int LastErrno()
{
    uint64_t last = QalGetLastError();
    return static_cast<uint32_t>(last) == QAL_ERRCLASS_ERRNO ? static_cast<int>(last >> 32) : -1;
}

inline uint32_t LastClass()
{
    return static_cast<uint32_t>(QalGetLastError());
}
inline uint32_t LastCode()
{
    return static_cast<uint32_t>(QalGetLastError() >> 32);
}

} // namespace qaltest
