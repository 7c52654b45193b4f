// The run that every step program shares: prologue, title, step, result and
// the one-word answer on standard output.
#pragma once

#include "steps/installed_product.h"

#include <span>

class EntryRemover;
class Shell;
class Sleeper;
class UninstallLog;

struct StepContext
{
    UninstallLog& log;
    EntryRemover& remover;
    Shell& shell;
    Sleeper& sleeper;
    int replyFd;
    std::span<const InstalledProductRow> products;
    const InstalledProductRow* product = nullptr;
};

// A step yields errnum: 0 for success, a step-defined value otherwise.
using StepFunction = unsigned (*)(StepContext& context);

struct StepProgram
{
    const char* name;
    const char* title;
    StepFunction step;
};

// Runs the whole sequence in the given context; always returns 0.
int RunStepProgram(const StepProgram& program, StepContext& context);

// The program's main: the real log, error output, shell and product table.
int StepMain(const StepProgram& program);
