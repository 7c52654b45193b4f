// NSLog of the AppKit stand-in: one line on standard error behind the date,
// the program name and the process and thread ids, as the system's log
// function writes it. The format is printf's.
#pragma once

void NSLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
