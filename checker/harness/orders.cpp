// The search over the orders of a program's signal events (see orders.h):
// its stages, the runs of each side by side, an order that failed run
// again until it is known to fail every time, and the report of what was
// explored.
#include "orders.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "explore.h"
#include "protocol.h"

namespace harness {

namespace {

// How long a run has to end once its last hold is let go, and how long
// it may take in all before it is judged as it stands: past these a run
// hangs. Both are scaled with --timeout-multiplier.
constexpr Duration runLimit = 5s;
constexpr Duration runDeadline = 15s;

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

Options optionsFor(const ExploredProgram &explored)
{
    return {.argv = explored.argv};
}

// A hold is let go at the latest 2 s after it was met, where another
// process keeps running: on a slow or busy machine (the multiplier's
// reason) the others may take that long just to get a CPU, and a hold let
// go before they have done what they can decides no order.
std::unique_ptr<HeldRun> startRun(const ExploredProgram &explored, const Schedule &schedule)
{
    return std::make_unique<HeldRun>(program(explored.program), optionsFor(explored), schedule, scaled(2000ms),
                                     explored.alarmsWithin);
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
void reportFailure(const ExploredProgram &explored, const std::string &order, const std::string &message,
                   const std::string &window)
{
    record().order = order;
    failure("order: " + order + "\n" + message);
    hint(std::string(explored.hint) + (window.empty() ? "" : "; the window: " + window));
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
// on one machine than on another. So the orders that failed in a stage are
// run again once the stage is over, the most surely decided first, and of
// each kind in the order they were found:
// - an order whose runs had gone wrong by the time its last hold was let
//   go, where the output shows it, or a process of which ended while held
//   (a signal's default action): what happened, the holds made happen,
//   and --replay does it again anywhere;
// - then one whose runs were left waiting for ever;
// - then one whose output cannot tell (a program with no partial output
//   known to be wrong), then any other.
// A relay whose parent is killed by a signal let in before its handler
// exists leaves its children waiting for ever whichever hold let the
// signal come, most often after the hold: only a hold during which the
// parent was killed says where its window is.
constexpr int confirmations = 4;
constexpr int confirmationsAlone = 2;
constexpr int runsAgain = confirmations + confirmationsAlone;
constexpr std::size_t maxSettled = 6;  // orders with holds run again, at most, at the end of a stage

// How surely an order's holds decided its failure, most surely first;
// `unknown` where the program's output so far cannot tell.
enum class Decided { byRelease, byHang, unknown, no };

struct Found {
    Schedule schedule;
    std::string message;
    std::string window;
    bool forced = false;   // some hold of it let something happen
    Decided decided = Decided::no;
    int freeFailed = 0;    // of the free runs beside its runs again
};

enum class Confirmed { no, yes, alsoFree };

bool failsFree(const ExploredProgram &explored, std::unique_ptr<HeldRun> &run)
{
    return !explored.judge(run->process(), run->hung());
}

// Runs again an order that went wrong, alone and then several at once,
// each beside a free run: yes if it goes wrong every time and the free
// runs mostly do not, with what went wrong in the first of these runs
// and its window kept in `found`. Past `stop`, it gives up.
Confirmed confirmed(const ExploredProgram &explored, Found &found, Clock::time_point stop)
{
    for (int again = 0; again < confirmationsAlone; ++again) {
        std::vector<std::unique_ptr<HeldRun>> alone;
        alone.push_back(startRun(explored, found.schedule));
        driveAll(alone, stop);
        bool passed = static_cast<bool>(explored.judge(alone.front()->process(), alone.front()->hung()));
        endAll(alone);
        if (passed || Clock::now() >= stop)
            return Confirmed::no;
        alone.clear();
        alone.push_back(startRun(explored, {}));
        driveAll(alone, stop);
        found.freeFailed += failsFree(explored, alone.front());
        endAll(alone);
    }
    std::vector<std::unique_ptr<HeldRun>> runs;
    std::vector<std::unique_ptr<HeldRun>> free;
    for (int again = 0; again < confirmations; ++again) {
        runs.push_back(startRun(explored, found.schedule));
        free.push_back(startRun(explored, {}));
    }
    std::vector<std::unique_ptr<HeldRun>> all;
    for (auto &run : runs)
        all.push_back(std::move(run));
    for (auto &run : free)
        all.push_back(std::move(run));
    driveAll(all, stop);
    std::optional<RunVerdict> first;
    for (int i = 0; i < confirmations; ++i) {
        auto verdict = explored.judge(all[i]->process(), all[i]->hung());
        if (verdict) {
            endAll(all);
            return Confirmed::no;
        }
        if (!first)
            first = verdict;
    }
    for (int i = confirmations; i < 2 * confirmations; ++i)
        found.freeFailed += failsFree(explored, all[i]);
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
struct StageResult {
    std::size_t done = 0;       // runs judged
    bool failed = false;        // an order that fails every time was reported
    std::optional<Found> byChance;
    std::optional<Found> alsoFree;  // an order that failed every time, as the free runs beside it mostly did
    std::vector<Schedule> eventful;  // of each run judged, in the order given: its holds that let something happen
};

// Runs again an order that failed; true once the stage has found what it
// reports (and has reported it, if it fails every time).
bool settle(const ExploredProgram &explored, Found &found, StageResult &stage, Clock::time_point stop)
{
    auto verdict = found.forced ? confirmed(explored, found, stop) : Confirmed::no;
    if (verdict == Confirmed::yes) {
        std::string message = found.message;
        if (found.decided == Decided::no)
            message += "\n(this order failed every time here, but its runs went wrong only after its last hold "
                       "was let go: the holds made the failure likelier on this machine without deciding it, "
                       "and --replay may pass elsewhere)";
        reportFailure(explored, scheduleText(found.schedule), message, found.window);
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
void judge(const ExploredProgram &explored, HeldRun &run, std::size_t index, StageResult &stage,
           std::vector<Found> &failed)
{
    auto verdict = explored.judge(run.process(), run.hung());
    stage.eventful[index] = run.eventful();
    ++stage.done;
    // An order that failed is kept to its holds that let something
    // happen: the others changed nothing, and the order shown is
    // the shortest that fails. A failed run whose holds changed
    // nothing went wrong as a free run can.
    if (!verdict) {
        Found found{run.eventful(), verdict.message(), run.window()};
        found.forced = !found.schedule.empty();
        if (run.endedHeld() || (explored.wrongSoFar && explored.wrongSoFar(run.outputAtRelease())))
            found.decided = Decided::byRelease;
        else if (run.hung())
            found.decided = Decided::byHang;
        else if (!explored.wrongSoFar)
            found.decided = Decided::unknown;
        if (!found.forced)
            found.schedule = run.schedule();
        failed.push_back(found);
    }
}

// A run under way in a stage: its schedule's place, and when its time is up.
struct Running {
    std::size_t index;
    std::unique_ptr<HeldRun> run;
    Clock::time_point deadline;
};

// Looks at each run under way once. A run is judged as soon as it has
// ended, or hangs, or its time is up; the others go on meanwhile.
void stepAll(const ExploredProgram &explored, std::vector<Running> &running, StageResult &stage,
             std::vector<Found> &failed, Clock::time_point stop)
{
    for (auto it = running.begin(); it != running.end();) {
        bool ended = it->run->step();
        if (!ended && Clock::now() < std::min(it->deadline, stop)) {
            ++it;
            continue;
        }
        it->run->drive(0ms);
        // Where the check's time is up, not the run's, it is not judged.
        if (ended || Clock::now() >= it->deadline)
            judge(explored, *it->run, it->index, stage, failed);
        kill(-it->run->process().pid(), SIGKILL);
        it->run->process().waitGroup(2s);
        it = running.erase(it);
    }
}

// Runs the schedules, `together` at a time, a new one as soon as one ends,
// and none once the budget is spent; then runs again what failed, in the
// order said above `confirmations`, until an order fails every time (it
// is reported) or `maxSettled` orders have not.
StageResult runAll(const ExploredProgram &explored, const std::vector<Schedule> &schedules, Clock::time_point spent,
                   Clock::time_point stop)
{
    StageResult stage;
    stage.eventful.resize(schedules.size());
    std::vector<Running> running;
    std::vector<Found> failed;
    std::size_t next = 0;
    for (;;) {
        while (running.size() < static_cast<std::size_t>(explored.together) && next < schedules.size() &&
               Clock::now() < spent) {
            running.push_back({next, startRun(explored, schedules[next]), Clock::now() + scaled(runDeadline)});
            ++next;
        }
        if (running.empty())
            break;
        std::this_thread::sleep_for(2ms);
        stepAll(explored, running, stage, failed, stop);
    }
    std::stable_sort(failed.begin(), failed.end(),
                     [](const Found &a, const Found &b) { return a.decided < b.decided; });
    std::size_t tried = 0;
    for (auto &found : failed) {
        if (found.forced && tried++ == maxSettled)
            break;
        if (settle(explored, found, stage, stop))
            return stage;
    }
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
std::optional<std::string> replay(const ExploredProgram &explored, const std::string &order)
{
    auto schedule = parseSchedule(order);
    if (!schedule) {
        failure("the order cannot be read: \"" + order +
                "\"; it is written as signals-check shows it, e.g. "
                "'parent held before sigsuspend#2; child1 held after kill#1'");
        return std::nullopt;
    }
    auto run = startRun(explored, *schedule);
    run->drive(scaled(runDeadline));
    auto verdict = explored.judge(run->process(), run->hung());
    if (!verdict)
        reportFailure(explored, scheduleText(*schedule), verdict.message(), run->window());
    else if (run->met() < static_cast<int>(schedule->size()))
        return "not run as asked: the run met " + std::to_string(run->met()) + " of the " +
               std::to_string(schedule->size()) + " hold points of the order, and passed";
    return std::nullopt;
}

// Tells the report how much was explored, and what was not for lack of
// time.
void account(const StageResult &one, const StageResult &two, std::size_t points, std::size_t singles,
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
void reportTheRest(const ExploredProgram &explored, const StageResult &one, const StageResult &two,
                   const RunVerdict &freeRun)
{
    for (const StageResult *stage : {&one, &two}) {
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
        reportFailure(explored, scheduleText(found.schedule), found.message + "\n" + why, found.window);
        return;
    }
    for (const StageResult *stage : {&one, &two}) {
        if (!stage->byChance)
            continue;
        reportFailure(explored, scheduleText(stage->byChance->schedule),
                      stage->byChance->message + "\n(this run went wrong, but no order of the calls fails every "
                                                 "time: the window lies where no call can hold a process, and "
                                                 "--replay may pass)",
                      stage->byChance->window);
        return;
    }
    if (!freeRun)
        reportFailure(explored, "nothing held (a free run, which went wrong by itself)", freeRun.message(), "");
}

// The free run, with nothing held, that names the points.
struct FreeRun {
    RunVerdict verdict;
    std::vector<LoggedCall> calls;
};

FreeRun runFree(const ExploredProgram &explored)
{
    auto free = startRun(explored, {});
    free->drive(scaled(runDeadline));
    return {explored.judge(free->process(), free->hung()), free->calls()};
}

// A free run that met none of the calls to hold: failed as it went wrong,
// or not run, since nothing it does can be held.
void reportNothingHeld(const std::string &path, const FreeRun &free)
{
    if (!free.verdict)
        return failure("a free run (nothing held) went wrong: " + free.verdict.message());
    NOT_RUN("not run: " + path + " made none of the calls that matter to signals (no handler or mask set, "
            "no signal sent, no fork, no wait for a signal, no alarm), so none can be held (a free run passed)");
}

}  // namespace

void exploreOrders(const ExploredProgram &explored)
{
    hint(explored.hint);
    const std::string path = program(explored.program);
    const auto began = Clock::now();
    const auto spent = began + scaled(budget);
    const auto stop = began + scaled(hardStop);

    if (!kernelHolds())
        NOT_RUN("not run: " + withoutKernelHolds("hold a process at a call"));
    if (const char *order = std::getenv(protocol::replayVariable); order != nullptr && *order != '\0') {
        if (auto notAsked = replay(explored, order))
            NOT_RUN(*notAsked);
        return;
    }

    // A free run, with nothing held, names the points. Should it fail, an
    // order found below says more (it can be run again); failing alone, it
    // is reported as it is.
    const FreeRun free = runFree(explored);
    if (free.calls.empty())
        return reportNothingHeld(path, free);
    auto points = holdPoints(free.calls);
    if (points.size() > maxPoints) {
        notChecked(count(points.size() - maxPoints, "hold point", "hold points") + " past the first " +
                   std::to_string(maxPoints) + " that a run meets");
        points.resize(maxPoints);
    }

    // Each point held alone.
    std::vector<Schedule> singles;
    for (const auto &point : points)
        singles.push_back({point});
    StageResult one = runAll(explored, singles, spent, stop);
    StageResult two;
    std::vector<Schedule> pairs;
    std::size_t allPairs = 0;
    if (!one.failed && !one.alsoFree) {
        std::vector<bool> eventful(points.size());
        for (std::size_t i = 0; i < points.size(); ++i)
            eventful[i] = !one.eventful[i].empty();
        pairs = choosePairs(points, eventful, allPairs);
        two = runAll(explored, pairs, spent, stop);
    }

    account(one, two, points.size(), singles.size(), pairs, allPairs);
    if (one.failed || two.failed)
        return;
    reportTheRest(explored, one, two, free.verdict);
}


Duration endAfterLastHold(bool hung)
{
    return hung ? 200ms : scaled(runLimit);
}

std::string endedLate(const std::string &who)
{
    return who + " did not end within " +
           inSeconds(std::chrono::duration<double>(scaled(runLimit)).count()) + " of its last hold";
}

}  // namespace harness
