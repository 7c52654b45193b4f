// The removal tables of the table-driven steps, each ended by a row of kind 0.
#pragma once

#include "steps/step_entry.h"

#include <cstddef>

inline constexpr size_t kUserFilesRows = 118;
inline constexpr size_t kLaunchedDaemonsRows = 4;
inline constexpr size_t kReceiptsRows = 73;
inline constexpr size_t kApplicationFilesRows = 48;

extern const StepEntry UserFilesTable[kUserFilesRows + 1];
extern const StepEntry LaunchedDaemonsTable[kLaunchedDaemonsRows + 1];
extern const StepEntry ReceiptsTable[kReceiptsRows + 1];
extern const StepEntry ApplicationFilesTable[kApplicationFilesRows + 1];
