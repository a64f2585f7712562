// The stages of a relay run at which one of its processes is killed (see
// relay_deaths.h): how the check knows the run has reached each.
#include "relay_deaths.h"

#include <csignal>
#include <cstdint>

#include "relay_lines.h"

using namespace harness;

namespace relay {

namespace {

Missed holds(bool reached, const char *what)
{
    if (reached)
        return std::nullopt;
    return std::string("the run never reached the point where ") + what;
}

Missed oneChildStarted(Process &p)
{
    return holds(waitUntil([&] { return childrenOf(p.pid()).size() >= 1; }, 5s), "the first child exists");
}

Missed bothChildrenStarted(Process &p)
{
    return holds(waitUntil([&] { return childrenOf(p.pid()).size() == 2; }, 5s), "both children exist");
}

// Line 1 is written just before the first child sends SIGUSR1 and waits.
Missed child1Sent(Process &p)
{
    return holds(p.readLine(5s) == table[0], "the first child sent SIGUSR1");
}

// Line 2: the parent has passed SIGUSR1 on, the first child is waiting.
Missed parentPassedSigusr1(Process &p)
{
    return holds(p.readLine(5s) == table[0] && p.readLine(5s) == table[1], "the parent passed SIGUSR1 on");
}

// A process inside its wait has its mask as the wait set it, which lets
// the awaited signals in and still blocks SIGINT; before the relay has set
// its mask, nothing is blocked. (The thread that waits lets the awaited
// signal in; SIGINT stays blocked in every thread.) A process that waits
// without a wait call (select on a wake-up pipe, a runtime's threads all
// parked) shows it by sleeping there, one of `awaited` caught, taken by a
// thread's sigwait or read from a signalfd, and none of them delivered yet.
bool waits(pid_t pid, int awaited, std::uint64_t alsoAwaited = 0)
{
    auto blocked = blockedSignals(pid);
    return ((blocked.byAll & bit(SIGINT)) != 0 && (blocked.byAll & bit(awaited)) == 0) ||
           sleepsAwaiting(pid, bit(awaited) | alsoAwaited);
}

// The second child waits: it has asked for its death signal and installed
// its handler.
Missed child2Waits(Process &p)
{
    return holds(waitUntil(
                     [&] {
                         auto children = childrenOf(p.pid());
                         return children.size() == 2 && waits(children[1], SIGUSR1);
                     },
                     5s),
                 "the second child waits");
}

Missed parentAndChild2Wait(Process &p)
{
    if (auto missed = child2Waits(p))
        return missed;
    // Before the first child sends SIGUSR1, the parent waits for it, or
    // for a child's end.
    return holds(waitUntil([&] { return waits(p.pid(), SIGCHLD, bit(SIGUSR1) | bit(SIGUSR2)); }, 5s),
                 "the parent waits");
}

Missed child1SentAndChild2Waits(Process &p)
{
    if (auto missed = child1Sent(p))
        return missed;
    return child2Waits(p);
}

constexpr int heldMs = 20000;

}  // namespace

const std::vector<Death> &deaths()
{
    static const std::vector<Death> all = {
        {"ParentBetweenItsForks", {.call = "fork", .nth = 2, .delayMs = heldMs}, child1Sent, Victim::Parent, 1},
        {"ParentBeforeItsHandlers", {.call = "signal", .sig = SIGUSR1, .delayMs = heldMs}, child1SentAndChild2Waits,
         Victim::Parent, 2},
        {"ParentWhileWaiting", {.call = "kill", .sig = SIGUSR1, .process = 1, .delayMs = heldMs}, parentAndChild2Wait,
         Victim::Parent, 2},
        {"Child1BeforeItsHandler", {.call = "signal", .sig = SIGUSR2, .process = 1, .delayMs = heldMs}, oneChildStarted,
         Victim::Child1, 2},
        {"Child1WhileWaiting", {.call = "signal", .sig = SIGUSR1, .process = 2, .delayMs = heldMs}, parentPassedSigusr1,
         Victim::Child1, 2},
        {"Child2BeforeItsHandler", {.call = "signal", .sig = SIGUSR1, .process = 2, .delayMs = heldMs},
         bothChildrenStarted, Victim::Child2, 2},
        {"Child2WhileWaiting", {.call = "kill", .sig = SIGUSR1, .process = 1, .delayMs = heldMs}, child2Waits,
         Victim::Child2, 2},
    };
    return all;
}

}  // namespace relay
