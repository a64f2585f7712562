#include "explore.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>

#include "hold.h"
#include "internal.h"

namespace harness {

std::string LoggedCall::text() const
{
    return role + " " + call + "#" + std::to_string(nth) + (sig > 0 ? " (" + signalName(sig) + ")" : "");
}

HeldRun::HeldRun(const std::string &path, Options options, Schedule schedule, Duration settleLimit,
                 std::optional<Duration> alarmsWithin)
    : schedule_(std::move(schedule)), settleLimit_(settleLimit), alarmsWithin_(alarmsWithin),
      holds_(schedule_.size())
{
    options.holds = schedule_;
    process_ = std::make_unique<Process>(path, std::move(options));
}

void HeldRun::refresh() const
{
    if (const auto &board = process_->holds()) {
        std::size_t before = lines_.size();
        board->linesFrom(boardRead_, lines_);
        boardRead_ += lines_.size() - before;
    }
}

std::optional<pid_t> HeldRun::heldAt(std::size_t point) const
{
    if (const auto &board = process_->holds())
        return board->heldAt(point);
    return std::nullopt;
}

void HeldRun::letGo(std::size_t point)
{
    if (const auto &board = process_->holds())
        board->release(point);
}

// The check may see the hold late, on a busy machine, after the others
// have already done what the hold let them do: where the log stood is
// where the held process wrote that it was held.
std::size_t HeldRun::heldLine(pid_t pid) const
{
    refresh();
    std::size_t at = lines_.size();
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].pid == pid && lines_[i].event == LogLine::Event::Held)
            at = i + 1;
    return at;
}

std::vector<LoggedCall> HeldRun::calls() const
{
    refresh();
    std::vector<LoggedCall> calls;
    for (const auto &line : lines_)
        if (line.event == LogLine::Event::Call)
            calls.push_back({line.role, line.call, line.nth, line.sig});
    return calls;
}

std::string HeldRun::window() const
{
    refresh();
    std::map<pid_t, std::string> open;  // pid -> the point it is held at
    std::map<std::string, std::vector<std::string>> during;
    // pid -> its last two calls (the call a hold before is met is logged
    // just before the hold)
    std::map<pid_t, std::pair<std::string, std::string>> last;
    std::map<std::string, std::string> where;  // point -> between which of its calls
    std::vector<std::string> order;
    for (const auto &line : lines_) {
        std::string call = line.call + "#" + std::to_string(line.nth);
        if (line.event == LogLine::Event::Held) {
            std::string point = HoldPoint{line.role, line.after, line.call, line.nth}.text();
            if (!line.after)
                where[point] = !last[line.pid].first.empty()
                                   ? " (between its " + last[line.pid].first + " and its " + call + ")"
                                   : " (before any other call of it)";
            open[line.pid] = point;
            order.push_back(point);
            during[point];
        } else if (line.event == LogLine::Event::Released) {
            open.erase(line.pid);
        } else if (line.event == LogLine::Event::Interrupted && open.count(line.pid) != 0) {
            auto &calls = during[open[line.pid]];
            std::string handled = "a signal reached " + line.role + " and was handled";
            if (calls.empty() || calls.back() != handled)
                calls.push_back(handled);
        } else if (line.event == LogLine::Event::Call) {
            last[line.pid] = {last[line.pid].second, call};
            for (const auto &[heldPid, point] : open)
                during[point].push_back(LoggedCall{line.role, line.call, line.nth, line.sig}.text());
        }
    }
    std::string text;
    for (const auto &point : order) {
        std::string calls;
        for (const auto &call : during[point])
            calls += (calls.empty() ? "" : ", ") + call;
        text += (text.empty() ? "" : "; ") + std::string("while ") + point + where[point] + ": " +
                (calls.empty() ? "no other call that matters to signals" : calls);
    }
    return text;
}

Schedule HeldRun::eventful() const
{
    Schedule points;
    for (std::size_t i = 0; i < holds_.size(); ++i)
        if (holds_[i].state == State::Released && holds_[i].eventful)
            points.push_back(schedule_[i]);
    return points;
}

