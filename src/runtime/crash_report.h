// Crash reports: a program that crashes (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT) after SetupCrashReporter leaves a minidump "pelk_<UUID>.dmp" in
// the dump directory and then dies of its signal as before. Everything the
// handler does is async-signal-safe: its buffers are made at set-up.
#pragma once

#include "runtime/install_dirs.h"

#include <cstdint>

// The reporter's six settings, kept for the life of the process.
struct CrashReporterConfig
{
    const char* inspectorLocation; // "Inspector" beside the program's executable
    const char* reporterLocation;  // "/usr/bin/true": nothing is reported anywhere
    const char* product;           // the current record's product_info, or "Product"
    const char* version;           // "6.5.432"
    const char* url;               // "url"
    const char* minidumpLocation;  // the dump directory, or "/tmp" without a table
};

// Does nothing for a program whose main bundle's Info dictionary holds one
// entry (no real Info.plist); stops the program without a main bundle.
void SetupCrashReporter(const char* programName, const InstallDirs* dirs);
// The active reporter's settings, or NULL when none was set up.
const CrashReporterConfig* CrashReporterSettings();

// Stream types and fixed sizes of the dump.
constexpr uint32_t kMinidumpSignature = 0x504D444D; // "MDMP"
constexpr uint32_t kMinidumpVersion = 0x0000A793;
constexpr uint32_t kMinidumpThreadList = 3;
constexpr uint32_t kMinidumpModuleList = 4;
constexpr uint32_t kMinidumpMemoryList = 5;
constexpr uint32_t kMinidumpException = 6;
constexpr uint32_t kMinidumpSystemInfo = 7;
constexpr uint32_t kMinidumpProductStream = 0x6F6D7261; // 'omra'
constexpr uint32_t kMinidumpProductStreamSize = 12;
