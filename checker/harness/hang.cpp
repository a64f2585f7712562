// Whether a run has hung: every process of it waits for a signal that
// nothing is left to send. Judged from /proc (read in proc.cpp) only where
// it is sure; anywhere it cannot be, the run is not called hung, and the
// check waits out its deadline as before.
#include "hang.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "guard.h"
#include "internal.h"
#include "proc.h"

namespace harness {

namespace {

std::atomic<int> sendsScheduled{0};

std::string procPath(pid_t pid, const std::string &file) { return "/proc/" + std::to_string(pid) + "/" + file; }

// The signals a signalfd takes, from its fdinfo ("sigmask:"); all of them
// where it cannot be read.
std::uint64_t signalfdMask(pid_t pid, unsigned long fd)
{
    contain::AsProgramsUser owner;
    std::ifstream info(procPath(pid, "fdinfo/" + std::to_string(fd)));
    for (std::string line; std::getline(info, line);)
        if (line.starts_with("sigmask:"))
            return std::stoull(line.substr(8), nullptr, 16);
    return ~std::uint64_t{0};
}

// The call a thread waits for ever in, in the programs' words, and the
// signals that it takes there (let in, or read from a signalfd); empty
// for any other call, or a wait with a timeout.
std::string waitCall(pid_t pid, pid_t tid, std::uint64_t &takes)
{
    InCall call = inCall(pid, tid);
    switch (call.number) {
    case SYS_pause:
        return "pause()";
    case SYS_rt_sigsuspend:
        takes |= waitLetsIn(tid, call);
        return "sigsuspend()";
    case SYS_rt_sigtimedwait:
        takes |= waitLetsIn(tid, call);
        return call.args[2] == 0 ? "sigwait()" : "";
    case SYS_wait4:
    case SYS_waitid:
        return "wait()";
    case SYS_read:
        if (fdTarget(pid, call.args[0]) != "anon_inode:[signalfd]")
            return "";
        takes |= signalfdMask(pid, call.args[0]);
        return "read() of a signalfd";
    default:
        return "";
    }
}

// What one thread waits in, or empty where it may yet wake by itself: it
// runs, a signal it takes is pending, or an alarm might ring into it (an
// alarm is not shown in /proc, so SIGALRM must be one it neither takes nor
// handles, or ignores).
std::string threadWait(pid_t pid, pid_t tid)
{
    if (threadState(pid, tid) != 'S')
        return "";
    std::uint64_t takes = 0;
    std::string call = waitCall(pid, tid, takes);
    if (call.empty())
        return "";
    std::uint64_t ignored = procSignals(tid, "SigIgn");
    takes |= ~procSignals(tid, "SigBlk") & ~ignored;
    std::uint64_t pending = procSignals(tid, "SigPnd") | procSignals(tid, "ShdPnd");
    bool alarmProof = (ignored & bit(SIGALRM)) != 0 ||
                      ((takes & bit(SIGALRM)) == 0 && (procSignals(tid, "SigCgt") & bit(SIGALRM)) == 0);
    if ((pending & takes) != 0 || !alarmProof)
        return "";
    return call;
}

// A timer the process could still fire: a POSIX timer (armed or not), a
// timerfd; or a tracer, which may do anything.
bool hasTimerOrTracer(pid_t pid)
{
    if (statusNumber(pid, "TracerPid") != 0)
        return true;
    contain::AsProgramsUser owner;
    std::ifstream timers(procPath(pid, "timers"));
    if (!timers || timers.peek() != std::ifstream::traits_type::eof())
        return true;
    std::error_code error;
    for (const auto &fd : std::filesystem::directory_iterator(procPath(pid, "fd"), error))
        if (std::filesystem::read_symlink(fd.path(), error) == "anon_inode:[timerfd]")
            return true;
    return error.value() != 0;
}

// One process's part of the hang, added to `words`; false where it is none.
bool processWaits(pid_t pid, const std::string &who, std::vector<std::string> &words, unsigned long long &ran)
{
    auto stat = readStat(pid);
    if (!stat)
        return true;  // gone since it was listed: its parent was told
    if (stat->state == 'Z') {
        words.push_back(who + " has ended, not collected");
        return true;
    }
    if (hasTimerOrTracer(pid))
        return false;
    auto threads = threadsOf(pid);
    if (threads.empty())
        return true;
    std::string call;
    for (pid_t tid : threads) {
        std::string in = threadWait(pid, tid);
        if (in.empty())
            return false;
        call = call.empty() || call == in ? in : call + " and " + in;
        ran += threadRuntime(pid, tid);
    }
    words.push_back(who + " waits for ever in " + call);
    return true;
}

// The processes of the run: `roots` and every process below them.
// The processes of the run: `roots` and every process below them, each
// with its name in the report: `name` for the first root, "its child 12"
// for a child of it, "process 12" for any other.
std::vector<std::pair<pid_t, std::string>> withDescendants(const std::vector<pid_t> &roots, const std::string &name)
{
    std::vector<std::pair<pid_t, std::string>> all;
    for (pid_t root : roots)
        all.emplace_back(root, all.empty() && !name.empty() ? name : "process " + std::to_string(root));
    for (std::size_t i = 0; i < all.size(); ++i)
        for (pid_t child : childrenOf(all[i].first))
            all.emplace_back(child, (i == 0 && !name.empty() ? "its child " : "process ") + std::to_string(child));
    return all;
}

// A process of the checks' own that is neither a program's nor one of
// `run`: one that left its program, and may still send.
bool strayChild(const std::vector<std::pair<pid_t, std::string>> &run)
{
    std::set<pid_t> known;
    for (const auto &process : run)
        known.insert(process.first);
    known.insert(runningPrograms().begin(), runningPrograms().end());
    for (pid_t child : childrenOf(getpid()))
        if (!known.count(child))
            if (auto stat = readStat(child); stat && stat->state != 'Z')
                return true;
    return false;
}

}  // namespace

SendScheduled::SendScheduled() { ++sendsScheduled; }
SendScheduled::~SendScheduled() { --sendsScheduled; }

std::optional<Hang> hangOf(const std::vector<pid_t> &roots, const std::string &name)
{
    if (roots.empty() || sendsScheduled.load() > 0)
        return std::nullopt;
    auto run = withDescendants(roots, name);
    Hang hang;
    std::vector<std::string> words;
    for (pid_t root : roots)
        if (auto stat = readStat(root); !stat || stat->state == 'Z')
            return std::nullopt;  // ended: the check has to collect it
    for (const auto &[pid, who] : run)
        if (!processWaits(pid, who, words, hang.ranNs))
            return std::nullopt;
    if (strayChild(run))
        return std::nullopt;
    std::ostringstream text;
    for (std::size_t i = 0; i < words.size(); ++i)
        text << (i == 0 ? "" : "; ") << words[i];
    hang.words = text.str();
    return hang;
}

bool HangWatch::hung(const std::vector<pid_t> &roots, const std::string &name)
{
    auto now = Clock::now();
    if (now < next_)
        return false;
    next_ = now + 10ms;
    auto hang = hangOf(roots, name);
    if (!hang || (seen_ && hang->ranNs != seen_->ranNs) || (seen_ && hang->words != seen_->words)) {
        seen_ = hang;
        since_ = now;
        return false;
    }
    if (!seen_) {
        seen_ = hang;
        since_ = now;
    }
    return now - since_ >= hangWindow;
}

}  // namespace harness
