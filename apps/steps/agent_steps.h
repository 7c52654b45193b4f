// The steps that are not table-driven: stopping the GUI agents (with the
// configuration file made readable) and removing the global login item.
#pragma once

#include "steps/step_program.h"

class LoginItems;
class ProcessControl;

// Mode that the configuration file is given.
inline constexpr unsigned kConfigFileMode = 0604;

// Stops the agents by name; `processes` signals them.
unsigned StopGuiAgents(StepContext& context, ProcessControl& processes);
// Removes the installed product's global login item; NULL items fails the step.
unsigned RemoveGlobalLoginItem(StepContext& context, LoginItems* items);

extern const StepProgram Unstep1;
extern const StepProgram Unstep3;
