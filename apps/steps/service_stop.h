// The service stop: scanner agents, the daemon's dissociation and stop, its
// launchd job and the kernel extensions.
#pragma once

#include "steps/step_program.h"

class ProcessControl;

// The fixed files the step looks at; tests move them.
struct ServiceFiles
{
    const char* pidFile = "/var/run/pelks_daemon.pid";
    const char* jobFile = "/Library/LaunchDaemons/com.pelk.pelks_daemon.plist";
};

// Whether launchd lists the daemon's job.
bool IsDaemonListed(Shell& shell);

// The step; errnum 3 when the daemon cannot be signalled, else 0.
unsigned StopService(StepContext& context, ProcessControl& processes, const ServiceFiles& files);

extern const StepProgram Unstep2;
