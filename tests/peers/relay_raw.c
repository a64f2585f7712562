/*
 * A relay in C that makes its signal and process calls as raw system
 * calls (syscall()), meant to be linked statically: every signal stays
 * blocked and each process takes the one it waits for with
 * rt_sigtimedwait. The parent takes SIGCHLD the same way and collects each
 * child as it ends, with wait4; it writes its closing line once both have
 * ended.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

static void say(const char *line)
{
    char text[128];
    int length = snprintf(text, sizeof text, "%s\n", line);
    (void)!write(STDOUT_FILENO, text, (size_t)length);
}

static void leave(int status)
{
    syscall(SYS_exit_group, status);
}

static void fail(const char *what)
{
    char text[256];
    int length = snprintf(text, sizeof text, "%s: %s\n", what, strerror(errno));
    (void)!write(STDERR_FILENO, text, (size_t)length);
    leave(1);
}

static int take(const sigset_t *set)
{
    for (;;) {
        long sig = syscall(SYS_rt_sigtimedwait, set, NULL, NULL, sizeof(long));
        if (sig > 0)
            return (int)sig;
    }
}

static sigset_t setOf(int sig1, int sig2, int sig3)
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig = 1; sig < 32; ++sig)
        if (sig == sig1 || sig == sig2 || sig == sig3)
            sigaddset(&set, sig);
    return set;
}

int main(void)
{
    sigset_t all;
    sigfillset(&all);
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, NULL, sizeof(long));
    long parent = syscall(SYS_getpid);

    long first = syscall(SYS_fork);
    if (first == -1)
        fail("fork failed");
    if (first == 0) {
        sigset_t awaited = setOf(SIGUSR2, 0, 0);
        say("<child1> sending SIGUSR1 to parent");
        if (syscall(SYS_kill, parent, SIGUSR1) == -1)
            fail("send SIGUSR1 failed");
        take(&awaited);
        say("<child1> received SIGUSR2!");
        leave(0);
    }
    long second = syscall(SYS_fork);
    if (second == -1) {
        syscall(SYS_kill, first, SIGKILL);
        fail("fork failed");
    }
    if (second == 0) {
        sigset_t awaited = setOf(SIGUSR1, 0, 0);
        take(&awaited);
        say("<child2> received SIGUSR1. Sending SIGUSR2 to parent");
        syscall(SYS_kill, parent, SIGUSR2);
        leave(0);
    }

    sigset_t awaited = setOf(SIGUSR1, SIGUSR2, SIGCHLD);
    int passed1 = 0, passed2 = 0, collected = 0;
    while (!passed1 || !passed2) {
        int sig = take(&awaited);
        if (sig == SIGUSR1 && !passed1) {
            passed1 = 1;
            say("<parent> received SIGUSR1. Sending SIGUSR1 to child2");
            syscall(SYS_kill, second, SIGUSR1);
        } else if (sig == SIGUSR2 && !passed2) {
            passed2 = 1;
            say("<parent> received SIGUSR2. Sending SIGUSR2 to child1");
            syscall(SYS_kill, first, SIGUSR2);
        } else if (sig == SIGCHLD) {
            while (syscall(SYS_wait4, -1, NULL, WNOHANG, NULL) > 0)
                ++collected;
        }
    }
    /* Started with SIGCHLD ignored, the kernel collects them: wait4 then
       waits for both to end and finds none. */
    while (collected < 2 && syscall(SYS_wait4, -1, NULL, 0, NULL) > 0)
        ++collected;
    say("Both the child processes are terminated");
    return 0;
}
