/*
 * Answers a failed stack-guard check by first calling a later definition of the same handler,
 * found through the lookup hook. If there is none, or it returns, one message goes to stderr and
 * control passes to AbortCheck.
 */
#include "base/stack_guard.h"

#include "base/abort.h"

#include <cstdio>
#include <dlfcn.h>

// The guard word itself stays the C library's random per-thread canary: a fixed
// value would let an overflow restore it.

namespace {

const char kSspSource[] = "Src/lib/ssp/ssp";
const char kMessage[] = "*** stack smashing detected ***: application terminated\n";
static_assert(sizeof(kMessage) - 1 == 56);

unsigned char g_reported = 0;

void* NextDefinition(const char* name)
{
    return dlsym(RTLD_NEXT, name);
}

} // namespace

StackGuardLookupHookFn StackGuardLookupHook = NextDefinition;

// Built without a guard of its own: a failed check inside the handler would call the handler
// again.
extern "C" __attribute__((no_stack_protector)) void __stack_chk_fail(void)
{
    using Handler = void (*)(void);
    if (auto next = reinterpret_cast<Handler>(StackGuardLookupHook("__stack_chk_fail")))
        next();
    if (g_reported != 0)
        AbortCheck(kSspSource, 31);
    // Set before the write, so that a guard failure during reporting takes the branch above and
    // does not print again.
    g_reported = 1;
    std::fwrite(kMessage, sizeof(kMessage) - 1, 1, stderr);
    AbortCheck(kSspSource, 34);
}

extern "C" __attribute__((no_stack_protector)) void __stack_chk_fail_local(void)
{
    using Handler = void (*)(void);
    if (auto next = reinterpret_cast<Handler>(StackGuardLookupHook("__stack_chk_fail_local")))
        next();
    __stack_chk_fail();
}
