/*
 * Checks StagedRolloutTest, which decides from a catalogue section, the time of the last attempt,
 * the clock and a random draw whether an update may go ahead. The fixture puts a fixed time and a
 * scripted list of draws behind the updater's hooks, so both the answer and the number of draws
 * used can be compared. One test walks a table of shares, deadlines and elapsed times; the other
 * counts how often a share of p lets the update through.
 */
#include "updater/rollout.h"

#include "updater/test_dir.h"
#include "updater/updater_context.h"
#include "updater/updater_hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int64_t kNow = 1'700'000'000;

std::vector<uint32_t> g_draws;
// Position of the next scripted draw and also the count of draws used, so script and position must
// be reset together.
size_t g_drawn = 0;

int64_t FixedNow()
{
    return kNow;
}

uint32_t ScriptedDraw()
{
    // Past the end of the script the position stays put and 0xDEAD comes back. That is 57005, no
    // multiple of 2, 3 or 4, so a surplus draw is refused under those shares.
    return g_drawn < g_draws.size() ? g_draws[g_drawn++] : 0xDEAD;
}

class Rollout : public UpdTestDir
{
protected:
    void SetUp() override
    {
        UpdTestDir::SetUp();
        UpdaterTimeHook = FixedNow;
        UpdaterRandomHook = ScriptedDraw;
        g_draws.clear();
        g_drawn = 0;
    }
    void TearDown() override
    {
        UpdaterTimeHook = nullptr;
        UpdaterRandomHook = nullptr;
        UpdTestDir::TearDown();
    }
    // A catalogue of its own per call: the profile cache keys on the path.
    std::string Catalogue(const std::string& setup)
    {
        std::string name = "upd" + std::to_string(++files_) + ".ver";
        // OTHER repeats UpdateProb with 0, which would allow the update without a draw if the
        // value were taken from the wrong section.
        Write(name, "[SETUP]\r\n" + setup + "[OTHER]\r\nUpdateProb=0\r\n");
        return Path(name);
    }
    int files_ = 0;
};

TEST_F(Rollout, ShareDeadlineAndElapsedHoursDecide)
{
    const uint32_t future = static_cast<uint32_t>(kNow + 86400);
    // The share is divided by the whole hours since lastAttempt. 90 minutes give 5400 / 3600 = 1
    // and leave 4, so draw 2 is refused; 3 hours give 4 / 3 = 1, which any draw passes; 5 hours
    // give 4 / 5 = 0, which passes without a draw.
    struct Case
    {
        const char* label;
        std::string setup;
        uint32_t lastAttempt;
        std::vector<uint32_t> draws;
        bool allowed;
        // Each case scripts one draw, so 0 here shows that the share or the deadline settled the
        // answer before the random hook was asked.
        size_t drawn;
    } cases[] = {
        {"share 0 whatever the deadline",
         "UpdateProb=0\r\nUpdateMaxDelay=" + std::to_string(future) + "\r\n",
         kUpdNone,
         {1},
         true,
         0},
        {"no share key", "UpdateMaxDelay=" + std::to_string(future) + "\r\n", kUpdNone, {1}, true, 0},
        {"deadline passed",
         "UpdateProb=4\r\nUpdateMaxDelay=" + std::to_string(kNow - 1) + "\r\n",
         kUpdNone,
         {1},
         true,
         0},
        {"deadline now",
         "UpdateProb=4\r\nUpdateMaxDelay=" + std::to_string(kNow) + "\r\n",
         kUpdNone,
         {1},
         true,
         0},
        {"no deadline key counts as passed", "UpdateProb=4\r\n", kUpdNone, {1}, true, 0},
        {"draw a multiple of the share",
         "UpdateProb=4\r\nUpdateMaxDelay=" + std::to_string(future) + "\r\n",
         kUpdNone,
         {8},
         true,
         1},
        {"draw off the share",
         "UpdateProb=4\r\nUpdateMaxDelay=" + std::to_string(future) + "\r\n",
         kUpdNone,
         {5},
         false,
         1},
        {"90 minutes: share stays 4",
         "UpdateProb=4\r\nUpdateMaxDelay=" + std::to_string(future) + "\r\n",
         static_cast<uint32_t>(kNow - 5400),
         {2},
         false,
         1},
        {"3 hours: share 4 / 3 = 1",
         "UpdateProb=4\r\nUpdateMaxDelay=" + std::to_string(future) + "\r\n",
         static_cast<uint32_t>(kNow - 3 * 3600),
         {7},
         true,
         1},
        {"5 hours: share 0",
         "UpdateProb=4\r\nUpdateMaxDelay=" + std::to_string(future) + "\r\n",
         static_cast<uint32_t>(kNow - 5 * 3600),
         {7},
         true,
         0},
        {"30 minutes: no division",
         "UpdateProb=2\r\nUpdateMaxDelay=" + std::to_string(future) + "\r\n",
         static_cast<uint32_t>(kNow - 1800),
         {1},
         false,
         1},
        {"attempt in the future: no division",
         "UpdateProb=3\r\nUpdateMaxDelay=" + std::to_string(future) + "\r\n",
         static_cast<uint32_t>(kNow + 7200),
         {4},
         false,
         1},
        {"all-ones last attempt: no division",
         "UpdateProb=3\r\nUpdateMaxDelay=" + std::to_string(future) + "\r\n",
         kUpdNone,
         {3},
         true,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        g_draws = c.draws;
        g_drawn = 0;
        EXPECT_EQ(StagedRolloutTest(Catalogue(c.setup).c_str(), "SETUP", "UpdateProb", "UpdateMaxDelay",
                                    c.lastAttempt),
                  c.allowed);
        EXPECT_EQ(g_drawn, c.drawn);
    }
}

TEST_F(Rollout, ShareFallsSteadilyWithTheValue)
{
    const uint32_t future = static_cast<uint32_t>(kNow + 86400);
    for (uint32_t p : {1u, 2u, 3u, 4u, 7u, 100u}) {
        std::string catalogue = Catalogue("CompUpgradeProb=" + std::to_string(p) +
                                          "\r\nCompUpgradeMaxDelay=" + std::to_string(future) + "\r\n");
        g_draws.clear();
        // A 1 in p chance over 600 * p draws should pass about 600 times for each p. The
        // multiplier is odd, so the wrapping 32-bit product differs for each r; for p = 2 or 4
        // exactly 600 products are multiples of p.
        for (uint32_t r = 0; r < 600 * p; ++r)
            g_draws.push_back(r * 2654435761u);
        g_drawn = 0;
        int allowed = 0;
        for (size_t i = 0; i < 600 * p; ++i)
            allowed += StagedRolloutTest(catalogue.c_str(), "SETUP", "CompUpgradeProb", "CompUpgradeMaxDelay",
                                         kUpdNone)
                           ? 1
                           : 0;
        EXPECT_NEAR(allowed, 600, 60) << "share 1/" << p;
    }
}

} // namespace
