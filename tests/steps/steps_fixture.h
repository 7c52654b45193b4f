// A fresh folder per test and small file helpers for the step tests.
#pragma once

#include "steps/step_entry.h"
#include "steps/step_shell.h"
#include "steps/uninstall_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

class StepsTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
    const std::string& Root() const { return root_; }

    // Creates the parent folders as needed.
    void MakeFile(const std::string& relative, const std::string& content = "x");
    void MakeDir(const std::string& relative);
    void MakeLink(const std::string& relative, const std::string& target);

    bool Exists(const std::string& relative) const;
    std::string Read(const std::string& relative) const;

    std::string LogText() const { return Read("step.log"); }
    std::string LogPath() const { return Path("step.log"); }
    std::string ErrorOutputPath() const { return Path("cache_unist"); }

    static StepEntry Entry(const std::string& path, int32_t kind, int32_t scope, int32_t action,
                           int32_t quiet, int32_t fatal);

private:
    std::string root_;
};

// A step log and an entry remover whose error output lie in the test folder.
class RemoverTest : public StepsTest
{
protected:
    void SetUp() override
    {
        StepsTest::SetUp();
        log_ = std::make_unique<UninstallLog>(LogPath());
        remover_ = std::make_unique<EntryRemover>(*log_, ErrorOutputPath());
    }

    std::unique_ptr<UninstallLog> log_;
    std::unique_ptr<EntryRemover> remover_;
};

// A sleeper that returns at once.
class NoSleep : public Sleeper
{
public:
    void Sleep(unsigned) override {}
};

// Standard error of the current process, captured into a file while alive.
class StderrCapture
{
public:
    explicit StderrCapture(const std::string& path);
    ~StderrCapture();
    std::string Text();

private:
    std::string path_;
    int saved_ = -1;
};
