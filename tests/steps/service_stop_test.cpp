/*
 * Runs StopService through its ways of ending the daemon: launchd, a TERM to the pid from the pid
 * file, and forced kills by name. Pid and job files are real files under the test's root, while
 * the launchctl listing, signals, waits and extension tools are scripted and share one transcript.
 * Changing the listing, the pid file or the answers to probes during a run moves the step from one
 * way to the next. Tests then compare the log, the transcript and the returned number.
 */
#include "steps/steps_fixture.h"

#include "steps/kext.h"
#include "steps/scripted_seams.h"
#include "steps/service_stop.h"

#include "runtime/error_texts.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <unistd.h>

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// The tool hook is a plain function, so it reaches the running test's transcript through this
// pointer.
Transcript* g_transcript = nullptr;

// kextstat lists nothing: the extensions are not loaded.
int NoKextLoaded(char** argv, uu_buffer**)
{
    // The third argument is the bundle id, after the program and its -b option. The output buffer
    // is left alone, which reads as an empty listing.
    g_transcript->push_back(std::string("tool ") + argv[0] + " " + argv[2]);
    return 0;
}

constexpr pid_t kDaemonPid = 4242;

class ServiceStopTest : public RemoverTest
{
protected:
    void SetUp() override
    {
        RemoverTest::SetUp();
        g_transcript = &transcript_;
        KextToolHook = NoKextLoaded;
        pidFile_ = Path("pelks_daemon.pid");
        jobFile_ = Path("com.pelk.pelks_daemon.plist");
        // These point into the fixture's strings, so the strings must be set first and not changed
        // while the files are in use.
        files_.pidFile = pidFile_.c_str();
        files_.jobFile = jobFile_.c_str();
        context_ = std::make_unique<StepContext>(StepContext{*log_, *remover_, shell_, sleeper_, -1, {}});
        // The flag is read at each call, so a test can make the job vanish in the middle of a run.
        shell_.onCapture = [this](const std::string&) {
            return listed_ ? "123 0 com.pelk.pelks_daemon\n" : "";
        };
    }
    void TearDown() override
    {
        g_transcript = nullptr;
        RemoverTest::TearDown();
    }

