// Fault injection for the programs under test, loaded with LD_PRELOAD.
//
// It stands in front of fork, signal and kill and makes one call fail, or
// wait before it goes through (to force one order of events); "wait", that
// is pause or sigsuspend, can be held back the same way:
//   FAULT_CALL      fork, signal, kill or wait
//   FAULT_NTH       which call of it, counting from 1 (default 1)
//   FAULT_SIGNAL    for signal and kill: count only the calls for this
//                   signal number, so that "the handler for SIGUSR1" means
//                   the same in any program, whatever else it installs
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
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// 0 in the process started, k in its k-th child, -1 further down.
int processIndex = 0;
int forks = 0;
int signals = 0;
int kills = 0;
int waits = 0;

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
    const char *target = std::getenv("FAULT_CALL");
    bool targeted = target != nullptr && std::strcmp(target, call) == 0;
    if (int wanted = envInt("FAULT_SIGNAL", 0); targeted && wanted != 0 && sig != -1 && sig != wanted)
        return false;  // a call for another signal: not counted
    ++*count;  // forks are counted whatever the target: they number the children
    if (!targeted)
        return false;
    if (envInt("FAULT_PROCESS", 0) != processIndex || envInt("FAULT_NTH", 1) != *count)
        return false;
    if (const char *mark = std::getenv("FAULT_MARK"); mark != nullptr) {
        int saved = errno;
        int fd = open(mark, O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd != -1) {
            (void)!write(fd, call, std::strlen(call));
            (void)!write(fd, "\n", 1);
            close(fd);
        }
        errno = saved;
    }
    if (int delay = envInt("FAULT_DELAY_MS", 0); delay > 0) {
        struct timespec wait = {delay / 1000, (delay % 1000) * 1000000L};
        nanosleep(&wait, nullptr);
        return false;
    }
    errno = envInt("FAULT_ERRNO", EINVAL);
    return true;
}

template <typename F>
F next(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Appends one line to FAULT_RECORD in a single write, so that lines from
// several processes never mix.
void record(const char *format, long a, long b, long c = 0)
{
    const char *path = std::getenv("FAULT_RECORD");
    if (path == nullptr || *path == '\0')
        return;
    int saved = errno;
    char line[128];
    int length = std::snprintf(line, sizeof line, format, a, b, c);
    int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd != -1 && length > 0) {
        (void)!write(fd, line, static_cast<size_t>(length));
        close(fd);
    }
    errno = saved;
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
    }
    return pid;
}

extern "C" sighandler_t signal(int sig, sighandler_t handler) noexcept
{
    if (shouldFail("signal", &signals, sig))
        return SIG_ERR;
    return next<sighandler_t (*)(int, sighandler_t)>("signal")(sig, handler);
}

extern "C" int kill(pid_t pid, int sig) noexcept
{
    if (shouldFail("kill", &kills, sig))
        return -1;
    return next<int (*)(pid_t, int)>("kill")(pid, sig);
}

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
