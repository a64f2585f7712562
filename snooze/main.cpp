/*
 * snooze - sleep by the alarm timer.
 *
 * It takes a number of seconds, arms the alarm timer with it and waits for
 * SIGALRM, without calling any sleep function. When the alarm rings, its
 * handler says so and the program ends.
 *
 * Fixed texts, word for word as the exercise gives them: the alarm's line,
 * the usage line and the errExit text. The alarm's line stays in Italian, as
 * the exercise wrote it: it is output that every snooze writes alike and
 * signals-check compares, so translating it would change the program.
 *
 * Try it:   build/bin/snooze 3
 *           it ends by itself after three seconds; Ctrl+C ends it sooner
 */
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "errExit.h"

static void sigHandler(int)
{
    // Safe use of stdio: SIGALRM gets through only inside sigsuspend.
    std::puts("Che bella dormita!");
}

int main(int argc, char *argv[])
{
    if (argc != 2) {
        // An empty argument vector leaves no name to show.
        std::printf("Usage: %s seconds\n", argc > 0 ? argv[0] : "snooze");
        return 1;
    }

    // Read as atoi would (blanks, a sign, then the digits up to the first
    // other character), but a number beyond int is refused, not guessed.
    errno = 0;
    long seconds = std::strtol(argv[1], nullptr, 10);
    if (errno == ERANGE || seconds <= 0 || seconds > INT_MAX)
        return 1;

    if (std::signal(SIGALRM, sigHandler) == SIG_ERR)
        errExit("change signal handler failed");

    // With SIGALRM blocked from before the alarm is armed until the wait
    // begins, the alarm cannot ring in between and leave the wait hanging
    // (a stopped process, a loaded machine). The wait lets SIGALRM in even
    // if the inherited mask blocked it; every other signal is treated as
    // inherited. sigsuspend returns only once a handler has run, and SIGALRM's
    // is the only handler.
    sigset_t alarmOnly, waitMask;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarmOnly, &waitMask);
    sigdelset(&waitMask, SIGALRM);

    alarm(static_cast<unsigned int>(seconds));
    sigsuspend(&waitMask);
    return 0;
}
