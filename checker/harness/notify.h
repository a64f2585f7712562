// Faults, hold points and the record of starts and ends for every program,
// whatever its linking or language. The kernel
// stops each of their system calls that
// matter to signals and asks the check what to do with it (seccomp user
// notification): let it go through, make it fail, let it go through later,
// or hold it until the check lets it go. The check's side is the same as
// with the fault library (see checker/fault/fault.cpp): the same faults,
// the same hold points, the same lines in the log (checker/hold/hold.h).
// Running in the check's own process, it takes them as they are (a Fault,
// a HoldBoard) and keeps its log and holds in memory, on the board.
//
// The calls are the system calls themselves, named as the log names them:
//   sigaction    rt_sigaction with a new action (signal() and sigaction())
//   sigprocmask  rt_sigprocmask with a new mask
//                (neither in a Go program: see Filter)
//   kill (pidfd_send_signal too), tgkill (but for the Go runtime's SIGURG
//   between its threads), sigqueue (rt_sigqueueinfo, rt_tgsigqueueinfo)
//   fork         fork, vfork, or clone that makes a process (not a thread)
//   pause, sigsuspend, sigtimedwait (sigwait() and sigwaitinfo() too)
//   alarm, setitimer (ITIMER_REAL, logged as "alarm-at" too)
// A Fault names them as the fault library does: signal is sigaction,
// kill is kill, tgkill (raise) and sigqueue, wait is pause, sigsuspend and
// sigtimedwait.
//
// A held process waits in the kernel, in the call, its mask and handlers
// as the program left them. A signal that kills it kills it at once. One it
// handles and lets in is handled at once too, as with the fault library:
// the held call is answered "restart", the kernel runs the handler and
// makes the call again, and the call made again is held on (logged as
// "PID ROLE interrupted"). It is never woken otherwise: the call would
// fail with EINTR, which the program would never see.
//
// Two differences from the fault library:
//   - "after CALL#N" holds the process at its next call that is stopped
//     (any of the above, a wait for a child, or its exit), after any
//     handler that runs as that call returns (see handlers.h): the kernel
//     stops a call before it is made, never as it returns. So that what the
//     process does next is not seen before the hold, beside hold points the
//     filter also stops, uncounted, where such a window ends: a write to
//     descriptor 1 (other writes are let through by the filter itself), a
//     sleep (nanosleep, clock_nanosleep, select, pselect6) and a wait for
//     anything but a signal (read, poll, ppoll, epoll_wait, epoll_pwait,
//     epoll_pwait2; not in a Go program, whose runtime sleeps and polls by
//     itself). An alarm() with seconds that is to be held just after is
//     not made: its SIGALRM is sent before the call returns 0, so that it
//     rings as it returns, as an alarm would while the process was held
//     there (an alarm armed before it is not cancelled).
//   - a call that the kernel restarts after a signal (a fork that a signal
//     interrupted, a wait stopped and continued) is stopped, and counted,
//     again, as the system call it is.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fault.h"
#include "holds.h"

namespace harness::notify {

// Whether programs get their faults and holds from the kernel: whenever
// it can stop their calls (this is the architecture the filter is made for).
bool wanted();
// Faults and the record of ends from the fault library, as where the kernel
// cannot stop calls: for the fault library's own tests.
void preferFaultLibrary(bool preferred);

// The kind of fault a stopped call's name meets, as a Fault names it (the
// fault library's names, checker/fault/fault.cpp): `signal` for sigaction,
// `kill` for tgkill and sigqueue too, `wait` for pause, sigsuspend and
// sigtimedwait, `alarm` for setitimer and timer_settime; any other its own.
std::string faultKind(const std::string &name);

// A stopped call not yet taken by the supervisor can be cut short by a
// signal the process handles; with a handler installed without SA_RESTART
// it then fails with EINTR, even a sigprocmask, sigaction, kill or fork,
// which never fail so. Called at the end of a handler (the thread stopped
// in its rt_sigreturn): where the registers it restores are those of such
// a call cut short, made as the C library makes it, they are made those of
// the call about to be made again, as the kernel does for a call it
// restarts. Whether it did so (x86-64 only).
bool restartCutShort(pid_t tid);

// The filter that stops the calls, made before fork: between fork and exec
// the child may only make system calls. For a Go program (`go`), the
// filter lets rt_sigaction and rt_sigprocmask through: its runtime installs
// its handler for every signal as it starts, before the program's own code
// runs, and takes them all back in each child before exec; it sets the mask
// of every thread it starts, and around each start; and the program has no
// call of its own to change its mask, nor needs one to handle a signal
// (signal.Notify makes none). Stopped, they would be hundreds a run, none
// the program's own, each waiting for this process to answer.
//
// With `only`, it stops no more than a check that holds nothing needs: the
// calls of the kind a fault names (signal, kill, wait, fork; none when
// empty) and those that tell of starts and ends (fork, exit_group, the
// waits for a child). A stopped call that the kernel has not handed over
// yet can be interrupted by a signal the process handles, and fail with
// EINTR, as sigprocmask() or kill() never do: the fewer calls are stopped,
// the fewer can.
class Filter {
public:
    explicit Filter(bool go = false, std::optional<std::string> only = std::nullopt);
    // In the child, just before exec: installs the filter (after any the
    // process has already: those still refuse what they refuse) and sends
    // its listener over `socket`. False if the kernel refused.
    bool install(int socket) const;
    // The same filter, stopping every exec too but the one that starts the
    // program, whose path is at `own` (see execs.h).
    Filter stoppingExecs(const void *own) const;

private:
    std::vector<unsigned char> program_;  // struct sock_filter[], kept opaque here
};

// The listener that the child sent over `socket`, or -1.
int receive(int socket);

// What a check asks of the calls of a program.
struct Asked {
    std::optional<Fault> fault;
    // Hold points, and where their log goes; none: no log, nothing held.
    std::shared_ptr<HoldBoard> holds;
    // The record of starts and ends (see Process::children): a file,
    // shared with any process of the program that the fault library runs
    // in (a program the static one starts by exec), where the order of
    // their lines tells which image forked what. Empty: none.
    std::string record;
    // A script's interpreter's own calls of signal's kind, let through a
    // failed or held signal uncounted (see interpreter.h). Empty: none.
    std::string startup;
};

// Answers the calls of a program's processes that its listener reports,
// as asked, in a thread of its own, until it is destroyed: then whatever
// it still holds goes on (fails with ENOSYS: by then the check has ended
// the program).
class Supervisor {
public:
    Supervisor(int listener, pid_t program, Asked asked);
    ~Supervisor();
    Supervisor(const Supervisor &) = delete;
    Supervisor &operator=(const Supervisor &) = delete;

    // Whether the fault met its call (as the fault library's FAULT_MARK
    // tells it).
    bool faultMet() const { return faultMet_; }

    struct State;

private:
    std::atomic<bool> faultMet_{false};
    std::unique_ptr<State> state_;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace harness::notify
