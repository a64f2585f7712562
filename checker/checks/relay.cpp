// relay: six lines in the order of the token, three processes ending with 0,
// under any timing; Ctrl+C has no effect; every failed call is reported by
// the process that made it. Advice: the closing line last, and whichever
// process dies, the rest of the run ends at once and nothing is left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <iostream>
#include <sstream>
#include <thread>

#include "harness.h"
#include "relay_deaths.h"
#include "relay_ends.h"
#include "relay_lines.h"

using namespace harness;

namespace relay {

const char *const unseenEnd =
    "a child's exit status (it was collected by the kernel, SIGCHLD being ignored, and ended otherwise than by "
    "exit())";

void expectChildren(Process &p, const Process::Group &group, size_t count, bool (*expected)(int), const char *what)
{
    auto children = p.children(group);
    if (p.childrenCounted() && children.empty() && count > 0) {
        // The library ran in the program but met no fork(): it starts its
        // children another way (a raw system call), out of the check's view.
        notChecked("how the children ended: the relay starts them without the C library's fork()");
        return;
    }
    if (p.childrenCounted()) {
        if (children.size() != count)
            failure("the relay started " + std::to_string(children.size()) + " child process" +
                    (children.size() == 1 ? "" : "es") + ", expected " + std::to_string(count));
    } else if (children.size() != count) {
        notChecked("how many children the relay started and how each ended: " + std::to_string(children.size()) +
                   " came back to the check (its parent or the kernel collected the others), and the check's "
                   "library could not watch the program " +
                   (isGoProgram(program("relay")) ? "(a Go program, whose runtime starts them without the C library)"
                                                  : "(statically linked?)"));
    }
    for (size_t i = 0; i < children.size(); ++i) {
        // Which signal killed it is not known: only an end no signal gives
        // fails.
        bool signalFits = false;
        for (int sig = 1; sig < NSIG; ++sig)
            signalFits = signalFits || expected(sig);
        if (children[i].killed && signalFits)
            notChecked(unseenEnd);
        else if (children[i].killed)
            failure("child " + std::to_string(i + 1) + " (in the order started) was killed by a signal (it ended "
                    "without calling exit()), expected " + what);
        else if (!children[i].status)
            notChecked(unseenEnd);
        else if (!expected(*children[i].status))
            failure("child " + std::to_string(i + 1) + " (in the order started) " + howEnded(*children[i].status) +
                    ", expected " + what);
    }
}

std::string statuses(const std::vector<Process::ChildEnd> &children)
{
    std::string text;
    for (const auto &child : children)
        text += (text.empty() ? "" : ", ") + (child.status ? describeStatus(*child.status) : std::string("unseen"));
    return text.empty() ? "none started" : text;
}

}  // namespace relay

