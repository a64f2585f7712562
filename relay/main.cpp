/*
 * relay - a token passed around three processes with SIGUSR1 and SIGUSR2.
 *
 * The parent forks two children. The first child sends SIGUSR1 to the
 * parent, which passes it on to the second child; the second child answers
 * with SIGUSR2 and ends; the parent passes SIGUSR2 on to the first child,
 * which ends; once both children have ended, the parent ends too. Each
 * process says what it receives and what it sends.
 *
 * Should a child end any other way, a send fail, or the parent be killed,
 * the rest of the run ends with it: no process is left waiting for a signal
 * that cannot come.
 *
 * Reading order: main, which blocks every signal and forks; then the three
 * roles it hands each process to, runChild1, runChild2 and runParent, and
 * the handler each installs, just above them. The token's six lines are
 * written there, in that order: runChild1, the parent's handler, the second
 * child's handler, the parent's handler again, the first child's handler,
 * runParent. What goes beyond the exercise, ending the run when a process
 * dies, is kept together below main.
 *
 * Fixed texts, word for word as the exercise gives them: the six lines and
 * the errExit texts. They are output that every relay writes alike and
 * signals-check compares. This relay's own are "send SIGUSR2 failed" (a
 * send in a handler, whose failure the exercise leaves open) and the lines
 * the parent writes when a child dies.
 *
 * Try it:   build/bin/relay
 *           it ends by itself within a moment; Ctrl+C has no effect on it
 */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "errExit.h"

int child1;  // first child's PID in the parent, 0 in the first child
int child2;  // second child's PID in the parent, 0 in the second child

// Ending the run when a process dies, below main.
static void watchChildren();
static void endWithParent(int parent);
static void errExitParent(const char *msg);
static bool endedNormally(int child, const char *name, int other);

/*
 * Every handler below may use stdio and exit(), and errExit() when its send
 * fails: each signal arrives only in answer to a line already written and a
 * signal already sent, so what it interrupts is a wait, or in the parent the
 * SIGUSR1 handler after its line is out; never a call inside stdio. SIGCHLD
 * can come at any moment, but its handler does nothing at all.
 */

static void sigHandlerChild1(int sig)
{
    if (sig == SIGUSR2) {
        std::puts("<child1> received SIGUSR2!");
        std::exit(0);
    }
}

// A failed send ends this child with 1, which the parent sees as a child's
// death: the token could go no further.
static void sigHandlerChild2(int sig)
{
    if (sig == SIGUSR1) {
        std::puts("<child2> received SIGUSR1. Sending SIGUSR2 to parent");
        if (kill(getppid(), SIGUSR2) == -1)
            errExit("send SIGUSR2 failed");
        std::exit(0);
    }
}

// Also installed for SIGCHLD, which it leaves alone: its only work there is
// to end the parent's sigsuspend so that it looks at its children again.
static void sigHandlerParent(int sig)
{
    if (sig == SIGUSR1) {
        std::puts("<parent> received SIGUSR1. Sending SIGUSR1 to child2");
        if (kill(child2, SIGUSR1) == -1)
            errExitParent("send SIGUSR1 failed");
    } else if (sig == SIGUSR2) {
        std::puts("<parent> received SIGUSR2. Sending SIGUSR2 to child1");
        if (kill(child1, SIGUSR2) == -1)
            errExitParent("send SIGUSR2 failed");
    }
}

// The first child starts the token and waits for it to come back.
[[noreturn]] static void runChild1(int parent, sigset_t *mask)
{
    endWithParent(parent);
    if (std::signal(SIGUSR2, sigHandlerChild1) == SIG_ERR)
        errExit("change signal handler 1 failed");
    sigdelset(mask, SIGUSR2);
    sigprocmask(SIG_SETMASK, mask, nullptr);

    std::puts("<child1> sending SIGUSR1 to parent");
    if (kill(getppid(), SIGUSR1) == -1)
        errExit("send SIGUSR1 failed");
    // The handler ends the process wherever SIGUSR2 finds it, so one
    // that comes before pause cannot leave it waiting.
    pause();
    std::exit(0);
}