    unsigned Run() { return StopService(*context_, processes_, files_); }
    void WritePid(const std::string& text) { MakeFile("pelks_daemon.pid", text); }
    // The daemon answers probes for `polls` of them, then is gone.
    void DaemonLivesFor(int polls)
    {
        WritePid(std::to_string(kDaemonPid) + "\n");
        processes_.named[kDaemonPid] = "pelks_daemon";
        processes_.onKill = [this, polls](pid_t, int signal) {
            // Only probes are counted; a real signal succeeds at once. With polls = 1 the first
            // probe tests 0 >= 1 and finds the daemon alive, and the second tests 1 >= 1 and finds
            // it gone.
            if (signal == 0 && probes_++ >= polls) {
                errno = ESRCH;
                return -1;
            }
            return 0;
        };
    }
    size_t Count(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    // A run that gets through to the extensions ends its log with these two lines, so a test can
    // tell from them whether the step went all the way.
    const std::string kKextLines = "removing kernel extention pfw\nremoving kernel extention mac\n";
    Transcript transcript_;
    ScriptedShell shell_{transcript_};
    ScriptedSleeper sleeper_{transcript_};
    ScriptedProcesses processes_{transcript_};
    std::string pidFile_;
    std::string jobFile_;
    ServiceFiles files_;
    bool listed_ = false;
    int probes_ = 0;
    std::unique_ptr<StepContext> context_;
};

TEST_F(ServiceStopTest, NothingRunning)
{
    // There is no pid file and the job is not listed. The step still ends the pelks_sci agent,
    // runs the dissociation and asks about both extensions.
    EXPECT_EQ(Run(), 0u);
    EXPECT_EQ(LogText(),
              "Dissociating...\nStopping service...\ndaemon is NOT running\nNO service was running.\n" +
                  kKextLines);
    EXPECT_THAT(
        transcript_,
        ElementsAre("kill-by-name TERM pelks_sci", "sleep 10", "kill-by-name KILL pelks_sci",
                    "run /Applications/.pelks/Contents/MacOS/pelks_daemon --dissociate --wait-respond "
                    "1>/dev/null 2>/dev/null",
                    "capture launchctl list | grep com.pelk.pelks_daemon",
                    "tool /usr/sbin/kextstat com.pelk.kext.pelks-pfw",
                    "tool /usr/sbin/kextstat com.pelk.kext.pelks-mac"));
}

TEST_F(ServiceStopTest, StoppedByLaunchdThenJobUnloaded)
{
    DaemonLivesFor(0);
    // This file only decides that the job's file exists. The commands and the log name the fixed
    // path in /Library/LaunchDaemons.
    MakeFile("com.pelk.pelks_daemon.plist");
    listed_ = true;
    int waits = 0;
    // The unload command takes the job off the listing, so the check after it finds it gone
    // without waiting. Having a handler also keeps the bracketed commands out of the log, which is
    // compared in full below.
    shell_.onRun = [this](const std::string& command) {
        if (command == "launchctl unload /Library/LaunchDaemons/com.pelk.pelks_daemon.plist &")
            listed_ = false;
        return 0;
    };
    // The daemon ends on the second wait.
    sleeper_.onSleep = [this, &waits] {
        // All sleeps of the run are counted: the agents' ten seconds, the one after the stop
        // request, then the first round of waiting. Removing the pid file in that round is what
        // tells the step that the daemon has stopped, so one waiting line is logged.
        if (++waits == 3)
            unlink(pidFile_.c_str());
    };
    EXPECT_EQ(Run(), 0u);
    EXPECT_EQ(LogText(),
              "Dissociating...\nStopping service...\ndaemon is running\nStopping service via launchctl\n"
              "Waiting until was stopped via launchctl...\n"
              "Service has sucessfully stopped by launchctl\n"
              "unloading launchctl item /Library/LaunchDaemons/com.pelk.pelks_daemon.plist\n"
              "/Library/LaunchDaemons/com.pelk.pelks_daemon.plist has sucessfully removed by launchctl\n" +
                  kKextLines);
    EXPECT_THAT(transcript_, Contains("to-log 2 launchctl stop com.pelk.pelks_daemon &"));
    EXPECT_THAT(transcript_,
                Contains("to-log 2 launchctl unload /Library/LaunchDaemons/com.pelk.pelks_daemon.plist &"));
    // A stop that launchd carried out must not be followed by a signal.
    EXPECT_THAT(transcript_, Not(Contains(HasSubstr("kill TERM"))));
}

TEST_F(ServiceStopTest, DaemonThatLaunchdDoesNotStopGetsTheSignal)
{
    // The 0 concerns probes only. The pid file stays, so the wait for launchd runs through all its
    // rounds before the step turns to TERM; the first probe after that finds the daemon gone.
    DaemonLivesFor(0);
    listed_ = true;
    EXPECT_EQ(Run(), 0u);
    const std::string log = LogText();
    EXPECT_EQ(Count(log, "Waiting until was stopped via launchctl...\n"), 15u);
    EXPECT_THAT(log, HasSubstr("Waiting until was stopped via launchctl...\nStopping service via kill -TERM\n"
                               "kill -TERM 4242\n"));
    EXPECT_THAT(log, Not(HasSubstr("sucessfully stopped")));
    // The agents' wait, one after the stop, its 15 rounds, and the 15 rounds of
    // the job that stays listed.
    std::vector<std::string> sleeps;
    for (const std::string& entry : transcript_) {
        // True for entries that begin with "sleep", since the search may match at position 0 only.
        if (entry.rfind("sleep", 0) == 0)
            sleeps.push_back(entry);
    }
    EXPECT_EQ(sleeps.size(), 1u + 1u + 15u + 15u);
    EXPECT_THAT(transcript_, Contains("kill TERM 4242"));
}

TEST_F(ServiceStopTest, PidFileWithoutAUsablePidSendsNoSignal)
{
    // The file exists, so the daemon counts as running, but none of these texts gives a positive
    // pid that fits. 0 and -5 matter most, because kill() would take them as process groups; the
    // long number exceeds 64 bits.
    for (const char* text : {"", "text", "0", "-5", "99999999999999999999", " \n"}) {
        unlink(LogPath().c_str());
        transcript_.clear();
        WritePid(text);
        EXPECT_EQ(Run(), 0u) << text;
        EXPECT_EQ(LogText(), "Dissociating...\nStopping service...\ndaemon is running\n"
                             "Stopping service via kill -TERM\n" +
                                 kKextLines)
            << text;
        // The log also lacks a "kill -TERM" line with a number, so the step gives up on the signal
        // before it logs a pid.
        EXPECT_THAT(transcript_, Not(Contains(HasSubstr("kill TERM")))) << text;
    }
}

TEST_F(ServiceStopTest, PidOfAnotherProcessOrOfNoneIsTakenForGone)
{
    const std::string warning =
        std::string("WARNING: pelks_daemon has been aborted before uninstallation!. err=") +
        std::to_string(ESRCH) + " '" + ErrnoText(ESRCH) + "'\n";
    // The pid names some other program; then the daemon's pid, but it ends
    // before the signal reaches it.
    processes_.named[kDaemonPid] = "bash";
    // Written without a newline, which the step accepts as well.
    WritePid(std::to_string(kDaemonPid));
    EXPECT_EQ(Run(), 0u);
    EXPECT_THAT(LogText(), HasSubstr("kill -TERM 4242\n" + warning + kKextLines));
    // The name is checked before the signal, so a pid that now belongs to another program is
    // reported as ESRCH without being signalled.
    EXPECT_THAT(transcript_, Not(Contains(HasSubstr("kill TERM"))));

    unlink(LogPath().c_str());
    // Now the name matches and TERM is sent, but the process table has no handler and answers
    // ESRCH. The warning is the same, and the step still succeeds.
    processes_.named[kDaemonPid] = "pelks_daemon";
    EXPECT_EQ(Run(), 0u);
    EXPECT_THAT(LogText(), HasSubstr("kill -TERM 4242\n" + warning + kKextLines));
    EXPECT_THAT(transcript_, Contains("kill TERM 4242"));
}

TEST_F(ServiceStopTest, DaemonThatEndsWithinThePollsIsNotForced)
{
    // Each probe that finds the daemon alive costs one wait. With 15, probes 1 to 15 find it alive
    // and the sixteenth, after the last wait, finds it gone, so even that case is not forced.
    struct Case
    {
        int lives;
        size_t waits;
    } cases[] = {{0, 0}, {1, 1}, {15, 15}};
    for (const Case& c : cases) {
        unlink(LogPath().c_str());
        transcript_.clear();
        // The counter carries over between runs, so without the reset the second and third daemons
        // would be gone too early.
        probes_ = 0;
        DaemonLivesFor(c.lives);
        EXPECT_EQ(Run(), 0u);
        const std::string log = LogText();
        EXPECT_EQ(Count(log, "Waiting until service exits...\n"), c.waits) << c.lives;
        EXPECT_THAT(log, Not(HasSubstr("Forced"))) << c.lives;
        EXPECT_THAT(log, HasSubstr("Stopping service via kill -TERM\nkill -TERM 4242\n")) << c.lives;
        EXPECT_THAT(log, testing::EndsWith(kKextLines)) << c.lives;
    }
}

TEST_F(ServiceStopTest, StubbornDaemonIsForcedAfterTheFifteenthPoll)
{
    // One more than the longest case above: the sixteenth probe still finds the daemon alive, and
    // the step stops waiting and uses force.
    DaemonLivesFor(16);
    EXPECT_EQ(Run(), 0u);
    EXPECT_EQ(Count(LogText(), "Waiting until service exits...\n"), 15u);
    EXPECT_THAT(LogText(),
                HasSubstr("Waiting until service exits...\nStopping of KAC.\nForced stopping of service.\n" +
                          kKextLines));
    // The last two entries are the kextstat queries for the extensions. The nine before them cover
    // the forced stop and the job check that follows it.
    std::vector<std::string> tail(transcript_.end() - 11, transcript_.end() - 2);
    // pelks_kac gets a TERM and eight seconds first; then KILL goes to all five names without a
    // pause between them.
    EXPECT_THAT(tail, ElementsAre("kill-by-name TERM pelks_kac", "sleep 8", "kill-by-name KILL pelks_sci",
                                  "kill-by-name KILL pelks_daemon", "kill-by-name KILL pelks_mac",
                                  "kill-by-name KILL pelks_kac", "kill-by-name KILL pelks_proxy", "sleep 2",
                                  "capture launchctl list | grep com.pelk.pelks_daemon"));
}

TEST_F(ServiceStopTest, SignalThatFailsOtherwiseFailsTheStep)
{
    // Called for the pid file and the process name; its signal handler is replaced just below.
    DaemonLivesFor(0);
    listed_ = true;
    processes_.onKill = [](pid_t, int) {
        errno = EPERM;
        return -1;
    };
    // Unlike ESRCH, EPERM means that the daemon may still be running. The step returns 3 right
    // after logging the error, so the job is not unloaded and the extensions are not queried.
    EXPECT_EQ(Run(), 3u);
    EXPECT_THAT(LogText(),
                testing::EndsWith(std::string("kill -TERM 4242\nERROR: stopping service failed!. err=") +
                                  std::to_string(EPERM) + " '" + ErrnoText(EPERM) + "'\n"));
    EXPECT_THAT(transcript_, Not(Contains(HasSubstr("tool "))));
    EXPECT_THAT(transcript_, Not(Contains(HasSubstr("unload"))));
}

TEST_F(ServiceStopTest, JobWithoutItsFileIsRemovedAndWatched)
{
    // The job is listed although there is no pid file and no job file. With no file to unload, the
    // step removes the job by its label instead.
    listed_ = true;
    EXPECT_EQ(Run(), 0u);
    const std::string log = LogText();
    EXPECT_THAT(log,
                HasSubstr("NO service was running.\nlaunchctl item /Library/LaunchDaemons/"
                          "com.pelk.pelks_daemon.plist NOT exists! Removing \"com.pelk.pelks_daemon\"\n"));
    // The listing never changes here, so the wait uses up its 15 rounds. The timeout is only
    // logged: the run returns 0 and goes on to the extensions.
    EXPECT_EQ(Count(log, "Waiting until plist was unloaded from launchd...\n"), 15u);
    EXPECT_THAT(log, HasSubstr("Waiting until plist was unloaded from launchd...\n/Library/LaunchDaemons/"
                               "com.pelk.pelks_daemon.plist unload timeouted !\n" +
                               kKextLines));
    EXPECT_THAT(transcript_, Contains("to-log 2 launchctl remove com.pelk.pelks_daemon &"));
}

TEST_F(ServiceStopTest, UnexpectedListingStillCountsAsListed)
{
    // Whatever columns launchctl prints, any output of the filter is a job.
    listed_ = false;
    shell_.onCapture = [](const std::string&) {
        return std::string("garbage com.pelk.pelks_daemon extra cols");
    };
    EXPECT_TRUE(IsDaemonListed(shell_));
    // An empty answer is what the filter gives when no line matches, and it is the case that
    // counts as not listed.
    shell_.onCapture = [](const std::string&) { return std::string(); };
    EXPECT_FALSE(IsDaemonListed(shell_));
}

} // namespace
