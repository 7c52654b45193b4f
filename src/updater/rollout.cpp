/*
 * Decides by a random draw whether this client takes part now, with odds of one in p that improve
 * for each full hour since the last attempt.
 */
#include "updater/rollout.h"

#include "platform/profile.h"
#include "updater/updater_context.h"
#include "updater/updater_hooks.h"

bool StagedRolloutTest(const char* catalogue, const char* section, const char* probabilityKey,
                       const char* deadlineKey, uint32_t lastAttempt)
{
    int64_t now = UpdaterNow();
    auto p = static_cast<uint32_t>(ProfileGetInt(section, probabilityKey, 0, catalogue));
    if (lastAttempt != kUpdNone && static_cast<int64_t>(lastAttempt) < now) {
        int64_t hours = (now - static_cast<int64_t>(lastAttempt)) / 3600;
        // With p at 100, five hours give one in 20; after 101 hours p is 0 and the answer is yes.
        if (hours >= 1)
            p = static_cast<uint32_t>(p / static_cast<uint64_t>(hours));
    }
    if (p == 0)
        return true;
    auto deadline = static_cast<uint32_t>(ProfileGetInt(section, deadlineKey, 0, catalogue));
    if (deadline <= static_cast<uint32_t>(now))
        return true;
    // One draw in p: the share falls steadily as p grows.
    return UpdaterRandom() % p == 0;
}