namespace {

using relay::closingFirst;
using relay::Death;
using relay::expectChildren;
using relay::lines;
using relay::statuses;
using relay::table;
using relay::unseenEnd;
using relay::Victim;

// Which run of a check's many a failure came in, counted from one:
// "in run 1 of 50".
std::string inRun(int run, int runs)
{
    return "in run " + std::to_string(run + 1) + " of " + std::to_string(runs);
}

// The longest a complete run of the relay may take before it counts as
// hanging (scaled with --timeout-multiplier): a correct relay in an
// interpreter, on a small busy machine, may take seconds. Within the budget
// and the deadline of every check of many runs.
constexpr Duration runLimit = 15s;

// Lines 1 to 4 come in the order of the chain of signals; lines 5 and 6
// from two processes that run on independently after line 4, so either may
// come first, unless the closing line must be last.
enum class Closing { AnyOrder, Last };

// What is wrong with the output of a run, or nothing.
std::optional<std::string> relayProblem(const std::string &output, Closing closing)
{
    auto got = lines(output);
    if (got == table || (closing == Closing::AnyOrder && got == closingFirst))
        return std::nullopt;
    if (closing == Closing::Last && got == closingFirst)
        return "the closing line came before " + words(table[4]);
    std::string problem = "expected the six lines of a complete relay in their order, " +
                          std::string(closing == Closing::Last ? "the closing line last" : "lines 5 and 6 in either order") +
                          "; it wrote " + std::to_string(got.size()) + " line" + (got.size() == 1 ? "" : "s");
    for (size_t i = 0; i < std::max(got.size(), table.size()); ++i)
        if (i >= got.size() || i >= table.size() || got[i] != table[i])
            return problem + ", line " + std::to_string(i + 1) + " being " +
                   (i < got.size() ? words(got[i]) : std::string("missing"));
    return problem;
}

// Runs the relay to its end and checks everything a complete run shows.
// `first`: the first line, if the check has read it already.
void expectCompleteRun(Process &p, Duration timeout, Closing closing = Closing::AnyOrder,
                       std::optional<std::string> first = std::nullopt)
{
    auto group = p.waitGroup(timeout);
    if (!expect(group.ended, !group.hang.empty() ? "the relay hung: " + group.hang
                             : "the relay did not end within " +
                                   inSeconds(static_cast<double>(timeout.count()) / 1000.0)))
        return;
    if (!exitedWith(*group.program, 0))
        failure("the parent " + howEnded(*group.program) + ", expected exit status 0");
    expectChildren(p, group, 2, [](int status) { return exitedWith(status, 0); }, "exit status 0");
    if (auto problem = relayProblem((first ? *first + "\n" : std::string()) + p.readAll(timeout), closing))
        failure(*problem);
    expectEqual(p.readStderr(0ms), "", "standard error");
}

class CompleteRun : public testing::TestWithParam<Output> {};

TEST_P(CompleteRun, WritesTheSixLinesAndAllThreeEndWithZero)
{
    hint("write each line before sending its signal, and make stdout line-buffered so that a pipe or a file "
         "keeps the order; see setvbuf(3), kill(2)");
    Process p(program("relay"), {.output = GetParam(), .watchEnds = true});
    expectCompleteRun(p, scaled(runLimit));
}

INSTANTIATE_TEST_SUITE_P(Relay, CompleteRun, testing::Values(Output::Pipe, Output::File, Output::Terminal),
                         [](const auto &info) { return testing::PrintToString(info.param); });

TEST(Relay, CtrlCHasNoEffectOnAnyOfTheThreeProcesses)
{
    hint("block every signal (sigfillset, SIG_SETMASK) before the forks; each process then lets in only the "
         "signals it handles; see sigprocmask(2)");
    auto began = Clock::now();
    for (int run = 0; run < 20 && timeForAnother(began, run, 20, 30s); ++run) {
        Process p(program("relay"), {.output = Output::Terminal, .watchEnds = true});
        // Pressed before the relay has blocked SIGINT, Ctrl+C would end it
        // as it ends any program: it is pressed once the first child has
        // written its line, when all three processes have set their masks
        // (a program may take a while to start, or start through a wrapper
        // that blocks SIGINT for a moment of its own). From then on it must
        // do nothing.
        auto first = p.readLine(10s);
        for (int press = 0; press < 3; ++press)
            p.press(ctrlC);
        During during(inRun(run, 20));
        expectCompleteRun(p, scaled(runLimit), Closing::AnyOrder, first);
        if (HasFailure())
            return;
    }
}

TEST(Relay, CtrlCWhileTheTokenIsOnItsWayHasNoEffect)
{
    hint("block every signal (sigfillset, SIG_SETMASK) before the forks; each process then lets in only the "
         "signals it handles; see sigprocmask(2)");
    // The first child is held back for a moment just before it sends
    // SIGUSR1: Ctrl+C is pressed then, with all three processes running.
    Process p(program("relay"),
              {.output = Output::Terminal,
               .fault = Fault{.call = "kill", .sig = SIGUSR1, .process = 1, .delayMs = 500},
               .watchEnds = true});
    waitUntil([&] { return p.faultReached() || !p.running(); }, 5s);
    for (int press = 0; press < 3; ++press)
        p.press(ctrlC);
    expectCompleteRun(p, scaled(runLimit));
    if (!HasFailure())
        SKIP_UNLESS_FAULT_REACHED(p);
}

// Each order of events forced by holding one process back for 300 ms at one
// call; the relay completes the same in all of them.
struct Order {
    const char *name;
    Fault hold;
};

void PrintTo(const Order &order, std::ostream *out) { *out << order.name; }

const Order orders[] = {
    // SIGUSR1 from the first child is pending before the parent's handlers exist.
    {"Sigusr1BeforeParentHandlers", {.call = "signal", .sig = SIGUSR1, .delayMs = 300}},
    // ... and before the parent's SIGUSR2 handler: it is handled once the
    // mask lets it in, and counted.
    {"Sigusr1BetweenParentHandlers", {.call = "signal", .sig = SIGUSR2, .delayMs = 300}},
    // The parent's SIGUSR1 reaches the second child before its handler exists.
    {"Sigusr1BeforeChild2Handler", {.call = "signal", .sig = SIGUSR1, .process = 2, .delayMs = 300}},
    // The parent is waiting long before the first child sends anything.
    {"ParentWaitsFirst", {.call = "kill", .sig = SIGUSR1, .process = 1, .delayMs = 300}},
};

class Timing : public testing::TestWithParam<Order> {};

TEST_P(Timing, TheRelayCompletesWhicheverSignalComesFirst)
{
    hint("a signal handled before the wait must still count: test what the handler saw with the signals "
         "blocked and wait with sigsuspend(), never pause(); see sigsuspend(2)");
    Process p(program("relay"), {.fault = GetParam().hold, .watchEnds = true});
    // A relay that loses its signal hangs for ever: the limit only tells a
    // hang from a slow start, as in every other complete run.
    expectCompleteRun(p, scaled(runLimit));
    if (!HasFailure())
        SKIP_UNLESS_FAULT_REACHED(p);
}

INSTANTIATE_TEST_SUITE_P(Relay, Timing, testing::ValuesIn(orders), [](const auto &info) { return info.param.name; });

struct Failure {
    const char *name;
    Fault fault;
    const char *message;  // its errExit text; none for a send in a handler (see handlerSends)
    bool byParent;        // the parent fails and exits 1; otherwise a child does
    size_t childrenEnded; // by the parent: the children it had started, ended by it
    const char *parentLine = nullptr;  // after a child's failure: what the parent says
};

const Failure failures[] = {
    {"FirstFork", {.call = "fork", .error = EAGAIN, .nth = 1}, "fork failed", true, 0},
    {"SecondFork", {.call = "fork", .error = EAGAIN, .nth = 2}, "fork failed", true, 1},
    {"ParentSigusr1Handler", {.call = "signal", .error = EINVAL, .sig = SIGUSR1}, "change signal handler 1 failed",
     true, 2},
    {"ParentSigusr2Handler", {.call = "signal", .error = EINVAL, .sig = SIGUSR2}, "change signal handler 2 failed",
     true, 2},
    {"Child1Handler", {.call = "signal", .error = EINVAL, .sig = SIGUSR2, .process = 1},
     "change signal handler 1 failed", false, 0, "<parent> child1 ended with exit status 1"},
    {"Child2Handler", {.call = "signal", .error = EINVAL, .sig = SIGUSR1, .process = 2},
     "change signal handler 2 failed", false, 0, "<parent> child2 ended with exit status 1"},
    {"Child1Send", {.call = "kill", .error = EPERM, .sig = SIGUSR1, .process = 1}, "send SIGUSR1 failed", false, 0,
     "<parent> child1 ended with exit status 1"},
};

// This relay's own way of watching its children: SIGCHLD's handling is set
// before the forks, and that can fail too.
const Failure sigchldFailure = {
    "ParentSigchldHandler", {.call = "signal", .error = EINVAL, .sig = SIGCHLD}, "change signal handler failed", true, 0};

// A send made in a handler that fails. What the relay then says is its own
// choice (the sends in the handlers are not tested), but the token can go
// no further: the run must end.
const Failure handlerSends[] = {
    {"ParentSigusr1Send", {.call = "kill", .error = EPERM, .sig = SIGUSR1}, nullptr, true, 0},
    {"Child2Send", {.call = "kill", .error = EPERM, .sig = SIGUSR2, .process = 2}, nullptr, false, 0},
    {"ParentSigusr2Send", {.call = "kill", .error = EPERM, .sig = SIGUSR2}, nullptr, true, 0},
};

void PrintTo(const Failure &failure, std::ostream *out) { *out << failure.name; }

// The line errExit writes for the failed call.
std::string errorLine(const Failure &f)
{
    return std::string(f.message) + ": " + std::strerror(f.fault.error);
}

// After a failure that the relay reports, the whole run ends within 5 s,
// the parent with status 1; the run's end, or none if it went on.
std::optional<Process::Group> endsAfterFailure(Process &p)
{
    auto group = p.waitGroup(5s);
    if (!expect(group.ended, "processes of the run were still running 5 s after the failure"))
        return std::nullopt;
    expect(exitedWith(*group.program, 1), "the parent " + howEnded(*group.program) + ", expected exit status 1");
    return group;
}

class FailedCall : public testing::TestWithParam<Failure> {};

TEST_P(FailedCall, AFailedCallIsReportedByTheProcessThatMadeIt)
{
    hint("test fork(), signal() and kill() right away and call errExit() with the exact text, in the process "
         "that made the call; see fork(2), signal(2), kill(2)");
    const Failure &f = GetParam();
    Process p(program("relay"), {.fault = f.fault, .watchEnds = true});
    auto line = p.readStderrLine(5s);
    SKIP_UNLESS_FAULT_REACHED(p);
    expectEqual(line, errorLine(f), "the error line");

    // The process that failed ends with 1. What becomes of the rest of the
    // run is the implementation's choice (see the advice below): whatever
    // still runs after two seconds is ended here.
    auto group = p.waitGroup(2s);
    if (!group.ended) {
        kill(-p.pid(), SIGKILL);
        group = p.waitGroup(5s);
    }
    if (f.byParent) {
        if (expect(group.program.has_value(), "the parent was still running 7 s after its failed call"))
            expect(exitedWith(*group.program, 1), "the parent " + howEnded(*group.program) + ", expected exit status 1");
        return;
    }
    auto children = p.children(group);
    bool unseen = std::any_of(children.begin(), children.end(), [](const auto &c) { return !c.status; });
    auto ones = std::count_if(children.begin(), children.end(),
                              [](const auto &c) { return c.status && exitedWith(*c.status, 1); });
    if (ones == 0 && unseen)
        notChecked(unseenEnd);
    else if (ones != 1)
        failure("expected the failing child to end with exit status 1; the children ended with " + statuses(children));
}

INSTANTIATE_TEST_SUITE_P(Relay, FailedCall, testing::ValuesIn(failures),
                         [](const auto &info) { return info.param.name; });

// After a handler's failed send, whatever the relay says of it, the run
// ends, and not with the closing line: the token never went all the way round.
void expectTheRunEndsAfterAFailedSend(Process &p)
{
    waitUntil([&] { return p.faultReached() || !p.running(); }, 5s);
    SKIP_UNLESS_FAULT_REACHED(p);
    auto group = p.waitGroup(5s);
    if (!expect(group.ended, "processes of the run were still running 5 s after the failed send"))
        return;
    expect(p.readAll(1s).find(table[5]) == std::string::npos,
           "the closing line was written, though the token went no further");
}

class FailedCallCleanup : public testing::TestWithParam<Failure> {};

TEST_P(FailedCallCleanup, AFailedCallLeavesNoProcessWaiting)
{
    advice("with every signal but SIGKILL blocked, a process left waiting for a signal that will never come "
           "holds the terminal until someone finds it: whoever sees the failure ends the rest of the run");
    const Failure &f = GetParam();
    Process p(program("relay"), {.fault = f.fault, .watchEnds = true});
    if (f.message == nullptr)
        return expectTheRunEndsAfterAFailedSend(p);
    auto line = p.readStderrLine(5s);
    SKIP_UNLESS_FAULT_REACHED(p);
    expectEqual(line, errorLine(f), "the error line");

    if (f.byParent) {
        // No process of the run is left behind.
        auto group = endsAfterFailure(p);
        if (!group)
            return;
        expectChildren(p, *group, f.childrenEnded, [](int s) { return killedBy(s, SIGKILL); }, "SIGKILL (ended by the parent)");
        return;
    }
    // A child that fails ends with 1 and the token stops with it: the parent
    // says so after the child's own line, ends the other child and exits 1.
    expectEqual(p.readStderrLine(5s), std::string(f.parentLine), "the parent's line on standard error next");
    auto group = endsAfterFailure(p);
    if (!group)
        return;
    auto children = p.children(*group);
    if (std::any_of(children.begin(), children.end(), [](const auto &c) { return !c.status; }))
        notChecked(unseenEnd);
    else if (children.size() != 2 ||
             std::count_if(children.begin(), children.end(), [](const auto &c) { return exitedWith(*c.status, 1); }) != 1 ||
             std::count_if(children.begin(), children.end(), [](const auto &c) { return killedBy(*c.status, SIGKILL); }) != 1)
        failure("expected one child to end with exit status 1 and the other killed by SIGKILL; the children ended "
                "with " + statuses(children));
    expectEqual(p.readStderr(1s), "", "more on standard error");
    expect(p.readAll(1s).find(table[5]) == std::string::npos, "the closing line was written, though a child failed");
}

std::vector<Failure> failuresAndHandlerSends()
{
    std::vector<Failure> all(std::begin(failures), std::end(failures));
    all.insert(all.end(), std::begin(handlerSends), std::end(handlerSends));
    return all;
}

INSTANTIATE_TEST_SUITE_P(RelayAdvice, FailedCallCleanup, testing::ValuesIn(failuresAndHandlerSends()),
                         [](const auto &info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(RelayAdviceSigchld, FailedCallCleanup, testing::Values(sigchldFailure),
                         [](const auto &info) { return info.param.name; });

// Whichever of the three processes is killed at one of the stages of a run
// (relay_deaths.h), the rest of the run ends at once.
class KilledProcess : public testing::TestWithParam<Death> {};

TEST_P(KilledProcess, AKilledProcessEndsTheWholeRunAtOnceAndLeavesNothing)
{
    advice("with every signal but SIGKILL blocked, a process whose partner has died waits for ever: the parent "
           "watches its children (SIGCHLD) and each child asks to die with its parent (PR_SET_PDEATHSIG)");
    const Death &d = GetParam();
    Process p(program("relay"), {.fault = d.hold, .watchEnds = true});
    // A relay out of the fault library's reach (and the kernel's, see
    // notify.h) is not held: no need to watch it run past the stage.
    if (!p.supervised() && (isStaticallyLinked(program("relay")) || isGoProgram(program("relay"))))
        SKIP_UNLESS_FAULT_REACHED(p);
    if (auto missed = d.stage(p)) {
        // Without its hold the run goes on by itself, past the stage.
        SKIP_UNLESS_FAULT_REACHED(p);
        auto children = childrenOf(p.pid());
        if (std::any_of(children.begin(), children.end(), [](pid_t c) { return blockedSignals(c).differ(); }) ||
            blockedSignals(p.pid()).differ())
            NOT_RUN("not run: the threads of the relay's processes block different signals, so whether a process "
                    "waits (its mask as its wait sets it) has no single answer");
        return failure(*missed);
    }
    // The others can be at their stage before the held process has had the
    // CPU again after its fork: killed then, it would not have recorded that
    // fork yet.
    waitUntil([&] { return p.faultReached(); }, 5s);
    SKIP_UNLESS_FAULT_REACHED(p);

    pid_t victim = p.pid();
    if (d.victim != Victim::Parent) {
        auto children = childrenOf(p.pid());
        size_t index = d.victim == Victim::Child1 ? 0 : 1;
        if (!expect(children.size() > index, "the child to kill was not found running"))
            return;
        victim = children[index];
    }
    if (kill(victim, SIGKILL) != 0)
        return failure("the process to kill had already ended");

    auto group = p.waitGroup(2s);
    if (!expect(group.ended, "the run did not end within 2 s of the kill"))
        return;
    // Every child is killed: the victim by the test, the others by the
    // parent, or by the kernel once the parent is gone.
    expectChildren(p, group, d.children, [](int s) { return killedBy(s, SIGKILL); }, "killed by SIGKILL");
    std::string err = p.readStderr(1s);
    if (d.victim == Victim::Parent) {
        expect(killedBy(*group.program, SIGKILL),
               "the parent " + howEnded(*group.program) + ", expected killed by SIGKILL");
        expectEqual(err, "", "standard error");
    } else {
        expect(exitedWith(*group.program, 1), "the parent " + howEnded(*group.program) + ", expected exit status 1");
        expectEqual(err,
                    std::string("<parent> ") + (d.victim == Victim::Child1 ? "child1" : "child2") + " ended by SIGKILL\n",
                    "the parent's line on standard error");
    }
    expect(p.readAll(1s).find(table[5]) == std::string::npos, "the closing line was written, though a child died");
}

INSTANTIATE_TEST_SUITE_P(RelayAdvice, KilledProcess, testing::ValuesIn(relay::deaths()),
                         [](const auto &info) { return info.param.name; });

// Started with SIGCHLD or the user signals ignored, or blocked, the relay
// sets what it needs itself and completes the same.
struct Start {
    const char *name;
    std::vector<int> ignored;
    std::vector<int> blocked;
};

void PrintTo(const Start &start, std::ostream *out) { *out << start.name; }

const Start starts[] = {
    {"SigchldIgnored", {SIGCHLD}, {}},
    {"SigchldBlocked", {}, {SIGCHLD}},
    {"UserSignalsIgnored", {SIGUSR1, SIGUSR2}, {}},
    {"AllThreeIgnoredAndBlocked", {SIGCHLD, SIGUSR1, SIGUSR2}, {SIGCHLD, SIGUSR1, SIGUSR2}},
};

class InheritedSignals : public testing::TestWithParam<Start> {};

TEST_P(InheritedSignals, TheRelayCompletesWhateverSignalsItInherits)
{
    hint("set the handlers and the mask the relay needs itself: what its starter ignored or blocked must not "
         "stop it; see signal(7), sigprocmask(2)");
    const Start &start = GetParam();
    auto began = Clock::now();
    for (int run = 0; run < 10 && timeForAnother(began, run, 10, 30s); ++run) {
        Process p(program("relay"), {.blocked = start.blocked, .ignored = start.ignored, .watchEnds = true});
        During during(inRun(run, 10));
        expectCompleteRun(p, scaled(runLimit));
        if (HasFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Relay, InheritedSignals, testing::ValuesIn(starts),
                         [](const auto &info) { return info.param.name; });

// With SIGCHLD ignored, the kernel would collect a child the moment it ends
// and leave the parent nothing to see: a child that fails at once, long
// before the parent has installed its own handlers, is still seen.
TEST(RelayAdvice, AChildFailingAtOnceIsSeenWhenStartedWithSigchldIgnored)
{
    advice("started with SIGCHLD ignored, the kernel collects ended children at once, and a parent that "
           "watches them sees nothing unless it sets SIGCHLD's handling before it forks");
    auto began = Clock::now();
    for (int run = 0; run < 10 && timeForAnother(began, run, 10, 30s); ++run) {
        Process p(program("relay"),
                  {.fault = Fault{.call = "signal", .error = EINVAL, .process = 1},
                   .ignored = {SIGCHLD},
                   .watchEnds = true});
        During during(inRun(run, 10));
        auto line = p.readStderrLine(5s);
        SKIP_UNLESS_FAULT_REACHED(p);
        expectEqual(line, std::string("change signal handler 1 failed: ") + std::strerror(EINVAL),
                    "the first child's error line on standard error");
        expectEqual(p.readStderrLine(5s), "<parent> child1 ended with exit status 1",
                    "the parent's line on standard error next");
        auto group = endsAfterFailure(p);
        if (!group)
            return;
        expectChildren(p, *group, 2, [](int) { return true; }, "");
        if (HasFailure())
            return;
    }
}

// Many runs in a row, also on a single CPU, where the first child often
// sends SIGUSR1 before the parent has installed its handlers.
class RelayStress : public testing::TestWithParam<int> {};

TEST_P(RelayStress, EveryRunCompletes)
{
    hint("a signal sent before its receiver's handler exists must wait, blocked, and one handled before the "
         "wait must still count; see sigprocmask(2), sigsuspend(2)");
    const int runs = stressRuns(1000) / 2;
    auto slowest = Duration::zero();
    auto began = Clock::now();
    // Within the deadline signals-check gives a stress check (60 s and 0.1 s
    // a run), with room left for one run that hangs.
    const Duration budget = 40s + Duration(50 * runs);
    for (int run = 0; run < runs && timeForAnother(began, run, runs, budget); ++run) {
        auto start = Clock::now();
        Process p(program("relay"), {.cpu = GetParam(), .watchEnds = true});
        During during(inRun(run, runs));
        expectCompleteRun(p, scaled(runLimit));
        if (HasFailure())
            return;
        slowest = std::max(slowest, std::chrono::duration_cast<Duration>(Clock::now() - start));
    }
    std::cout << runs << " runs, slowest " << slowest.count() << " ms\n";
}

INSTANTIATE_TEST_SUITE_P(Relay, RelayStress, testing::Values(-1, 0),
                         [](const auto &info) { return info.param < 0 ? "AnyCpu" : "OneCpu"; });

// The closing line is true when written, and so last: in every forced order
// of events and in many free runs, on any CPU and on one.
struct Closings {
    const char *name;
    std::optional<Fault> hold;
    int cpu;
    int runs;
};

void PrintTo(const Closings &c, std::ostream *out) { *out << c.name; }

const Closings closings[] = {
    {"Sigusr1BeforeParentHandlers", orders[0].hold, -1, 1},
    {"Sigusr1BetweenParentHandlers", orders[1].hold, -1, 1},
    {"Sigusr1BeforeChild2Handler", orders[2].hold, -1, 1},
    {"ParentWaitsFirst", orders[3].hold, -1, 1},
    {"FreeRunsAnyCpu", std::nullopt, -1, 0},  // runs: a tenth of the stress runs
    {"FreeRunsOneCpu", std::nullopt, 0, 0},
};

class ClosingLine : public testing::TestWithParam<Closings> {};

TEST_P(ClosingLine, TheClosingLineComesLastInEveryRun)
{
    advice("lines 5 and 6 come from two processes and may come in either order; a parent that writes its "
           "closing line only once both children have ended makes the line true, and last");
    const Closings &c = GetParam();
    const int runs = c.runs > 0 ? c.runs : std::max(1, stressRuns(1000) / 10);
    auto began = Clock::now();
    for (int run = 0; run < runs && timeForAnother(began, run, runs, 30s); ++run) {
        Process p(program("relay"), {.fault = c.hold, .cpu = c.cpu, .watchEnds = true});
        During during(inRun(run, runs));
        expectCompleteRun(p, scaled(runLimit), Closing::Last);
        if (HasFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(RelayAdvice, ClosingLine, testing::ValuesIn(closings),
                         [](const auto &info) { return info.param.name; });

}  // namespace
