// Program start-up: the one call a program of the product makes first. It
// installs the assert handler and the event log, finds the install
// directories, sets up crash reporting when the product asks for it, fixes
// the locale and the temporary folder, starts the OS layer, loads the product
// record and the localisation, fills the engine host's application slots and
// creates (without loading) the engine-module wrappers. Runs once, on the
// main thread, before any other library call.
#pragma once

#include "runtime/install_dirs.h"

#include <cstdint>

// prefix: empty or NULL for none; moduleDirectory NULL for the table's.
void ProgramInit(const char* programName, bool setLocale, bool crashReportsAllowed, const char* prefix,
                 const char* moduleDirectory, int productInfoMode);

// The abort hook: "[kind: base name : line]" to syslog (error, daemon).
void AssertHandler(const char* kind, const char* sourcePath, int line);

// The crash-report switch "<etc>/info/bp": mode 1 turns '0' into '1', mode 0
// turns '1' into '0'; '2' is never changed. Failures are not reported.
void CrashSwitchFile(const InstallDirs* dirs, int mode);
// Whether the switch asks for crash reports ('1' or '2').
bool CrashReportsWanted(const InstallDirs* dirs);

// The product runtime's answers to the engine host: 0, or 7000 when there
// is nothing to answer with.
uint32_t HookDataPath(char* buffer, uint32_t size);
uint32_t HookDataPathOf(char* buffer, uint32_t size, const InstallDirs* dirs);
uint32_t HookProductName(char* buffer, uint32_t size);
uint32_t HookPackageName(char* buffer, uint32_t size);
// The type itself: the record's, or 4 without one.
uint32_t HookAppType();
// Asked once per process; an unknown version is 0.0.0 with an empty text.
void HookOsVersion(uint32_t* major, uint32_t* minor, uint32_t* patch, char* text, uint32_t size);
uint32_t HookOsketAvailable();
