// Watching a started program: its end and its group's, the children it
// started and how each ended, whether its fault met its call; and, once
// the check is over, ending whatever it left and telling the report what
// it was seen doing.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <map>
#include <sstream>

#include "execs.h"
#include "hang.h"
#include "harness.h"
#include "internal.h"
#include "notify.h"

namespace harness {

namespace {

// "5 s", or "40 ms" under a second: a check that fails at once ends a
// program it has just started, which would otherwise read "after 0 s".
std::string millisecondsOrWholeSeconds(Clock::duration elapsed)
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    if (ms < 1000)
        return std::to_string(ms) + " ms";
    return std::to_string(std::lround(std::chrono::duration<double>(elapsed).count())) + " s";
}

}  // namespace

std::string Process::seen()
{
    auto ms = std::chrono::duration_cast<Duration>(Clock::now() - start_).count();
    std::string how = reaped_ ? describeStatus(status_) : "had not ended";
    std::string out = quotedLines(outSeen_.start, outSeen_.total);
    if (outClosed_)
        out += " (it closed its standard output after " + std::to_string(outClosed_->count()) + " ms and ran on)";
    std::string err = quotedLines(errSeen_.start, errSeen_.total);
    return "stdout: " + out + "; stderr: " + err + "; " + how + " after " + std::to_string(ms) + " ms";
}

Process::~Process()
{
    if (pid_ <= 0)
        return;
    bool wasRunning = running();
    int stopSignal = wasRunning ? stoppedBy() : 0;
    wasRunning = !reaped_;
    bool failed = testing::Test::HasFailure();
    if (failed) {
        // Whatever is still on its way belongs to the report.
        fill(Clock::now());
        readStderr(0ms);
        record().seen = seen();
        if (wasRunning)
            recordLimit(stillRunning(stopSignal));
    }
    // At the group's limit, its processes tell forks from threads: counted
    // before they are killed. signals-check ends them itself where they met
    // it with many processes, a fork bomb: the program then ended by a
    // SIGKILL that was not this process's.
    Limit limit{};
    if (!group_.empty() && contain::limitHits(group_) > limitHits_) {
        limit.met = true;
        limit.processes = static_cast<std::size_t>(contain::processesIn(group_));
        limit.endedAsForkBomb = !wasRunning && WIFSIGNALED(status_) && WTERMSIG(status_) == SIGKILL;
    }
    kill(-pid_, SIGKILL);
    if (!reaped_)
        waitpid(pid_, &status_, 0);
    else if (WIFSIGNALED(status_))
        if (std::string why = caps().reason(WTERMSIG(status_), fileCap()); !why.empty())
            recordLimit(why);  // a cap ended it
    reaped_ = true;
    std::size_t groupReaped = 0;
    for (;;) {
        if (waitpid(-pid_, nullptr, 0) > 0)
            ++groupReaped;
        else if (errno != EINTR)
            break;
    }
    runningPrograms().erase(pid_);
    endLeftovers(groupReaped, limit);
    execs::reportRefused();
    if (!failed && testing::Test::HasFailure()) {
        fill(Clock::now());
        readStderr(0ms);
        record().seen = seen();
    }
    for (int fd : {outFd_, errFd_, fillFd_})
        if (fd != -1)
            close(fd);
    if (!filePath_.empty())
        unlink(filePath_.c_str());
    if (!markPath_.empty())
        unlink(markPath_.c_str());
    if (!endsPath_.empty())
        unlink(endsPath_.c_str());
}

int Process::stoppedBy()
{
    int status = 0;
    if (reaped_ || waitpid(pid_, &status, WNOHANG | WUNTRACED) != pid_)
        return 0;
    if (WIFSTOPPED(status))
        return WSTOPSIG(status);
    reaped_ = true;  // it has just ended
    status_ = status;
    return 0;
}

