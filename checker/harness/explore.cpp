#include "explore.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace harness {

namespace {

std::string signalWord(int sig)
{
    const char *name = sig > 0 ? sigabbrev_np(sig) : nullptr;
    return name ? std::string("SIG") + name : "signal " + std::to_string(sig);
}

long long monotonicMs()
{
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

struct Stat {
    char state = '?';
    pid_t pgrp = -1;
    long threads = 1;
};

std::optional<Stat> readStat(const std::string &path)
{
    std::ifstream file(path);
    std::string text;
    if (!std::getline(file, text))
        return std::nullopt;
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream rest(text.substr(close + 1));
    Stat stat;
    pid_t ppid = 0;
    rest >> stat.state >> ppid >> stat.pgrp;
    if (!rest)
        return std::nullopt;
    // Field 20, num_threads, 15 fields after the process group.
    std::string skipped;
    for (int field = 6; field < 20 && rest >> skipped;)
        ++field;
    if (!(rest >> stat.threads))
        stat.threads = 1;
    return stat;
}

std::string taskPath(pid_t pid, pid_t tid, const char *file)
{
    return "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/" + file;
}

// The process's state taken over all its threads: running (R) if any
// thread runs, in a disk sleep (D) if any is, stopped (T, t) or asleep (S)
// only if every one is; an ended process (Z, X) as its first thread shows.
std::optional<Stat> readStat(pid_t pid)
{
    auto stat = readStat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat || stat->threads <= 1 || stat->state == 'Z' || stat->state == 'X')
        return stat;
    const std::string order = "RDtTS";  // the first that any thread is in wins
    std::size_t state = order.size();
    for (pid_t tid : threadsOf(pid))
        if (auto thread = readStat(taskPath(pid, tid, "stat"))) {
            // A state not listed is taken as running: never asleep unseen.
            auto at = order.find(thread->state);
            state = std::min(state, at == std::string::npos ? 0 : at);
        }
    stat->state = state < order.size() ? order[state] : stat->state;
    return stat;
}

// Time the process has run on a CPU, in nanoseconds, in all its threads.
unsigned long long runtime(pid_t pid, long threads)
{
    if (threads <= 1) {
        std::ifstream file("/proc/" + std::to_string(pid) + "/schedstat");
        unsigned long long ns = 0;
        file >> ns;
        return ns;
    }
    unsigned long long total = 0;
    for (pid_t tid : threadsOf(pid)) {
        std::ifstream file(taskPath(pid, tid, "schedstat"));
        unsigned long long ns = 0;
        file >> ns;
        total += ns;
    }
    return total;
}

}  // namespace

std::string HoldPoint::text() const
{
    return role + " held " + (after ? "after " : "before ") + call + "#" + std::to_string(nth);
}

std::string scheduleText(const Schedule &schedule)
{
    std::string text;
    for (const auto &point : schedule)
        text += (text.empty() ? "" : "; ") + point.text();
    return text;
}

std::optional<Schedule> parseSchedule(std::string_view text)
{
    std::string all(text);
    if (all.starts_with("order:"))
        all.erase(0, 6);
    Schedule schedule;
    std::istringstream items(all);
    for (std::string item; std::getline(items, item, ';');) {
        std::istringstream words(item);
        HoldPoint point;
        std::string held, when, call;
        if (!(words >> point.role >> held >> when >> call) || held != "held" || (when != "before" && when != "after"))
            return std::nullopt;
        std::string extra;
        if (words >> extra)
            return std::nullopt;
        auto hash = call.find('#');
        if (hash == std::string::npos || hash == 0)
            return std::nullopt;
        point.after = when == "after";
        point.call = call.substr(0, hash);
        char *end = nullptr;
        long nth = std::strtol(call.c_str() + hash + 1, &end, 10);
        if (*end != '\0' || nth < 1 || nth > 100000)
            return std::nullopt;
        point.nth = static_cast<int>(nth);
        schedule.push_back(point);
    }
    if (schedule.empty() || schedule.size() > 8)
        return std::nullopt;
    return schedule;
}

std::string LoggedCall::text() const
{
    return role + " " + call + "#" + std::to_string(nth) + (sig > 0 ? " (" + signalWord(sig) + ")" : "");
}

std::vector<std::string> holdEnvironment(const std::string &dir, const Schedule &schedule)
{
    std::string holdAt;
    for (const auto &point : schedule)
        holdAt += (holdAt.empty() ? "" : ";") + point.role + (point.after ? " after " : " before ") + point.call + "#" +
                std::to_string(point.nth);
    // Under AddressSanitizer the preloaded library comes before its runtime;
    // the library only forwards calls, which is safe.
    const char *asan = std::getenv("ASAN_OPTIONS");
    return {"LD_PRELOAD=" + supportFile("libfault.so"), "HOLD_DIR=" + dir, "HOLD_AT=" + holdAt,
            std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"};
}

HeldRun::HeldRun(const std::string &path, Options options, Schedule schedule, Duration settleLimit,
                 std::optional<Duration> alarmsWithin)
    : schedule_(std::move(schedule)), settleLimit_(settleLimit), alarmsWithin_(alarmsWithin),
      holds_(schedule_.size())
{
    for (auto &entry : holdEnvironment(dir_.path(), schedule_))
        options.env.push_back(entry);
    process_ = std::make_unique<Process>(path, std::move(options));
}

std::string HeldRun::log() const
{
    std::ifstream file(dir_.path() + "/log");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Where the log stood when `pid` was held: just past its "held" line. The
// check may see the hold late, on a busy machine, after the others have
// already done what the hold let them do.
std::size_t HeldRun::heldAt(pid_t pid) const
{
    std::string text = log();
    std::string mine = std::to_string(pid) + " ";
    std::size_t at = text.size();
    for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos)
            break;
        std::string_view line(text.data() + start, end - start);
        if (line.starts_with(mine) && line.find(" held ") != std::string_view::npos)
            at = end + 1;
    }
    return at;
}

