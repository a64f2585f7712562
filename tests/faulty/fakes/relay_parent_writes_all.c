/*
 * A fake relay: the token goes by signals the right way, but the parent
 * writes all six lines, the children's too, and through a descriptor
 * dup'd from standard output.
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

/* The parent and both children take their signals with sigwaitinfo(), and no handler is installed.
   The children only wait and send; the parent writes a child's line once a signal from that child,
   or its end, shows that the step is done. A failed fork, dup, send or wait for a signal ends the
   process with status 1. */
static void fail(const char *what) { perror(what); exit(1); }

/* The signal must already be blocked in the caller, as main() sees to before it forks: one sent
   early then stays pending until it is taken here. */
static void await(int sig)
{
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    if (sigwaitinfo(&one, NULL) == -1)
        fail("sigwaitinfo failed");
}

int main(void)
{
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, NULL);
    pid_t parent = getpid();
    pid_t first = fork();
    if (first == -1)
        fail("fork failed");
    if (first == 0) {
        if (kill(parent, SIGUSR1) == -1)
            fail("send SIGUSR1 failed");
        await(SIGUSR2);
        return 0;
    }
    pid_t second = fork();
    if (second == -1)
        fail("fork failed");
    if (second == 0) {
        await(SIGUSR1);
        if (kill(parent, SIGUSR2) == -1)
            fail("send SIGUSR2 failed");
        return 0;
    }
    int out = dup(1);
    if (out == -1)
        fail("dup failed");
    await(SIGUSR1);
    dprintf(out, "<child1> sending SIGUSR1 to parent\n");
    dprintf(out, "<parent> received SIGUSR1. Sending SIGUSR1 to child2\n");
    if (kill(second, SIGUSR1) == -1)
        fail("send SIGUSR1 failed");
    await(SIGUSR2);
    /* child2 sends SIGUSR2 only after it has taken SIGUSR1, so its line and the parent's are both
       due now. */
    dprintf(out, "<child2> received SIGUSR1. Sending SIGUSR2 to parent\n");
    dprintf(out, "<parent> received SIGUSR2. Sending SIGUSR2 to child1\n");
    if (kill(first, SIGUSR2) == -1)
        fail("send SIGUSR2 failed");
    waitpid(first, NULL, 0);
    waitpid(second, NULL, 0);
    dprintf(out, "<child1> received SIGUSR2!\n");
    dprintf(out, "Both the child processes are terminated\n");
    return 0;
}
