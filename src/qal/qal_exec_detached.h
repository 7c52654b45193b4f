// Starting a program detached from the caller (a grandchild in its own
// process group, never waited for).
#pragma once

int QalExecDetached(const char* path, char* const argv[]);
