/*
 * A relay in C built around one epoll set per process: every signal stays
 * blocked and is read from a signalfd, and the parent watches its
 * children's ends through pidfds in the same set, so that one epoll_wait
 * tells it of the next signal or of a child that ended. A child that ends
 * otherwise than with 0 makes the parent end the other and say so. Each
 * child asks for SIGKILL when its parent dies.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

static void say(const char *line)
{
    fputs(line, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

static void fail(const char *what)
{
    perror(what);
    exit(1);
}

/* An epoll set holding a signalfd for `signals`; data.fd tells them apart. */
static int watch(int sig1, int sig2, int *signals)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig1);
    if (sig2 != 0)
        sigaddset(&set, sig2);
    *signals = signalfd(-1, &set, SFD_CLOEXEC);
    int set_fd = epoll_create1(EPOLL_CLOEXEC);
    if (*signals == -1 || set_fd == -1)
        fail("epoll set failed");
    struct epoll_event event = {.events = EPOLLIN, .data.fd = *signals};
    if (epoll_ctl(set_fd, EPOLL_CTL_ADD, *signals, &event) == -1)
        fail("epoll set failed");
    return set_fd;
}

static void add(int set_fd, int fd)
{
    struct epoll_event event = {.events = EPOLLIN, .data.fd = fd};
    if (epoll_ctl(set_fd, EPOLL_CTL_ADD, fd, &event) == -1)
        fail("epoll set failed");
}

/* The next ready descriptor of the set. */
static int next(int set_fd)
{
    struct epoll_event event;
    for (;;) {
        int ready = epoll_wait(set_fd, &event, 1, -1);
        if (ready == 1)
            return event.data.fd;
        if (ready == -1 && errno != EINTR)
            fail("epoll_wait failed");
    }
}

static int take(int signals)
{
    struct signalfd_siginfo record;
    if (read(signals, &record, sizeof record) != (ssize_t)sizeof record)
        return 0;
    return (int)record.ssi_signo;
}

/* Waits in the set for `sig` alone. */
static void await(int set_fd, int signals, int sig)
{
    while (next(set_fd) != signals || take(signals) != sig) {
    }
}

static void child(pid_t parent)
{
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) == -1 || getppid() != parent)
        exit(1);
}

static void report(const char *name, int status)
{
    if (WIFSIGNALED(status))
        fprintf(stderr, "<parent> %s ended by SIG%s\n", name, sigabbrev_np(WTERMSIG(status)));
    else
        fprintf(stderr, "<parent> %s ended with exit status %d\n", name, WEXITSTATUS(status));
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
        child(parent);
        int signals;
        int set_fd = watch(SIGUSR2, 0, &signals);
        say("<child1> sending SIGUSR1 to parent");
        if (kill(parent, SIGUSR1) == -1)
            fail("send SIGUSR1 failed");
        await(set_fd, signals, SIGUSR2);
        say("<child1> received SIGUSR2!");
        return 0;
    }
    pid_t second = fork();
    if (second == -1) {
        kill(first, SIGKILL);
        fail("fork failed");
    }
    if (second == 0) {
        child(parent);
        int signals;
        int set_fd = watch(SIGUSR1, 0, &signals);
        await(set_fd, signals, SIGUSR1);
        say("<child2> received SIGUSR1. Sending SIGUSR2 to parent");
        kill(parent, SIGUSR2);
        return 0;
    }

    int signals;
    int set_fd = watch(SIGUSR1, SIGUSR2, &signals);
    pid_t pids[2] = {first, second};
    int pidfds[2];
    for (int i = 0; i < 2; ++i) {
        pidfds[i] = (int)syscall(SYS_pidfd_open, pids[i], 0);
        if (pidfds[i] == -1)
            fail("pidfd_open failed");
        add(set_fd, pidfds[i]);
    }
    int passed = 0, ended = 0;
    while (passed < 2 || ended < 2) {
        int fd = next(set_fd);
        if (fd == signals) {
            int sig = take(signals);
            if (sig == SIGUSR1) {
                say("<parent> received SIGUSR1. Sending SIGUSR1 to child2");
                kill(second, SIGUSR1);
                ++passed;
            } else if (sig == SIGUSR2) {
                say("<parent> received SIGUSR2. Sending SIGUSR2 to child1");
                kill(first, SIGUSR2);
                ++passed;
            }
            continue;
        }
        int i = fd == pidfds[0] ? 0 : 1;
        siginfo_t info = {0};
        epoll_ctl(set_fd, EPOLL_CTL_DEL, fd, NULL);
        ++ended;
        /* Started with SIGCHLD ignored, the kernel has collected it: its end is all there is to see. */
        if (waitid(P_PIDFD, (id_t)fd, &info, WEXITED) == -1 || info.si_pid == 0)
            continue;
        int status = info.si_code == CLD_EXITED ? info.si_status << 8 : info.si_status;
        if (info.si_code == CLD_EXITED && info.si_status == 0)
            continue;
        kill(pids[1 - i], SIGKILL);
        report(i == 0 ? "child1" : "child2", status);
        return 1;
    }
    say("Both the child processes are terminated");
    return 0;
}
