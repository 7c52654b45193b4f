// A fresh folder per test, removed with everything in it afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

class UpdTestDir : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and
        // pattern holds the real folder name afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "updtest.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        // A test may have taken rights away from the folder, and without them remove_all could not
        // empty it. The error_code overloads keep a failed cleanup from throwing.
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    void Write(const std::string& name, const std::string& bytes) const
    {
        std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    std::string Read(const std::string& name) const
    {
        std::ifstream in(Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool Exists(const std::string& name) const
    {
        // symlink_status looks at the link itself, so a link whose target is gone still counts as
        // existing.
        return std::filesystem::exists(std::filesystem::symlink_status(Path(name)));
    }

    std::string dir_;
};

// Runs body as an unprivileged user (in a child that owns dir) when the
// test runs as root, whom read-only folders do not stop.
template <class F> inline void AsUnprivileged(const std::string& dir, F body)
{
    if (geteuid() != 0) {
        body();
        return;
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
            lchown(entry.path().c_str(), 65534, 65534);
        // The group must change first, because after setuid the process may no longer call setgid.
        // Status 2 marks a failed switch, 1 a failed check in body.
        if (chown(dir.c_str(), 65534, 65534) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        body();
        // _exit keeps the child from running the rest of the test program; the parent learns of
        // failures through the status alone.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
