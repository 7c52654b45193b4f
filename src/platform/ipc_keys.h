// Keys of the daemon's System V objects and the reader of its shared settings
// page.
#pragma once

#include <cstdint>
#include <sys/types.h>

// The daemon's executable path; NULL until program start-up sets it.
extern const char* DaemonPath;
// The program's two version words, compared with the daemon's page.
extern uint32_t ProgramVersionWords[2];

constexpr int kIpcProjectSettingsPage = 50;
constexpr int kIpcProjectEventQueue = 51;
constexpr size_t kSharedSettingsPageSize = 512;

key_t IpcKey(int projectId);

// The process's cached copy of the daemon's 512-byte page, or NULL when no
// valid page could be read.
const void* GetSharedSettingsPage(pid_t* creator);
