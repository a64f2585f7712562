// Answering the calls that the kernel stops (see notify.h): counted as the
// fault library counts them, failed or delayed as the Fault asks, held at
// the points on the board, and logged there, in the check's own memory.
#include <fcntl.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <map>

#include "clocks.h"
#include "execs.h"
#include "files.h"
#include "handlers.h"
#include "notify.h"
#include "proc.h"
#include "stopped.h"
#include "writes.h"

namespace harness::notify {

// Everything the supervisor's thread knows; only that thread touches it
// (the board and faultMet are shared with the check).
struct Supervisor::State {
    int listener = -1;
    pid_t program = -1;
    std::optional<Fault> fault;
    std::atomic<bool> *faultMet = nullptr;
    std::shared_ptr<HoldBoard> board;
    Schedule points;

    // The record of starts and ends. The program's own start and forks are
    // written at its first stopped call at which every fork of it is known:
    // a record with a fork missing would tell the check of fewer children
    // than there were, and one without its start tells it that the forks
    // were not watched. From then on each new fork of it is written as
    // "forking PID" when it goes through and as "fork PID CHILD" once its
    // child is known: a "forking" left alone (the program ended meanwhile)
    // says that a child may be missing.
    std::string record;
    std::vector<std::string> programForks;
    bool forksWritten = false;

    struct Proc {
        std::string role;
        int index = -1;  // 0 the program, k the child of its k-th fork, -1 further down
        std::map<std::string, int> counts;
        std::map<std::string, int> faultCounts;
        std::vector<bool> met;
        std::vector<int> afterPoints;  // to hold at its next call
        std::vector<int> awaiting;     // forks whose child is not known yet
        int refused = 0;  // the signal whose handler could not be installed: every later try fails too
        std::optional<MaskAfter> afterMask;  // of the call held after: a handler then runs before the hold
    };
    std::map<pid_t, Proc> procs;
    std::vector<std::string> startup;  // an interpreter's own calls (Asked::startup), split
    std::size_t startupAt = 0;         // how far the process started has followed them
    std::map<pid_t, pid_t> threads;  // thread -> its process
    std::optional<FileId> out;       // the program's standard output

    // A call stopped and not yet answered.
    struct Waiting {
        seccomp_notif request{};
        pid_t pid = -1;
        std::string name;
        int nth = 0;
        int sig = -1;
        enum class Stage { After, Before, Fault, Delay, Answer } stage = Stage::After;
        int holding = -1;  // the point it is held at
        Clock::time_point until{};
        bool failed = false;
        bool ringsNow = false;  // an alarm() to be held just after: it rings as it returns
    };
    std::vector<Waiting> waiting;
    // Held calls given back to their thread to run a signal's handler, by
    // thread: the call is made again once the handler has returned.
    struct Restart {
        Waiting call;
        bool returned = false;  // a handler has returned since
    };
    std::map<pid_t, Restart> restarting;

    bool valid(const seccomp_notif &request) const
    {
        __u64 id = request.id;
        return ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) == 0;
    }

    void answer(const Waiting &call)
    {
        seccomp_notif_resp response{};
        response.id = call.request.id;
        if (call.failed && fault && fault->lost)
            response.val = 0;  // neither error nor CONTINUE: returns 0, not made
        else if (call.failed)
            response.error = -(fault ? fault->error : EINVAL);
        else if (call.ringsNow && kill(call.pid, SIGALRM) == 0)
            response.val = 0;  // not made (it would ring again later): its signal due as it returns
        else
            response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        if (call.name == "fork" && !call.failed) {
            procs[call.pid].awaiting.push_back(call.nth);
            if (call.pid == program && forksWritten)
                note("forking " + std::to_string(program) + "\n");
        }
        if ((call.name == "alarm" || call.name == "setitimer") && !call.failed)
            alarmArmed(call);
        // Fails only when the process is gone (killed meanwhile).
        ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
    }

    // A line of the log, for a process of the program; nothing without a
    // board.
    void log(pid_t pid, LogLine line)
    {
        if (!board)
            return;
        line.pid = pid;
        line.role = procs[pid].role;
        board->log(std::move(line));
    }

    void note(const std::string &line) const
    {
        if (!record.empty())
            appendToFile(record, line);
    }

