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
// Every other call goes through to the C library untouched.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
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

}  // namespace

extern "C" pid_t fork()
{
    if (shouldFail("fork", &forks))
        return -1;
    pid_t pid = next<pid_t (*)()>("fork")();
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
