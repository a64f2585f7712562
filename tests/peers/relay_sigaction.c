/*
 * A relay in C that installs every handler with sigaction() and passes the
 * token inside the handlers, writing its lines with write(). Every signal
 * is blocked before the forks; each process installs its handlers, then
 * lets in only the signals it handles, and waits for its part to be done
 * with sigsuspend(), blocking them again around each look at its flag.
 * The parent collects both children before its closing line.
 */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

static pid_t first, second;  /* the children, in the parent */
static volatile sig_atomic_t done;
static sigset_t tokens;  /* SIGUSR1 and SIGUSR2 */

static void say(const char *line)
{
    size_t left = strlen(line);
    while (left > 0) {
        ssize_t n = write(STDOUT_FILENO, line, left);
        if (n <= 0 && errno != EINTR)
            return;
        if (n > 0) {
            line += n;
            left -= (size_t)n;
        }
    }
}

static void parentHandler(int sig)
{
    int saved = errno;
    if (sig == SIGUSR1) {
        say("<parent> received SIGUSR1. Sending SIGUSR1 to child2\n");
        kill(second, SIGUSR1);
    } else {
        say("<parent> received SIGUSR2. Sending SIGUSR2 to child1\n");
        kill(first, SIGUSR2);
        done = 1;
    }
    errno = saved;
}

static void child1Handler(int sig)
{
    (void)sig;
    say("<child1> received SIGUSR2!\n");
    done = 1;
}

static void child2Handler(int sig)
{
    int saved = errno;
    (void)sig;
    say("<child2> received SIGUSR1. Sending SIGUSR2 to parent\n");
    kill(getppid(), SIGUSR2);
    done = 1;
    errno = saved;
}

/* In the parent, with the children it has started ended first. */
static void fail(const char *what)
{
    int saved = errno;
    if (first > 0)
        kill(first, SIGKILL);
    if (second > 0)
        kill(second, SIGKILL);
    errno = saved;
    perror(what);
    exit(1);
}

static void install(int sig, void (*handler)(int), const char *what)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);
    if (sigaction(sig, &action, NULL) == -1)
        fail(what);
}

static void letIn(int sig)
{
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    sigprocmask(SIG_UNBLOCK, &one, NULL);
}

/* Sleeps until a handler has set `done`, the tokens blocked while it looks. */
static void awaitDone(void)
{
    sigset_t open;
    sigprocmask(SIG_BLOCK, &tokens, &open);
    while (!done)
        sigsuspend(&open);
    sigprocmask(SIG_SETMASK, &open, NULL);
}

int main(void)
{
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, NULL);
    sigemptyset(&tokens);
    sigaddset(&tokens, SIGUSR1);
    sigaddset(&tokens, SIGUSR2);

    first = fork();
    if (first == -1)
        fail("fork failed");
    if (first == 0) {
        install(SIGUSR2, child1Handler, "change signal handler 1 failed");
        letIn(SIGUSR2);
        say("<child1> sending SIGUSR1 to parent\n");
        if (kill(getppid(), SIGUSR1) == -1) {
            perror("send SIGUSR1 failed");
            return 1;
        }
        awaitDone();
        return 0;
    }

    second = fork();
    if (second == -1)
        fail("fork failed");
    if (second == 0) {
        first = 0;
        install(SIGUSR1, child2Handler, "change signal handler 2 failed");
        letIn(SIGUSR1);
        awaitDone();
        return 0;
    }

    install(SIGUSR1, parentHandler, "change signal handler 1 failed");
    install(SIGUSR2, parentHandler, "change signal handler 2 failed");
    letIn(SIGUSR1);
    letIn(SIGUSR2);
    awaitDone();

    while (wait(NULL) > 0 || errno == EINTR)
        ;
    say("Both the child processes are terminated\n");
    return 0;
}
