/*
 * Reports a failed check and then ends the process in one of three ways, which differ in the kind
 * reported and the call that ends it.
 */
#include "base/abort.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

AbortHookFn AbortHook = nullptr;

namespace {

void AbortReport(const char* kind, const char* sourcePath, int line)
{
    if (AbortHook != nullptr) {
        AbortHook(kind, sourcePath, line);
        // A hook replaces the standard error line.
        return;
    }
    std::fprintf(stderr, "[%s: %s : %d]\n", kind, sourcePath, line);
    std::fflush(stderr);
}

} // namespace

void AbortCheck(const char* sourcePath, int line)
{
    AbortReport("ABORT", sourcePath, line);
    std::abort();
}

void ExitCheck_(const char* sourcePath, int line, int status)
{
    AbortReport("_EXIT", sourcePath, line);
    // Unlike exit, _exit runs no atexit handlers.
    _exit(status);
}

void ExitCheck(const char* sourcePath, int line, int status)
{
    AbortReport("EXIT", sourcePath, line);
    std::exit(status);
}
