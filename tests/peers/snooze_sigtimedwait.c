/*
 * A snooze in C with no handler: SIGALRM stays blocked and is taken with
 * sigtimedwait(), which also bounds the wait in case the alarm never
 * comes. The argument is read with strtol, refusing numbers beyond int.
 */
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        printf("Usage: %s seconds\n", argc > 0 ? argv[0] : "snooze");
        return 1;
    }
    errno = 0;
    long seconds = strtol(argv[1], NULL, 10);
    if (errno != 0 || seconds <= 0 || seconds > INT_MAX)
        return 1;

    sigset_t alarmSet;
    sigemptyset(&alarmSet);
    sigaddset(&alarmSet, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarmSet, NULL);
    alarm((unsigned)seconds);

    /* A stopped process may wake long after its alarm: the bound is only a
       guard against an alarm taken by someone else, an hour past due. */
    struct timespec bound = {seconds + 3600, 0};
    while (sigtimedwait(&alarmSet, NULL, &bound) == -1) {
        if (errno != EINTR)
            return 1;
    }
    puts("Che bella dormita!");
    return 0;
}
