/*
 * unstoppable - a process that Ctrl+C cannot stop.
 *
 * It blocks every signal that can be blocked except SIGINT, answers each
 * SIGINT with a line instead of dying, and greets with its process ID every
 * five seconds. Only the signals that cannot be blocked act on it.
 *
 * Fixed texts, word for word as the exercise gives them: the greeting, the
 * Ctrl+C line and the errExit text. The two lines stay in Italian, as the
 * exercise wrote them: they are output that every unstoppable writes alike
 * and signals-check compares, so translating them would change the program.
 *
 * Try it:   build/bin/unstoppable
 *           press Ctrl+C (as often as you like), Ctrl+Z or Ctrl+\ : it runs on
 *           from another terminal: kill PID does nothing, kill -9 PID ends it
 */
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "errExit.h"

static void sigHandler(int)
{
    // Safe use of stdio: the main flow keeps SIGINT blocked whenever it is
    // inside stdio, so this call never interrupts another one.
    std::puts("Ctrl+C non mi puo' fermare!");
}

int main()
{
    // The program only ever ends by SIGKILL, which would throw away whatever
    // a full buffer still held: with stdout on a file or a pipe, each line
    // must leave when it is written.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    sigset_t mask;
    sigfillset(&mask);
    sigdelset(&mask, SIGINT);
    sigprocmask(SIG_SETMASK, &mask, nullptr);

    if (std::signal(SIGINT, sigHandler) == SIG_ERR)
        errExit("change signal handler failed");

    sigset_t sigint;
    sigemptyset(&sigint);
    sigaddset(&sigint, SIGINT);

    for (;;) {
        // SIGINT waits while the greeting is written, so the handler's line
        // cannot land in the middle of it; it is answered right after.
        sigprocmask(SIG_BLOCK, &sigint, nullptr);
        std::printf("Ciao, io sono un processo in esecuzione (%d)\n", getpid());
        sigprocmask(SIG_UNBLOCK, &sigint, nullptr);

        // A SIGINT cuts sleep short; sleeping on with what it reports as left
        // keeps the period at five seconds instead of starting it again.
        unsigned int seconds = 5;
        while (seconds != 0)
            seconds = sleep(seconds);
    }
}
