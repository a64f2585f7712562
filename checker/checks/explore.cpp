// Every order of a program's signal events, not a few chosen by hand: a
// free run names the calls that matter to signals that each process makes
// (see checker/fault/fault.cpp); then the program runs once with one
// process held just before, and once just after, each of them until the
// others have done all they can without it; then once per pair of such
// points in two different processes, the pairs of points whose single
// holds let something happen first. Each run is judged as a free run is.
// A failure names the order as one line, "order: ...", which
// `signals-check --replay` runs again (SIGNALS_CHECK_REPLAY here).
//
// The check has a budget of its own time: once it is spent, no run is
// started, and the points and pairs left are reported as not checked. Only
// a run of the program that outlives its own limit is a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>

#include "explore.h"
#include "harness.h"
#include "protocol.h"
#include "relay_lines.h"

using namespace harness;

namespace {

const std::vector<std::string> &relayLines = relay::table;
using relay::lines;

// How long a run has to end once its last hold is let go, and how long
// it may take in all before it is judged as it stands: past these a run
// hangs. Both are scaled with --timeout-multiplier.
constexpr Duration runLimit = 5s;
constexpr Duration runDeadline = 15s;

std::string inSeconds(Duration time)
{
    return harness::inSeconds(std::chrono::duration<double>(time).count());
}

// A run's verdict: a correct run, or what was wrong with it.
struct Verdict {
    std::optional<std::string> wrong;
    explicit operator bool() const { return !wrong; }
    const std::string &message() const { return *wrong; }
};

Verdict correct()
{
    return {};
}

Verdict wrongRun(std::string why)
{
    return {std::move(why)};
}

// The relay's six lines (5 and 6 in either order: two processes write
// them independently), all three processes ending with 0 (those of the
// children that the parent does not collect itself), nothing on standard
// error, and nothing left running.
Verdict relayRun(Process &p, bool hung)
{
    auto group = p.waitGroup(hung ? 200ms : scaled(runLimit));
    if (!group.ended)
        return wrongRun(hung ? "the relay waits for ever: after its last hold, every process of it still running "
                               "waited for a signal that nothing was left to send"
                             : "the relay did not end within " + inSeconds(scaled(runLimit)) + " of its last hold");
    std::string out = p.readAll(1s);
    std::string err = p.readStderr(0ms);
    auto got = lines(out);
    auto swapped = relayLines;
    std::swap(swapped[4], swapped[5]);
    if (got != relayLines && got != swapped)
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
    return correct();
}

// Whether the relay's lines so far can no longer begin a correct run.
bool relayWrongSoFar(const std::string &out)
{
    auto got = lines(out.substr(0, out.rfind('\n') + 1));
    auto begins = [&got](const std::vector<std::string> &all) {
        return got.size() <= all.size() && std::equal(got.begin(), got.end(), all.begin());
    };
    auto swapped = relayLines;
    std::swap(swapped[4], swapped[5]);
    return !begins(relayLines) && !begins(swapped);
}

const std::string snoozeLine = "Che bella dormita!\n";

// One line once the alarm has rung, status 0, nothing on standard error.
Verdict snoozeRun(Process &p, bool hung)
{
    auto status = p.wait(hung ? 200ms : scaled(runLimit));
    if (!status)
        return wrongRun(hung ? "snooze 1 waits for ever: its alarm had rung, and it still waited for a signal"
                             : "snooze 1 did not end within " + inSeconds(scaled(runLimit)) + " of its last hold");
    std::string out = p.readAll(1s);
    std::string err = p.readStderr(0ms);
    if (!exitedWith(*status, 0))
        return wrongRun("it ended with " + describeStatus(*status) + ", output " + words(out));
    if (out != snoozeLine)
        return wrongRun("the output was " + words(out) + ", not " + words(snoozeLine));
    if (!err.empty())
        return wrongRun("standard error had " + words(err));
    return correct();
}

struct Target {
    const char *program;
    std::vector<std::string> argv;
    // Judges a run; `hung`: the run was seen waiting for ever.
    std::function<Verdict(Process &, bool hung)> judge;
    const char *hint;
    int together;  // runs at a time
    // How long after its start an alarm of the program's own may still
    // ring (see HeldRun): none, for as long as a run lasts.
    std::optional<Duration> alarmsWithin;
    // Whether an output cut at some moment shows a run gone wrong already;
    // null where the output cannot tell before the end.
    std::function<bool(const std::string &)> wrongSoFar;
};

const Target relay = {
    "relay", {}, relayRun,
    "a signal can arrive at any call: blocked until its handler exists, handled before the wait and still "
    "counted, its line written before it is passed on; see sigprocmask(2), sigsuspend(2)",
    4, std::nullopt, relayWrongSoFar};

// snooze 1 spends its run asleep until its alarm: many runs share the CPUs.
const Target snooze = {
    "snooze", {"snooze", "1"}, snoozeRun,
    "the alarm can ring at any call after alarm(): install its handler first, block SIGALRM until the wait and "
    "wait with sigsuspend(); see alarm(2), sigsuspend(2)",
    16, 2s, nullptr};

// At most this many points are explored (a program that makes more calls
// than that, an interpreter's own set-up say, has its first ones held),
// and at most this many pairs of them.
constexpr std::size_t maxPoints = 80;
constexpr std::size_t maxPairs = 100;
// The check's own time for its runs, past which it starts no more; what
// is left of it after that is room for the runs under way to end, or to
// hang, and for an order that failed to be run again.
constexpr Duration budget = 30s;
constexpr Duration hardStop = 50s;

Options optionsFor(const Target &target)
{
    return {.argv = target.argv};
}

// A hold is let go at the latest 2 s after it was met, where another
// process keeps running: on a slow or busy machine (the multiplier's
// reason) the others may take that long just to get a CPU, and a hold let
// go before they have done what they can decides no order.
std::unique_ptr<HeldRun> startRun(const Target &target, const Schedule &schedule)
{
    return std::make_unique<HeldRun>(program(target.program), optionsFor(target), schedule, scaled(2000ms),
                                     target.alarmsWithin);
}

// Drives runs side by side until each has ended or hung, or their time is
// up, and lets go of whatever is still held.
void driveAll(std::vector<std::unique_ptr<HeldRun>> &runs, Clock::time_point deadline)
{
    deadline = std::min(deadline, Clock::now() + scaled(runDeadline));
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

// Reports a failed run: its order on a line of its own (and as the
// report's property "order"), what was wrong, and in the hint what the
// other processes did while it was held.
void reportFailure(const Target &target, const std::string &order, const std::string &message,
                   const std::string &window)
{
    record().order = order;
    failure("order: " + order + "\n" + message);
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
//
// Each run again has a free run (nothing held) beside it, under the same
// load. On a busy machine a race may show in free runs too, and then any
// order that lets the others run a little fails every time without being
// the cause: an order is shown as the one that forces the failure only if
// the free runs beside it mostly passed.
//
// An order may also fail every time without deciding the failure itself:
// a hold that only shifts when the processes run can make a race likelier
// on one machine than on another. Where the output shows it, an order
// whose runs had gone wrong by the time its last hold was let go is
// preferred: what happened, the holds made happen, and --replay does it
// again anywhere. Another is run again only once the single holds, or
// the pairs, have brought no such order.
constexpr int confirmations = 4;
constexpr int confirmationsAlone = 2;
constexpr int runsAgain = confirmations + confirmationsAlone;
constexpr std::size_t maxUndecided = 4;  // kept to be run again at the end of a stage

struct Found {
    Schedule schedule;
    std::string message;
    std::string window;
    bool forced = false;   // some hold of it let something happen
    bool decided = false;  // its run had gone wrong when the last hold was let go, or hung
    int freeFailed = 0;    // of the free runs beside its runs again
};

enum class Confirmed { no, yes, alsoFree };

bool failsFree(const Target &target, std::unique_ptr<HeldRun> &run)
{
    return !target.judge(run->process(), run->hung());
}

// Runs again an order that went wrong, alone and then several at once,
// each beside a free run: yes if it goes wrong every time and the free
// runs mostly do not, with what went wrong in the first of these runs
// and its window kept in `found`. Past `stop`, it gives up.
Confirmed confirmed(const Target &target, Found &found, Clock::time_point stop)
{
    for (int again = 0; again < confirmationsAlone; ++again) {
        std::vector<std::unique_ptr<HeldRun>> alone;
        alone.push_back(startRun(target, found.schedule));
        driveAll(alone, stop);
        bool passed = static_cast<bool>(target.judge(alone.front()->process(), alone.front()->hung()));
        endAll(alone);
        if (passed || Clock::now() >= stop)
            return Confirmed::no;
        alone.clear();
        alone.push_back(startRun(target, {}));
        driveAll(alone, stop);
        found.freeFailed += failsFree(target, alone.front());
        endAll(alone);
    }
    std::vector<std::unique_ptr<HeldRun>> runs;
    std::vector<std::unique_ptr<HeldRun>> free;
    for (int again = 0; again < confirmations; ++again) {
        runs.push_back(startRun(target, found.schedule));
        free.push_back(startRun(target, {}));
    }
    std::vector<std::unique_ptr<HeldRun>> all;
    for (auto &run : runs)
        all.push_back(std::move(run));
    for (auto &run : free)
        all.push_back(std::move(run));
    driveAll(all, stop);
    std::optional<Verdict> first;
    for (int i = 0; i < confirmations; ++i) {
        auto verdict = target.judge(all[i]->process(), all[i]->hung());
        if (verdict) {
            endAll(all);
            return Confirmed::no;
        }
        if (!first)
            first = verdict;
    }
    for (int i = confirmations; i < 2 * confirmations; ++i)
        found.freeFailed += failsFree(target, all[i]);
    if (2 * found.freeFailed >= runsAgain) {
        endAll(all);
        return Confirmed::alsoFree;
    }
    found.message = first->message();
    found.window = all.front()->window();
    endAll(all);
    return Confirmed::yes;
}

// What the runs of one stage (single holds, or pairs) found.
struct Stage {
    std::size_t done = 0;       // runs judged
    bool failed = false;        // an order that fails every time was reported
    std::optional<Found> byChance;
    std::optional<Found> alsoFree;  // an order that failed every time, as the free runs beside it mostly did
    std::vector<Schedule> eventful;  // of each run judged, in the order given: its holds that let something happen
};

// Runs again an order that failed; true once the stage has found what it
// reports (and has reported it, if it fails every time).
bool settle(const Target &target, Found &found, Stage &stage, Clock::time_point stop)
{
    auto verdict = found.forced ? confirmed(target, found, stop) : Confirmed::no;
    if (verdict == Confirmed::yes) {
        std::string message = found.message;
        if (!found.decided)
            message += "\n(this order failed every time here, but its runs went wrong only after its last hold "
                       "was let go: the holds made the failure likelier on this machine without deciding it, "
                       "and --replay may pass elsewhere)";
        reportFailure(target, scheduleText(found.schedule), message, found.window);
        stage.failed = true;
        return true;
    }
    // The race shows without holds on this machine now: no order can
    // be told from the load, and the program has failed anyway.
    if (verdict == Confirmed::alsoFree) {
        stage.alsoFree = found;
        return true;
    }
    if (!stage.byChance)
        stage.byChance = found;
    return false;
}

// Judges a run that has ended, hangs or is out of time, counting it in the
// stage; a failed one is added to `failed`.
void judge(const Target &target, HeldRun &run, std::size_t index, Stage &stage, std::vector<Found> &failed)
{
    auto verdict = target.judge(run.process(), run.hung());
    stage.eventful[index] = run.eventful();
    ++stage.done;
    // An order that failed is kept to its holds that let something
    // happen: the others changed nothing, and the order shown is
    // the shortest that fails. A failed run whose holds changed
    // nothing went wrong as a free run can.
    if (!verdict) {
        Found found{run.eventful(), verdict.message(), run.window()};
        found.forced = !found.schedule.empty();
        // A run left waiting for ever was decided by its holds too.
        found.decided = run.hung() || !target.wrongSoFar || target.wrongSoFar(run.outputAtRelease());
        if (!found.forced)
            found.schedule = run.schedule();
        failed.push_back(found);
    }
}

// Runs the schedules, `together` at a time, a new one as soon as one ends,
// and none once the budget is spent. On the first that fails every time,
// reports its order and what happened while it was held, and stops.
Stage runAll(const Target &target, const std::vector<Schedule> &schedules, Clock::time_point spent,
             Clock::time_point stop)
{
    Stage stage;
    stage.eventful.resize(schedules.size());
    struct Running {
        std::size_t index;
        std::unique_ptr<HeldRun> run;
        Clock::time_point deadline;
    };
    std::vector<Running> running;
    std::vector<Found> failed;
    std::vector<Found> undecided;
    std::size_t next = 0;
    for (;;) {
        while (running.size() < static_cast<std::size_t>(target.together) && next < schedules.size() &&
               Clock::now() < spent && failed.empty()) {
            running.push_back({next, startRun(target, schedules[next]), Clock::now() + scaled(runDeadline)});
            ++next;
        }
        if (running.empty())
            break;
        std::this_thread::sleep_for(2ms);
        // A run is judged as soon as it has ended, or hangs, or its time
        // is up; the others go on meanwhile.
        for (auto it = running.begin(); it != running.end();) {
            bool ended = it->run->step();
            if (!ended && Clock::now() < std::min(it->deadline, stop)) {
                ++it;
                continue;
            }
            it->run->drive(0ms);
            if (!ended && Clock::now() < it->deadline) {
                // The check's time is up, not the run's: it is not judged.
                kill(-it->run->process().pid(), SIGKILL);
                it->run->process().waitGroup(2s);
                it = running.erase(it);
                continue;
            }
            judge(target, *it->run, it->index, stage, failed);
            kill(-it->run->process().pid(), SIGKILL);
            it->run->process().waitGroup(2s);
            it = running.erase(it);
        }
        // Whatever failed is run again once nothing else runs beside it:
        // an order decided by its holds at once, any other only if the
        // stage ends without a decided one.
        if (!failed.empty() && running.empty()) {
            for (auto &found : failed) {
                if (found.forced && !found.decided) {
                    if (undecided.size() < maxUndecided)
                        undecided.push_back(found);
                } else if (settle(target, found, stage, stop)) {
                    return stage;
                }
            }
            failed.clear();
        }
    }
    for (auto &found : undecided)
        if (settle(target, found, stage, stop))
            return stage;
    return stage;
}

// The pairs of points in two different processes to hold together, at
// most maxPairs: first those whose two points each let something happen
// when held alone, then those with one such point, then the rest; within
// each kind spread evenly over all of its pairs.
std::vector<Schedule> choosePairs(const std::vector<HoldPoint> &points, const std::vector<bool> &eventful,
                                  std::size_t &all)
{
    std::vector<std::vector<Schedule>> kinds(3);
    for (std::size_t a = 0; a < points.size(); ++a)
        for (std::size_t b = a + 1; b < points.size(); ++b)
            if (points[a].role != points[b].role)
                kinds[2 - (eventful[a] + eventful[b])].push_back({points[a], points[b]});
    all = kinds[0].size() + kinds[1].size() + kinds[2].size();
    std::vector<Schedule> chosen;
    for (const auto &pairs : kinds) {
        std::size_t room = maxPairs - chosen.size();
        if (room == 0)
            break;
        std::size_t stride = std::max<std::size_t>(1, (pairs.size() + room - 1) / room);
        for (std::size_t i = 0; i < pairs.size() && chosen.size() < maxPairs; i += stride)
            chosen.push_back(pairs[i]);
    }
    return chosen;
}

std::string count(std::size_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// --replay: runs the program once in the order given, and fails if the run
// goes wrong; what to say if the check was not run as asked (the run met
// too few of its points, and passed), or nothing.
std::optional<std::string> replay(const Target &target, const std::string &order)
{
    auto schedule = parseSchedule(order);
    if (!schedule) {
        failure("the order cannot be read: \"" + order +
                "\"; it is written as signals-check shows it, e.g. "
                "'parent held before sigsuspend#2; child1 held after kill#1'");
        return std::nullopt;
    }
    auto run = startRun(target, *schedule);
    run->drive(scaled(runDeadline));
    auto verdict = target.judge(run->process(), run->hung());
    if (!verdict)
        reportFailure(target, scheduleText(*schedule), verdict.message(), run->window());
    else if (run->met() < static_cast<int>(schedule->size()))
        return "not run as asked: the run met " + std::to_string(run->met()) + " of the " +
               std::to_string(schedule->size()) + " hold points of the order, and passed";
    return std::nullopt;
}

// Tells the report how much was explored, and what was not for lack of
// time.
void account(const Stage &one, const Stage &two, std::size_t points, std::size_t singles,
             const std::vector<Schedule> &pairs, std::size_t allPairs)
{
    std::string explored = count(one.done, "single hold", "single holds") + " of " +
                           count(points, "hold point", "hold points");
    if (!pairs.empty() || allPairs > 0)
        explored += ", " + std::to_string(two.done) + " of " + count(pairs.size(), "pair", "pairs") +
                    (allPairs > pairs.size() ? " (chosen from " + std::to_string(allPairs) + ")" : "");
    record().explored = explored;
    if (one.failed || two.failed)
        return;
    std::size_t planned = singles + pairs.size();
    std::size_t done = one.done + two.done;
    if (done < planned) {
        std::string left;
        if (one.done < singles)
            left = std::to_string(singles - one.done) + " of the " + std::to_string(singles) +
                   " hold points held alone";
        if (two.done < pairs.size())
            left += (left.empty() ? "" : " and ") + std::to_string(pairs.size() - two.done) + " of the " +
                    std::to_string(pairs.size()) + " pairs of hold points";
        notChecked(left + " not explored: the check's " +
                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(scaled(budget)).count()) +
                   " s were used up");
    }
    coverage(static_cast<long>(done), static_cast<long>(planned), "runs with holds");
}

// Once every stage has run without an order that fails every time:
// reports an order that failed as the free runs beside it did, or one
// that failed by chance, or the free run that went wrong by itself.
void reportTheRest(const Target &target, const Stage &one, const Stage &two, const Verdict &freeRun)
{
    for (const Stage *stage : {&one, &two}) {
        if (!stage->alsoFree)
            continue;
        const Found &found = *stage->alsoFree;
        std::string why =
            found.freeFailed == runsAgain
                ? "(so did all the " + std::to_string(runsAgain) +
                      " free runs beside it: the program goes wrong without any hold, whatever the order)"
                : "(this order went wrong every time, but so did " + std::to_string(found.freeFailed) + " of the " +
                      std::to_string(runsAgain) +
                      " free runs beside it: on this machine at this moment the failure shows without any hold, so "
                      "this order may not be its cause and --replay may pass; run again on an idle machine, or "
                      "with --jobs 1, to see the order that forces it)";
        reportFailure(target, scheduleText(found.schedule), found.message + "\n" + why, found.window);
        return;
    }
    for (const Stage *stage : {&one, &two}) {
        if (!stage->byChance)
            continue;
        reportFailure(target, scheduleText(stage->byChance->schedule),
                      stage->byChance->message + "\n(this run went wrong, but no order of the calls fails every "
                                                 "time: the window lies where no call can hold a process, and "
                                                 "--replay may pass)",
                      stage->byChance->window);
        return;
    }
    if (!freeRun)
        reportFailure(target, "nothing held (a free run, which went wrong by itself)", freeRun.message(), "");
}

void explore(const Target &target)
{
    hint(target.hint);
    const std::string path = program(target.program);
    const auto began = Clock::now();
    const auto spent = began + scaled(budget);
    const auto stop = began + scaled(hardStop);

    if (const char *order = std::getenv(protocol::replayVariable); order != nullptr && *order != '\0') {
        if (auto notAsked = replay(target, order))
            NOT_RUN(*notAsked);
        return;
    }

    // A free run, with nothing held, names the points. Should it fail, an
    // order found below says more (it can be run again); failing alone, it
    // is reported as it is.
    std::vector<LoggedCall> calls;
    Verdict freeRun = correct();
    bool supervised = false;  // its calls stopped by the kernel (see notify.h)
    {
        auto free = startRun(target, {});
        free->drive(scaled(runDeadline));
        freeRun = target.judge(free->process(), free->hung());
        calls = free->calls();
        supervised = free->process().supervised();
    }
    if (calls.empty()) {
        if (!freeRun)
            return failure("a free run (nothing held) went wrong: " + freeRun.message());
        if (isGoProgram(path) && !supervised)
            NOT_RUN("not run: " + path + " is a Go program, whose runtime makes its system calls itself, without "
                    "the C library, so the fault library cannot reach its calls to hold them (a free run passed)");
        if (isStaticallyLinked(path) && !supervised)
            NOT_RUN("not run: " + path + " is statically linked, so the fault library cannot reach its calls to "
                    "hold them (a free run passed)");
        NOT_RUN("not run: the fault library met none of the calls that matter to signals in " + path +
                " (it makes them another way), so none can be held (a free run passed)");
    }
    auto points = holdPoints(calls);
    if (points.size() > maxPoints) {
        notChecked(count(points.size() - maxPoints, "hold point", "hold points") + " past the first " +
                   std::to_string(maxPoints) + " that a run meets");
        points.resize(maxPoints);
    }

    // Each point held alone.
    std::vector<Schedule> singles;
    for (const auto &point : points)
        singles.push_back({point});
    Stage one = runAll(target, singles, spent, stop);
    Stage two;
    std::vector<Schedule> pairs;
    std::size_t allPairs = 0;
    if (!one.failed && !one.alsoFree) {
        std::vector<bool> eventful(points.size());
        for (std::size_t i = 0; i < points.size(); ++i)
            eventful[i] = !one.eventful[i].empty();
        pairs = choosePairs(points, eventful, allPairs);
        two = runAll(target, pairs, spent, stop);
    }

    account(one, two, points.size(), singles.size(), pairs, allPairs);
    if (one.failed || two.failed)
        return;
    reportTheRest(target, one, two, freeRun);
}

TEST(Relay, EveryOrderOfItsSignalEventsGivesACorrectRun)
{
    explore(relay);
}

TEST(Snooze, EveryOrderOfItsSignalEventsGivesACorrectRun)
{
    explore(snooze);
}

}  // namespace