// The second child waits for the token and sends it back.
[[noreturn]] static void runChild2(int parent, sigset_t *mask)
{
    endWithParent(parent);
    if (std::signal(SIGUSR1, sigHandlerChild2) == SIG_ERR)
        errExit("change signal handler 2 failed");
    sigdelset(mask, SIGUSR1);
    sigprocmask(SIG_SETMASK, mask, nullptr);

    pause();  // as in the first child, the handler ends the process
    std::exit(0);
}

// The parent passes the token on, both ways, and ends last.
static void runParent(sigset_t *mask)
{
    if (std::signal(SIGUSR1, sigHandlerParent) == SIG_ERR)
        errExitParent("change signal handler 1 failed");
    if (std::signal(SIGUSR2, sigHandlerParent) == SIG_ERR)
        errExitParent("change signal handler 2 failed");
    sigdelset(mask, SIGUSR1);
    sigdelset(mask, SIGUSR2);
    sigdelset(mask, SIGCHLD);

    // The parent waits for both children to end, not for its two signals:
    // the first child ends only after the token has gone all the way round,
    // so the closing line is then true, and a child that dies instead is
    // noticed rather than waited for. The mask blocks every signal while the
    // children are looked at; sigsuspend lets SIGUSR1, SIGUSR2 and SIGCHLD
    // in only for the wait, atomically. One that is pending, or comes
    // between the look and the wait, is handled inside sigsuspend and ends
    // it, and an ended child stays visible until collected: nothing that
    // has already happened can be waited for.
    for (;;) {
        bool ended1 = endedNormally(child1, "child1", child2);
        bool ended2 = endedNormally(child2, "child2", child1);
        if (ended1 && ended2)
            break;
        sigsuspend(mask);
    }

    std::puts("Both the child processes are terminated");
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

    watchChildren();

    int parent = getpid();
    child1 = fork();
    if (child1 == -1)
        errExitParent("fork failed");
    if (child1 == 0)
        runChild1(parent, &mask);

    child2 = fork();
    if (child2 == -1)
        errExitParent("fork failed");
    if (child2 == 0)
        runChild2(parent, &mask);

    runParent(&mask);
    return 0;
}

/*
 * Ending the run when a process dies. The exercise leaves open what becomes
 * of the others when one process of the run ends otherwise than by its
 * part: with every signal but SIGKILL blocked, each would wait for ever. A
 * child dies with its parent; the parent, watching its children, ends the
 * other child when one dies, and both when it fails itself.
 */

// In the parent, before the forks: started with SIGCHLD ignored, the kernel
// would collect the children as they end, and the parent could not see how.
static void watchChildren()
{
    if (std::signal(SIGCHLD, sigHandlerParent) == SIG_ERR)
        errExit("change signal handler failed");
}

// In a child, first thing: every signal that could end it is blocked, so
// without its parent it would wait for ever. The kernel sends SIGKILL when
// the parent dies; a parent already gone before that was asked for sends
// nothing, so that case is checked by hand.
static void endWithParent(int parent)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        std::exit(1);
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

// In the parent: true once `child` has ended with 0, its normal end. Looked
// at with WNOWAIT, so the child stays to be collected by whoever adopts it.
// Ended any other way, the relay cannot go on: the other child is ended,
// the reason written, and the parent exits with 1.
static bool endedNormally(int child, const char *name, int other)
{
    siginfo_t info{};
    waitid(P_PID, child, &info, WEXITED | WNOHANG | WNOWAIT);
    if (info.si_pid == 0)
        return false;  // still running
    if (info.si_code == CLD_EXITED && info.si_status == 0)
        return true;

    kill(other, SIGKILL);
    if (info.si_code == CLD_EXITED)
        std::fprintf(stderr, "<parent> %s ended with exit status %d\n", name, info.si_status);
    else if (const char *abbrev = sigabbrev_np(info.si_status))
        std::fprintf(stderr, "<parent> %s ended by SIG%s\n", name, abbrev);
    else
        std::fprintf(stderr, "<parent> %s ended by signal %d\n", name, info.si_status);
    std::exit(1);
}
