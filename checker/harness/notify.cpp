// The kernel's side of its holds: the filter that stops a program's calls
// that matter to signals, and the passing of its listener from the new
// process to the check. Answering the calls is the supervisor's
// (supervisor.cpp).
#include "notify.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "binary.h"
#include "execs.h"
#include "filter.h"
#include "sandbox.h"
#include "stopped.h"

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
    {SYS_timer_settime, "timer_settime"},
    {SYS_exit_group, ""},
    {SYS_wait4, ""},
    {SYS_waitid, ""},
    {SYS_rt_sigreturn, ""},
};

// Calls that sleep for a time, stopped only beside a fault of alarm's kind:
// what a program that sleeps instead of waiting for its alarm called.
const Call sleepingCalls[] = {
    {SYS_nanosleep, "nanosleep"},
    {SYS_clock_nanosleep, "clock_nanosleep"},
#if defined(__x86_64__)
    {SYS_select, "select"},
#endif
    {SYS_pselect6, "pselect"},
};

// Calls that write, stopped only beside a fault of write's kind (one that
// fails nothing): who wrote what to the program's standard output. Not
// sendto() nor sendmsg(): the check gives a program a pipe, a file or a
// terminal, never a socket, which they cannot write to (ENOTSOCK); and the
// new process sends its listener with sendmsg() under the filter already.
const Call writingCalls[] = {
    {SYS_write, "write"},    {SYS_writev, "write"}, {SYS_pwrite64, "write"},
    {SYS_pwritev, "write"}, {SYS_pwritev2, "write"},
};

// Calls that wait for something other than a signal, stopped only beside
// hold points, uncounted: where a process that is to be held just after
// its last call (alarm(), say) stops next, before it waits.
const Call waitingCalls[] = {
    {SYS_read, ""},
#if defined(__x86_64__)
    {SYS_poll, ""},
    {SYS_epoll_wait, ""},
#endif
    {SYS_ppoll, ""},
    {SYS_epoll_pwait, ""},
    {SYS_epoll_pwait2, ""},
};

// Calls counted only when they change something: a new action, a new mask.
const Call settingCalls[] = {
    {SYS_rt_sigaction, "sigaction"},
    {SYS_rt_sigprocmask, "sigprocmask"},
};

}  // namespace

const char *nameOf(long number)
{
    if (number == SYS_clone || number == SYS_clone3)
        return "fork";
    if (number == SYS_tgkill)
        return "tgkill";
    for (const auto &call : plainCalls)
        if (call.number == number)
            return call.name;
    for (const auto &call : settingCalls)
        if (call.number == number)
            return call.name;
    for (const auto &call : sleepingCalls)
        if (call.number == number)
            return call.name;
    for (const auto &call : writingCalls)
        if (call.number == number)
            return call.name;
    return "";
}

bool sleeps(long number)
{
    return std::any_of(std::begin(sleepingCalls), std::end(sleepingCalls),
                       [&](const Call &call) { return call.number == number; });
}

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

namespace {

sock_filter statement(unsigned short code, unsigned k)
{
    return BPF_STMT(code, k);
}

sock_filter jump(unsigned short code, unsigned k, unsigned char yes, unsigned char no)
{
    return BPF_JUMP(code, k, yes, no);
}

}  // namespace

namespace {
std::atomic<bool> libraryPreferred{false};

// A filter with a listener can be installed only where no filter above this
// process has one already (EBUSY): under a supervisor of the machine's own,
// a container runtime's say, the fault library answers for faults instead,
// and nothing is held.
bool listenerAllowed()
{
    return sandbox::whyNoListener().empty();
}
}  // namespace

bool wanted()
{
    return nativeArch != 0 && !libraryPreferred && listenerAllowed();
}

void preferFaultLibrary(bool preferred)
{
    libraryPreferred = preferred;
}

namespace {

// Whether a call is stopped by a filter that stops only `only`'s calls (the
// kind a fault names) and those that tell of starts and ends.
bool stoppedFor(long number, const char *name, const std::string &only)
{
    if (number == SYS_exit_group || number == SYS_wait4 || number == SYS_waitid || std::strcmp(name, "fork") == 0)
        return true;
    if (number == SYS_rt_sigreturn)
        return !only.empty();  // a delayed call given back to run a handler
    return faultKind(name) == only;
}

}  // namespace

