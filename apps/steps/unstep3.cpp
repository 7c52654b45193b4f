/*
 * Hands Unstep3 to StepMain and exits with its result.
 */
#include "steps/agent_steps.h"

int main()
{
    return StepMain(Unstep3);
}
