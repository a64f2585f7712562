/*
 * A fake snooze: it sleeps through the alarm timer, but arms it for one
 * second at a time, as many times as the seconds given, and says so once
 * the last has rung.
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static volatile sig_atomic_t rung;

static void ring(int sig)
{
    (void)sig;
    rung++;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        printf("Usage: %s seconds\n", argc > 0 ? argv[0] : "");
        return 1;
    }
    char *end;
    long seconds = strtol(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || seconds <= 0 || seconds > 100000)
        return 1;
    if (signal(SIGALRM, ring) == SIG_ERR) {
        perror("change signal handler failed");
        return 1;
    }
    sigset_t alarmOnly, waitMask;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarmOnly, &waitMask);
    sigdelset(&waitMask, SIGALRM);
    while (rung < seconds) {
        alarm(1);
        sigsuspend(&waitMask);
    }
    puts("Che bella dormita!");
    return 0;
}
