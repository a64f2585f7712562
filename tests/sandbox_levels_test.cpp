// What each level of --require-sandbox asks of the parts in force.
#include <gtest/gtest.h>

#include "sandbox.h"

namespace {

using sandbox::Level;

// Six parts in one mask, for the rows of a root user. Filter, Holds and OwnUser are not in it, so
// those rows add them by name and show which one makes the difference.
constexpr unsigned namespaces = sandbox::User | sandbox::Pid | sandbox::Mount | sandbox::Files |
                                sandbox::Network | sandbox::Ipc;

struct Machine {
    const char *name;
    unsigned parts;
    Level highest;  // the highest level that holds
};

// Each machine below but the last two has the kernel's holds.
constexpr unsigned holds = sandbox::Holds;

// Neighbouring rows differ by few parts, to show what one part changes. Rows two and three differ
// only in OwnUser, and without it the highest level drops from Files to None.
const Machine machines[] = {
    {"everything", sandbox::allParts, Level::Full},
    {"root without scoped signals", namespaces | sandbox::Filter | holds | sandbox::OwnUser, Level::Files},
    {"root without scoped signals or a user of its own", namespaces | sandbox::Filter | holds, Level::None},
    {"a container as root", sandbox::Filter | holds | sandbox::OwnUser, Level::Files},
    {"an ordinary user without namespaces", sandbox::Filter | sandbox::Scope | holds | sandbox::LandlockFiles,
     Level::Files},
    {"an ordinary user with scoped signals but no file rules", sandbox::Filter | sandbox::Scope | holds, Level::Judge},
    {"a hosted runner as an ordinary user",
     sandbox::Filter | holds | sandbox::LandlockFiles | sandbox::LandlockNetwork, Level::None},
    {"no filter", (sandbox::allParts & ~sandbox::Filter) | sandbox::OwnUser, Level::None},
    {"a supervisor of the machine's listens already", sandbox::allParts & ~sandbox::Holds, Level::None},
    {"nothing", 0, Level::None},
};

TEST(SandboxLevels, EachLevelHoldsExactlyUpToTheHighestItsPartsGive)
{
    for (const auto &machine : machines) {
        SCOPED_TRACE(machine.name);
        sandbox::Status status;
        status.parts = machine.parts;
        // The comparison needs Level to be declared in rising order, Judge below Files below Full.
        // With Files as the highest, the expected answers are true, true, false.
        for (Level level : {Level::Judge, Level::Files, Level::Full})
            EXPECT_EQ(status.holds(level), level <= machine.highest) << sandbox::levelName(level);
        EXPECT_TRUE(status.holds(Level::None));
    }
}

TEST(SandboxLevels, TheLevelsAreNamedAsTheOptionTakesThem)
{
    for (Level level : {Level::Judge, Level::Files, Level::Full})
        EXPECT_EQ(sandbox::levelNamed(sandbox::levelName(level)), level);
    // A name that is no level gives None instead of an error, so a caller must take None as the
    // sign of it.
    EXPECT_EQ(sandbox::levelNamed("all"), Level::None);
    EXPECT_EQ(sandbox::levelNamed(""), Level::None);
}

}  // namespace
