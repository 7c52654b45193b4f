// What a step runs or waits for, behind interfaces that tests can script.
#pragma once

#include <string>

class UninstallLog;

class Shell
{
public:
    virtual ~Shell() = default;
    // Runs a command text through /bin/bash; the result reads like system()'s
    // wait status, -1 when no shell could be started. The real shell runs
    // without start-up files in a fixed environment: PATH
    // "/usr/bin:/bin:/usr/sbin:/sbin" and the caller's LANG and LC_ALL.
    virtual int Run(const char* command) = 0;
    // Runs a command text whose output stream (1 or 2) the original text
    // appended to the step log with ">>": that stream is the log, opened by
    // the log's own checks (or discarded when it cannot be opened), so that a
    // command the text puts in the background goes on writing there after
    // its shell has ended.
    virtual int RunToLog(const char* command, int stream, UninstallLog& log) = 0;
    // Runs a command text that the original read through popen(): its
    // standard output is collected into `output`. Shells that cannot collect
    // answer -1 and leave it empty.
    virtual int RunCapture(const char* command, std::string& output)
    {
        (void)command;
        output.clear();
        return -1;
    }
};

class BashShell : public Shell
{
public:
    int Run(const char* command) override;
    int RunToLog(const char* command, int stream, UninstallLog& log) override;
    int RunCapture(const char* command, std::string& output) override;
};

class Sleeper
{
public:
    virtual ~Sleeper() = default;
    virtual void Sleep(unsigned seconds) = 0;
};

class RealSleeper : public Sleeper
{
public:
    void Sleep(unsigned seconds) override;
};
