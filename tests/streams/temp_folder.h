// A fresh folder per test, made the temporary directory (TMPDIR) for the
// test's time, with helpers to read, write and list files in it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace streamtest {

inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

class TempFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string tmpl = std::string(PELKS_BINARY_DIR) + "/streams_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        const char* old = getenv("TMPDIR");
        hadTmpdir_ = old != nullptr;
        if (hadTmpdir_)
            oldTmpdir_ = old;
        setenv("TMPDIR", root_.c_str(), 1);
    }

    void TearDown() override
    {
        if (hadTmpdir_)
            setenv("TMPDIR", oldTmpdir_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        if (!root_.empty())
            nftw(root_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }

    std::string Path(const std::string& name) const { return root_ + "/" + name; }

    void Write(const std::string& path, const std::string& data) const
    {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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

    // Names of the entries in the folder, sorted.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        DIR* dir = opendir(root_.c_str());
        if (dir == nullptr)
            return names;
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string root_;

private:
    bool hadTmpdir_ = false;
    std::string oldTmpdir_;
};

} // namespace streamtest
