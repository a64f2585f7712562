/*
 * An unstoppable in C that sleeps to an absolute deadline with
 * clock_nanosleep(TIMER_ABSTIME): a SIGINT wakes it early, and it simply
 * sleeps again to the same deadline. Every line is one write(), which the
 * handler may call, so no line can land inside another.
 */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void writeLine(const char *text, size_t length)
{
    while (write(STDOUT_FILENO, text, length) == -1 && errno == EINTR)
        ;
}

static void onSigint(int sig)
{
    static const char line[] = "Ctrl+C non mi puo' fermare!\n";
    int saved = errno;
    (void)sig;
    writeLine(line, sizeof line - 1);
    errno = saved;
}

int main(void)
{
    sigset_t mask;
    sigfillset(&mask);
    sigdelset(&mask, SIGINT);
    sigprocmask(SIG_SETMASK, &mask, NULL);

    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onSigint;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGINT, &action, NULL) == -1) {
        perror("change signal handler failed");
        return 1;
    }

    char greeting[64];
    int length = snprintf(greeting, sizeof greeting, "Ciao, io sono un processo in esecuzione (%d)\n",
                          (int)getpid());
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    for (;;) {
        writeLine(greeting, (size_t)length);
        deadline.tv_sec += 5;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, NULL) == EINTR)
            ;
    }
}
