// relay under every order of its signal events (see orders.h): how a run
// with holds is judged.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orders.h"
#include "relay_lines.h"

using namespace harness;

namespace {

using relay::closingFirst;
using relay::lines;
using relay::table;

// The relay's six lines (5 and 6 in either order), all three processes
// ending with 0 (those of the children that the parent does not collect
// itself), nothing on standard error, and nothing left running.
RunVerdict relayRun(Process &p, bool hung)
{
    auto group = p.waitGroup(endAfterLastHold(hung));
    if (!group.ended)
        return wrongRun(hung ? "the relay waits for ever: after its last hold, every process of it still running "
                               "waited for a signal that nothing was left to send"
                             : endedLate("the relay"));
    std::string out = p.readAll(1s);
    std::string err = p.readStderr(0ms);
    auto got = lines(out);
    if (got != table && got != closingFirst)
        return wrongRun("the lines were not the relay's six in their order; output was " + words(out));
    if (!exitedWith(*group.program, 0))
        return wrongRun("the parent ended with " + describeStatus(*group.program));
    // A parent that collects its children leaves nothing of them to see:
    // only the statuses that reach the check are judged.
    if (group.rest.size() > 2)
        return wrongRun("expected two children, saw " + std::to_string(group.rest.size()) + " end");
    for (int status : group.rest)
        if (!exitedWith(status, 0))
            return wrongRun("a child ended with " + describeStatus(status));
    if (!err.empty())
        return wrongRun("standard error had " + words(err));
    return correctRun();
}

// Whether the relay's lines so far can no longer begin a correct run.
bool relayWrongSoFar(const std::string &out)
{
    auto got = lines(out.substr(0, out.rfind('\n') + 1));
    auto begins = [&got](const std::vector<std::string> &all) {
        return got.size() <= all.size() && std::equal(got.begin(), got.end(), all.begin());
    };
    return !begins(table) && !begins(closingFirst);
}

const ExploredProgram exploredRelay = {
    "relay", {}, relayRun,
    "a signal can arrive at any call: blocked until its handler exists, handled before the wait and still "
    "counted, its line written before it is passed on; see sigprocmask(2), sigsuspend(2)",
    4, std::nullopt, relayWrongSoFar};

TEST(Relay, EveryOrderOfItsSignalEventsGivesACorrectRun)
{
    exploreOrders(exploredRelay);
}

}  // namespace
