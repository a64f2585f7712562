// Fault injection for the programs under test, loaded with LD_PRELOAD.
//
// It stands in front of fork and of the calls that install a handler, send
// a signal or wait for one, and makes one call fail, or wait before it goes
// through (to force one order of events). Each name below stands for the
// calls that do that work, counted as one call, so that a check means the
// same whichever of them a program uses; each fails its own way (-1 and
// errno, SIG_ERR, or sigwait's error number):
//   signal  signal, sigaction setting an action, bsd_signal, sysv_signal,
//           __sysv_signal (signal() under -std=c11), sigset
//   kill    kill, sigqueue, killpg, raise
//   wait    pause, sigsuspend, sigwait, sigwaitinfo, sigtimedwait, and
//           read or readv of a signalfd (any other read goes through
//           untouched; poll, select and epoll on one are not waits here)
//   FAULT_CALL      fork, signal, kill or wait
//   FAULT_NTH       which call of it, counting from 1 (default 1); a
//                   failed signal is every call from that one on for the
//                   same signal in that process: the handler cannot be
//                   installed, however often the program tries
//   FAULT_SIGNAL    for signal and kill: count only the calls for this
//                   signal number, so that "the handler for SIGUSR1" means
//                   the same in any program, whatever else it installs
//   FAULT_STARTUP   the calls of signal's kind that an interpreter makes
//                   for itself before its script's first line, in order,
//                   as "SIG:KIND" separated by ',' (KIND: D SIG_DFL, I
//                   SIG_IGN, H a handler): in the process started, calls
//                   that follow that list from its start go through
//                   uncounted; the first call that differs ends it
//   FAULT_STARTUP_LOG  a file that gets "SIG:KIND" for each call of
//                   signal's kind the process started makes: how the
//                   check learns FAULT_STARTUP, from the interpreter run
//                   on an empty script
//   FAULT_ERRNO     the errno it fails with (a number)
//   FAULT_DELAY_MS  instead of failing, wait this long, then make the call
//   FAULT_PROCESS   in which process: 0, the one started (default), or k,
//                   the child made by that process's k-th fork
//   FAULT_MARK      a file that gets a line when the chosen call is met, so
//                   that a check knows its fault took effect
//   FAULT_RECORD    a file that gets a line for each process start and end
//                   this library sees, so that a check learns how a child
//                   ended whoever collected it (its parent's wait, or the
//                   kernel when SIGCHLD is ignored):
//                     start PID PPID          the library runs in PID
//                     fork PARENT CHILD       PARENT's fork made CHILD
//                     exit PID CODE           PID ends itself: exit(),
//                                             _exit(), or main returning
//                     reaped WAITER PID STATUS  what a wait call of WAITER
//                                             returned (a wait status)
//                   A process killed by a signal and collected by the
//                   kernel leaves no end behind.
// Every other call goes through to the C library untouched.
//
// It holds no process at a point: the exploration's hold points are the
// kernel's alone (checker/harness/notify.h).
// The library defines read() itself (signalfd.cpp): it needs the C
// library's plain declarations, not the inline checking versions that a
// fortified build would put in their place.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "hold.h"
#include "library.h"

