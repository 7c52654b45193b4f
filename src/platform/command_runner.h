// The synchronous command runner: starts a child program, feeds its standard
// input, collects its standard output and error into uu_buffers and returns
// its exit code, all on the calling thread.
//
// Results: 0..255 the exit-code byte of the child's wait status (a child ended
// by a signal therefore reads 0, and a child that could not run its program
// reads 70); kRunCmdFailed when no child could be started, reading its output
// failed or waiting for it failed; kRunCmdCancelled after RunCmdCancelAll;
// kRunCmdTimedOut when the child was silent for longer than the time-out.
// Whenever no wait status was obtained, both output buffers (also those the
// caller passed in) are freed and their pointers set to NULL; otherwise the
// caller owns and frees them. Failures are reported through EventLogInstance.
//
// Threads: any number of threads may run commands at once; all runs of a
// process share one cancel pipe, and the runner stays consistent across a
// fork made anywhere in the process.
#pragma once

#include "platform/uu_buffer.h"

#include <cstdint>
#include <sys/types.h>

struct RunCmdParams;

// Called with the child's input descriptor, or -1 once the input is finished.
// A callback set without stdin data ends the input by clearing the record's
// feed field; until then it is called after every cycle.
using RunCmdFeedFn = void (*)(int fd, RunCmdParams* params);

struct RunCmdParams
{
    uu_buffer* stdin_data;    // its unread bytes go to the child, unchanged; NULL for none
    uu_buffer** stdout_buf;   // NULL discards; a NULL buffer is created on the first data
    uu_buffer** stderr_buf;   // the same for standard error
    char** argv;              // NULL-terminated; argv[0] is the program
    uint32_t timeout;         // seconds the child may stay silent; 0 for no limit
    pid_t pid;                // out: the child, once it exists
    uint8_t use_pty;          // 1: one pseudo-terminal carries input and all output
    uint8_t terminate_gently; // 1: a child to be stopped gets SIGTERM, else SIGKILL
    RunCmdFeedFn feed;
    void* feed_arg; // the callback's own; the runner never reads it
    // NULL: the child inherits the environment and argv[0] is looked up along
    // PATH (as root only along a fixed system PATH); else the environment
    // given, and argv[0] is the path itself.
    char** envp;
    uid_t uid; // (uid_t)-1 keeps the caller's
    gid_t gid; // (gid_t)-1 keeps the caller's
};

constexpr int kRunCmdFailed = -1;
constexpr int kRunCmdCancelled = -2;
constexpr int kRunCmdTimedOut = -3;

// The exit code a child reports when it cannot switch user or run its program.
constexpr int kRunCmdChildFailed = 70;

int RunCmd(RunCmdParams* params);

// Pipes, SIGKILL, the caller's environment, user and group.
int RunCmd7(char** argv, uu_buffer* stdinData, uu_buffer** stdoutBuf, uu_buffer** stderrBuf, uint32_t timeout,
            RunCmdFeedFn feed, void* feedArg);
// Pipes, no time-out, SIGKILL, no callback, the caller's user and group.
int RunCmdEnv(char** argv, char** envp, uu_buffer* stdinData, uu_buffer** stdoutBuf, uu_buffer** stderrBuf);
// A pseudo-terminal, no time-out, SIGKILL, no callback, the caller's
// environment, user and group.
int RunCmdPty(char** argv, uu_buffer* stdinData, uu_buffer** stdoutBuf);

// Stops every run in progress: one byte per run into the cancel pipe.
void RunCmdCancelAll();
