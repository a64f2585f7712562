// snooze under every order of its signal events (see orders.h): how a run
// with holds is judged.
#include <gtest/gtest.h>

#include <string>

#include "orders.h"
#include "snooze_lines.h"

using namespace harness;

namespace {

const std::string snoozeLine = snooze::sleptLine + "\n";

// One line once the alarm has rung, status 0, nothing on standard error.
RunVerdict snoozeRun(Process &p, bool hung)
{
    auto status = p.wait(endAfterLastHold(hung));
    if (!status)
        return wrongRun(hung ? "snooze 1 waits for ever: its alarm had rung, and it still waited for a signal"
                             : endedLate("snooze 1"));
    std::string out = p.readAll(1s);
    std::string err = p.readStderr(0ms);
    if (!exitedWith(*status, 0))
        return wrongRun("it ended with " + describeStatus(*status) + ", output " + words(out));
    if (out != snoozeLine)
        return wrongRun("the output was " + words(out) + ", not " + words(snoozeLine));
    if (!err.empty())
        return wrongRun("standard error had " + words(err));
    return correctRun();
}

// snooze 1 spends its run asleep until its alarm: many runs share the CPUs.
const ExploredProgram exploredSnooze = {
    "snooze", {"snooze", "1"}, snoozeRun,
    "the alarm can ring at any call after alarm(): install its handler first, block SIGALRM until the wait and "
    "wait with sigsuspend(); see alarm(2), sigsuspend(2)",
    16, 2s, nullptr};

TEST(Snooze, EveryOrderOfItsSignalEventsGivesACorrectRun)
{
    exploreOrders(exploredSnooze);
}

}  // namespace
