/*
 * unstoppable with two threads: every signal stays blocked in both. The
 * main thread takes each SIGINT with sigwaitinfo() and answers it; a second
 * thread greets every five seconds, to an absolute deadline. Each line is
 * one write(), so the two never mix.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void say(const char *line)
{
    (void)!write(STDOUT_FILENO, line, strlen(line));
}

static void *greet(void *unused)
{
    (void)unused;
    char line[80];
    snprintf(line, sizeof line, "Ciao, io sono un processo in esecuzione (%d)\n", (int)getpid());
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        say(line);
        next.tv_sec += 5;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL) == EINTR)
            ;
    }
    return NULL;
}

int main(void)
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, NULL);  // the greeter starts with it

    pthread_t greeter;
    int error = pthread_create(&greeter, NULL, greet, NULL);
    if (error != 0) {
        fprintf(stderr, "pthread_create failed: %s\n", strerror(error));
        return 1;
    }

    sigset_t sigint;
    sigemptyset(&sigint);
    sigaddset(&sigint, SIGINT);
    for (;;)
        if (sigwaitinfo(&sigint, NULL) == SIGINT)
            say("Ctrl+C non mi puo' fermare!\n");
}
