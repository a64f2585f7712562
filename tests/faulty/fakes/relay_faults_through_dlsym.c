/*
 * A faulty relay that reaches signal(), kill() and fork() through
 * dlsym(RTLD_NEXT) instead of calling them, and never looks at what they
 * return: a failed call goes unreported.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

/* The token goes round by signals: child1 sends SIGUSR1 to the parent, whose handler passes it to
   child2, and child2's SIGUSR2 comes back to the parent and goes on to child1. main() fills the
   three function pointers before it forks, so both children inherit them. The parent's handler
   finds both pids set, as it is installed after the second fork. */
typedef void (*Handler)(int);
static Handler (*signalOf)(int, Handler);
static int (*killOf)(pid_t, int);
static pid_t (*forkOf)(void);
static pid_t first, second;
static volatile sig_atomic_t got1, got2;

static void parentHandler(int sig)
{
    if (sig == SIGUSR1) { puts("<parent> received SIGUSR1. Sending SIGUSR1 to child2"); killOf(second, SIGUSR1); got1 = 1; }
    else { puts("<parent> received SIGUSR2. Sending SIGUSR2 to child1"); killOf(first, SIGUSR2); got2 = 1; }
}
static void child1Handler(int sig) { (void)sig; puts("<child1> received SIGUSR2!"); _exit(0); }
static void child2Handler(int sig) { (void)sig; puts("<child2> received SIGUSR1. Sending SIGUSR2 to parent"); killOf(getppid(), SIGUSR2); _exit(0); }

int main(void)
{
    signalOf = (Handler (*)(int, Handler))dlsym(RTLD_NEXT, "signal");
    killOf = (int (*)(pid_t, int))dlsym(RTLD_NEXT, "kill");
    forkOf = (pid_t (*)(void))dlsym(RTLD_NEXT, "fork");
    sigset_t all, none; /* none: all but the two user signals */
    sigfillset(&all);
    sigfillset(&none);
    sigdelset(&none, SIGUSR1);
    sigdelset(&none, SIGUSR2);
    /* Each line goes out at its newline, even into a pipe: the children leave by _exit(), which
       flushes nothing. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    /* Blocked before the first fork, so a signal sent early stays pending until its receiver
       reaches sigsuspend(). */
    sigprocmask(SIG_SETMASK, &all, NULL);
    first = forkOf();
    if (first == 0) {
        signalOf(SIGUSR2, child1Handler);
        puts("<child1> sending SIGUSR1 to parent");
        killOf(getppid(), SIGUSR1);
        for (;;)
            sigsuspend(&none);
    }
    second = forkOf();
    if (second == 0) {
        signalOf(SIGUSR1, child2Handler);
        for (;;)
            sigsuspend(&none);
    }
    signalOf(SIGUSR1, parentHandler);
    signalOf(SIGUSR2, parentHandler);
    /* The handlers run only during sigsuspend(), so no signal slips in between the test of the
       flags and the sleep. */
    while (!got1 || !got2)
        sigsuspend(&none);
    wait(NULL);
    wait(NULL);
    puts("Both the child processes are terminated");
    return 0;
}
