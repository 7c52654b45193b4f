/*
 * Runs the removal of per-user files as a separate program.
 */
#include "steps/table_steps.h"

int main()
{
    return StepMain(Unstep4);
}