std::string Process::stillRunning(int stopSignal)
{
    std::string after = " after " + millisecondsOrWholeSeconds(Clock::now() - start_) + ", ended by the check";
    if (!hang_.empty())
        return "hung after " + millisecondsOrWholeSeconds(Clock::now() - start_) + ": " + hang_ +
               ", and nothing is left to send a signal; ended by the check";
    if (stopSignal == SIGSTOP && !sentStop_)
        return "stopped itself (SIGSTOP); still stopped" + after;
    if (stopSignal != 0)
        return "stopped by " + signalName(stopSignal) + "; still stopped" + after;
    // A program that ignores the signals meant to end it outlasts a grader
    // that sends them; the check ends it with SIGKILL all the same.
    std::string ignored;
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
        if (procSignals(pid_, "SigIgn") & bit(sig))
            ignored += (ignored.empty() ? "" : ", ") + signalName(sig);
    return "still running" + after + (ignored.empty() ? "" : " (it ignores " + ignored + ")");
}

void Process::endLeftovers(std::size_t groupReaped, const Limit &limit)
{
    // Processes that left the program's process group (a double fork with
    // setsid, say) escaped the group kill; they came back to this process,
    // the subreaper, as their parents ended. The processes of programs
    // still running beside this one (the exploration runs several at once)
    // may have come back here too: those still in their program's process
    // group are left to it.
    std::size_t left = contain::sweep(getpid(), runningPrograms());
    // Only processes count as forks: the group's limit counts threads too,
    // and a runtime's threads that met it leave few processes.
    std::size_t processes = std::max(groupReaped + left, limit.processes);
    const std::string limitWords = contain::limitWords(contain::taskLimit(path_));
    if (limit.endedAsForkBomb || processes >= contain::forkBombCount) {
        recordLimit(limit.endedAsForkBomb ? "forked without end, stopped at " + limitWords
                    : "forked without end: " + std::to_string(processes) + " processes at once" +
                          (limit.met                                    ? ", stopped at " + limitWords
                           : group_.empty() && !contain::nprocBinds() ? ", with no limit on processes in force here"
                                                                      : ""));
        record().runaway = protocol::Runaway::Forks;
        if (!testing::Test::HasFailure())
            failure("it forked without end");
    } else if (limit.met) {
        recordLimit("started threads without end in " + std::to_string(limit.processes) + " process" +
                    (limit.processes == 1 ? "" : "es") + ", stopped at " + limitWords);
        if (record().runaway == protocol::Runaway::None)
            record().runaway = protocol::Runaway::Threads;
        if (!testing::Test::HasFailure())
            failure("it started threads without end");
    } else if (left > 0) {
        failure("it left " + std::to_string(left) + " process" + (left == 1 ? "" : "es") +
                " running outside its process group (a double fork with setsid?), ended by the check");
    }
}

bool Process::faultReached() const
{
    struct stat mark {};
    return !fault_ || (supervisor_ && supervisor_->faultMet()) ||
           (stat(markPath_.c_str(), &mark) == 0 && mark.st_size > 0);
}

std::string Process::faultMissed() const
{
    std::string call = fault_ ? fault_->call + "()" : "";
    if (call == "signal()")
        call = "signal() or sigaction()";
    else if (call == "kill()")
        call = "kill(), sigqueue(), killpg() or raise()";
    else if (call == "wait()")
        // The kernel's holds stop no read: a static program's signalfd is
        // not one of its waits.
        call = supervised() ? "pause(), sigsuspend(), sigwait(), sigwaitinfo() or sigtimedwait()"
                            : "pause(), sigsuspend(), sigwait(), sigwaitinfo(), sigtimedwait() or a signalfd's read()";
    if (isGoProgram(path_) && fault_ && fault_->call == "signal")
        return "not run: " + path_ + " is a Go program: its runtime sets every signal's handler as it starts, "
               "before the program's own code runs (signal.Notify sets none), and ends the program itself (\"fatal "
               "error: sigaction failed\") if setting one later fails, so the program sets no handler of its own " +
               (fault_->delayMs == 0 ? "whose failure it could report" : "to hold it at");
    if (isGoProgram(path_) && supervised() && fault_ && fault_->call == "wait")
        return "not run: " + path_ + " is a Go program, which waits for a signal on a channel, in its runtime, "
               "never in a call that waits for signals";
    if (supervised())
        return "not run: " + path_ + " never made the " + call + " call this check needs (it makes it another way, "
               "or not at all)";
    if (isGoProgram(path_))
        return "not run: " + path_ + " is a Go program, whose runtime makes its system calls itself, without the C "
               "library, so the fault library cannot reach its calls";
    if (isStaticallyLinked(path_))
        return "not run: " + path_ + " is statically linked, so the fault library cannot reach its calls";
    return "not run: the fault library never met the " + call + " call this check needs (" + path_ +
           " makes it another way, or not at all)";
}