    // The program's start and its forks so far, once all are known.
    void writeForks(pid_t pid)
    {
        adopt(pid);
        if (pid != program || forksWritten || !procs[pid].awaiting.empty())
            return;
        std::string lines = "start " + std::to_string(program) + " " + std::to_string(getpid()) + "\n";
        for (const auto &line : programForks)
            lines += line;
        note(lines);
        forksWritten = true;
    }

    // A process ends itself: exit_group(code), or its last thread's exit(code).
    void exited(const Waiting &call)
    {
        writeForks(call.pid);
        note("exit " + std::to_string(call.pid) + " " + std::to_string(call.request.data.args[0] & 0xff) + "\n");
    }

    // The alarm a call arms, as "alarm-at" in the log.
    void alarmArmed(const Waiting &call)
    {
        // Read before the call goes on, and only trusted while the call is
        // still the one stopped (the pid not reused).
        auto ms = alarmInMs(call.request);
        if (!ms || !valid(call.request))
            return;
        if (call.ringsNow)
            ms = 0;
        LogLine line;
        line.event = LogLine::Event::Alarm;
        line.alarmAt = *ms > 0 ? monotonicMs() + *ms : 0;
        log(call.pid, line);
    }

    // A new process: the child of which fork of which process.
    void adopt(pid_t parent)
    {
        auto found = procs.find(parent);
        if (found == procs.end() || found->second.awaiting.empty())
            return;
        for (pid_t child : childrenByThread(parent)) {
            Proc &mother = procs[parent];
            if (mother.awaiting.empty())
                break;
            if (procs.count(child) != 0)
                continue;
            int nth = mother.awaiting.front();
            mother.awaiting.erase(mother.awaiting.begin());
            Proc proc;
            proc.role = mother.role == "parent" ? "child" + std::to_string(nth) : mother.role + "." + std::to_string(nth);
            proc.index = mother.index == 0 ? nth : -1;
            proc.met.assign(points.size(), false);
            procs[child] = proc;
            std::string line = "fork " + std::to_string(parent) + " " + std::to_string(child) + "\n";
            if (parent == program && !forksWritten)
                programForks.push_back(line);
            else
                note(line);
        }
    }

    // The process of a thread that made a call; -1 if it cannot be known
    // (gone meanwhile).
    pid_t processOf(const seccomp_notif &request)
    {
        pid_t tid = static_cast<pid_t>(request.pid);
        if (auto thread = threads.find(tid); thread != threads.end())
            return thread->second;
        long tgid = statusNumber(tid, "Tgid");
        if (tgid <= 0)
            return -1;
        pid_t pid = static_cast<pid_t>(tgid);
        if (procs.count(pid) == 0 && pid != program)
            adopt(static_cast<pid_t>(statusNumber(pid, "PPid")));
        if (procs.count(pid) == 0)
            procs[pid] = {pid == program ? "parent" : "unknown", pid == program ? 0 : -1, {}, {},
                          std::vector<bool>(points.size(), false), {}, {}, 0, {}};
        // What /proc said was about this call's process only if the call
        // is still there: a pid can be reused once its process has ended.
        if (!valid(request))
            return -1;
        threads[tid] = pid;
        return pid;
    }

    void hold(Waiting &call, int point, bool after)
    {
        procs[call.pid].met[static_cast<std::size_t>(point)] = true;
        const HoldPoint &p = points[static_cast<std::size_t>(point)];
        LogLine line;
        line.event = LogLine::Event::Held;
        line.call = p.call;
        line.nth = p.nth;
        line.after = after;
        log(call.pid, line);
        board->held(static_cast<std::size_t>(point), call.pid);
        call.holding = point;
        // A check that went away must not leave it held for ever.
        call.until = Clock::now() + std::chrono::minutes(1);
    }

    // A held call: nullopt once it is let go, else whether it is done with
    // (given back to run a handler, or its process gone).
    std::optional<bool> whileHeld(Waiting &call)
    {
        if (!board->letGo(static_cast<std::size_t>(call.holding)) && Clock::now() < call.until) {
            if (handlerDue(static_cast<pid_t>(call.request.pid))) {
                interrupt(call);
                return true;
            }
            return !valid(call.request);
        }
        call.holding = -1;
        LogLine line;
        line.event = LogLine::Event::Released;
        log(call.pid, line);
        return std::nullopt;
    }

