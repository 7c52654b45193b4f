// The table-driven steps: per-user files, launched daemons, receipts and
// application files.
#pragma once

#include "steps/step_entry.h"
#include "steps/step_program.h"

inline constexpr const char* kUsersFolder = "/Users/";

// Walks the per-user table below every home folder in `usersFolder` (which
// ends in '/'); entries that are symbolic links are logged and skipped.
unsigned RemoveUserFiles(StepContext& context, const char* usersFolder, const StepEntry* table);

// Walks the receipts table, then asks pkgutil to forget the packages.
unsigned RemoveReceipts(StepContext& context, const StepEntry* table);

unsigned UserFilesStep(StepContext& context);
unsigned LaunchedDaemonsStep(StepContext& context);
unsigned ReceiptsStep(StepContext& context);
unsigned ApplicationFilesStep(StepContext& context);

extern const StepProgram Unstep4;
extern const StepProgram Unstep5;
extern const StepProgram Unstep6;
extern const StepProgram Unstep7;
