// The floor for relay: the same two forks and four signal hops between three
// processes, and the parent's wait for both children to end, with no output
// and no checks.
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

static pid_t first;
static pid_t second;
static volatile sig_atomic_t seen;

static void child1(int) { _exit(0); }
static void child2(int) { kill(getppid(), SIGUSR2); _exit(0); }
static void parent(int sig)
{
    kill(sig == SIGUSR1 ? second : first, sig);
    seen = seen + 1;
}

int main()
{
    sigset_t mask;
    sigfillset(&mask);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    if ((first = fork()) == 0) {
        signal(SIGUSR2, child1);
        sigdelset(&mask, SIGUSR2);
        kill(getppid(), SIGUSR1);
        for (;;)
            sigsuspend(&mask);
    }
    if ((second = fork()) == 0) {
        signal(SIGUSR1, child2);
        sigdelset(&mask, SIGUSR1);
        for (;;)
            sigsuspend(&mask);
    }
    signal(SIGUSR1, parent);
    signal(SIGUSR2, parent);
    sigdelset(&mask, SIGUSR1);
    sigdelset(&mask, SIGUSR2);
    while (seen < 2)
        sigsuspend(&mask);
    while (wait(nullptr) > 0) {
    }
    return 0;
}
