// A throwaway mount folder holding an Uninstaller.app with scripted step
// programs, and a headless wizard woken on it with the authorization, the
// sleeps and the step log scripted.
#pragma once

#include "mac/authorization.h"
#include "uninstaller/main_layout.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

class MountFolder
{
public:
    MountFolder();
    ~MountFolder();
    const std::string& path() const { return path_; }
    std::string app() const { return path_ + "/Uninstaller.app"; }
    std::string executable() const { return app() + "/Contents/MacOS/Uninstaller"; }
    // Helpers/unstepN: records its number, then prints answer.
    void Step(int n, const std::string& answer);
    // Writes a file below the folder (made with its parents).
    void Put(const std::string& relative, const std::string& content);
    // The step numbers in the order they ran.
    std::vector<int> Ran() const;

private:
    std::string path_;
};

std::string ReadFile(const std::string& path);

// The right is granted (or refused) without asking; the tools run directly.
extern OSStatus g_authorizationAnswer;
OSStatus ScriptedAuthorization(AuthorizationFlags flags, std::string* launcher);

class WizardTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;
    // Loads the layout with the seams set, and wakes it.
    void Open();
    // Clicks as the user does: one action of the loop.
    void Click(NSButton* button);

    MountFolder mount;
    MainLayout layout;
    Uninsta_MainWin_Ctrl* c = nullptr;
    std::vector<int> sleeps;
    std::function<void()> onSleep;
    std::string logPath;
};