    // The first look at a call: held after the process's last call, or
    // counted and logged. Nullopt when it goes on to be held or failed,
    // else whether it is done with.
    std::optional<bool> counted(Waiting &call, Proc &proc)
    {
        if (!proc.afterPoints.empty() && !(inHandler(proc.afterMask, call.request) && valid(call.request))) {
            int point = proc.afterPoints.front();
            proc.afterPoints.erase(proc.afterPoints.begin());
            hold(call, point, true);
            return false;
        }
        // Noted only (where there is a record), and let through unchanged.
        if (sleeps(call.request.data.nr) || call.name == "write") {
            if (!record.empty() && sleeps(call.request.data.nr))
                note("sleep " + std::to_string(call.pid) + " " + call.name + "\n");
            else if (auto line = record.empty() ? std::nullopt : writeNoted(call.request, call.pid, proc.role, out);
                     line && valid(call.request))
                note(*line);
            answer(call);
            return true;
        }
        if (call.name.empty()) {
            if (endsProcess(call.request) && valid(call.request))
                exited(call);
            else if (call.request.data.nr == SYS_wait4 || call.request.data.nr == SYS_waitid)
                writeForks(call.pid);
            answer(call);
            return true;
        }
        call.nth = ++proc.counts[call.name];
        LogLine line;
        line.call = call.name;
        line.nth = call.nth;
        line.sig = call.sig;
        log(call.pid, line);
        call.stage = Waiting::Stage::Before;
        return std::nullopt;
    }

    // Holds the call at a point before it, or marks the points after it
    // for the process's next call; true if it is held.
    bool holdBefore(Waiting &call, Proc &proc)
    {
        auto matches = [&](std::size_t i, bool after) {
            const HoldPoint &p = points[i];
            return !proc.met[i] && p.after == after && p.nth == call.nth && p.call == call.name && p.role == proc.role;
        };
        for (std::size_t i = 0; i < points.size(); ++i)
            if (matches(i, false)) {
                hold(call, static_cast<int>(i), false);
                return true;
            }
        for (std::size_t i = 0; i < points.size(); ++i)
            if (matches(i, true)) {
                // Where the kernel cannot stop the process, as alarm()
                // returns, the alarm rings then (see notify.h).
                call.ringsNow = call.name == "alarm" && call.request.data.args[0] != 0;
                proc.met[i] = true;
                proc.afterPoints.push_back(static_cast<int>(i));
                if (auto mask = maskAfter(call.request); valid(call.request))
                    proc.afterMask = mask;
            }
        call.stage = Waiting::Stage::Fault;
        return false;
    }

    // The call chosen fails, or waits first.
    void faultStage(Waiting &call, Proc &proc)
    {
        call.stage = Waiting::Stage::Answer;
        if (!chosen(call, proc))
            return;
        *faultMet = true;
        // What the alarm kept from being armed was asked for: "arm PID MS".
        if (auto ms = fault->call == "alarm" ? alarmInMs(call.request) : std::nullopt; ms && valid(call.request))
            note("arm " + std::to_string(call.pid) + " " + std::to_string(*ms) + "\n");
        if (fault->delayMs > 0) {
            call.stage = Waiting::Stage::Delay;
            call.until = Clock::now() + Duration(fault->delayMs);
        } else {
            call.failed = true;
        }
    }

    // Takes a call as far as it can go; true once it is answered (or its
    // process gone).
    bool advance(Waiting &call)
    {
        using Stage = Waiting::Stage;
        if (call.holding != -1)
            if (auto done = whileHeld(call))
                return *done;
        Proc &proc = procs[call.pid];
        if (call.stage == Stage::After)
            if (auto done = counted(call, proc))
                return *done;
        if (call.stage == Stage::Before && holdBefore(call, proc))
            return false;
        if (call.stage == Stage::Fault)
            faultStage(call, proc);
        if (call.stage == Stage::Delay) {
            // A handler due runs during the wait, as it would while the
            // program was slow to make the call: the call is made again.
            if (Clock::now() < call.until) {
                if (handlerDue(static_cast<pid_t>(call.request.pid))) {
                    interrupt(call);
                    return true;
                }
                return !valid(call.request);
            }
            call.stage = Stage::Answer;
        }
        answer(call);
        return true;
    }

