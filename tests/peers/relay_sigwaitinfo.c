/*
 * A relay in C with no signal handlers at all: every process keeps every
 * signal blocked and takes the one it expects with sigwaitinfo(). The
 * parent writes its closing line, then reaps its children with waitpid().
 */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

static void say(const char *line)
{
    fputs(line, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

static void take(int sig)
{
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    while (sigwaitinfo(&one, NULL) == -1 && errno == EINTR)
        ;
}

int main(void)
{
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, NULL);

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
        take(SIGUSR2);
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
        take(SIGUSR1);
        say("<child2> received SIGUSR1. Sending SIGUSR2 to parent");
        kill(parent, SIGUSR2);
        return 0;
    }

    take(SIGUSR1);
    say("<parent> received SIGUSR1. Sending SIGUSR1 to child2");
    kill(second, SIGUSR1);
    take(SIGUSR2);
    say("<parent> received SIGUSR2. Sending SIGUSR2 to child1");
    kill(first, SIGUSR2);
    say("Both the child processes are terminated");
    waitpid(first, NULL, 0);
    waitpid(second, NULL, 0);
    return 0;
}
