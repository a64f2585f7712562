#include "notify.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "filter.h"
#include "harness.h"

namespace harness::notify {

namespace {

using contain::nativeArch;

// The calls stopped, and the name each is counted and logged by (empty:
// stopped only to see the process go on: its exit, its wait for a child).
struct Call {
    long number;
    const char *name;
};

const Call plainCalls[] = {
    {SYS_kill, "kill"},
    {SYS_pidfd_send_signal, "kill"},
    {SYS_rt_sigqueueinfo, "sigqueue"},
    {SYS_rt_tgsigqueueinfo, "sigqueue"},
#if defined(__x86_64__)
    {SYS_fork, "fork"},
    {SYS_vfork, "fork"},
    {SYS_pause, "pause"},
    {SYS_alarm, "alarm"},
#endif
    {SYS_rt_sigsuspend, "sigsuspend"},
    {SYS_rt_sigtimedwait, "sigtimedwait"},
    {SYS_setitimer, "setitimer"},
    {SYS_exit_group, ""},
    {SYS_wait4, ""},
    {SYS_waitid, ""},
    {SYS_rt_sigreturn, ""},
};

// Calls counted only when they change something: a new action, a new mask.
const Call settingCalls[] = {
    {SYS_rt_sigaction, "sigaction"},
    {SYS_rt_sigprocmask, "sigprocmask"},
};

const char *nameOf(long number)
{
    if (number == SYS_clone)
        return "fork";
    if (number == SYS_tgkill)
        return "tgkill";
    for (const auto &call : plainCalls)
        if (call.number == number)
            return call.name;
    for (const auto &call : settingCalls)
        if (call.number == number)
            return call.name;
    return "";
}

// The signal a call is for, or -1.
int signalOf(const seccomp_data &data)
{
    switch (data.nr) {
    case SYS_rt_sigaction:
        return static_cast<int>(data.args[0]);
    case SYS_kill:
    case SYS_pidfd_send_signal:
    case SYS_rt_sigqueueinfo:
        return static_cast<int>(data.args[1]);
    case SYS_tgkill:
    case SYS_rt_tgsigqueueinfo:
        return static_cast<int>(data.args[2]);
    default:
        return -1;
    }
}

// The fault library's names of calls to fail, and the calls each stands
// for, counted as one (see checker/fault/fault.cpp).
std::string faultKind(const std::string &name)
{
    if (name == "sigaction")
        return "signal";
    if (name == "tgkill" || name == "sigqueue")
        return "kill";
    if (name == "pause" || name == "sigsuspend" || name == "sigtimedwait")
        return "wait";
    return name;
}

bool faultCovers(const std::string &target, const std::string &name)
{
    return target == faultKind(name);
}

sock_filter statement(unsigned short code, unsigned k)
{
    return BPF_STMT(code, k);
}

sock_filter jump(unsigned short code, unsigned k, unsigned char yes, unsigned char no)
{
    return BPF_JUMP(code, k, yes, no);
}

long long monotonicMs()
{
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

std::string valueOf(const std::vector<std::string> &env, const std::string &name)
{
    std::string prefix = name + "=";
    std::string value;
    for (const auto &entry : env)
        if (entry.starts_with(prefix))
            value = entry.substr(prefix.size());  // the last one wins, as in environment()
    return value;
}

int intOf(const std::vector<std::string> &env, const std::string &name, int fallback)
{
    std::string text = valueOf(env, name);
    return text.empty() ? fallback : std::atoi(text.c_str());
}

// A field of /proc/PID/status as a number, or -1.
long statusField(pid_t pid, const std::string &field)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(file, line);)
        if (line.starts_with(field + ":"))
            return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

// The children of every thread of a process, in the order each thread
// made them.
std::vector<pid_t> childrenOfAll(pid_t pid)
{
    std::vector<pid_t> all;
    std::error_code error;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::vector<std::string> ids;
    for (const auto &task : std::filesystem::directory_iterator(tasks, error))
        ids.push_back(task.path().filename());
    std::sort(ids.begin(), ids.end(), [](const auto &a, const auto &b) { return std::stol(a) < std::stol(b); });
    for (const auto &id : ids) {
        std::ifstream file(tasks + "/" + id + "/children");
        for (pid_t child = 0; file >> child;)
            all.push_back(child);
    }
    return all;
}

}  // namespace

bool wanted(const std::string &path)
{
    return nativeArch != 0 && isStaticallyLinked(path);
}

bool asked(const std::vector<std::string> &env)
{
    return std::any_of(env.begin(), env.end(), [](const std::string &entry) {
        return entry.starts_with("FAULT_CALL=") || entry.starts_with("HOLD_DIR=") ||
               entry.starts_with("FAULT_RECORD=");
    });
}

Filter::Filter(bool go)
{
    constexpr unsigned allow = SECCOMP_RET_ALLOW;
    constexpr unsigned stop = SECCOMP_RET_USER_NOTIF;
    std::vector<sock_filter> program;
    auto load = [&](unsigned offset) { program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offset)); };
    auto ret = [&](unsigned action) { program.push_back(statement(BPF_RET | BPF_K, action)); };
    // Another architecture's calls are the containment filter's business.
    load(offsetof(seccomp_data, arch));
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, nativeArch, 1, 0));
    ret(allow);
    load(offsetof(seccomp_data, nr));
    for (const auto &call : plainCalls) {
        program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call.number), 0, 1));
        ret(stop);
    }
    // tgkill() but for SIGURG, which a runtime of threads (Go's) may send
    // between its own threads, many times a second, to preempt them.
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_tgkill, 0, 4));
    load(offsetof(seccomp_data, args[2]));
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, SIGURG, 0, 1));
    ret(allow);
    ret(stop);
    // clone() makes a process unless it is asked for a thread.
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 4));
    load(offsetof(seccomp_data, args[0]));
    program.push_back(jump(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1));
    ret(allow);
    ret(stop);
    // A new action or mask is the second argument, a pointer: stopped when
    // either half of it is not zero. Never in a Go program: they are its
    // runtime's, not the program's (see notify.h).
    for (const auto &call : settingCalls) {
        if (go)
            break;
        const unsigned low = offsetof(seccomp_data, args[1]);
        program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call.number), 0, 6));
        load(low);
        program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 2));
        load(low + 4);
        program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0));
        ret(stop);
        ret(allow);
        load(offsetof(seccomp_data, nr));
    }
    ret(allow);
    const auto *bytes = reinterpret_cast<const unsigned char *>(program.data());
    program_.assign(bytes, bytes + program.size() * sizeof(sock_filter));
}