void Process::signal(int sig)
{
    sentStop_ = sentStop_ || sig == SIGSTOP;
    if (kill(pid_, sig) == -1)
        fail("kill");
}

bool Process::mayHang() const
{
    // A call the kernel holds for the check, or delays, looks like the call
    // held: a wait, maybe. The fault library holds and delays its calls
    // in a sleep of its own, which is no wait.
    if (fault_ && fault_->delayMs > 0 && fault_->call == "wait")
        return false;
    if (holds_)
        for (std::size_t point = 0; point < holds_->points().size(); ++point)
            if (holds_->heldAt(point) && !holds_->letGo(point))
                return false;
    return true;
}

std::string Process::name() const
{
    return path_.substr(path_.rfind('/') + 1);
}

bool Process::hungFor(HangWatch &watch)
{
    if (!mayHang() || !watch.hung(reaped_ ? groupLeft() : std::vector<pid_t>{pid_}, reaped_ ? "" : name()))
        return false;
    hang_ = (reaped_ ? "the program has ended; " : "") + watch.words();
    return true;
}

std::optional<int> Process::wait(Duration timeout)
{
    auto deadline = Clock::now() + timeout;
    HangWatch watch;
    bool watched = timeout > hangWindow;
    while (!reaped_) {
        pid_t got = waitpid(pid_, &status_, WNOHANG);
        if (got == pid_) {
            reaped_ = true;
            break;
        }
        if (got == -1 && errno != EINTR)
            fail("waitpid");
        if (Clock::now() >= deadline)
            return std::nullopt;
        if (watched && hungFor(watch))
            return std::nullopt;
        std::this_thread::sleep_for(1ms);
    }
    return status_;
}

