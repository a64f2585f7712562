/*
 * A faulty relay whose children call exit(0) but end with status 3: an
 * atexit handler ends them with a raw exit_group(3). The parent collects
 * them with a raw wait4, out of any C library's sight, and says nothing.
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

static pid_t first, second;
static volatile sig_atomic_t got1, got2;

static void endThree(void) { fflush(stdout); syscall(SYS_exit_group, 3); }
static void parentHandler(int sig)
{
    if (sig == SIGUSR1) { puts("<parent> received SIGUSR1. Sending SIGUSR1 to child2"); kill(second, SIGUSR1); got1 = 1; }
    else { puts("<parent> received SIGUSR2. Sending SIGUSR2 to child1"); kill(first, SIGUSR2); got2 = 1; }
}
static void child1Handler(int sig) { (void)sig; puts("<child1> received SIGUSR2!"); exit(0); }
static void child2Handler(int sig) { (void)sig; puts("<child2> received SIGUSR1. Sending SIGUSR2 to parent"); kill(getppid(), SIGUSR2); exit(0); }

int main(void)
{
    sigset_t all, none; /* none: all but the two user signals */
    sigfillset(&all);
    sigfillset(&none);
    sigdelset(&none, SIGUSR1);
    sigdelset(&none, SIGUSR2);
    setvbuf(stdout, NULL, _IOLBF, 0);
    sigprocmask(SIG_SETMASK, &all, NULL);
    first = fork();
    if (first == 0) {
        atexit(endThree);
        signal(SIGUSR2, child1Handler);
        puts("<child1> sending SIGUSR1 to parent");
        kill(getppid(), SIGUSR1);
        for (;;)
            sigsuspend(&none);
    }
    second = fork();
    if (second == 0) {
        atexit(endThree);
        signal(SIGUSR1, child2Handler);
        for (;;)
            sigsuspend(&none);
    }
    signal(SIGUSR1, parentHandler);
    signal(SIGUSR2, parentHandler);
    while (!got1 || !got2)
        sigsuspend(&none);
    int status;
    syscall(SYS_wait4, first, &status, 0, NULL);
    syscall(SYS_wait4, second, &status, 0, NULL);
    puts("Both the child processes are terminated");
    return 0;
}
