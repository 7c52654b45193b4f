/*
 * Routes the updater's clock and random draws through two replaceable function pointers, tested on
 * every call, with QalTime and rand() as fallbacks.
 */
#include "updater/updater_hooks.h"

#include "qal/qal_time.h"

#include <cstdlib>

UpdaterTimeHookFn UpdaterTimeHook = nullptr;
UpdaterRandomHookFn UpdaterRandomHook = nullptr;

int64_t UpdaterNow()
{
    return UpdaterTimeHook != nullptr ? UpdaterTimeHook() : QalTime();
}

uint32_t UpdaterRandom()
{
    return UpdaterRandomHook != nullptr ? UpdaterRandomHook() : static_cast<uint32_t>(rand());
}

void UpdaterRandomSeed(uint32_t seed)
{
    if (UpdaterRandomHook == nullptr)
        srand(seed);
}
