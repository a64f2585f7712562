// Every order of a program's signal events, not a few chosen by hand: a
// free run names the calls that matter to signals that each process makes
// (see checker/fault/fault.cpp); then the program runs once with one
// process held just before, and once just after, each of them until the
// others have done all they can without it (see HeldRun); then once per
// pair of such points in two different processes, the pairs of points
// whose single holds let something happen first. Each run is judged by the
// program's own verdict, as a free run is. A failure names the order as
// one line, "order: ...", which `signals-check --replay` runs again
// (SIGNALS_CHECK_REPLAY here).
//
// The search has a budget of its own time: once it is spent, no run is
// started, and the points and pairs left are reported as not checked. Only
// a run of the program that outlives its own limit is a failure.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace harness {

// A run's verdict: a correct run, or what was wrong with it.
struct RunVerdict {
    std::optional<std::string> wrong;
    explicit operator bool() const { return !wrong; }
    const std::string &message() const { return *wrong; }
};

inline RunVerdict correctRun()
{
    return {};
}

inline RunVerdict wrongRun(std::string why)
{
    return {std::move(why)};
}

// A program whose orders are explored, and how its runs are judged.
struct ExploredProgram {
    const char *program;
    std::vector<std::string> argv;
    // Judges a run; `hung`: the run was seen waiting for ever.
    std::function<RunVerdict(Process &, bool hung)> judge;
    const char *hint;
    int together;  // runs at a time
    // How long after its start an alarm of the program's own may still
    // ring (see HeldRun): none, for as long as a run lasts.
    std::optional<Duration> alarmsWithin;
    // Whether an output cut at some moment shows a run gone wrong already;
    // null where the output cannot tell before the end.
    std::function<bool(const std::string &)> wrongSoFar;
};

// How long a judge waits for a run to end once its last hold is let go
// (scaled with --timeout-multiplier), or only a moment for a run seen
// waiting for ever: past it the run hangs.
Duration endAfterLastHold(bool hung);
// "<who> did not end within 5 s of its last hold".
std::string endedLate(const std::string &who);

// Explores the orders of `explored`'s signal events and reports what was
// wrong, or replays the one order SIGNALS_CHECK_REPLAY names.
void exploreOrders(const ExploredProgram &explored);

}  // namespace harness
