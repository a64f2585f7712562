/*
 * A relay in C whose handlers only set flags: the main flow of each process
 * writes its lines and sends its signals, and the parent collects both
 * children with wait() before its closing line, as a parent usually does.
 */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile sig_atomic_t gotUsr1, gotUsr2;

static void onSignal(int sig)
{
    if (sig == SIGUSR1)
        gotUsr1 = 1;
    else if (sig == SIGUSR2)
        gotUsr2 = 1;
}

static void fail(const char *what)
{
    perror(what);
    exit(1);
}

/* Waits, with every signal blocked outside sigsuspend, until *flag is set. */
static void awaitFlag(volatile sig_atomic_t *flag, const sigset_t *during)
{
    while (!*flag)
        sigsuspend(during);
}

int main(void)
{
    setvbuf(stdout, NULL, _IOLBF, 0);

    sigset_t all, during;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, NULL);

    pid_t first = fork();
    if (first == -1)
        fail("fork failed");
    if (first == 0) {
        if (signal(SIGUSR2, onSignal) == SIG_ERR)
            fail("change signal handler 1 failed");
        during = all;
        sigdelset(&during, SIGUSR2);
        printf("<child1> sending SIGUSR1 to parent\n");
        if (kill(getppid(), SIGUSR1) == -1)
            fail("send SIGUSR1 failed");
        awaitFlag(&gotUsr2, &during);
        printf("<child1> received SIGUSR2!\n");
        return 0;
    }

    pid_t second = fork();
    if (second == -1) {
        int saved = errno;
        kill(first, SIGKILL);
        errno = saved;
        fail("fork failed");
    }
    if (second == 0) {
        if (signal(SIGUSR1, onSignal) == SIG_ERR)
            fail("change signal handler 2 failed");
        during = all;
        sigdelset(&during, SIGUSR1);
        awaitFlag(&gotUsr1, &during);
        printf("<child2> received SIGUSR1. Sending SIGUSR2 to parent\n");
        kill(getppid(), SIGUSR2);
        return 0;
    }

    if (signal(SIGUSR1, onSignal) == SIG_ERR)
        fail("change signal handler 1 failed");
    if (signal(SIGUSR2, onSignal) == SIG_ERR)
        fail("change signal handler 2 failed");
    during = all;
    sigdelset(&during, SIGUSR1);
    sigdelset(&during, SIGUSR2);

    awaitFlag(&gotUsr1, &during);
    printf("<parent> received SIGUSR1. Sending SIGUSR1 to child2\n");
    kill(second, SIGUSR1);
    awaitFlag(&gotUsr2, &during);
    printf("<parent> received SIGUSR2. Sending SIGUSR2 to child1\n");
    kill(first, SIGUSR2);

    int status;
    while (wait(&status) > 0 || errno == EINTR)
        ;
    printf("Both the child processes are terminated\n");
    return 0;
}
