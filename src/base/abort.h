// The abort convention: a failed invariant check reports (kind, source path,
// line) through AbortHook, or as one line on standard error, then ends the
// process.
#pragma once

using AbortHookFn = void (*)(const char* kind, const char* sourcePath, int line);

// Set by program start-up; NULL in programs that never run it.
extern AbortHookFn AbortHook;

// Kind "ABORT": report, then abort().
[[noreturn]] void AbortCheck(const char* sourcePath, int line);
// Kind "_EXIT": report, then _exit(status).
[[noreturn]] void ExitCheck_(const char* sourcePath, int line, int status);
// Kind "EXIT": report, then exit(status).
[[noreturn]] void ExitCheck(const char* sourcePath, int line, int status);

// Check helpers: `path` is the unit's source path as the system names it.
#define PELKS_CHECK(cond, path, line)                                                                        \
    do {                                                                                                     \
        if (!(cond))                                                                                         \
            AbortCheck(path, line);                                                                          \
    } while (0)