std::optional<Clock::time_point> Process::setUp(std::uint64_t signals, Duration timeout)
{
    auto deadline = Clock::now() + timeout;
    for (;;) {
        // Waiting in sigtimedwait() or sigwaitinfo(), a process has the
        // signals it waits for let in, so /proc shows them neither blocked
        // nor caught: being in that wait is set up too.
        if (((blockedSignals(pid_).bySome | procSignals(pid_, "SigCgt")) & signals) != 0 ||
            inSystemCallInAnyThread(pid_, SYS_rt_sigtimedwait))
            return Clock::now();
        if (!running() || Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(1ms);
    }
}

bool Process::running()
{
    return !wait(0ms).has_value();
}

Process::Group Process::waitGroup(Duration timeout)
{
    auto deadline = Clock::now() + timeout;
    Group group;
    group.program = wait(timeout);
    if (!group.program) {
        group.hang = hang_;
        return group;
    }
    HangWatch watch;
    bool watched = timeout > hangWindow;
    for (;;) {
        int status = 0;
        pid_t got = waitpid(-pid_, &status, WNOHANG);
        if (got > 0) {
            group.rest.push_back(status);
            group.restPids.push_back(got);
            continue;
        }
        if (got == -1 && errno == ECHILD) {
            group.ended = true;
            return group;
        }
        if (got == -1 && errno != EINTR)
            fail("waitpid");
        if (Clock::now() >= deadline)
            return group;
        if (watched && hungFor(watch)) {
            group.hang = hang_;
            return group;
        }
        std::this_thread::sleep_for(1ms);
    }
}

std::vector<pid_t> Process::groupLeft() const
{
    // Once the program has ended, its children have come back to the check.
    std::vector<pid_t> left;
    for (pid_t child : childrenOf(getpid()))
        if (auto stat = readStat(child); stat && stat->pgrp == pid_)
            left.push_back(child);
    return left;
}

std::vector<Process::ChildEnd> Process::children(const Group &group) const
{
    std::vector<ChildEnd> children;
    std::map<pid_t, int> exits, reaped;
    bool watched = false;  // the program's forks were watched from its start
    int pending = 0;       // forks gone through whose child is not known
    std::istringstream records(readFile(endsPath_));
    for (std::string line; std::getline(records, line);) {
        std::istringstream fields(line);
        std::string what;
        long a = 0, b = 0, c = 0;
        fields >> what >> a >> b >> c;
        if (what == "start" && a == pid_) {
            // A new image in the program's process (a wrapper script that
            // ends in exec, say): what forked before it is not the program's.
            watched = true;
            pending = 0;
            children.clear();
        }
        else if (what == "forking" && a == pid_)
            ++pending;
        else if (what == "fork" && a == pid_) {
            children.push_back({static_cast<pid_t>(b), std::nullopt});
            pending = std::max(0, pending - 1);
        }
        else if (what == "exit")
            exits[static_cast<pid_t>(a)] = static_cast<int>(b);
        else if (what == "reaped" && a == pid_)
            reaped[static_cast<pid_t>(b)] = static_cast<int>(c);
    }
    if (!watched)
        children.clear();
    // A fork whose child was not known yet when the program ended: its
    // child is among those that came back to the check.
    if (!watched || pending > 0) {
        std::vector<ChildEnd> back;
        for (pid_t pid : group.restPids)
            if (std::none_of(children.begin(), children.end(), [&](const auto &c) { return c.pid == pid; }))
                back.push_back({pid, std::nullopt});
        std::sort(back.begin(), back.end(), [](const auto &x, const auto &y) { return x.pid < y.pid; });
        children.insert(children.end(), back.begin(), back.end());
    }
    // What the check collected itself, then the status the process gave its
    // own exit_group; what its parent's wait call returned is its parent's
    // word, taken only where nothing else tells (a death by a signal, seen
    // by the fault library, where the kernel's holds are not to be had).
    for (auto &child : children) {
        auto mine = std::find(group.restPids.begin(), group.restPids.end(), child.pid);
        if (mine != group.restPids.end())
            child.status = group.rest[static_cast<size_t>(mine - group.restPids.begin())];
        else if (exits.count(child.pid))
            child.status = W_EXITCODE(exits[child.pid], 0);
        else if (reaped.count(child.pid))
            child.status = reaped[child.pid];
        // Watched by the kernel's holds to its end, which came without a
        // call of its own: a signal killed it.
        else if (watched && group.ended && supervised() && !kernelHolds_ && kill(child.pid, 0) == -1 && errno == ESRCH)
            child.killed = true;
    }
    return children;
}

bool Process::childrenCounted() const
{
    std::istringstream records(readFile(endsPath_));
    std::string start = "start " + std::to_string(pid_) + " ";
    std::string forking = "forking " + std::to_string(pid_);
    std::string fork = "fork " + std::to_string(pid_) + " ";
    bool started = false;
    int pending = 0;  // forks gone through whose child was never known
    for (std::string line; std::getline(records, line);) {
        if (line.starts_with(start)) {
            started = true;
            pending = 0;
        } else if (line == forking) {
            ++pending;
        } else if (line.starts_with(fork)) {
            pending = std::max(0, pending - 1);
        }
    }
    return started && pending == 0;
}

std::vector<std::string> Process::sleepsSeen() const
{
    std::vector<std::string> names;
    std::istringstream records(readFile(endsPath_));
    for (std::string line; std::getline(records, line);) {
        std::istringstream fields(line);
        std::string what, pid, name;
        if (fields >> what >> pid >> name && what == "sleep" &&
            std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    return names;
}

std::optional<long long> Process::alarmAsked() const
{
    std::istringstream records(readFile(endsPath_));
    for (std::string line; std::getline(records, line);) {
        std::istringstream fields(line);
        std::string what, pid;
        long long ms = 0;
        if (fields >> what >> pid >> ms && what == "arm")
            return ms;
    }
    return std::nullopt;
}

std::vector<Process::Written> Process::writesSeen() const
{
    std::vector<Written> writes;
    std::istringstream records(readFile(endsPath_));
    for (std::string line; std::getline(records, line);) {
        std::istringstream fields(line);
        std::string what, role, hex;
        pid_t pid = -1;
        if (!(fields >> what >> pid >> role >> hex) || what != "wrote" || hex.size() % 2 != 0)
            continue;
        std::string bytes;
        for (std::size_t i = 0; i < hex.size(); i += 2)
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        writes.push_back({pid, role, bytes});
    }
    return writes;
}

}  // namespace harness
