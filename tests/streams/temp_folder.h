// A fresh folder per test (the OS layer's file-system fixture), made the
// temporary directory (TMPDIR) for the test's time, so that every temporary
// file a stream makes can be counted and seen deleted.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <vector>

#include "qal/qal_fs_fixture.h"

namespace streamtest {

class TempFolderTest : public qaltest::FsTest
{
protected:
    void SetUp() override
    {
        FsTest::SetUp();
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
        FsTest::TearDown();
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

private:
    bool hadTmpdir_ = false;
    std::string oldTmpdir_;
};

} // namespace streamtest
