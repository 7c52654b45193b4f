/*
 * Drives StopGuiAgents and RemoveGlobalLoginItem against scripted processes, shell and sleeper, so
 * no real process is signalled and no time passes. Each double appends its requests to one shared
 * transcript, which lets a test check the order of kills and waits across them. Results are
 * checked through the returned number, the log text and the modes of files under the test's root
 * folder. The login item tests build on the same fixture but use real LoginItems objects on
 * folders of their own.
 */
#include "steps/steps_fixture.h"

#include "steps/agent_steps.h"
#include "steps/installed_product.h"
#include "steps/login_items.h"
#include "steps/scripted_seams.h"

#include <gmock/gmock.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

class AgentStepTest : public RemoverTest
{
protected:
    void SetUp() override
    {
        RemoverTest::SetUp();
        // The row is copied, so pointing its bundle path into the test's root leaves the shared
        // table as it was.
        product_ = InstalledProductTable[3];
        snprintf(product_.bundlePath, sizeof product_.bundlePath, "%s", Path("Vindo.app").c_str());
        // The product pointer is set after the aggregate is built and refers to the fixture's own
        // row. A test can clear it to play an unknown product.
        context_ = std::make_unique<StepContext>(StepContext{*log_, *remover_, shell_, sleeper_, -1, {}});
        context_->product = &product_;
    }

