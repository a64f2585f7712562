/*
 * A snooze in C that reads its alarm from a signalfd: SIGALRM stays
 * blocked, so it never acts, and the alarm is read as a record from the
 * descriptor once it rings. The argument is read with strtol, refusing
 * numbers beyond int.
 */
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/signalfd.h>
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

    /* Blocked before the alarm is armed: one that rings at once waits in
       the descriptor instead of ending the process. */
    sigset_t alarmSet;
    sigemptyset(&alarmSet);
    sigaddset(&alarmSet, SIGALRM);
    if (sigprocmask(SIG_BLOCK, &alarmSet, NULL) == -1) {
        perror("sigprocmask");
        return 1;
    }
    int alarms = signalfd(-1, &alarmSet, SFD_CLOEXEC);
    if (alarms == -1) {
        perror("signalfd");
        return 1;
    }
    alarm((unsigned)seconds);

    struct signalfd_siginfo record;
    ssize_t got;
    while ((got = read(alarms, &record, sizeof record)) == -1 && errno == EINTR)
        ;
    if (got != (ssize_t)sizeof record) {
        perror("read");
        return 1;
    }
    puts("Che bella dormita!");
    return 0;
}
