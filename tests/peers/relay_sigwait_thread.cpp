// A relay in C++ whose signals are all taken by one thread of each
// process: every signal is blocked before the forks, and each process then
// starts a thread that takes its signals with sigwait() and does the work
// of a handler, while the main thread waits for it to finish. The parent
// collects both children with waitpid() before its closing line.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Takes the first of `signals` to come, all of them blocked in every
// thread: the one that waits here takes it.
int take(std::initializer_list<int> signals)
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : signals)
        sigaddset(&set, sig);
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    return sig;
}

void failed(const char *what)
{
    std::perror(what);
    std::exit(1);
}

}  // namespace

int main()
{
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    pid_t parent = getpid();

    pid_t child1 = fork();
    if (child1 == -1)
        failed("fork failed");
    if (child1 == 0) {
        std::thread waiter([] {
            take({SIGUSR2});
            say("<child1> received SIGUSR2!");
        });
        say("<child1> sending SIGUSR1 to parent");
        if (kill(parent, SIGUSR1) == -1)
            failed("send SIGUSR1 failed");
        waiter.join();
        return 0;
    }
    pid_t child2 = fork();
    if (child2 == -1) {
        kill(child1, SIGKILL);
        failed("fork failed");
    }
    if (child2 == 0) {
        std::thread waiter([parent] {
            take({SIGUSR1});
            say("<child2> received SIGUSR1. Sending SIGUSR2 to parent");
            kill(parent, SIGUSR2);
        });
        waiter.join();
        return 0;
    }

    std::thread waiter([child1, child2] {
        for (bool got1 = false, got2 = false; !got1 || !got2;) {
            if (take({SIGUSR1, SIGUSR2}) == SIGUSR1 && !got1) {
                got1 = true;
                say("<parent> received SIGUSR1. Sending SIGUSR1 to child2");
                kill(child2, SIGUSR1);
            } else if (!got2) {
                got2 = true;
                say("<parent> received SIGUSR2. Sending SIGUSR2 to child1");
                kill(child1, SIGUSR2);
            }
        }
    });
    waiter.join();
    for (pid_t child : {child1, child2})
        waitpid(child, nullptr, 0);
    say("Both the child processes are terminated");
    return 0;
}
