// The shared step log's file: where it lives and how a step program or the
// wizard opens it for writing without trusting the shared folder it sits in.
#pragma once

inline constexpr const char* kUninstallLogPath = "/tmp/pelks_uninstall.log";

// Opens a fixed file name of a shared folder for writing without following a
// link and without blocking on a FIFO, creating it with mode 0644 when
// missing; -1 unless it is a regular file with no other name (hard link).
// A file that another user owns is removed and made again, ours.
// O_TRUNC among extraFlags empties it only once it has passed these checks.
int OpenRegularForWrite(const char* path, int extraFlags);
