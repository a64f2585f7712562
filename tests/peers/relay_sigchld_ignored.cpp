// A relay in C++ whose parent sets SIGCHLD to SIG_IGN, so that the kernel
// collects its children as they end and no zombie is ever left; the
// handlers write and send, as in the suite's own relay, and the parent
// counts the two signals it has passed on.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

pid_t firstChild = 0;
pid_t secondChild = 0;
volatile std::sig_atomic_t passedOn = 0;

void parentHandler(int sig)
{
    // stdio is safe here: the main flow is inside sigsuspend whenever these
    // signals can get through.
    if (sig == SIGUSR1) {
        std::puts("<parent> received SIGUSR1. Sending SIGUSR1 to child2");
        kill(secondChild, SIGUSR1);
    } else {
        std::puts("<parent> received SIGUSR2. Sending SIGUSR2 to child1");
        kill(firstChild, SIGUSR2);
    }
    passedOn = passedOn + 1;
}

void firstChildHandler(int)
{
    std::puts("<child1> received SIGUSR2!");
    std::exit(0);
}

void secondChildHandler(int)
{
    std::puts("<child2> received SIGUSR1. Sending SIGUSR2 to parent");
    kill(getppid(), SIGUSR2);
    std::exit(0);
}

[[noreturn]] void die(const char *what)
{
    std::perror(what);
    std::exit(1);
}

// Lets `sig` in only while waiting; returns only through the handler.
[[noreturn]] void waitFor(const sigset_t &blocked, int sig)
{
    sigset_t during = blocked;
    sigdelset(&during, sig);
    for (;;)
        sigsuspend(&during);
}

}  // namespace

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    std::signal(SIGCHLD, SIG_IGN);

    firstChild = fork();
    if (firstChild == -1)
        die("fork failed");
    if (firstChild == 0) {
        if (std::signal(SIGUSR2, firstChildHandler) == SIG_ERR)
            die("change signal handler 1 failed");
        std::puts("<child1> sending SIGUSR1 to parent");
        if (kill(getppid(), SIGUSR1) == -1)
            die("send SIGUSR1 failed");
        waitFor(all, SIGUSR2);
    }

    secondChild = fork();
    if (secondChild == -1) {
        std::perror("fork failed");
        kill(firstChild, SIGKILL);
        return 1;
    }
    if (secondChild == 0) {
        if (std::signal(SIGUSR1, secondChildHandler) == SIG_ERR)
            die("change signal handler 2 failed");
        waitFor(all, SIGUSR1);
    }

    if (std::signal(SIGUSR1, parentHandler) == SIG_ERR)
        die("change signal handler 1 failed");
    if (std::signal(SIGUSR2, parentHandler) == SIG_ERR)
        die("change signal handler 2 failed");
    sigset_t during = all;
    sigdelset(&during, SIGUSR1);
    sigdelset(&during, SIGUSR2);
    while (passedOn < 2)
        sigsuspend(&during);
    std::puts("Both the child processes are terminated");
    return 0;
}