namespace {

using faultlib::appendLine;
using faultlib::next;

// 0 in the process started, k in its k-th child, -1 further down.
int processIndex = 0;
int forks = 0;
int signals = 0;
int kills = 0;
int waits = 0;
// A handler's installation that cannot be made fails every time it is
// tried: the signal whose installation failed in this process, or 0.
int refusedSignal = 0;

int envInt(const char *name, int fallback)
{
    const char *text = std::getenv(name);
    return text != nullptr ? std::atoi(text) : fallback;
}

// Counts the call (sig: the signal it is for, -1 for a call without one);
// true when it is the one chosen to fail. The one chosen to wait waits here
// and goes through.
bool shouldFail(const char *call, int *count, int sig = -1)
{
    const char *target = std::getenv(FAULT_CALL_VARIABLE);
    bool targeted = target != nullptr && std::strcmp(target, call) == 0;
    if (int wanted = envInt(FAULT_SIGNAL_VARIABLE, 0); targeted && wanted != 0 && sig != -1 && sig != wanted)
        return false;  // a call for another signal: not counted
    ++*count;  // forks are counted whatever the target: they number the children
    if (!targeted)
        return false;
    if (envInt(FAULT_PROCESS_VARIABLE, 0) != processIndex || envInt(FAULT_NTH_VARIABLE, 1) != *count)
        return false;
    if (const char *mark = std::getenv(FAULT_MARK_VARIABLE); mark != nullptr) {
        hold_text line;
        hold_clear(&line);
        hold_add(&line, call);
        hold_add(&line, "\n");
        appendLine(mark, line.data, line.size);
    }
    if (int delay = envInt(FAULT_DELAY_VARIABLE, 0); delay > 0) {
        struct timespec wait = {delay / 1000, (delay % 1000) * 1000000L};
        nanosleep(&wait, nullptr);
        return false;
    }
    errno = envInt(FAULT_ERRNO_VARIABLE, EINVAL);
    return true;
}

// Appends one line to FAULT_RECORD in a single write, so that lines from
// several processes never mix.
void record(const char *format, long a, long b, long c = 0)
{
    const char *path = std::getenv(FAULT_RECORD_VARIABLE);
    if (path == nullptr || *path == '\0')
        return;
    int saved = errno;
    char line[128];
    int length = std::snprintf(line, sizeof line, format, a, b, c);
    errno = saved;
    if (length > 0)
        appendLine(path, line, static_cast<std::size_t>(length));
}

void recordExit(int code)
{
    record("exit %ld %ld\n", getpid(), code & 0xff);
}

// A wait call's result: only ends count, not stops or continues.
void recordReaped(pid_t pid, int status)
{
    if (pid > 0 && (WIFEXITED(status) || WIFSIGNALED(status)))
        record("reaped %ld %ld %ld\n", getpid(), pid, status);
}

__attribute__((constructor)) void recordStart()
{
    record("start %ld %ld\n", getpid(), getppid());
}

using Main = int (*)(int, char **, char **);
Main realMain = nullptr;

int recordingMain(int argc, char **argv, char **envp)
{
    int code = realMain(argc, argv, envp);
    recordExit(code);
    return code;
}

}  // namespace

void faultlib::appendLine(const char *path, const char *line, std::size_t size)
{
    int saved = errno;
    int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd != -1) {
        (void)!write(fd, line, size);
        close(fd);
    }
    errno = saved;
}

bool faultlib::waitFails()
{
    return shouldFail("wait", &waits);
}

// main's return ends the process through an exit() call inside the C
// library, which no preload can meet: main itself is wrapped instead.
extern "C" int __libc_start_main(Main main, int argc, char **argv, void (*init)(), void (*fini)(),
                                 void (*rtldFini)(), void *stackEnd)
{
    realMain = main;
    using Start = int (*)(Main, int, char **, void (*)(), void (*)(), void (*)(), void *);
    return next<Start>("__libc_start_main")(recordingMain, argc, argv, init, fini, rtldFini, stackEnd);
}

extern "C" void exit(int code) noexcept
{
    recordExit(code);
    next<void (*)(int)>("exit")(code);
    __builtin_unreachable();
}

extern "C" void _exit(int code)
{
    recordExit(code);
    next<void (*)(int)>("_exit")(code);
    __builtin_unreachable();
}

extern "C" void _Exit(int code) noexcept
{
    recordExit(code);
    next<void (*)(int)>("_Exit")(code);
    __builtin_unreachable();
}

extern "C" pid_t wait(int *status)
{
    int got = 0;
    pid_t pid = next<pid_t (*)(int *)>("wait")(&got);
    recordReaped(pid, got);
    if (status != nullptr && pid > 0)
        *status = got;
    return pid;
}

