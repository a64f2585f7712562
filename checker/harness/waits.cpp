// How a process waits for a signal, as /proc shows its threads (read in
// proc.cpp): in a call
// made to wait for one (sigsuspend, pause, sigtimedwait, a read of a
// signalfd), or without one: in select, poll or epoll_wait on a signalfd or
// a wake-up pipe (Python's set_wakeup_fd), or, for a runtime with threads
// of its own (Go's), every thread parked.
#include <sys/syscall.h>

#include <algorithm>
#include <string>
#include <thread>

#include "harness.h"

namespace harness {

namespace {

bool isSignalfd(pid_t pid, unsigned long fd) { return fdTarget(pid, fd) == "anon_inode:[signalfd]"; }

// A signalfd, or a pipe or socket that a handler may write to on a signal.
bool isWakeUp(pid_t pid, unsigned long fd)
{
    std::string target = fdTarget(pid, fd);
    return target == "anon_inode:[signalfd]" || target.starts_with("pipe:") || target.starts_with("socket:");
}

// A timeout passed as an int: negative waits for ever.
bool forEverInt(unsigned long arg) { return static_cast<int>(arg & 0xffffffffUL) < 0; }

// Whether a signal pending is one the thread's wait lets in: it ends the
// wait as soon as the wait is made (see waitLetsIn).
bool pendingLetIn(pid_t pid, pid_t tid, const InCall &call)
{
    return ((procSignals(tid, "SigPnd") | procSignals(pid, "ShdPnd")) & waitLetsIn(tid, call)) != 0;
}

}  // namespace

bool threadWaitsForEver(pid_t pid, pid_t tid)
{
    if (threadState(pid, tid) != 'S')
        return false;
    InCall call = inCall(pid, tid);
    switch (call.number) {
    case SYS_rt_sigsuspend:
        return !pendingLetIn(pid, tid, call);
    case SYS_pause:
    case SYS_wait4:
    case SYS_waitid:
        return true;
    case SYS_rt_sigtimedwait:  // sigwaitinfo() is sigtimedwait() without a timeout
        return call.args[2] == 0 && !pendingLetIn(pid, tid, call);
    case SYS_read:
    case SYS_readv:
        return isWakeUp(pid, call.args[0]);
    case SYS_select:
    case SYS_pselect6:
        return call.args[4] == 0;
    case SYS_poll:
        return forEverInt(call.args[2]);
    case SYS_ppoll:
        return call.args[2] == 0;
    case SYS_epoll_wait:
    case SYS_epoll_pwait:
        return forEverInt(call.args[3]);
#ifdef SYS_epoll_pwait2
    case SYS_epoll_pwait2:
        return call.args[3] == 0;
#endif
    default:
        return false;
    }
}

bool waitsForEver(pid_t pid)
{
    auto threads = threadsOf(pid);
    return !threads.empty() &&
           std::all_of(threads.begin(), threads.end(), [pid](pid_t tid) { return threadWaitsForEver(pid, tid); });
}

namespace {

// The signals a sleeping process shows it takes without a handler: read
// from a signalfd (any), or let in by a thread's sigtimedwait (the kernel
// lets the awaited ones in for the wait).
struct Takes {
    bool signalfd = false;
    std::uint64_t sigwait = 0;
};

// Asleep where a waiting program sleeps, timeouts allowed: a runtime's
// idle threads park on a futex or nap, its poller waits on a timer.
bool threadAsleep(pid_t pid, pid_t tid, Takes &takes)
{
    InCall call = inCall(pid, tid);
    if (call.number == SYS_rt_sigtimedwait)
        takes.sigwait |= ~procSignals(tid, "SigBlk");
    if (threadWaitsForEver(pid, tid)) {
        takes.signalfd = takes.signalfd ||
                         ((call.number == SYS_read || call.number == SYS_readv) && isSignalfd(pid, call.args[0]));
        return true;
    }
    if (threadState(pid, tid) != 'S')
        return false;
    switch (call.number) {
    case SYS_rt_sigtimedwait:
    case SYS_select:
    case SYS_pselect6:
    case SYS_poll:
    case SYS_ppoll:
    case SYS_epoll_wait:
    case SYS_epoll_pwait:
    case SYS_futex:
    case SYS_nanosleep:
    case SYS_clock_nanosleep:
        return true;
    default:
        return false;
    }
}

unsigned long long ranNs(pid_t pid)
{
    unsigned long long total = 0;
    for (pid_t tid : threadsOf(pid))
        total += threadRuntime(pid, tid);
    return total;
}

bool asleepOnce(pid_t pid, std::uint64_t signals)
{
    auto threads = threadsOf(pid);
    Takes takes;
    if (threads.empty() ||
        !std::all_of(threads.begin(), threads.end(), [&](pid_t tid) { return threadAsleep(pid, tid, takes); }))
        return false;
    std::uint64_t pending = procSignals(pid, "ShdPnd");
    for (pid_t tid : threads)
        pending |= procSignals(tid, "SigPnd");
    bool taken = ((procSignals(pid, "SigCgt") | takes.sigwait) & signals) != 0 || takes.signalfd;
    return taken && (pending & signals) == 0;
}

}  // namespace

bool sleepsAwaiting(pid_t pid, std::uint64_t signals)
{
    if (!asleepOnce(pid, signals))
        return false;
    auto ran = ranNs(pid);
    std::this_thread::sleep_for(20ms);
    return asleepOnce(pid, signals) && ranNs(pid) == ran;
}

}  // namespace harness