int HeldRun::met() const
{
    return static_cast<int>(
        std::count_if(holds_.begin(), holds_.end(), [](const Hold &hold) { return hold.state != State::Waiting; }));
}

std::vector<pid_t> HeldRun::group() const
{
    // The program's processes are below this one: below the program, or
    // handed back here (the subreaper) once their parent has ended. The
    // kernel's lists of children can miss one while others come and go, so
    // every process seen before, and every one that logged a call, is
    // looked at again too.
    std::vector<pid_t> todo = {getpid()};
    while (!todo.empty()) {
        pid_t pid = todo.back();
        todo.pop_back();
        for (pid_t child : childrenOf(pid)) {
            known_.insert(child);
            todo.push_back(child);
        }
    }
    refresh();
    for (; pidsRead_ < lines_.size(); ++pidsRead_)
        known_.insert(lines_[pidsRead_].pid);
    std::vector<pid_t> found;
    for (pid_t pid : known_) {
        auto stat = readStat(pid);
        if (stat && stat->pgrp == process_->pid() && stat->state != 'Z' && stat->state != 'X')
            found.push_back(pid);
    }
    return found;
}

namespace {

// Whether the process waits for a signal, with no timer of its own to
// wake it (see threadWaitsForEver). One of several threads asleep in such a
// call may not be the one the signal goes to, and the others may be about
// to wake (a runtime's threads spin, sleep on timers and wake each other):
// a process of several threads counts as waiting only when every thread
// sleeps in such a call. Otherwise whether it waits for ever cannot be
// known from outside, and it is not taken to.
bool waitsForASignal(pid_t pid)
{
    auto stat = readStat(pid);
    if (!stat || stat->state != 'S')
        return false;
    return waitsForEver(pid);
}

}  // namespace

bool HeldRun::settled(const Hold &hold)
{
    auto now = Clock::now();
    auto held = readStat(hold.pid);
    if (!held || held->state == 'Z' || held->state == 'X')
        return true;  // it ended while held (a signal's default action, say)
    // A held process that runs is handling a signal, and may be sending one.
    // One the kernel holds (see notify.h) sleeps as 'D': no signal but a
    // fatal one reaches it.
    bool quiet = held->state == 'S' || (process_->supervised() && held->state == 'D');

    std::vector<pid_t> heldPids;
    for (const auto &other : holds_)
        if (other.state == State::Held)
            heldPids.push_back(other.pid);
    std::vector<std::pair<pid_t, Sample>> samples;
    auto live = group();
    for (pid_t pid : live) {
        if (std::find(heldPids.begin(), heldPids.end(), pid) != heldPids.end())
            continue;
        auto stat = readStat(pid);
        if (!stat)
            continue;
        Sample sample{stat->state, runtime(pid, stat->threads), now};
        auto previous = std::find_if(samples_.begin(), samples_.end(), [&](const auto &s) { return s.first == pid; });
        bool asleep = sample.state == 'S' || sample.state == 'T' || sample.state == 't';
        bool unchanged = asleep && previous != samples_.end() && previous->second.runtime == sample.runtime;
        if (unchanged)
            sample.quietSince = previous->second.quietSince;
        // Asleep and not run for a while: waiting for something that none of
        // the others is about to do. One that sleeps in a wait for a signal,
        // with none due, has settled as soon as a second look finds it
        // still there; any other sleep (a write to a full pipe, a short
        // nap) may end by itself, and must have lasted.
        bool settledNow = unchanged && waitsForASignal(pid) && !signalDue(pid);
        quiet = quiet && asleep && (settledNow || now - sample.quietSince >= 8ms);
        samples.emplace_back(pid, sample);
    }
    samples_ = std::move(samples);

    // An alarm still to ring (not too far ahead) is waited for.
    if (alarmDue(hold.pid, live) != 0)
        return false;
    return quiet || now - hold.since >= settleLimit_;
}