extern "C" pid_t waitpid(pid_t which, int *status, int options)
{
    int got = 0;
    pid_t pid = next<pid_t (*)(pid_t, int *, int)>("waitpid")(which, &got, options);
    recordReaped(pid, got);
    if (status != nullptr && pid > 0)
        *status = got;
    return pid;
}

extern "C" pid_t wait3(int *status, int options, struct rusage *usage) noexcept
{
    int got = 0;
    pid_t pid = next<pid_t (*)(int *, int, struct rusage *)>("wait3")(&got, options, usage);
    recordReaped(pid, got);
    if (status != nullptr && pid > 0)
        *status = got;
    return pid;
}

extern "C" pid_t wait4(pid_t which, int *status, int options, struct rusage *usage) noexcept
{
    int got = 0;
    pid_t pid = next<pid_t (*)(pid_t, int *, int, struct rusage *)>("wait4")(which, &got, options, usage);
    recordReaped(pid, got);
    if (status != nullptr && pid > 0)
        *status = got;
    return pid;
}

extern "C" int waitid(idtype_t type, id_t id, siginfo_t *info, int options)
{
    int result = next<int (*)(idtype_t, id_t, siginfo_t *, int)>("waitid")(type, id, info, options);
    if (result == 0 && info != nullptr && info->si_pid > 0) {
        if (info->si_code == CLD_EXITED)
            recordReaped(info->si_pid, (info->si_status & 0xff) << 8);
        else if (info->si_code == CLD_KILLED || info->si_code == CLD_DUMPED)
            recordReaped(info->si_pid, info->si_status & 0x7f);
    }
    return result;
}

extern "C" pid_t fork()
{
    if (shouldFail("fork", &forks))
        return -1;
    pid_t pid = next<pid_t (*)()>("fork")();
    if (pid > 0)
        record("fork %ld %ld\n", getpid(), pid);
    if (pid == 0) {
        processIndex = processIndex == 0 ? forks : -1;
        forks = signals = kills = waits = 0;
        refusedSignal = 0;
    }
    return pid;
}

namespace {

// The interpreter's own calls before its script's (FAULT_STARTUP): how far
// the process started has followed them, or -1 once it has left them.
int startupAt = 0;

char kindOf(sighandler_t handler)
{
    return handler == SIG_DFL ? 'D' : handler == SIG_IGN ? 'I' : 'H';
}

// Whether the call is the interpreter's next own one, let through
// uncounted, and logs it for FAULT_STARTUP_LOG.
bool interpreterOwn(int sig, char kind)
{
    if (processIndex != 0)
        return false;
    if (const char *log = std::getenv(FAULT_STARTUP_LOG_VARIABLE); log != nullptr) {
        char line[32];
        int saved = errno;
        int length = std::snprintf(line, sizeof line, "%d:%c\n", sig, kind);
        errno = saved;
        if (length > 0)
            appendLine(log, line, static_cast<std::size_t>(length));
    }
    if (startupAt < 0)
        return false;
    const char *list = std::getenv(FAULT_STARTUP_VARIABLE);
    for (int i = 0; list != nullptr && i < startupAt; ++i)
        list = std::strchr(list, ',') ? std::strchr(list, ',') + 1 : nullptr;
    int expected = 0;
    char expectedKind = 0;
    if (list == nullptr || std::sscanf(list, "%d:%c", &expected, &expectedKind) != 2 || expected != sig ||
        expectedKind != kind) {
        startupAt = -1;
        return false;
    }
    ++startupAt;
    return true;
}

// Whether this installation fails: the one chosen, or any later one for
// the signal whose installation failed.
bool installFails(int sig, char kind)
{
    if (interpreterOwn(sig, kind))
        return false;
    if (refusedSignal != 0 && sig == refusedSignal) {
        errno = envInt(FAULT_ERRNO_VARIABLE, EINVAL);
        return true;
    }
    if (!shouldFail("signal", &signals, sig))
        return false;
    refusedSignal = sig;
    return true;
}

}  // namespace

