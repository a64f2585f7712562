// Every order of a program's signal events, not a few chosen by hand: a
// free run names the calls that matter to signals that each process makes
// (see checker/fault/fault.cpp); then the program runs once with one
// process held just before, and once just after, each of them until the
// others have done all they can without it; then once per pair of such
// points in two different processes. Each run is judged as a free run is.
// A failure names the order as one line, "order: ...", which
// `signals-check --replay` runs again (SIGNALS_CHECK_REPLAY here).
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>

#include "explore.h"
#include "harness.h"
#include "relay_lines.h"

using namespace harness;

namespace {

const std::vector<std::string> &relayLines = relay::table;
using relay::lines;

std::string quoted(const std::string &text)
{
    return text.empty() ? "nothing" : testing::PrintToString(text);
}

// The relay's six lines (5 and 6 in either order: two processes write
// them independently), all three processes ending with 0 (those of the
// children that the parent does not collect itself), nothing on standard
// error, and nothing left running.
testing::AssertionResult relayRun(Process &p, bool hung)
{
    auto group = p.waitGroup(hung ? 200ms : 5s);
    if (!group.ended)
        return testing::AssertionFailure() << (hung ? "the relay waits for ever: after its last hold, every process of "
                                                      "it still running waited for a signal that nothing was left "
                                                      "to send"
                                                    : "the relay did not end within 5 s of its last hold");
    std::string out = p.readAll(1s);
    std::string err = p.readStderr(0ms);
    auto got = lines(out);
    auto swapped = relayLines;
    std::swap(swapped[4], swapped[5]);
    if (got != relayLines && got != swapped)
        return testing::AssertionFailure() << "the lines were not the relay's six in their order; output was "
                                           << quoted(out);
    if (!exitedWith(*group.program, 0))
        return testing::AssertionFailure() << "the parent ended with " << describeStatus(*group.program);
    // A parent that collects its children leaves nothing of them to see:
    // only the statuses that reach the check are judged.
    if (group.rest.size() > 2)
        return testing::AssertionFailure() << "expected two children, saw " << group.rest.size() << " end";
    for (int status : group.rest)
        if (!exitedWith(status, 0))
            return testing::AssertionFailure() << "a child ended with " << describeStatus(status);
    if (!err.empty())
        return testing::AssertionFailure() << "standard error had " << quoted(err);
    return testing::AssertionSuccess();
}

const std::string snoozeLine = "Che bella dormita!\n";

// One line once the alarm has rung, status 0, nothing on standard error.
testing::AssertionResult snoozeRun(Process &p, bool hung)
{
    auto status = p.wait(hung ? 200ms : 5s);
    if (!status)
        return testing::AssertionFailure() << (hung ? "snooze 1 waits for ever: its alarm had rung, and it still "
                                                      "waited for a signal"
                                                    : "snooze 1 did not end within 5 s of its last hold");
    std::string out = p.readAll(1s);
    std::string err = p.readStderr(0ms);
    if (!exitedWith(*status, 0))
        return testing::AssertionFailure() << "it ended with " << describeStatus(*status) << ", output "
                                           << quoted(out);
    if (out != snoozeLine)
        return testing::AssertionFailure() << "the output was " << quoted(out) << ", not " << quoted(snoozeLine);
    if (!err.empty())
        return testing::AssertionFailure() << "standard error had " << quoted(err);
    return testing::AssertionSuccess();
}

struct Target {
    const char *program;
    std::vector<std::string> argv;
    // Judges a run; `hung`: the run was seen waiting for ever.
    std::function<testing::AssertionResult(Process &, bool hung)> judge;
    const char *hint;
    int together;  // runs at a time
};

const Target relay = {
    "relay", {}, relayRun,
    "a signal can arrive at any call: blocked until its handler exists, handled before the wait and still "
    "counted, its line written before it is passed on; see sigprocmask(2), sigsuspend(2)",
    4};

const Target snooze = {
    "snooze", {"snooze", "1"}, snoozeRun,
    "the alarm can ring at any call after alarm(): install its handler first, block SIGALRM until the wait and "
    "wait with sigsuspend(); see alarm(2), sigsuspend(2)",
    8};

enum class Holds { One, Two };

struct Exploration {
    const Target *target;
    Holds holds;
};

void PrintTo(const Exploration &e, std::ostream *out) { *out << (e.holds == Holds::One ? "OneHold" : "TwoHolds"); }

// At most this many points are explored (a program that makes more calls
// than that, an interpreter's own set-up say, has its first ones held),
// and at most this many pairs of them, spread evenly over all the pairs.
constexpr std::size_t maxPoints = 80;
constexpr std::size_t maxPairs = 100;

Options optionsFor(const Target &target)
{
    return {.argv = target.argv};
}

// Drives runs side by side until each has ended or hung, or 15 s, and lets
// go of whatever is still held.
void driveAll(std::vector<std::unique_ptr<HeldRun>> &runs)
{
    auto deadline = Clock::now() + 15s;
    for (;;) {
        bool all = true;
        for (auto &run : runs)
            all = run->step() && all;
        if (all || Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(2ms);
    }
    for (auto &run : runs)
        run->drive(0ms);
}

// Reports a failed run: its order on a line of its own, what was wrong,
// and in the hint what the other processes did while it was held.
void reportFailure(const Target &target, const std::string &order, const std::string &message,
                   const std::string &window)
{
    std::string text = "order: " + order + "\n" + message;
    GTEST_NONFATAL_FAILURE_(text.c_str());
    hint(std::string(target.hint) + (window.empty() ? "" : "; the window: " + window));
}

// Ends every process of the runs, so that none of them is left for the
// sweep after another run to find.
void endAll(std::vector<std::unique_ptr<HeldRun>> &runs)
{
    for (auto &run : runs)
        if (run)
            kill(-run->process().pid(), SIGKILL);
    for (auto &run : runs)
        if (run)
            run->process().waitGroup(2s);
}

// How many times an order that went wrong is run again before it is shown:
// an order is shown as one that fails when it fails every time, so that
// --replay fails it again. One that went wrong by chance (a window that the
// holds did not open, which a free run may also hit) is shown only if no
// order fails every time. --replay runs an order alone, on a machine that
// may be idle: some runs again are made alone too, one after another, since
// an order that fails only beside other runs is one that the load, not the
// holds, made fail.
constexpr int confirmations = 4;
constexpr int confirmationsAlone = 2;

struct Found {
    Schedule schedule;
    std::string message;
    std::string window;
    bool forced = false;  // some hold of it let something happen
};

// Runs again an order that went wrong, several runs at once; if it goes
// wrong every time, reports it (the first run is the one shown) and
// returns true.
bool confirmed(const Target &target, const Found &found)
{
    for (int again = 0; again < confirmationsAlone; ++again) {
        std::vector<std::unique_ptr<HeldRun>> alone;
        alone.push_back(std::make_unique<HeldRun>(program(target.program), optionsFor(target), found.schedule));
        driveAll(alone);
        bool passed = static_cast<bool>(target.judge(alone.front()->process(), alone.front()->hung()));
        endAll(alone);
        if (passed)
            return false;
    }
    std::vector<std::unique_ptr<HeldRun>> runs;
    for (int again = 0; again < confirmations; ++again)
        runs.push_back(std::make_unique<HeldRun>(program(target.program), optionsFor(target), found.schedule));
    driveAll(runs);
    std::optional<testing::AssertionResult> first;
    for (auto &run : runs) {
        auto verdict = target.judge(run->process(), run->hung());
        if (verdict) {
            endAll(runs);
            return false;
        }
        if (!first)
            first = verdict;
    }
    auto shown = std::move(runs.front());
    endAll(runs);
    runs.clear();
    reportFailure(target, scheduleText(found.schedule), first->message(), shown->window());
    return true;
}

// Runs the schedules, a few at a time; on the first that fails every time,
// reports its order and what happened while it was held, and stops. True
// if all passed.
bool runAll(const Target &target, const std::vector<Schedule> &schedules)
{
    std::optional<Found> byChance;
    const std::string path = program(target.program);
    for (std::size_t from = 0; from < schedules.size(); from += static_cast<std::size_t>(target.together)) {
        std::size_t to = std::min(schedules.size(), from + static_cast<std::size_t>(target.together));
        std::vector<std::unique_ptr<HeldRun>> runs;
        for (std::size_t i = from; i < to; ++i)
            runs.push_back(std::make_unique<HeldRun>(path, optionsFor(target), schedules[i]));
        driveAll(runs);
        // An order that failed is kept to its holds that let something
        // happen: the others changed nothing, and the order shown is the
        // shortest that fails. A failed run whose holds changed nothing went
        // wrong as a free run can.
        std::vector<Found> failed;
        for (auto &run : runs) {
            auto verdict = target.judge(run->process(), run->hung());
            if (!verdict)
                failed.push_back({run->eventful(), verdict.message(), run->window()});
            if (!verdict && failed.back().schedule.empty())
                failed.back().schedule = run->schedule();
            else if (!verdict)
                failed.back().forced = true;
        }
        endAll(runs);
        runs.clear();
        for (const auto &found : failed) {
            if (found.forced && confirmed(target, found))
                return false;
            if (!byChance)
                byChance = found;
        }
    }
    if (byChance) {
        reportFailure(target, scheduleText(byChance->schedule),
                      byChance->message + "\n(this run went wrong, but no order of the calls fails every time: the "
                                          "window lies where no call can hold a process, and --replay may pass)",
                      byChance->window);
        return false;
    }
    return true;
}

class Explore : public testing::TestWithParam<Exploration> {};

TEST_P(Explore, EveryOrderOfItsSignalEventsGivesACorrectRun)
{
    const Target &target = *GetParam().target;
    hint(target.hint);
    const std::string path = program(target.program);

    if (const char *replay = std::getenv("SIGNALS_CHECK_REPLAY"); replay != nullptr && *replay != '\0') {
        auto schedule = parseSchedule(replay);
        ASSERT_TRUE(schedule) << "the order cannot be read: \"" << replay
                              << "\"; it is written as signals-check shows it, e.g. "
                                 "'parent held before sigsuspend#2; child1 held after kill#1'";
        HeldRun run(path, optionsFor(target), *schedule);
        run.drive(15s);
        auto verdict = target.judge(run.process(), run.hung());
        if (!verdict)
            reportFailure(target, scheduleText(*schedule), verdict.message(), run.window());
        else if (run.met() < static_cast<int>(schedule->size())) {
            GTEST_SKIP() << "not run as asked: the run met " << run.met() << " of the " << schedule->size()
                         << " hold points of the order, and passed";
        }
        return;
    }

    // A free run, with nothing held, names the points. Should it fail, an
    // order found below says more (it can be run again); failing alone, it
    // is reported as it is.
    std::vector<LoggedCall> calls;
    testing::AssertionResult freeRun = testing::AssertionSuccess();
    {
        HeldRun free(path, optionsFor(target), {});
        free.drive(10s);
        freeRun = target.judge(free.process(), free.hung());
        calls = free.calls();
    }
    if (calls.empty()) {
        ASSERT_TRUE(freeRun) << "a free run (nothing held) went wrong: " << freeRun.message();
        if (isStaticallyLinked(path))
            GTEST_SKIP() << "not run: " << path << " is statically linked, so the fault library cannot reach its calls";
        GTEST_SKIP() << "not run: the fault library met none of the calls that matter to signals in " << path
                     << " (it makes them another way)";
    }
    auto points = holdPoints(calls);
    if (points.size() > maxPoints)
        points.resize(maxPoints);

    std::vector<Schedule> schedules;
    if (GetParam().holds == Holds::One) {
        for (const auto &point : points)
            schedules.push_back({point});
    } else {
        std::vector<Schedule> pairs;
        for (std::size_t a = 0; a < points.size(); ++a)
            for (std::size_t b = a + 1; b < points.size(); ++b)
                if (points[a].role != points[b].role)
                    pairs.push_back({points[a], points[b]});
        if (pairs.empty())
            GTEST_SKIP() << "not run: " << target.program << " runs as one process, so there are no pairs of "
                         << "processes to hold (each of its points is held alone by the check with one hold)";
        std::size_t stride = (pairs.size() + maxPairs - 1) / maxPairs;
        for (std::size_t i = 0; i < pairs.size(); i += stride)
            schedules.push_back(pairs[i]);
    }
    if (runAll(target, schedules) && !freeRun)
        reportFailure(target, "nothing held (a free run, which went wrong by itself)", freeRun.message(), "");
    RecordProperty("explored", std::to_string(schedules.size()) + " orders of " + std::to_string(points.size()) +
                                   " hold points");
}

INSTANTIATE_TEST_SUITE_P(Relay, Explore,
                         testing::Values(Exploration{&relay, Holds::One}, Exploration{&relay, Holds::Two}),
                         [](const auto &info) { return testing::PrintToString(info.param); });
INSTANTIATE_TEST_SUITE_P(Snooze, Explore, testing::Values(Exploration{&snooze, Holds::One}),
                         [](const auto &info) { return testing::PrintToString(info.param); });

}  // namespace