long long HeldRun::alarmDue(pid_t also, const std::vector<pid_t> &live) const
{
    long long nowMs = monotonicMs();
    long long due = 0;
    refresh();
    std::map<pid_t, long long> alarms;  // the latest of each process
    for (const auto &line : lines_)
        if (line.event == LogLine::Event::Alarm)
            alarms[line.pid] = line.alarmAt;
    for (const auto &[p, at] : alarms) {
        bool alive = p == also || std::find(live.begin(), live.end(), p) != live.end();
        if (alive && at > 0 && at + 5 > nowMs && at - nowMs <= 3000)
            due = std::max(due, at + 5);
    }
    return due;
}

void HeldRun::release(std::size_t index)
{
    Hold &hold = holds_[index];
    auto stat = readStat(hold.pid);
    refresh();
    bool ended = !stat || stat->state == 'Z' || stat->state == 'X';
    endedHeld_ = endedHeld_ || ended;
    hold.eventful = hold.alarm || lines_.size() > hold.logSize || ended;
    atRelease_ = process_->peek();
    letGo(index);
    holds_[index].state = State::Released;
    samples_.clear();
}

bool HeldRun::allWaiting(const std::vector<pid_t> &live, Clock::time_point now)
{
    bool waiting = alarmDue(-1, live) == 0;
    unsigned long long ran = 0;
    for (pid_t pid : live) {
        waiting = waiting && waitsForASignal(pid);
        auto stat = readStat(pid);
        ran += runtime(pid, stat ? stat->threads : 1) + static_cast<unsigned long long>(pid);
    }
    // An alarm that nothing here can see may still ring for a process
    // whose calls the kernel does not stop for the check.
    bool unseenAlarm = !alarmsWithin_ || now - started_ < *alarmsWithin_;
    if (unseenAlarm && !process_->supervised())
        waiting = false;
    if (ran != quietRuntime_)
        waiting = false;
    quietRuntime_ = ran;
    return waiting;
}

bool HeldRun::step()
{
    if (done_)
        return true;
    auto now = Clock::now();
    for (std::size_t i = 0; i < holds_.size(); ++i) {
        if (holds_[i].state != State::Waiting)
            continue;
        if (auto pid = heldAt(i)) {
            holds_[i] = {State::Held, *pid, now, heldLine(*pid), alarmDue(*pid, group()) != 0};
            samples_.clear();
        }
    }
    // The points go in the order given, which is the order a free run
    // meets them: of those held, the first in that order goes first, and
    // any other stays held meanwhile. On a busy machine a later point may
    // be met first, its process having had a CPU sooner: it waits, so
    // long as the others still run, for the earlier one to be met and let
    // go before it, as the order says.
    Hold *first = nullptr;
    for (auto &hold : holds_)
        if (hold.state == State::Held && first == nullptr)
            first = &hold;
    if (first != nullptr) {
        if (settled(*first))
            release(static_cast<std::size_t>(first - holds_.data()));
        quietAll_ = {};
        return false;
    }
    // Whether everything waits is looked at every 10 ms: it matters only
    // once it has lasted 300 ms, and each look reads /proc.
    if (now - lastLook_ < 10ms)
        return false;
    lastLook_ = now;
    auto live = group();
    if (live.empty() && !process_->running()) {
        done_ = true;
        return true;
    }
    bool waiting = allWaiting(live, now);
    if (!waiting) {
        quietAll_ = {};
    } else if (quietAll_ == Clock::time_point{}) {
        quietAll_ = now;
    } else if (now - quietAll_ >= 300ms) {
        done_ = true;
        hung_ = true;
    }
    return done_;
}

void HeldRun::drive(Duration timeout)
{
    auto deadline = Clock::now() + timeout;
    while (!step() && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    // Whatever is still held is let go: the run is judged as it ends.
    for (std::size_t i = 0; i < holds_.size(); ++i)
        if (holds_[i].state != State::Released)
            letGo(i);
}

std::vector<HoldPoint> holdPoints(const std::vector<LoggedCall> &calls)
{
    std::vector<HoldPoint> points;
    for (const auto &call : calls)
        for (bool after : {false, true}) {
            HoldPoint point{call.role, after, call.call, call.nth};
            if (std::find(points.begin(), points.end(), point) == points.end())
                points.push_back(point);
        }
    return points;
}

}  // namespace harness