// signal() and the calls that do its work another way are one call here,
// counted per signal, so that "the SIGUSR1 handler" is the same point
// whichever of them a program uses; each fails its own way. glibc's
// signal() and its kin reach the kernel through an internal sigaction, not
// this one, so none is counted twice.
sighandler_t installed(const char *call, int sig, sighandler_t handler)
{
    if (installFails(sig, kindOf(handler)))
        return SIG_ERR;
    return next<sighandler_t (*)(int, sighandler_t)>(call)(sig, handler);
}

extern "C" sighandler_t signal(int sig, sighandler_t handler) noexcept
{
    return installed("signal", sig, handler);
}

// signal() itself in a program built for strict ISO C (-std=c11), which
// the C library's header sends here.
extern "C" sighandler_t __sysv_signal(int sig, sighandler_t handler) noexcept
{
    return installed("__sysv_signal", sig, handler);
}

extern "C" sighandler_t bsd_signal(int sig, sighandler_t handler) noexcept
{
    return installed("bsd_signal", sig, handler);
}

extern "C" sighandler_t sysv_signal(int sig, sighandler_t handler) noexcept
{
    return installed("sysv_signal", sig, handler);
}

extern "C" sighandler_t sigset(int sig, sighandler_t handler) noexcept
{
    return installed("sigset", sig, handler);
}

// Only a call that sets an action counts: one that reads it changes nothing.
extern "C" int sigaction(int sig, const struct sigaction *action, struct sigaction *old) noexcept
{
    if (action != nullptr && installFails(sig, (action->sa_flags & SA_SIGINFO) ? 'H' : kindOf(action->sa_handler)))
        return -1;
    return next<int (*)(int, const struct sigaction *, struct sigaction *)>("sigaction")(sig, action, old);
}

// kill() and the calls that send a signal another way, counted per signal
// as one call. glibc's own killpg goes through an internal kill, and raise
// through tgkill, so none is counted twice.
extern "C" int kill(pid_t pid, int sig) noexcept
{
    if (shouldFail("kill", &kills, sig))
        return -1;
    return next<int (*)(pid_t, int)>("kill")(pid, sig);
}

template <typename... Args>
int sent(const char *call, int sig, Args... args)
{
    if (shouldFail("kill", &kills, sig))
        return -1;
    return next<int (*)(Args...)>(call)(args...);
}

extern "C" int killpg(pid_t group, int sig) noexcept { return sent("killpg", sig, group, sig); }

extern "C" int sigqueue(pid_t pid, int sig, const union sigval value) noexcept
{
    return sent("sigqueue", sig, pid, sig, value);
}

extern "C" int raise(int sig) noexcept { return sent("raise", sig, sig); }

extern "C" int pause()
{
    if (shouldFail("wait", &waits))
        return -1;
    return next<int (*)()>("pause")();
}

extern "C" int sigsuspend(const sigset_t *mask)
{
    if (shouldFail("wait", &waits))
        return -1;
    return next<int (*)(const sigset_t *)>("sigsuspend")(mask);
}

// sigwait and its kin are waits too, as pause and sigsuspend are; each
// fails its own way: sigwait returns the error number, the others -1.
extern "C" int sigwait(const sigset_t *set, int *sig)
{
    int saved = errno;
    if (shouldFail("wait", &waits)) {
        int error = errno;
        errno = saved;
        return error;
    }
    return next<int (*)(const sigset_t *, int *)>("sigwait")(set, sig);
}

extern "C" int sigwaitinfo(const sigset_t *set, siginfo_t *info)
{
    if (shouldFail("wait", &waits))
        return -1;
    return next<int (*)(const sigset_t *, siginfo_t *)>("sigwaitinfo")(set, info);
}

extern "C" int sigtimedwait(const sigset_t *set, siginfo_t *info, const struct timespec *timeout)
{
    if (shouldFail("wait", &waits))
        return -1;
    return next<int (*)(const sigset_t *, siginfo_t *, const struct timespec *)>("sigtimedwait")(set, info, timeout);
}
