/*
 * relay - a token passed around three processes with SIGUSR1 and SIGUSR2.
 *
 * The parent forks two children. The first child sends SIGUSR1 to the
 * parent, which passes it on to the second child; the second child answers
 * with SIGUSR2 and ends; the parent passes SIGUSR2 on to the first child,
 * which ends; then the parent ends too. Each process says what it receives
 * and what it sends.
 *
 * Try it:   build/bin/relay
 *           it ends by itself within a moment; Ctrl+C has no effect on it
 */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "errExit.h"

int child1;  // first child's PID in the parent, 0 in the first child
int child2;  // second child's PID in the parent, 0 in the second child

// What the parent's handler has seen; tested by the parent's main flow.
static volatile sig_atomic_t gotSigusr1;
static volatile sig_atomic_t gotSigusr2;

/*
 * Every handler below may use stdio and exit(): each signal arrives only in
 * answer to a line already written and a signal already sent, so what it
 * interrupts is a wait, or in the parent the SIGUSR1 handler after its line
 * is out; never a call inside stdio.
 */

static void sigHandlerChild1(int sig)
{
    if (sig == SIGUSR2) {
        std::puts("<child1> received SIGUSR2!");
        std::exit(0);
    }
}

static void sigHandlerChild2(int sig)
{
    if (sig == SIGUSR1) {
        std::puts("<child2> received SIGUSR1. Sending SIGUSR2 to parent");
        kill(getppid(), SIGUSR2);
        std::exit(0);
    }
}

static void sigHandlerParent(int sig)
{
    if (sig == SIGUSR1) {
        std::puts("<parent> received SIGUSR1. Sending SIGUSR1 to child2");
        kill(child2, SIGUSR1);
        gotSigusr1 = 1;
    } else if (sig == SIGUSR2) {
        std::puts("<parent> received SIGUSR2. Sending SIGUSR2 to child1");
        kill(child1, SIGUSR2);
        gotSigusr2 = 1;
    }
}

// The parent's way out on a failed call: the children it has started wait
// for a signal that will now never come, and only SIGKILL can end them.
// errno is kept so that the reason reported is the failed call's.
static void errExitParent(const char *msg)
{
    int savedErrno = errno;
    if (child1 > 0)
        kill(child1, SIGKILL);
    if (child2 > 0)
        kill(child2, SIGKILL);
    errno = savedErrno;
    errExit(msg);
}

int main()
{
    // stdout to a file or a pipe would otherwise hold each process's lines
    // until it exits, and they would appear in the order the processes end.
    // A buffer of our own also spares each of the three processes the heap
    // set-up that stdio would do for its first line.
    static char lineBuffer[BUFSIZ];
    std::setvbuf(stdout, lineBuffer, _IOLBF, sizeof lineBuffer);

    // Block everything before forking: the children inherit the mask, so a
    // signal that reaches a process before its handler is installed waits
    // for the handler instead of killing the process.
    sigset_t mask;
    sigfillset(&mask);
    sigprocmask(SIG_SETMASK, &mask, nullptr);

    child1 = fork();
    if (child1 == -1)
        errExitParent("fork failed");
    if (child1 == 0) {
        if (std::signal(SIGUSR2, sigHandlerChild1) == SIG_ERR)
            errExit("change signal handler 1 failed");
        sigdelset(&mask, SIGUSR2);
        sigprocmask(SIG_SETMASK, &mask, nullptr);

        std::puts("<child1> sending SIGUSR1 to parent");
        if (kill(getppid(), SIGUSR1) == -1)
            errExit("send SIGUSR1 failed");
        // The handler ends the process wherever SIGUSR2 finds it, so one
        // that comes before pause cannot leave it waiting.
        pause();
        std::exit(0);
    }

    child2 = fork();
    if (child2 == -1)
        errExitParent("fork failed");
    if (child2 == 0) {
        if (std::signal(SIGUSR1, sigHandlerChild2) == SIG_ERR)
            errExit("change signal handler 2 failed");
        sigdelset(&mask, SIGUSR1);
        sigprocmask(SIG_SETMASK, &mask, nullptr);

        pause();  // as in the first child, the handler ends the process
        std::exit(0);
    }

    if (std::signal(SIGUSR1, sigHandlerParent) == SIG_ERR)
        errExitParent("change signal handler 1 failed");
    if (std::signal(SIGUSR2, sigHandlerParent) == SIG_ERR)
        errExitParent("change signal handler 2 failed");
    sigdelset(&mask, SIGUSR1);
    sigdelset(&mask, SIGUSR2);

    // The process mask still blocks both signals while the flags are tested;
    // sigsuspend lets them in only for the wait, atomically. A signal already
    // pending, or arriving between the test and the wait, is handled inside
    // sigsuspend and counted: the parent never waits for one already seen.
    while (!gotSigusr1 || !gotSigusr2)
        sigsuspend(&mask);

    std::puts("Both the child processes are terminated");
    return 0;
}