    // Counts the call as the fault library counts it; true when it is the
    // one chosen to fail (or wait), or a later try to install the handler
    // that could not be installed.
    bool chosen(const Waiting &call, Proc &proc)
    {
        std::string kind = faultKind(call.name);
        if (kind == "signal" && proc.index == 0 && interpreterOwn(call))
            return false;
        bool targeted = fault && !fault->call.empty() && fault->call == kind && (kind != "alarm" || armsAlarm(call));
        if (targeted && fault->sig != 0 && call.sig != -1 && call.sig != fault->sig)
            return false;
        if (targeted && kind == "signal" && fault->delayMs == 0 && proc.refused != 0 && call.sig == proc.refused)
            return true;
        int count = ++proc.faultCounts[kind];
        bool chosen = targeted && proc.index == fault->process && count == fault->nth;
        if (chosen && kind == "signal" && fault->delayMs == 0)
            proc.refused = call.sig;
        return chosen;
    }

    // Whether a call of alarm's kind arms the alarm timer: alarm() with
    // seconds, setitimer() of ITIMER_REAL with a value, timer_settime().
    static bool armsAlarm(const Waiting &call)
    {
        const auto &args = call.request.data.args;
        if (call.name == "alarm")
            return args[0] != 0;
        if (call.name == "setitimer")
            return args[0] == ITIMER_REAL && args[1] != 0;
        return true;
    }

    // Whether a handler's installation in the process started is one of
    // its interpreter's own, made before its script's first line: the
    // calls that follow `startup` from the start ("SIG:KIND", KIND D for
    // SIG_DFL, I for SIG_IGN, H a handler; see interpreter.h). The first
    // that differs ends the list.
    bool interpreterOwn(const Waiting &call)
    {
        if (startupAt >= startup.size())
            return false;
        unsigned long handler = 0;
        struct iovec local = {&handler, sizeof handler};
        struct iovec remote = {reinterpret_cast<void *>(call.request.data.args[1]), sizeof handler};
        if (process_vm_readv(call.request.pid, &local, 1, &remote, 1, 0) != sizeof handler || !valid(call.request)) {
            startupAt = startup.size();
            return false;
        }
        std::string seen = std::to_string(call.sig) + ":" +
                           (handler == reinterpret_cast<unsigned long>(SIG_DFL)   ? "D"
                            : handler == reinterpret_cast<unsigned long>(SIG_IGN) ? "I"
                                                                                  : "H");
        if (startup[startupAt] != seen) {
            startupAt = startup.size();
            return false;
        }
        ++startupAt;
        return true;
    }

