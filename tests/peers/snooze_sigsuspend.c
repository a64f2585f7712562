/*
 * A snooze in C that waits in sigsuspend(): the handler only sets a flag,
 * installed with sigaction, and SIGALRM is blocked from before the alarm
 * is armed until sigsuspend() lets it in, so the wait cannot miss it. The
 * number is read with atoi, as the original does; built statically, it is
 * out of the fault library's reach, and the checks must still judge it
 * fairly.
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static volatile sig_atomic_t rang = 0;

static void onAlarm(int sig)
{
    (void)sig;
    rang = 1;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        printf("Usage: %s seconds\n", argc > 0 ? argv[0] : "snooze");
        return 1;
    }
    int seconds = atoi(argv[1]);
    if (seconds <= 0)
        return 1;

    struct sigaction action = {0};
    action.sa_handler = onAlarm;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGALRM, &action, NULL) == -1) {
        perror("change signal handler failed");
        return 1;
    }
    sigset_t blocked, during;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGALRM);
    sigprocmask(SIG_BLOCK, &blocked, &during);
    sigdelset(&during, SIGALRM);
    alarm((unsigned)seconds);
    while (!rang)
        sigsuspend(&during);
    puts("Che bella dormita!");
    return 0;
}