    // Gives the permission bits without the file type, or 0 when stat fails. stat follows links,
    // so a link reports the mode of its target.
    mode_t ModeOf(const std::string& relative)
    {
        struct stat st;
        return stat(Path(relative).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    // Declared ahead of the doubles because they keep references to it; members are destroyed in
    // reverse order, so it outlives them.
    Transcript transcript_;
    ScriptedShell shell_{transcript_};
    ScriptedSleeper sleeper_{transcript_};
    ScriptedProcesses processes_{transcript_};
    InstalledProductRow product_;
    std::unique_ptr<StepContext> context_;
};

TEST_F(AgentStepTest, AgentsGetTermThenKillWithTheirWaits)
{
    // The other two names are unscripted and answer ExitStatus(1). The empty log below therefore
    // also shows that their "nothing matched" is ignored.
    processes_.byName["pelks_dock"] = ExitStatus(0);
    EXPECT_EQ(StopGuiAgents(*context_, processes_), 0u);
    // TERM goes out one agent at a time with a pause after each, the longest after the last. The
    // three KILLs follow back to back and share one final second.
    EXPECT_THAT(transcript_,
                ElementsAre("kill-by-name TERM pelks_gui", "sleep 1", "kill-by-name TERM pelks_tray",
                            "sleep 1", "kill-by-name TERM pelks_dock", "sleep 10",
                            "kill-by-name KILL pelks_gui", "kill-by-name KILL pelks_tray",
                            "kill-by-name KILL pelks_dock", "sleep 1"));
    EXPECT_EQ(LogText(), "");
}

TEST_F(AgentStepTest, ResultOfTheLastKillDecides)
{
    // ExitStatus(1) means nothing matched, so it is logged but is still success. ExitStatus(2)
    // comes back as 2 without a log line, while -1, a kill that could not be run, comes back as 1
    // with an error.
    struct Case
    {
        int lastKill;
        unsigned errnum;
        const char* log;
    } cases[] = {
        {ExitStatus(0), 0, ""},
        {ExitStatus(1), 0, "NO GUI was running.\n"},
        {ExitStatus(2), 2, ""},
        {-1, 1, "ERROR: stopping GUI agents failed!\n"},
    };
    for (const Case& c : cases) {
        // The log is removed each round so that the exact comparison sees the lines of this round
        // alone.
        unlink(LogPath().c_str());
        processes_.byName["pelks_dock"] = c.lastKill;
        // Earlier results do not count.
        processes_.byName["pelks_gui"] = -1;
        EXPECT_EQ(StopGuiAgents(*context_, processes_), c.errnum) << c.lastKill;
        EXPECT_EQ(LogText(), c.log) << c.lastKill;
    }
}

TEST_F(AgentStepTest, FirstConfigurationSlotThatExistsBecomesReadable)
{
    // Both slots exist and start at 0600. The first gains read permission for others, 0600 | 0004
    // = 0604, and the second must stay untouched because the search ends at the first hit.
    MakeFile("Vindo.app/Contents/upelks/etc/pelks/pelks.cfg");
    MakeFile("Vindo.app/Contents/etc/pelks.cfg");
    chmod(Path("Vindo.app/Contents/upelks/etc/pelks/pelks.cfg").c_str(), 0600);
    chmod(Path("Vindo.app/Contents/etc/pelks.cfg").c_str(), 0600);
    EXPECT_EQ(StopGuiAgents(*context_, processes_), 0u);
    EXPECT_EQ(ModeOf("Vindo.app/Contents/upelks/etc/pelks/pelks.cfg"), 0604u);
    EXPECT_EQ(ModeOf("Vindo.app/Contents/etc/pelks.cfg"), 0600u);

    // With the first slot gone, the same call has to fall through to the second.
    unlink(Path("Vindo.app/Contents/upelks/etc/pelks/pelks.cfg").c_str());
    EXPECT_EQ(StopGuiAgents(*context_, processes_), 0u);
    EXPECT_EQ(ModeOf("Vindo.app/Contents/etc/pelks.cfg"), 0604u);
}

TEST_F(AgentStepTest, ConfigurationLinkIsRefusedWithoutTheFinalWait)
{
    // The link's target holds the mode that must not change: a chmod that followed the link would
    // turn 0600 into 0604 on a file outside the bundle.
    MakeFile("secret", "s");
    chmod(Path("secret").c_str(), 0600);
    MakeDir("Vindo.app/Contents/etc");
    MakeLink("Vindo.app/Contents/etc/pelks.cfg", Path("secret"));
    EXPECT_EQ(StopGuiAgents(*context_, processes_), 5u);
    EXPECT_EQ(ModeOf("secret"), 0600u);
    EXPECT_THAT(LogText(),
                testing::StartsWith("NO GUI was running.\nERROR: changing cfg mode failed! err= "));
    // On this failure the step returns before its last one-second sleep, so the final KILL is the
    // last entry.
    EXPECT_EQ(transcript_.back(), "kill-by-name KILL pelks_dock");
}

TEST_F(AgentStepTest, UnknownProductListsProcessesWhateverTheKills)
{
    context_->product = nullptr;
    // With a known product this -1 would make the step return 1; without one the result is 0
    // whatever the kills say.
    processes_.byName["pelks_dock"] = -1;
    EXPECT_EQ(StopGuiAgents(*context_, processes_), 0u);
    EXPECT_EQ(LogText(), "<ps -Af | grep QAV>\n<ps -Af | grep PELK>\n<ps -Af | grep pelks>\n");
    // The three listings are the last three entries, so the third from the end is the first of
    // them. The 1 is the stream passed to RunToLog.
    EXPECT_EQ(transcript_[transcript_.size() - 3], "to-log 1 ps -Af | grep QAV");
}

class LoginItemStepTest : public AgentStepTest
{
protected:
    void SetUp() override
    {
        AgentStepTest::SetUp();
        // Adding an item fails for a path that does not exist, so both bundles have to be there
        // first.
        MakeDir("Vindo.app");
        MakeDir("Other.app");
        MakeDir("global");
        MakeDir("session");
        items_ = LoginItems(Path("global"), Path("session"));
    }
    LoginItems items_;
};

TEST_F(LoginItemStepTest, ProductsGlobalItemGoesOthersStay)
{
    ASSERT_EQ(items_.makeStartupAtLoginEnabled(Path("Other.app").c_str(), true, true, false), 0);
    ASSERT_EQ(items_.makeStartupAtLoginEnabled(Path("Vindo.app").c_str(), true, true, false), 0);
    // The same bundle also goes into the session list, to show that removing the global item
    // leaves that one alone.
    ASSERT_EQ(items_.makeStartupAtLoginEnabled(Path("Vindo.app").c_str(), true, false, false), 0);
    EXPECT_EQ(RemoveGlobalLoginItem(*context_, &items_), 0u);

    // The query reads the session list, so an object with its two folders swapped answers for the
    // global one.
    LoginItems globalAsSession{Path("session"), Path("global")};
    EXPECT_FALSE(globalAsSession.isStartupAtLoginEnabled(Path("Vindo.app").c_str()));
    EXPECT_TRUE(globalAsSession.isStartupAtLoginEnabled(Path("Other.app").c_str()));
    EXPECT_TRUE(items_.isStartupAtLoginEnabled(Path("Vindo.app").c_str()));
}

TEST_F(LoginItemStepTest, UnknownProductOrNoObject)
{
    ASSERT_EQ(items_.makeStartupAtLoginEnabled(Path("Vindo.app").c_str(), true, true, false), 0);
    // A null object is reported as 100 when the product is known. With no product, the call below
    // returns 0 and the item stays listed.
    EXPECT_EQ(RemoveGlobalLoginItem(*context_, nullptr), 100u);
    EXPECT_EQ(LogText(), "ERROR: removing launched agents1!\n");
    context_->product = nullptr;
    EXPECT_EQ(RemoveGlobalLoginItem(*context_, &items_), 0u);
    LoginItems globalAsSession{Path("session"), Path("global")};
    EXPECT_TRUE(globalAsSession.isStartupAtLoginEnabled(Path("Vindo.app").c_str()));
}

TEST(AgentStepPrograms, NamesAndTitles)
{
    EXPECT_STREQ(Unstep1.name, "unstep1");
    EXPECT_STREQ(Unstep1.title, "Stopping all GUI agents...\n");
    EXPECT_STREQ(Unstep3.name, "unstep3");
    EXPECT_STREQ(Unstep3.title, "Removing launched agents...\n");
}

} // namespace