namespace {

// A message of one byte with room for a file descriptor beside it: how the
// listener goes from the new process to the checker.
struct Passing {
    char byte = 0;
    struct iovec data {&byte, 1};
    alignas(struct cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr message {};

    Passing()
    {
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = space;
        message.msg_controllen = sizeof space;
    }
    Passing(const Passing &) = delete;
    Passing &operator=(const Passing &) = delete;
};

}  // namespace

bool Filter::install(int socket) const
{
    if (nativeArch == 0)
        return false;
    sock_fprog filter{static_cast<unsigned short>(program_.size() / sizeof(sock_filter)),
                      reinterpret_cast<sock_filter *>(const_cast<unsigned char *>(program_.data()))};
    // A held process must not be woken by a signal it handles: the call
    // would fail with EINTR (see notify.h).
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    long listener = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                            SECCOMP_FILTER_FLAG_NEW_LISTENER | SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV, &filter);
    if (listener < 0)
        return false;
    int fd = static_cast<int>(listener);
    Passing passing;
    struct msghdr &message = passing.message;
    struct cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof fd);
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    bool sent = sendmsg(socket, &message, MSG_NOSIGNAL) == 1;
    // The program must never hold its own listener: it could answer for
    // itself.
    close(fd);
    return sent;
}

int receive(int socket)
{
    int fd = -1;
    Passing passing;
    struct msghdr &message = passing.message;
    ssize_t got;
    do
        got = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    while (got == -1 && errno == EINTR);
    if (got != 1)
        return -1;
    for (struct cmsghdr *header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header))
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS)
            std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return fd;
}