    // A held process runs the handler of a signal that reaches it, as it
    // would at that point of the program, and then makes its call again,
    // still held: the call is answered "restart", which the kernel does,
    // once the handler has run, only because a handler is due (the thread
    // is stopped in the call: nothing else can take the signal).
    void interrupt(Waiting &call)
    {
        constexpr int restartNoIntr = 513;  // the kernel's ERESTARTNOINTR
        LogLine line;
        line.event = LogLine::Event::Interrupted;
        log(call.pid, line);
        seccomp_notif_resp response{};
        response.id = call.request.id;
        response.error = -restartNoIntr;
        if (ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response) == 0)
            restarting[static_cast<pid_t>(call.request.pid)] = {call, false};
    }

    // The call made again after a handler: the one given back, once a
    // handler has returned, with the same number, arguments and place.
    bool restarted(const seccomp_notif &request)
    {
        auto found = restarting.find(static_cast<pid_t>(request.pid));
        if (found == restarting.end())
            return false;
        Restart &restart = found->second;
        const seccomp_data &was = restart.call.request.data;
        if (request.data.nr == SYS_rt_sigreturn) {
            restart.returned = true;
            return false;
        }
        if (!restart.returned || request.data.nr != was.nr || request.data.instruction_pointer != was.instruction_pointer ||
            std::memcmp(request.data.args, was.args, sizeof was.args) != 0)
            return false;
        Waiting call = restart.call;
        call.request = request;
        restarting.erase(found);
        if (!advance(call))
            waiting.push_back(call);
        return true;
    }

    // Whether a clone3() makes a process of the program's: not a thread,
    // nor a process sharing its maker's memory without being a vfork (as
    // the filter tells for clone()).
    bool makesProcess(const seccomp_notif &request) const
    {
        std::uint64_t flags = 0;
        struct iovec local = {&flags, sizeof flags};
        struct iovec remote = {reinterpret_cast<void *>(request.data.args[0]), sizeof flags};
        if (process_vm_readv(static_cast<pid_t>(request.pid), &local, 1, &remote, 1, 0) != sizeof flags ||
            !valid(request))
            return false;  // it fails by itself (a bad pointer), or its thread is gone
        if (flags & CLONE_THREAD)
            return false;
        return !(flags & CLONE_VM) || (flags & CLONE_VFORK);
    }

    void goOn(const seccomp_notif &request)
    {
        seccomp_notif_resp response{};
        response.id = request.id;
        response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
    }

    void take(const seccomp_notif &request)
    {
        if (restarted(request))
            return;
        // The end of a handler: no place to hold; a thread's start.
        if (request.data.nr == SYS_rt_sigreturn || (request.data.nr == SYS_clone3 && !makesProcess(request))) {
            if (request.data.nr == SYS_rt_sigreturn)
                restartCutShort(static_cast<pid_t>(request.pid));
            goOn(request);
            return;
        }
        if (execs::isExec(request.data.nr)) {
            execs::answer(listener, request);
            return;
        }
        if (request.data.nr == SYS_exit_group)
            execs::ended(static_cast<pid_t>(request.pid));
        Waiting call;
        call.request = request;
        call.pid = processOf(request);
        if (call.pid == -1)
            return;  // its process is gone: nothing to answer
        call.name = nameOf(request.data.nr);
        call.sig = signalOf(request.data);
        // Every call of a process that has forked looks for the new child
        // first: its fork has returned, and the next fork may follow.
        adopt(call.pid);
        writeForks(call.pid);
        if (!advance(call))
            waiting.push_back(call);
    }

    // The thread's loop: the listener's calls as they come, and the calls
    // held or delayed looked at every millisecond, until `stop` is readable.
    void run(int stop)
    {
        struct pollfd fds[2] = {{listener, POLLIN, 0}, {stop, POLLIN, 0}};
        for (;;) {
            int ready = poll(fds, 2, waiting.empty() ? -1 : 1);
            if (ready == -1 && errno != EINTR)
                break;
            if (fds[1].revents != 0)
                break;
            if (fds[0].revents & POLLIN) {
                seccomp_notif request{};
                if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) == 0)
                    take(request);
            } else if (fds[0].revents & (POLLHUP | POLLERR)) {
                fds[0].fd = -1;  // every process of the program has ended
            }
            std::erase_if(waiting, [&](Waiting &call) { return advance(call); });
        }
    }
};

Supervisor::Supervisor(int listener, pid_t program, Asked asked) : state_(std::make_unique<State>())
{
    State &s = *state_;
    s.listener = listener;
    s.program = program;
    s.fault = std::move(asked.fault);
    s.faultMet = &faultMet_;
    s.board = std::move(asked.holds);
    if (s.board)
        s.points = s.board->points();
    s.record = std::move(asked.record);
    s.out = fileOf(program, 1);
    for (std::size_t from = 0; from < asked.startup.size();) {
        std::size_t comma = std::min(asked.startup.find(',', from), asked.startup.size());
        s.startup.push_back(asked.startup.substr(from, comma - from));
        from = comma + 1;
    }
    if (pipe2(stop_, O_CLOEXEC) == -1)
        stop_[0] = stop_[1] = -1;
    thread_ = std::thread([&s, stop = stop_[0]] { s.run(stop); });
}

Supervisor::~Supervisor()
{
    if (stop_[1] != -1)
        (void)!write(stop_[1], "x", 1);
    if (thread_.joinable())
        thread_.join();
    // Closed, the listener answers every call still held, and every call to
    // come, with ENOSYS.
    close(state_->listener);
    for (int fd : stop_)
        if (fd != -1)
            close(fd);
}

}  // namespace harness::notify