std::vector<LoggedCall> HeldRun::calls() const
{
    std::vector<LoggedCall> calls;
    std::istringstream lines(log());
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string pid, role, call;
        int sig = -1;
        if (!(words >> pid >> role >> call >> sig))
            continue;
        auto hash = call.find('#');
        if (hash == std::string::npos)
            continue;  // held, released, alarm-at
        calls.push_back({role, call.substr(0, hash), std::atoi(call.c_str() + hash + 1), sig});
    }
    return calls;
}

std::string HeldRun::window() const
{
    std::string text;
    std::istringstream lines(log());
    std::map<std::string, std::string> open;  // pid -> the point it is held at
    std::map<std::string, std::vector<std::string>> during;
    // pid -> its last two calls (the call a hold before is met is logged
    // just before the hold)
    std::map<std::string, std::pair<std::string, std::string>> last;
    std::map<std::string, std::string> where;  // point -> between which of its calls
    std::vector<std::string> order;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string pid, role, what;
        words >> pid >> role >> what;
        if (what == "held") {
            std::string when, call;
            words >> when >> call;
            std::string point = role + " held " + when + " " + call;
            if (when == "before")
                where[point] = !last[pid].first.empty() ? " (between its " + last[pid].first + " and its " + call + ")"
                                                         : " (before any other call of it)";
            open[pid] = point;
            order.push_back(point);
            during[point];
        } else if (what == "released") {
            open.erase(pid);
        } else if (what == "interrupted" && open.count(pid) != 0) {
            auto &calls = during[open[pid]];
            std::string handled = "a signal reached " + role + " and was handled";
            if (calls.empty() || calls.back() != handled)
                calls.push_back(handled);
        } else if (what.find('#') != std::string::npos) {
            int sig = -1;
            words >> sig;
            auto hash = what.find('#');
            LoggedCall call{role, what.substr(0, hash), std::atoi(what.c_str() + hash + 1), sig};
            last[pid] = {last[pid].second, what};
            for (const auto &[heldPid, point] : open)
                during[point].push_back(call.text());
        }
    }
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
    std::ifstream file(dir_.path() + "/log");
    file.seekg(static_cast<std::streamoff>(logRead_));
    for (std::string line; std::getline(file, line);) {
        if (file.eof())
            break;  // a line still being written
        logRead_ += line.size() + 1;
        known_.insert(std::atoi(line.c_str()));
    }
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

// Whether the fault library runs in the process's present image: its
// calls are logged, its alarms known. A statically linked program, or one
// started by exec from a process that had the library, may not have it.
bool recorded(pid_t pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.ends_with("/libfault.so"))
            return true;
    return false;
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
    std::map<std::string, long long> alarms;
    std::istringstream lines(log());
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string pid, role, what;
        long long at = 0;
        if (words >> pid >> role >> what >> at && what == "alarm-at")
            alarms[pid] = at;
    }
    for (const auto &[pid, at] : alarms) {
        pid_t p = std::atoi(pid.c_str());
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
    hold.eventful = hold.alarm || log().size() > hold.logSize || !stat || stat->state == 'Z' || stat->state == 'X';
    atRelease_ = process_->peek();
    std::ofstream(dir_.path() + "/go." + std::to_string(index));
    holds_[index].state = State::Released;
    samples_.clear();
}

bool HeldRun::step()
{
    if (done_)
        return true;
    auto now = Clock::now();
    for (std::size_t i = 0; i < holds_.size(); ++i) {
        if (holds_[i].state != State::Waiting)
            continue;
        std::ifstream held(dir_.path() + "/held." + std::to_string(i));
        pid_t pid = -1;
        if (held >> pid) {
            holds_[i] = {State::Held, pid, now, heldAt(pid), alarmDue(pid, group()) != 0};
            samples_.clear();
        }
    }
    // The process held first goes first; any other stays held meanwhile.
    Hold *first = nullptr;
    for (auto &hold : holds_)
        if (hold.state == State::Held && (first == nullptr || hold.since < first->since))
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
    // Nothing held and everything waiting: the points not met yet will not
    // be (the program waits for ever, or ends without them) once that lasts,
    // unless an alarm is still to ring.
    bool waiting = alarmDue(-1, live) == 0;
    unsigned long long ran = 0;
    for (pid_t pid : live) {
        waiting = waiting && waitsForASignal(pid);
        auto stat = readStat(pid);
        ran += runtime(pid, stat ? stat->threads : 1) + static_cast<unsigned long long>(pid);
    }
    // An alarm that nothing here can see may still ring for a process the
    // library does not reach.
    bool unseenAlarm = !alarmsWithin_ || now - started_ < *alarmsWithin_;
    if (waiting && unseenAlarm && !process_->supervised())
        waiting = std::all_of(live.begin(), live.end(), recorded);
    if (ran != quietRuntime_)
        waiting = false;
    quietRuntime_ = ran;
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
            std::ofstream(dir_.path() + "/go." + std::to_string(i));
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