// Everything the supervisor's thread knows; only that thread touches it.
struct Supervisor::State {
    int listener = -1;
    pid_t program = -1;

    // The fault, as FAULT_* ask.
    std::string faultCall, faultMark;
    int faultErrno = EINVAL, faultNth = 1, faultSignal = 0, faultProcess = 0, faultDelay = 0;

    // The hold points, as HOLD_* ask.
    struct Point {
        std::string role;
        bool after = false;
        std::string call;
        int nth = 1;
    };
    std::string dir;
    std::vector<Point> points;

    // The record of starts and ends, as FAULT_RECORD asks. The program's
    // own start and forks are written once it collects a child or exits,
    // and only if every fork of it is known by then: a record with a fork
    // missing would tell the check of fewer children than there were, and
    // one without its start tells it that the forks were not watched. A
    // program the check ends (after a child of it failed, say) has by then
    // collected the children it has seen end; from that moment on, each
    // new fork of it is written as it becomes known.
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
    };
    std::map<pid_t, Proc> procs;
    std::map<pid_t, pid_t> threads;  // thread -> its process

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
        if (call.failed)
            response.error = -faultErrno;
        else
            response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        if (call.name == "fork" && !call.failed)
            procs[call.pid].awaiting.push_back(call.nth);
        if (call.name == "alarm" || call.name == "setitimer")
            alarmArmed(call);
        // Fails only when the process is gone (killed meanwhile).
        ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
    }

    void append(const std::string &file, const std::string &line) const
    {
        if (dir.empty())
            return;
        int fd = open((dir + "/" + file).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd == -1)
            return;
        (void)!write(fd, line.data(), line.size());
        close(fd);
    }

    void note(const std::string &line) const
    {
        if (record.empty())
            return;
        int fd = open(record.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd == -1)
            return;
        (void)!write(fd, line.data(), line.size());
        close(fd);
    }

    // The program's start and its forks so far, once every one of them is
    // known: it collects a child (wait4, waitid) or exits.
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

    // A process ends itself: exit_group(code).
    void exited(const Waiting &call)
    {
        writeForks(call.pid);
        note("exit " + std::to_string(call.pid) + " " + std::to_string(call.request.data.args[0] & 0xff) + "\n");
    }

    std::string who(pid_t pid) { return std::to_string(pid) + " " + procs[pid].role; }

    // The alarm a call arms, as "alarm-at" in the log.
    void alarmArmed(const Waiting &call)
    {
        long long ms = 0;
        if (call.name == "alarm") {
            ms = static_cast<long long>(call.request.data.args[0]) * 1000;
        } else {
            if (call.request.data.args[0] != ITIMER_REAL || call.request.data.args[1] == 0)
                return;
            struct itimerval value {};
            struct iovec local = {&value, sizeof value};
            struct iovec remote = {reinterpret_cast<void *>(call.request.data.args[1]), sizeof value};
            // Read before the call goes on, and only trusted while the
            // call is still the one stopped (the pid not reused).
            if (process_vm_readv(call.request.pid, &local, 1, &remote, 1, 0) != sizeof value ||
                !valid(call.request))
                return;
            ms = value.it_value.tv_sec * 1000LL + (value.it_value.tv_usec + 999) / 1000;
        }
        long long at = ms > 0 ? monotonicMs() + ms : 0;
        append("log", who(call.pid) + " alarm-at " + std::to_string(at) + "\n");
    }

    // A new process: the child of which fork of which process.
    void adopt(pid_t parent)
    {
        auto found = procs.find(parent);
        if (found == procs.end() || found->second.awaiting.empty())
            return;
        for (pid_t child : childrenOfAll(parent)) {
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
        long tgid = statusField(tid, "Tgid");
        if (tgid <= 0)
            return -1;
        pid_t pid = static_cast<pid_t>(tgid);
        if (procs.count(pid) == 0) {
            if (pid == program) {
                procs[pid] = {"parent", 0, {}, {}, std::vector<bool>(points.size(), false), {}, {}, 0};
            } else {
                adopt(static_cast<pid_t>(statusField(pid, "PPid")));
                if (procs.count(pid) == 0)
                    procs[pid] = {"unknown", -1, {}, {}, std::vector<bool>(points.size(), false), {}, {}, 0};
            }
        }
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
        const Point &p = points[static_cast<std::size_t>(point)];
        append("log", who(call.pid) + " held " + (after ? "after " : "before ") + p.call + "#" +
                          std::to_string(p.nth) + "\n");
        append("held." + std::to_string(point), std::to_string(call.pid) + "\n");
        call.holding = point;
        // A check that went away must not leave it held for ever.
        call.until = Clock::now() + std::chrono::minutes(1);
    }

    // Takes a call as far as it can go; true once it is answered (or its
    // process gone).
    bool advance(Waiting &call)
    {
        using Stage = Waiting::Stage;
        if (call.holding != -1) {
            if (access((dir + "/go." + std::to_string(call.holding)).c_str(), F_OK) != 0 &&
                Clock::now() < call.until) {
                if (handlerDue(static_cast<pid_t>(call.request.pid))) {
                    interrupt(call);
                    return true;
                }
                return !valid(call.request);
            }
            call.holding = -1;
            append("log", who(call.pid) + " released\n");
        }
        Proc &proc = procs[call.pid];
        if (call.stage == Stage::After) {
            if (!proc.afterPoints.empty()) {
                int point = proc.afterPoints.front();
                proc.afterPoints.erase(proc.afterPoints.begin());
                hold(call, point, true);
                return false;
            }
            if (call.name.empty()) {
                if (call.request.data.nr == SYS_exit_group)
                    exited(call);
                else if (call.request.data.nr == SYS_wait4 || call.request.data.nr == SYS_waitid)
                    writeForks(call.pid);
                answer(call);
                return true;
            }
            call.nth = ++proc.counts[call.name];
            if (!dir.empty())
                append("log", who(call.pid) + " " + call.name + "#" + std::to_string(call.nth) + " " +
                                  std::to_string(call.sig) + "\n");
            call.stage = Stage::Before;
        }
        if (call.stage == Stage::Before) {
            for (std::size_t i = 0; i < points.size(); ++i) {
                const Point &p = points[i];
                if (!proc.met[i] && !p.after && p.nth == call.nth && p.call == call.name && p.role == proc.role) {
                    hold(call, static_cast<int>(i), false);
                    return false;
                }
            }
            for (std::size_t i = 0; i < points.size(); ++i) {
                const Point &p = points[i];
                if (!proc.met[i] && p.after && p.nth == call.nth && p.call == call.name && p.role == proc.role) {
                    proc.met[i] = true;
                    proc.afterPoints.push_back(static_cast<int>(i));
                }
            }
            call.stage = Stage::Fault;
        }
        if (call.stage == Stage::Fault) {
            call.stage = Stage::Answer;
            if (chosen(call, proc)) {
                if (!faultMark.empty()) {
                    int fd = open(faultMark.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                    if (fd != -1) {
                        std::string line = faultCall + "\n";
                        (void)!write(fd, line.data(), line.size());
                        close(fd);
                    }
                }
                if (faultDelay > 0) {
                    call.stage = Stage::Delay;
                    call.until = Clock::now() + Duration(faultDelay);
                } else {
                    call.failed = true;
                }
            }
        }
        if (call.stage == Stage::Delay) {
            if (Clock::now() < call.until)
                return !valid(call.request);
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
        bool targeted = !faultCall.empty() && faultCovers(faultCall, call.name);
        if (targeted && faultSignal != 0 && call.sig != -1 && call.sig != faultSignal)
            return false;
        if (targeted && kind == "signal" && faultDelay == 0 && proc.refused != 0 && call.sig == proc.refused)
            return true;
        int count = ++proc.faultCounts[kind];
        bool chosen = targeted && proc.index == faultProcess && count == faultNth;
        if (chosen && kind == "signal" && faultDelay == 0)
            proc.refused = call.sig;
        return chosen;
    }

    // Whether a signal that the thread handles, and lets in, is pending for
    // it: one a thread of its own process cannot take first.
    bool handlerDue(pid_t tid) const
    {
        std::ifstream file("/proc/" + std::to_string(tid) + "/status");
        std::map<std::string, std::uint64_t> sets;
        long threads = 0;
        for (std::string line; std::getline(file, line);) {
            auto colon = line.find(':');
            std::string field = line.substr(0, colon);
            if (field == "Threads")
                threads = std::atol(line.c_str() + colon + 1);
            else if (field == "SigPnd" || field == "ShdPnd" || field == "SigBlk" || field == "SigCgt")
                sets[field] = std::strtoull(line.c_str() + colon + 1, nullptr, 16);
        }
        std::uint64_t pending = sets["SigPnd"] | (threads == 1 ? sets["ShdPnd"] : 0);
        return (pending & ~sets["SigBlk"] & sets["SigCgt"]) != 0;
    }

    // A held process runs the handler of a signal that reaches it, as it
    // would at that point of the program, and then makes its call again,
    // still held: the call is answered "restart", which the kernel does,
    // once the handler has run, only because a handler is due (the thread
    // is stopped in the call: nothing else can take the signal).
    void interrupt(Waiting &call)
    {
        constexpr int restartNoIntr = 513;  // the kernel's ERESTARTNOINTR
        append("log", who(call.pid) + " interrupted\n");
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

    void take(const seccomp_notif &request)
    {
        if (restarted(request))
            return;
        if (request.data.nr == SYS_rt_sigreturn) {
            // The end of a handler: no place to hold.
            seccomp_notif_resp response{};
            response.id = request.id;
            response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
            return;
        }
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
        if (!advance(call))
            waiting.push_back(call);
    }
};

Supervisor::Supervisor(int listener, pid_t program, const std::vector<std::string> &env)
    : state_(std::make_unique<State>())
{
    State &s = *state_;
    s.listener = listener;
    s.program = program;
    s.faultCall = valueOf(env, "FAULT_CALL");
    s.faultMark = valueOf(env, "FAULT_MARK");
    s.faultErrno = intOf(env, "FAULT_ERRNO", EINVAL);
    s.faultNth = intOf(env, "FAULT_NTH", 1);
    s.faultSignal = intOf(env, "FAULT_SIGNAL", 0);
    s.faultProcess = intOf(env, "FAULT_PROCESS", 0);
    s.faultDelay = intOf(env, "FAULT_DELAY_MS", 0);
    s.dir = valueOf(env, "HOLD_DIR");
    s.record = valueOf(env, "FAULT_RECORD");
    std::istringstream items(valueOf(env, "HOLD_AT"));
    for (std::string item; std::getline(items, item, ';');) {
        // "child1 before kill#2"
        std::istringstream words(item);
        State::Point point;
        std::string when, call;
        if (!(words >> point.role >> when >> call) || (when != "before" && when != "after"))
            continue;
        auto hash = call.find('#');
        if (hash == std::string::npos)
            continue;
        point.after = when == "after";
        point.call = call.substr(0, hash);
        point.nth = std::atoi(call.c_str() + hash + 1);
        s.points.push_back(point);
    }
    if (pipe2(stop_, O_CLOEXEC) == -1)
        stop_[0] = stop_[1] = -1;
    thread_ = std::thread([&s, stop = stop_[0]] {
        struct pollfd fds[2] = {{s.listener, POLLIN, 0}, {stop, POLLIN, 0}};
        for (;;) {
            // Holds and delays are looked at every millisecond.
            int ready = poll(fds, 2, s.waiting.empty() ? -1 : 1);
            if (ready == -1 && errno != EINTR)
                break;
            if (fds[1].revents != 0)
                break;
            if (fds[0].revents & POLLIN) {
                seccomp_notif request{};
                if (ioctl(s.listener, SECCOMP_IOCTL_NOTIF_RECV, &request) == 0)
                    s.take(request);
            } else if (fds[0].revents & (POLLHUP | POLLERR)) {
                fds[0].fd = -1;  // every process of the program has ended
            }
            std::erase_if(s.waiting, [&](State::Waiting &call) { return s.advance(call); });
        }
    });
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
