// Scripted shells, sleepers and process tables for the steps that stop
// processes: each records what the step asked for, in order, in one shared
// transcript, and answers as the test says.
#pragma once

#include "steps/process_control.h"
#include "steps/step_shell.h"
#include "steps/uninstall_log.h"

#include <csignal>
#include <functional>
#include <map>
#include <string>
#include <vector>

using Transcript = std::vector<std::string>;

// Commands are recorded but not executed. Without a handler, each one succeeds.
class ScriptedShell : public Shell
{
public:
    explicit ScriptedShell(Transcript& transcript) : transcript_(transcript) {}

    int Run(const char* command) override
    {
        transcript_.push_back(std::string("run ") + command);
        return onRun ? onRun(command) : 0;
    }
    int RunToLog(const char* command, int stream, UninstallLog& log) override
    {
        transcript_.push_back("to-log " + std::to_string(stream) + " " + command);
        // A handler takes over completely: nothing is written to the log then, which matters to
        // tests that compare the whole log. Without one, the command itself appears in angle
        // brackets.
        if (onRun)
            return onRun(command);
        log.Append("<" + std::string(command) + ">\n");
        return 0;
    }
    int RunCapture(const char* command, std::string& output) override
    {
        transcript_.push_back(std::string("capture ") + command);
        // Replaces what the caller had in the string. The status is 0 in either case, so a failing
        // capture cannot be scripted.
        output = onCapture ? onCapture(command) : "";
        return 0;
    }

    std::function<int(const std::string&)> onRun;
    std::function<std::string(const std::string&)> onCapture;

private:
    Transcript& transcript_;
};

class ScriptedSleeper : public Sleeper
{
public:
    explicit ScriptedSleeper(Transcript& transcript) : transcript_(transcript) {}
    void Sleep(unsigned seconds) override
    {
        // Recorded before the handler runs, so a handler that changes the scene does so as if
        // during this wait. No real time passes.
        transcript_.push_back("sleep " + std::to_string(seconds));
        if (onSleep)
            onSleep();
    }
    std::function<void()> onSleep;

private:
    Transcript& transcript_;
};

inline const char* SignalName(int signal)
{
    switch (signal) {
    case 0:
        return "0";
    case SIGTERM:
        return "TERM";
    case SIGKILL:
        return "KILL";
    default:
        return "?";
    }
}

class ScriptedProcesses : public ProcessControl
{
public:
    explicit ScriptedProcesses(Transcript& transcript) : transcript_(transcript) {}

    // The answer depends on the name alone, so TERM and KILL to the same name get the same result.
    // A name without a script answers ExitStatus(1), meaning that nothing matched.
    int KillByName(const char* name, int signal) override
    {
        transcript_.push_back(std::string("kill-by-name ") + SignalName(signal) + " " + name);
        auto found = byName.find(name);
        return found != byName.end() ? found->second : ExitStatus(1);
    }
    // Probes with signal 0 are not recorded: the step polls with them.
    int Kill(pid_t pid, int signal) override
    {
        if (signal != 0)
            transcript_.push_back("kill " + std::string(SignalName(signal)) + " " + std::to_string(pid));
        // The handler sees the unrecorded probes too. Without a handler each pid is reported as
        // gone, through errno as kill() does.
        if (onKill)
            return onKill(pid, signal);
        errno = ESRCH;
        return -1;
    }
    // The count is checked first so that operator[] does not insert an entry for an unknown pid.
    bool IsNamed(pid_t pid, const char* name) override { return named.count(pid) != 0 && named[pid] == name; }

    std::map<std::string, int> byName;
    std::map<pid_t, std::string> named;
    std::function<int(pid_t, int)> onKill;

private:
    Transcript& transcript_;
};
