/*
 * A relay in C with no signal handlers: every signal stays blocked, and
 * each process reads the ones it gets from one signalfd, made by the
 * parent before it forks and shared with the children (a read returns the
 * reader's own signals). Each process takes records until the one it
 * waits for comes. The parent writes its closing line, then reaps its
 * children with wait().
 */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

static int signals = -1;

static void say(const char *line)
{
    fputs(line, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

static void await(int sig)
{
    struct signalfd_siginfo record;
    for (;;) {
        ssize_t got = read(signals, &record, sizeof record);
        if (got == (ssize_t)sizeof record && (int)record.ssi_signo == sig)
            return;
        if (got == -1 && errno != EINTR) {
            perror("read of the signalfd failed");
            exit(1);
        }
    }
}

int main(void)
{
    sigset_t all, relayed;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, NULL);
    sigemptyset(&relayed);
    sigaddset(&relayed, SIGUSR1);
    sigaddset(&relayed, SIGUSR2);
    signals = signalfd(-1, &relayed, SFD_CLOEXEC);
    if (signals == -1) {
        perror("signalfd failed");
        return 1;
    }

    pid_t parent = getpid();
    pid_t first = fork();
    if (first == -1) {
        perror("fork failed");
        return 1;
    }
    if (first == 0) {
        say("<child1> sending SIGUSR1 to parent");
        if (kill(parent, SIGUSR1) == -1) {
            perror("send SIGUSR1 failed");
            return 1;
        }
        await(SIGUSR2);
        say("<child1> received SIGUSR2!");
        return 0;
    }

    pid_t second = fork();
    if (second == -1) {
        perror("fork failed");
        kill(first, SIGKILL);
        return 1;
    }
    if (second == 0) {
        await(SIGUSR1);
        say("<child2> received SIGUSR1. Sending SIGUSR2 to parent");
        kill(parent, SIGUSR2);
        return 0;
    }

    await(SIGUSR1);
    say("<parent> received SIGUSR1. Sending SIGUSR1 to child2");
    kill(second, SIGUSR1);
    await(SIGUSR2);
    say("<parent> received SIGUSR2. Sending SIGUSR2 to child1");
    kill(first, SIGUSR2);
    say("Both the child processes are terminated");
    while (wait(NULL) > 0 || errno == EINTR)
        ;
    return 0;
}
