// The programs' own handler for a failed stack-guard check.
#pragma once

// Finds the next definition of a handler name behind the program's own
// (dlsym(RTLD_NEXT, name) by default); tests replace it.
using StackGuardLookupHookFn = void* (*)(const char* name);
extern StackGuardLookupHookFn StackGuardLookupHook;

extern "C" {
[[noreturn]] void __stack_chk_fail(void);
[[noreturn]] void __stack_chk_fail_local(void);
}