std::string faultKind(const std::string &name)
{
    if (name == "sigaction")
        return "signal";
    if (name == "tgkill" || name == "sigqueue")
        return "kill";
    if (name == "pause" || name == "sigsuspend" || name == "sigtimedwait")
        return "wait";
    if (name == "setitimer" || name == "timer_settime")
        return "alarm";
    return name;
}

namespace {

using Program = std::vector<sock_filter>;

void load(Program &program, unsigned offset) { program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offset)); }
void ret(Program &program, unsigned action) { program.push_back(statement(BPF_RET | BPF_K, action)); }

// The call is stopped whatever its arguments (the number loaded).
void stopCall(Program &program, long number)
{
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1));
    ret(program, SECCOMP_RET_USER_NOTIF);
}

// clone3() takes its flags in memory, out of the filter's reach: each is
// stopped, and the supervisor lets a thread's go at once. clone() makes a
// process unless it is asked for a thread, or for a process that shares
// its maker's memory without being a vfork (a sanitizer's tracer, at
// exit): neither is a fork of the program's.
void stopForks(Program &program)
{
    stopCall(program, SYS_clone3);
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 6));
    load(program, offsetof(seccomp_data, args[0]));
    program.push_back(jump(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 2, 0));
    program.push_back(jump(BPF_JMP | BPF_JSET | BPF_K, CLONE_VM, 0, 2));
    program.push_back(jump(BPF_JMP | BPF_JSET | BPF_K, CLONE_VFORK, 1, 0));
    ret(program, SECCOMP_RET_ALLOW);
    ret(program, SECCOMP_RET_USER_NOTIF);
}

// A new action or mask is the second argument, a pointer: stopped when
// either half of it is not zero.
void stopNewSetting(Program &program, long number)
{
    const unsigned low = offsetof(seccomp_data, args[1]);
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 6));
    load(program, low);
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 2));
    load(program, low + 4);
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0));
    ret(program, SECCOMP_RET_USER_NOTIF);
    ret(program, SECCOMP_RET_ALLOW);
    load(program, offsetof(seccomp_data, nr));
}

// A write to descriptor 1 (the first argument's low half: the kernel
// takes a descriptor as an int), the calls before loaded: stopped; any
// other write goes on without costing a look.
void stopWritesToOutput(Program &program)
{
    for (const auto &call : writingCalls) {
        program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call.number), 0, 4));
        load(program, offsetof(seccomp_data, args[0]));
        program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, STDOUT_FILENO, 0, 1));
        ret(program, SECCOMP_RET_USER_NOTIF);
        ret(program, SECCOMP_RET_ALLOW);
    }
}

// Beside hold points: where a window that opens just after a call closes,
// which the kernel cannot stop as that call returns (see notify.h). A
// line written to standard output, a sleep or a wait for anything but a
// signal, each stopped uncounted, so that a process held "after" its last
// call is held there, before what it would do next is seen.
void stopWindowEnds(Program &program, bool go)
{
    // A Go program's runtime sleeps and polls by itself, many times a
    // second, in every program: only its writes are the program's.
    if (!go) {
        for (const auto &call : sleepingCalls)
            stopCall(program, call.number);
        for (const auto &call : waitingCalls)
            stopCall(program, call.number);
    }
    stopWritesToOutput(program);
}

}  // namespace

Filter::Filter(bool go, std::optional<std::string> only)
{
    auto wanted = [&](long number, const char *name) { return !only || stoppedFor(number, name, *only); };
    Program program;
    // Another architecture's calls are the containment filter's business.
    load(program, offsetof(seccomp_data, arch));
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, nativeArch, 1, 0));
    ret(program, SECCOMP_RET_ALLOW);
    load(program, offsetof(seccomp_data, nr));
    for (const auto &call : plainCalls)
        if (wanted(call.number, call.name))
            stopCall(program, call.number);
    // tgkill() but for SIGURG, which a runtime of threads (Go's) may send
    // between its own threads, many times a second, to preempt them.
    if (wanted(SYS_tgkill, "tgkill")) {
        program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_tgkill, 0, 4));
        load(program, offsetof(seccomp_data, args[2]));
        program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, SIGURG, 0, 1));
        ret(program, SECCOMP_RET_ALLOW);
        ret(program, SECCOMP_RET_USER_NOTIF);
    }
    // A thread's own end: the end of a process whose last thread it is,
    // with a status, which a death by a signal never gives (see
    // Process::children). Not beside hold points: a thread's end there
    // would meet an "after" point.
    if (only)
        stopCall(program, SYS_exit);
    stopForks(program);
    // The sleeps, only to be noted beside a lost alarm; the writes, only
    // to be noted in the run that asks who wrote each line.
    for (const auto &call : sleepingCalls)
        if (only && *only == "alarm")
            stopCall(program, call.number);
    for (const auto &call : writingCalls)
        if (only && *only == "write")
            stopCall(program, call.number);
    // Never in a Go program: its actions and masks are its runtime's, not
    // the program's (see notify.h).
    for (const auto &call : settingCalls)
        if (!go && wanted(call.number, call.name))
            stopNewSetting(program, call.number);
    if (!only)
        stopWindowEnds(program, go);
    ret(program, SECCOMP_RET_ALLOW);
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

