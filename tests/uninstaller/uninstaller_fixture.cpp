/*
 * Provides the wizard tests with a temporary mount folder and a controller cut off from the real
 * system. SetUp writes seven step scripts, each of which logs its number and prints an answer, and
 * replaces the authorization hook. Open then loads the layout, sets the controller's hooks and
 * wakes it; TearDown restores the authorization hook for the next test.
 */
#include "uninstaller/uninstaller_fixture.h"

#include "runtime/localization.h"
#include "uninstaller/runtime_ops.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

// Shared by all tests, so SetUp resets it to success each time.
OSStatus g_authorizationAnswer = errAuthorizationSuccess;

OSStatus ScriptedAuthorization(AuthorizationFlags, std::string* launcher)
{
    launcher->clear();
    return g_authorizationAnswer;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

MountFolder::MountFolder()
{
    char pattern[] = "/tmp/pelks-mount-XXXXXX";
    if (mkdtemp(pattern) != nullptr)
        path_ = pattern;
    Put("Uninstaller.app/Contents/MacOS/Uninstaller", "");
    Put("Uninstaller.app/Contents/Info.plist",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
        "<key>CFBundleDevelopmentRegion</key><string>en</string></dict></plist>\n");
}

MountFolder::~MountFolder()
{
    if (!path_.empty()) {
        std::string cmd = "rm -rf '" + path_ + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
}

void MountFolder::Put(const std::string& relative, const std::string& content)
{
    std::string full = path_ + "/" + relative;
    std::string cmd = "mkdir -p \"$(dirname '" + full + "')\"";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::ofstream(full) << content;
}

void MountFolder::Step(int n, const std::string& answer)
{
    std::string rel = "Uninstaller.app/Contents/Helpers/unstep" + std::to_string(n);
    // The answer is a printf format inside single quotes: it must not contain a single quote, and
    // percent signs and backslashes are interpreted.
    Put(rel, "#!/bin/sh\necho " + std::to_string(n) + " >> '" + path_ + "/ran'\nprintf '" + answer + "'\n");
    chmod((path_ + "/" + rel).c_str(), 0755);
}

// Lists the steps in the order they ran, repeats included; without a log file the list is empty.
std::vector<int> MountFolder::Ran() const
{
    std::vector<int> out;
    std::ifstream in(path_ + "/ran");
    int n;
    while (in >> n)
        out.push_back(n);
    return out;
}

void WizardTest::SetUpTestSuite()
{
    NSApplicationUseHeadless();
    NSApplication::sharedApplication();
}

void WizardTest::SetUp()
{
    AuthorizationObtainHook = ScriptedAuthorization;
    g_authorizationAnswer = errAuthorizationSuccess;
    for (int n = 1; n <= 7; ++n)
        mount.Step(n, "OK");
    logPath = mount.path() + "/pelks_uninstall.log";
}

void WizardTest::TearDown()
{
    AuthorizationObtainHook = AuthorizationObtainAdmin;
    // The application object outlives the test and must not keep a delegate that belonged to it.
    NSApplication::sharedApplication()->setDelegate(nullptr);
}

void WizardTest::Open()
{
    layout = LoadMainLayout(NSApplication::sharedApplication(), false);
    c = layout.controller.get();
    std::string exec = mount.executable();
    c->executablePathHook = [exec] { return exec; };
    // Records the wait instead of sleeping; onSleep lets a test act at that moment.
    c->sleepHook = [this](int ms) {
        sleeps.push_back(ms);
        if (onSleep)
            onSleep();
    };
    c->stepLogPath = logPath;
    // Waking comes last, so the controller already has its hooks and log path.
    WakeMainLayout(layout);
}

void WizardTest::Click(NSButton* button)
{
    NSApplication::sharedApplication()->dispatch([button] { button->performClick(); });
}
