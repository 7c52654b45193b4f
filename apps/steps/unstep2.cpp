/*
 * Runs the service stop as a program of its own.
 */
#include "steps/service_stop.h"

int main()
{
    return StepMain(Unstep2);
}