Filter Filter::stoppingExecs(const void *own) const
{
    // After the architecture's check and the load of the call's number.
    constexpr std::size_t at = 4 * sizeof(sock_filter);
    std::vector<sock_filter> stops = execs::stops(own);
    const auto *bytes = reinterpret_cast<const unsigned char *>(stops.data());
    Filter filter = *this;
    filter.program_.insert(filter.program_.begin() + at, bytes, bytes + stops.size() * sizeof(sock_filter));
    return filter;
}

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

namespace {

// The calls stopped that never fail with EINTR of their own.
const long neverInterrupted[] = {SYS_rt_sigprocmask, SYS_rt_sigaction,      SYS_kill,
                                 SYS_tgkill,         SYS_rt_sigqueueinfo,   SYS_rt_tgsigqueueinfo,
                                 SYS_pidfd_send_signal, SYS_clone};

bool copyFrom(pid_t tid, std::uint64_t at, void *into, std::size_t size)
{
    struct iovec local = {into, size};
    struct iovec remote = {reinterpret_cast<void *>(at), size};
    return process_vm_readv(tid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

bool copyTo(pid_t tid, std::uint64_t at, const void *from, std::size_t size)
{
    struct iovec local = {const_cast<void *>(from), size};
    struct iovec remote = {reinterpret_cast<void *>(at), size};
    return process_vm_writev(tid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

// The stack pointer of a thread stopped in rt_sigreturn: where the frame
// of the handler's signal begins (/proc/TID/syscall: the call, its six
// arguments, the stack pointer and the program counter).
std::optional<std::uint64_t> frameOf(pid_t tid)
{
    std::ifstream file("/proc/" + std::to_string(tid) + "/syscall");
    std::vector<std::string> fields;
    for (std::string field; file >> field;)
        fields.push_back(field);
    if (fields.size() != 9 || fields[0] != std::to_string(SYS_rt_sigreturn))
        return std::nullopt;
    return std::strtoull(fields[7].c_str(), nullptr, 16);
}

}  // namespace

bool restartCutShort(pid_t tid)
{
#if defined(__x86_64__)
    auto frame = frameOf(tid);
    greg_t regs[NGREG];
    if (!frame || !copyFrom(tid, *frame + offsetof(ucontext_t, uc_mcontext), regs, sizeof regs) ||
        regs[REG_RAX] != -EINTR)
        return false;
    // The call as the C library makes it: its number put in eax just
    // before the syscall instruction (b8 NR, 0f 05).
    unsigned char code[7];
    if (!copyFrom(tid, static_cast<std::uint64_t>(regs[REG_RIP]) - sizeof code, code, sizeof code) ||
        code[0] != 0xb8 || code[5] != 0x0f || code[6] != 0x05)
        return false;
    std::uint32_t number = 0;
    std::memcpy(&number, code + 1, sizeof number);
    if (std::none_of(std::begin(neverInterrupted), std::end(neverInterrupted),
                     [&](long call) { return call == static_cast<long>(number); }))
        return false;
    // As the kernel restarts a call: its number back, the syscall again.
    greg_t again[2] = {static_cast<greg_t>(number), regs[REG_RIP] - 2};
    std::uint64_t at = *frame + offsetof(ucontext_t, uc_mcontext);
    return copyTo(tid, at + REG_RAX * sizeof(greg_t), &again[0], sizeof(greg_t)) &&
           copyTo(tid, at + REG_RIP * sizeof(greg_t), &again[1], sizeof(greg_t));
#else
    (void)tid;
    return false;
#endif
}

}  // namespace harness::notify
