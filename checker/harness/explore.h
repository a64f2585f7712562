// Running a program with hold points (see checker/hold/hold.h): one of
// its processes is held just before or just after one of its calls that
// matter to signals, everything else that can happen without it happens,
// and then it is let go. The checks explore the orders of a program's
// signal events with it: a free run names the points a run meets, then the
// program runs once per point, and once per pair of points in two processes.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "holds.h"

namespace harness {

// A call as the log has it.
struct LoggedCall {
    std::string role;
    std::string call;
    int nth = 0;
    int sig = -1;  // the signal it is for, or -1
    std::string text() const;  // "child1 kill#1 (SIGUSR1)"
};

// A run of a program under a schedule. Each point, once met, is held until
// every other process of the program waits (asleep, not running since the
// last look) or has ended, and no alarm armed by any of them is still to
// ring (up to 3 s ahead); at most `settleLimit` when something keeps
// running. Then it is let go. Of the points held, the first in the order
// given goes first.
class HeldRun {
public:
    // `alarmsWithin`: how long after its start a process whose calls the
    // kernel does not stop for the check (see notify::wanted) may still
    // have an alarm of its own to ring, which nothing here can see: until
    // then such a process waiting is not waiting for ever. None: for as
    // long as the run lasts.
    HeldRun(const std::string &path, Options options, Schedule schedule, Duration settleLimit = 2000ms,
            std::optional<Duration> alarmsWithin = std::nullopt);
    HeldRun(const HeldRun &) = delete;
    HeldRun &operator=(const HeldRun &) = delete;

    // Looks at the run once, holding and letting go as needed; true once
    // the program has ended, or hung().
    bool step();
    // Whether the program was left waiting for ever: every process of it
    // asleep for 300 ms in a call that only a signal ends (sigsuspend,
    // pause, wait, sigtimedwait without a timeout, a read of a signalfd),
    // nothing held, no alarm to ring: nothing can wake any of them. A
    // process whose calls are not stopped may have armed an alarm that
    // nobody knows of: it is not taken to wait for ever before
    // `alarmsWithin` has passed.
    bool hung() const { return hung_; }
    // Steps until done or the timeout.
    void drive(Duration timeout);

    Process &process() { return *process_; }
    const Schedule &schedule() const { return schedule_; }
    // How many of the points the run met.
    int met() const;
    // The points met whose hold let something happen: another process
    // made a call, a signal reached the held one, an alarm rang or the
    // held process ended. A run whose holds were all uneventful is in
    // effect a free run.
    Schedule eventful() const;
    // The calls the run made, as logged so far.
    std::vector<LoggedCall> calls() const;
    // What the other processes did while each point was held.
    std::string window() const;
    // Standard output as it stood when the last hold was let go: whatever
    // went wrong in it by then, the holds decided, not what ran after.
    const std::string &outputAtRelease() const { return atRelease_; }
    // Whether a process ended while it was held (a signal's default
    // action): that too the holds decided.
    bool endedHeld() const { return endedHeld_; }

private:
    enum class State { Waiting, Held, Released };
    struct Hold {
        State state = State::Waiting;
        pid_t pid = -1;
        Clock::time_point since{};
        std::size_t logSize = 0;  // the lines of the log when it was seen held
        bool alarm = false;       // an alarm was to ring then
        bool eventful = false;
    };
    struct Sample {
        char state = '?';
        unsigned long long runtime = 0;
        Clock::time_point quietSince{};
    };
    // The live processes of the program's process group, zombies left out.
    std::vector<pid_t> group() const;
    bool settled(const Hold &hold);
    // When the latest alarm still to ring in a `live` process (or `also`)
    // will ring, in CLOCK_MONOTONIC ms, if within 3 s; 0 if none.
    long long alarmDue(pid_t also, const std::vector<pid_t> &live) const;
    void release(std::size_t index);
    // Nothing held and everything waiting: the points not met yet will not
    // be (the program waits for ever, or ends without them) once that
    // lasts, unless an alarm is still to ring. True when every `live`
    // process waits for a signal and none has run since the last look.
    bool allWaiting(const std::vector<pid_t> &live, Clock::time_point now);
    // Takes in the lines the kernel's holds logged on their board since
    // the last look.
    void refresh() const;
    // The process held at a point, once one is; letting it go.
    std::optional<pid_t> heldAt(std::size_t point) const;
    void letGo(std::size_t point);
    // Where the log stood when `pid` was held: just past its "held" line.
    std::size_t heldLine(pid_t pid) const;

    mutable std::vector<LogLine> lines_;  // the log so far
    mutable std::size_t boardRead_ = 0;   // how many of the board's lines are in lines_
    mutable std::size_t pidsRead_ = 0;    // how many of lines_ have been looked at for their processes
    Schedule schedule_;
    Duration settleLimit_;
    std::optional<Duration> alarmsWithin_;
    Clock::time_point started_ = Clock::now();
    std::unique_ptr<Process> process_;
    std::vector<Hold> holds_;
    std::vector<std::pair<pid_t, Sample>> samples_;
    Clock::time_point quietAll_{};  // since when nothing held and all waiting
    unsigned long long quietRuntime_ = 0;  // what the processes had run then
    Clock::time_point lastLook_{};
    mutable std::set<pid_t> known_;  // every process of the run seen so far
    std::string atRelease_;
    bool endedHeld_ = false;
    bool done_ = false;
    bool hung_ = false;
};

// The calls of a free run that can be held, each before and after, in the
// order they were met: the points to explore.
std::vector<HoldPoint> holdPoints(const std::vector<LoggedCall> &calls);

}  // namespace harness
